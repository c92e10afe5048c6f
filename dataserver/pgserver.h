/*
 * pgserver.h - what the data server and the cluster code share about
 * PostgreSQL servers (pgserver.cpp and pgcluster.cpp, built when libpq was
 * found; backend_none.cpp answers these calls elsewhere).
 *
 * A server is named by a libpq connection string or URI ("host=/run/pg
 * dbname=qel", "service=agents1", "postgresql://host/db").  Passwords come
 * from libpq's own means (password file, service file, PGPASSWORD): a
 * connection string written into a hub must hold none, and any connection
 * string this code shows is shown without it.
 */
#ifndef SUBHOST_PGSERVER_H
#define SUBHOST_PGSERVER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct pg_conn   PGconn;
typedef struct pg_result PGresult;

namespace dataserver::pg {

struct ConnCloser {
    void operator()(PGconn *c) const;
};
struct ResultClearer {
    void operator()(PGresult *r) const;
};
using ConnPtr = std::unique_ptr<PGconn, ConnCloser>;
using ResultPtr = std::unique_ptr<PGresult, ResultClearer>;

/* The connection string as it may be shown: every password left out.  A
 * string libpq cannot parse is shown as "(a connection string libpq cannot
 * parse)". */
std::string shown(const std::string &conninfo);
/* The connection string with its database replaced by `dbname` (and any
 * password left out). */
std::string withDatabase(const std::string &conninfo, const std::string &dbname);
/* False, with the reason, when libpq cannot parse the string or it holds a
 * password. */
bool checkName(const std::string &conninfo, std::string *why);

/* The server a connection string names, as "host:port" (a service as
 * "service NAME:port"): connections are capped per server. */
std::string serverOf(const std::string &conninfo);
/* Connects within the connect timeout, the statement timeout (and, unless
 * `write`, a read-only session) sent with the start-up packet as options:
 * one round trip as libpq counts (a TLS handshake or a password exchange
 * adds the server's own turns inside it).  Null with libpq's message (one
 * line) in `why`. */
ConnPtr connect(const std::string &conninfo, bool write, std::string *why);
/* libpq's message for `c`, on one line. */
std::string message(const PGconn *c);
/* A result's error message, on one line. */
std::string resultMessage(const PGresult *r);
/* Whether the connection is still good (the server did not go away). */
bool alive(const PGconn *c);

/* Sends through `send` (a PQsend... call, 1 when sent) and waits for the
 * answer: one round trip.  The wait is bounded on this side as well: a
 * server that stops answering (its process hangs while its system still
 * acknowledges, so neither its statement_timeout nor TCP keepalives end the
 * wait) fails after the statement timeout and the connect timeout beyond it
 * (no bound when statements have none), and the connection is closed, so
 * that alive() is false.  The last result (an error result kept over later
 * ones), or null with the reason in `why`. */
ResultPtr run(PGconn *c, const std::function<int()> &send, std::string *why);

/* Whether libpq can send several commands in one round trip (pipeline
 * mode, libpq 14 and later). */
bool pipelined();
/* Sends the commands queued by `send` (false when one could not be queued)
 * in pipeline mode and waits, bounded as run() waits, for all their results
 * (one per command, in order): one round trip.  False with the reason when
 * they could not be sent or the answer did not come. */
bool runPipeline(PGconn *c, const std::function<bool()> &send, std::vector<ResultPtr> *results, std::string *why);

/* Runs SQL (several statements allowed when no parameters are given);
 * parameters are bound as text, never pasted into the statement.  The rows
 * of the last statement go to `rows` when asked for (NULL as ""). */
bool exec(PGconn *c, const std::string &sql, std::string *why, const std::vector<std::string> &params = {},
          std::vector<std::vector<std::string>> *rows = nullptr);

/* Seconds a connection attempt may take (default 5) and milliseconds one
 * statement may run (default 30000; 0 no limit). */
void setTimeouts(int connectSeconds, int statementMillis);
int  connectTimeout();
int  statementTimeout();

} // namespace dataserver::pg

#include <unordered_map>

namespace dataserver {
struct CheckInResult;
struct Conn;
struct Failure;
struct TableDef;
}

/* ---- a cluster whose hub is a PostgreSQL database (pgcluster.cpp) ----
 *
 * The hub database holds schema Z9SRV: the hub tables of a cluster directory's
 * hub.db and NODESERVER, which names for each real node the server and
 * database of its agent tables (schema QEL there).  Every call is made under
 * the data server's lock. */
namespace dataserver::pghub {

/* Creates the hub's schema in the database `hub` names. */
bool create(const std::string &hub, std::string *error);
/* Opens the hub: a read-write connection kept for the hub's writes, and the
 * node servers read from NODESERVER. */
bool open(const std::string &hub, std::unordered_map<std::string, std::string> *servers, std::string *error);
void close();
/* True when the open hub keeps Z9SRV.NODESINCE. */
bool keepsSince();
/* SQL on the hub, or on a node's database, with the reason on failure. */
bool exec(const std::string &sql, std::string *error, const std::vector<std::string> &params = {},
          std::vector<std::vector<std::string>> *rows = nullptr);
bool execNode(const std::string &conninfo, const std::string &sql, std::string *error);
/* Creates a node's database on the server `server` names (a database of the
 * hub's name and the node's number, schema QEL with every agent table) and
 * records it in NODESERVER; `conninfo` gets the node's connection string. */
bool addNode(const std::string &node, const std::string &server, std::string *conninfo, std::string *error);
void setUnreachable(const std::string &node, bool unreachable);
/* Whether the node is marked unreachable, as this statement sees the hub. */
bool unreachable(const std::string &node, std::string *error);

/* The hub's node tables as one statement of the user sees them.  The
 * plug-ins read INODESTS once and TNODELST once per origin node, and every
 * request to a node checks UNREACHABLE: on a server each would be a round
 * trip.  Instead the three are read once, in one round trip, the first time
 * a statement needs them, into an in-memory database that answers the
 * plug-ins' statements on them; forgotten when the next statement starts
 * (forgetSnapshot, from clearStatements) and whenever the host writes the
 * hub. */
bool inSnapshot(const TableDef &table);
std::shared_ptr<Conn> snapshot(Failure *fail);
void forgetSnapshot();
bool checkIn(CheckInResult *result, std::string *error);
/* Inserts or updates a node's INODESTS row with the eight values of the
 * node-status call, already cut to their widths. */
bool nodeStatus(const std::vector<std::string> &values, std::string *why);

} // namespace dataserver::pghub

#endif
