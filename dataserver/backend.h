/*
 * backend.h - the back-end interface of the data server: a connection to one
 * database that prepares statements (Conn), a prepared statement that steps
 * through its rows and copies the current one into the described buffers
 * (Stmt), and the connections the session keeps.  backend_sqlite.cpp answers
 * from database files, backend_postgres.cpp from PostgreSQL servers (built
 * where libpq is found; backend_none.cpp stands in for it elsewhere).  A back
 * end may call the catalog's types and the connections kept, nothing above.
 */
#ifndef DATASERVER_BACKEND_H
#define DATASERVER_BACKEND_H

#include "dataserver.h"
#include "hxsql.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace subhost::ds {

/* ---- the back ends ----
 *
 * A statement is answered by a database file through SQLite or by a
 * PostgreSQL server through libpq.  Everything above (the statement's
 * translation, the handles, the SQLDAs, the request log) is the same for
 * both: a back end only opens connections, prepares statements, steps
 * through their rows and reports its errors in its own words.
 *
 * One connection per database is kept for the session and reused by every
 * request that goes there: it is made the first time a statement goes to the
 * database, dropped when the cluster closes or when more than kConnLimit are
 * kept (the one used longest ago goes), and replaced when it no longer
 * reaches its database (a file replaced at its path, a server connection
 * that broke).  Each connection keeps its prepared statements for the next
 * request with the same text. */

/* A fleet of 256 agents and its hub must fit: the plug-ins ask the agents in
 * turn, group after group, and with one connection too few every request
 * would find its connection just dropped. */
constexpr size_t kConnLimit = 512;

struct Failure {
    int         status = 0;
    std::string reason;
};

/* One row's values as a back end hands them over. */
struct Cell {
    bool        null = true;
    int64_t     integer = 0;   /* 'I' columns */
    const char *bytes = nullptr; /* 'C' columns */
    size_t      size = 0;
    bool        valid = true;  /* false: the integer's text is no number */
};

/* Copies a row into the described buffers: integers as 32-bit values in
 * machine order, characters blank padded to the column's width or cut to
 * it.  `cell(i, col)` gives column i's value. */
template <class CellOf>
bool copyRow(HxSqlVar *v, int n, const std::vector<const Column *> &cols, CellOf &&cell, std::string *why)
{
    for (int i = 0; i < n; ++i) {
        const Column *col = cols[static_cast<size_t>(i)];
        char *dst = v[i].data;
        Cell x = cell(i, *col);
        if (col->type == 'I') {
            int32_t value = 0;
            if (!x.null) {
                if (!x.valid) {
                    *why = std::string("value of ") + col->name + " is not an integer";
                    return false;
                }
                if (x.integer < INT32_MIN || x.integer > INT32_MAX) {
                    *why = "value " + std::to_string(x.integer) + " of " + col->name +
                           " does not fit a 32-bit integer";
                    return false;
                }
                value = static_cast<int32_t>(x.integer);
            }
            std::memcpy(dst, &value, sizeof value);
        } else {
            std::memset(dst, ' ', static_cast<size_t>(col->width));
            if (!x.null && x.bytes && x.size > 0)
                std::memcpy(dst, x.bytes, std::min(x.size, static_cast<size_t>(col->width)));
        }
    }
    return true;
}

/* A prepared statement handed out for one request. */
struct Stmt {
    virtual ~Stmt() = default;
    /* Back to before the first row. */
    virtual void reset() = 0;
    /* The values of the text's parameters, in order (the statement is at its
     * first row); a back end whose texts have none takes none. */
    virtual bool bind(const std::vector<std::string> &values, std::string *why)
    {
        if (values.empty()) return true;
        *why = "the statement takes no parameters";
        return false;
    }
    /* The next row: 1 there is one, 0 no further row, -1 failed (why says why). */
    virtual int step(std::string *why) = 0;
    /* The current row into the first n described buffers. */
    virtual bool putRow(HxSqlVar *v, int n, const std::vector<const Column *> &cols, std::string *why) = 0;
};

struct Conn : std::enable_shared_from_this<Conn> {
    virtual ~Conn() = default;
    bool        server = false; /* a PostgreSQL server; else a database file */
    std::string key;            /* the file's path or the server's connection string */
    uint64_t    used = 0;       /* tick of the last statement sent to it */
    /* A statement of `text` and, when asked for, its answer's column names. */
    virtual std::unique_ptr<Stmt> prepare(const std::string &text, std::vector<std::string> *names,
                                          Failure *fail) = 0;
    /* False when a statement of the text could change the database. */
    virtual bool readOnly(const Stmt &) const { return true; }
};

void forget(const Conn *c);

/* ---- round trips to servers (connections.cpp) ----
 *
 * Every libpq call that sends to a server and waits for its answer counts
 * one; serve() gives the calls made during an operation to its request. */
std::atomic<uint64_t> &roundTrips();

/* ---- the connections kept (connections.cpp) ---- */

struct Connections {
    std::vector<std::shared_ptr<Conn>> conns; /* the connections kept, at most kConnLimit */
    uint64_t                           tick = 0;
};
Connections &connections();

/* Keeps a new connection, making room for it. */
void keep(const std::shared_ptr<Conn> &c);
/* The kept connection to `key` of the back end asked for, or the end. */
std::vector<std::shared_ptr<Conn>>::iterator kept(const std::string &key, bool isServer);

/* ---- the back ends' connections ---- */

/* The session's connection to the database at `path`: the one kept when it
 * still reads the file at that path, else a new one that takes its place. */
std::shared_ptr<Conn> fileConnection(const std::string &path, const char *schema, Failure *fail);
/* A connection to a new in-memory database attached as `schema`, filled
 * by `fill` through the raw handle; it is not one of the connections kept
 * (whoever made it holds it).  Null with SQLite's reason when it cannot be
 * made or filled. */
std::shared_ptr<Conn> memoryConnection(const char *schema, const std::function<bool(sqlite3 *, std::string *)> &fill,
                                       Failure *fail);
/* The session's connection to the server named by `conninfo`: the one kept
 * while it is good, else a new one.  `who` names the node (or the hub) in
 * the reason of a failed connection; `status` is the status of that failure.
 * A build without libpq fails it, saying so. */
std::shared_ptr<Conn> serverConnection(const std::string &conninfo, const std::string &who, int status,
                                       Failure *fail);

} // namespace subhost::ds

#endif
