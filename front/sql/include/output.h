/*
 * output.h - result sets of the SQL front end as an aligned table, CSV or
 * JSON, and a runner that executes SQL text statement by statement.
 */
#ifndef QEL_FRONT_SQL_OUTPUT_H
#define QEL_FRONT_SQL_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct sqlite3;

namespace front::sql {

/* Table: aligned columns; Csv: RFC 4180; Json: an array of objects; Line:
 * one "COLUMN = value" line per column, rows apart by a blank line. */
enum class Format { Table, Csv, Json, Line };

/* "table", "csv", "json" or "line". */
bool parseFormat(const std::string &name, Format *format);

struct Value {
    enum Kind { Null, Integer, Real, Text, Blob } kind = Null;
    int64_t     i = 0;
    double      d = 0;
    std::string s; /* text, or the bytes of a blob */
};

struct ResultSet {
    std::vector<std::string>        columns;
    std::vector<std::vector<Value>> rows;
};

void write(FILE *out, const ResultSet &rs, Format format);

/* Runs every statement of `sql` on `db` and writes each statement's result
 * set.  After each statement that scanned a plug-in table, the E and W
 * messages it wrote (failed requests included) go to `err` as warnings and,
 * with `requests`, the request log's summary follows (requestSummary(), on
 * `out` after a table, on `err` after csv or json).  Stops at the first
 * failing statement; its message goes to `err`.  True when every statement
 * ran. */
bool runSql(sqlite3 *db, const std::string &sql, Format format, FILE *out, FILE *err, bool requests = false);

/* As runSql, for SQL that starts at line `firstLine` of a script: an error
 * reads "error near line N: ..." with the line where the failing statement
 * starts. */
bool runScriptSql(sqlite3 *db, const std::string &sql, int firstLine, Format format, FILE *out, FILE *err,
                  bool requests = false);

} // namespace front::sql

#endif
