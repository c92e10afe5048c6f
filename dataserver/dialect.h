/*
 * dialect.h - the plug-ins' statements as the back end that answers them
 * runs them: the table named after FROM, AT('node') taken out, LIKE patterns
 * with the host's wildcard rewritten, literals quoted.  Pure text work: it
 * calls nothing of the data server.
 *
 * The statements the plug-ins send:
 *
 *   SELECT list FROM schema.table [AT('node')] [WHERE ...] [;]
 *
 * In a LIKE pattern '*' is the wildcard for any run of characters and every
 * other character stands for itself ('%' and '_' included); matching is case
 * sensitive.  Such a predicate runs as GLOB with '?' and '[' bracketed in
 * SQLite, and as LIKE with '%' and '_' escaped in PostgreSQL.
 *
 * For SQLite a string compared for equality with a column after FROM
 * (col = 'value') is sent as a parameter: the plug-ins ask every agent the
 * same question with other values, and the same text lets the connection
 * reuse its prepared statement instead of parsing and planning it again.  A
 * bound string compares exactly as the literal would (neither has an
 * affinity, the column's applies to both).
 */
#ifndef DATASERVER_DIALECT_H
#define DATASERVER_DIALECT_H

#include <string>
#include <vector>

namespace dataserver {

/* How a statement is written for the back end that answers it. */
enum class Dialect { Sqlite, Postgres };

struct Translated {
    std::string schema, table, node;
    bool        hasAt = false;
    std::string text;
    std::vector<std::string> params; /* the values of the text's parameters, in order */
};

/* The statement's schema, table and AT node, and its text for `dialect`;
 * false with the reason when it is not a statement the data server answers. */
bool translate(const std::string &sql, Dialect dialect, Translated *out, std::string *error);

} // namespace dataserver

#endif
