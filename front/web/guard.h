/*
 * guard.h - the dashboard's SQL connection: read-only, and an authorizer
 * that lets through nothing but reads of the plug-in tables (with
 * LOCKCHAINS, QEL_MESSAGES, QEL_REQUESTS and QEL_ABSENT) and of the hub's
 * tables.  VACUUM, for which SQLite asks no authorizer, is refused by run()
 * with every other statement that would write.
 *
 * What the authorizer refuses: every write (INSERT, UPDATE, DELETE, CREATE,
 * DROP, ALTER, ANALYZE, REINDEX), transactions and savepoints, ATTACH and
 * DETACH, every pragma but the few that only describe tables, reads of any
 * other table (the temp schema, table-valued functions), and the functions
 * that change the process (load_extension, fts3_tokenizer, qel_cluster,
 * qel_trace, qel_strict, qel_warnings).  Under it, the connection itself is
 * read-only: an in-memory main database opened read-only, the hub attached
 * with mode=ro, PRAGMA query_only on, defensive mode on, extension loading
 * off.
 *
 * Every statement runs under a time limit (a progress handler ends it; a
 * plug-in call that is running finishes first, as in the shell) and a row
 * limit (the answer stops there and says so); strings and blobs are limited
 * to 10 MB and statements to 100 KB.
 */
#ifndef QEL_FRONT_WEB_GUARD_H
#define QEL_FRONT_WEB_GUARD_H

#include "output.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

struct sqlite3;

namespace front::web {

struct Limits {
    int    millis = 5000; /* time per statement */
    size_t rows = 1000;   /* rows per answer */
};

/* One statement's answer. */
struct Answer {
    bool                                   ok = false;
    std::string                            error;     /* SQLite's message, or why it was refused */
    std::vector<std::string>               columns;
    std::vector<std::vector<sql::Value>> rows;
    bool                                   truncated = false; /* stopped at the row limit */
    double                                 millis = 0;
};

/* The columns of an answer by name: a row's value of a column, or a null
 * value when the answer has no such column. */
struct Columns {
    explicit Columns(const Answer &a)
    {
        for (size_t i = 0; i < a.columns.size(); ++i) at[a.columns[i]] = i;
    }
    const sql::Value &operator()(const std::vector<sql::Value> &row, const char *name) const
    {
        static const sql::Value null;
        auto it = at.find(name);
        return it == at.end() || it->second >= row.size() ? null : row[it->second];
    }
    std::map<std::string, size_t> at;
};

/* A guarded connection on the cluster at `dir` (opened for the data server
 * unless it is open already).  Close it with sqlite3_close. */
sqlite3 *openReadOnly(const std::string &dir, std::string *error);

/* Runs one statement (a second one after it is refused) under `limits`. */
Answer run(sqlite3 *db, const std::string &sql, const Limits &limits);

/* True when the authorizer lets `sql` be prepared on `db` (for tests:
 * refusal at prepare time, nothing run). */
bool authorized(sqlite3 *db, const std::string &sql, std::string *error);

/* Every statement running on a guarded connection ends at SQLite's next
 * check (shutdown). */
void stopAll();

} // namespace front::web

#endif
