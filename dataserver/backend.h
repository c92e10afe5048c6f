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
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace dataserver {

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
 * request with the same text, within a byte budget (ConnectionLimits).
 *
 * Locking.  Calls run side by side on several threads; each lock below is
 * held only for its own short update, never while a server is waited for or
 * a SQLite statement steps, and they are taken in this order only:
 *   the cluster lock (dsMutex) -> the pool (Connections::m) -> a
 *   connection's own state (Conn::m).
 * A server connection serves one exchange at a time: its `busy` lock is
 * held across each round trip (the only lock held while a server is waited
 * for, and it is that server's own); a request for a busy connection waits
 * at most ConnectionLimits::waitMillis, then fails naming the node.  Under
 * `busy` a request may take Conn::m and, to forget a connection that broke,
 * the pool; the pool never waits for a connection's `busy`.  A file
 * connection is opened in SQLite's serialized mode: the steps of requests
 * on it interleave, each step under SQLite's own mutex of that connection.
 * Connecting happens outside the pool's lock; a connection being made is
 * reserved in the pool, so that a second request for the same database
 * waits for it rather than making another (one per database). */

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
    std::string who;            /* "node NAME" or "the hub": names it in a failure */
    std::string serverKey;      /* a server's host and port (the cap counts per server); "" for a file */
    uint64_t    used = 0;       /* tick of the last statement sent to it (under the pool's lock) */
    std::mutex  m;              /* the connection's own state: its kept statements */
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
 * one, on the thread that made it; serve() gives the calls made during an
 * operation to its request (other threads' calls are not its). */
uint64_t &roundTrips();

/* ---- the connections kept (connections.cpp) ---- */

struct Connections {
    std::mutex                         m;  /* the pool: held for its own updates only */
    std::condition_variable            cv; /* a connection was made, dropped or freed */
    std::vector<std::shared_ptr<Conn>> conns; /* the connections kept, at most kConnLimit */
    std::unordered_map<std::string, int> making;  /* key -> a connection being made */
    std::unordered_map<std::string, int> perServer; /* serverKey -> server connections open (kept or not) */
    uint64_t                           tick = 0;
};
Connections &connections();
/* The limits now in force (a copy; setConnectionLimits changes them). */
ConnectionLimits limits();
/* Milliseconds a request waits for a busy connection or a free place. */
int waitMillis();
/* The longest one exchange with a server may take (the statement timeout
 * and the connect timeout; pgserver.cpp), the default of waitMillis(). */
int longestExchange();

/* The kept connection to `key` of the back end asked for, or null; under
 * the pool's lock. */
std::shared_ptr<Conn> keptLocked(const std::string &key, bool isServer);
/* Keeps a new connection, making room for it; under the pool's lock.  A
 * connection it lets go is moved to `dropped`, to be released after the
 * lock (its last reference may close it). */
void keepLocked(const std::shared_ptr<Conn> &c, std::vector<std::shared_ptr<Conn>> *dropped);
/* Takes `c` out of the kept ones (into `dropped`); under the pool's lock. */
void forgetLocked(const Conn *c, std::vector<std::shared_ptr<Conn>> *dropped);
/* A kept server connection left the pool: its place at its server is
 * free; under the pool's lock. */
void placeFreed(const std::string &serverKey);

/* What a request asks the pool for. */
struct Want {
    std::string key;        /* the file's path or the server's connection string */
    bool        isServer = false;
    std::string serverKey;  /* the server's host and port: the cap counts per server */
    std::string who;        /* "node NAME", "the hub": named in a failure */
    int         status = kStatusSqlError; /* the status of a failure to connect */
    /* Whether a kept connection still reaches its database (under the
     * pool's lock: it must not wait). */
    std::function<bool(Conn &)> good;
    /* Makes the connection, outside the pool's lock; null with the reason. */
    std::function<std::shared_ptr<Conn>(Failure *)> make;
};
/* The kept connection to the database, or a new one made for it: at most
 * one per database (a request that finds it being made waits for it), and
 * for a server at most ConnectionLimits::perServer at once (a request that
 * finds them all taken closes an idle one or waits for one to be freed).
 * The waits are bounded by waitMillis() and end early on an interrupt;
 * then null with the reason naming `who`. */
std::shared_ptr<Conn> obtain(const Want &w, Failure *fail);
/* Places left at a server under the cap. */
int roomAt(const std::string &serverKey);
/* Whether a connection to `key` is kept or being made. */
bool isKept(const std::string &key, bool isServer);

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

} // namespace dataserver

#endif
