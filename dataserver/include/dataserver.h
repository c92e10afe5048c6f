/*
 * dataserver.h - the substitute host's data server "SRVR01" and its clusters.
 *
 * A cluster is a directory: the hub's database (Z9SRV tables) and one
 * database per real node (QEL agent tables); or a hub in a PostgreSQL
 * database whose table NODESERVER names each real node's database on any
 * PostgreSQL server.  The data server answers the plug-ins' SQL through the
 * handle interface of hxsql.h: statements on Z9SRV tables go to the hub,
 * statements with AT('node') to that node's database.
 */
#ifndef DATASERVER_H
#define DATASERVER_H

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dataserver {

/* ---- catalog: every hub and agent table with its columns ---- */

struct Column {
    const char *name;
    char        type;    /* 'C' characters (blank padded to width), 'I' 32-bit integer */
    int         width;   /* bytes: characters of a 'C' column, 4 for 'I' */
};

struct TableDef {
    const char   *schema;   /* "Z9SRV" or "QEL" */
    const char   *name;     /* "INODESTS", "SQACOLDS", ... */
    const Column *columns;
    int           count;
};

const std::vector<const TableDef *> &catalog();
const TableDef *findTable(const std::string &schema, const std::string &name);
/* A column of a table by name (any case); null when the table has none. */
const Column *findColumn(const TableDef &table, const std::string &name);
/* CREATE TABLE statements of one schema ("Z9SRV": the hub database, "QEL": a
 * node database), as createCluster and createNode run them. */
std::string schemaSql(const std::string &schema);
/* The indexes of one schema (or of one of its tables) on the columns the
 * plug-ins filter on: part of schemaSql, each "CREATE INDEX IF NOT EXISTS"
 * so that it can run again. */
std::string indexSql(const std::string &schema, const std::string &table = "");
/* The hub's triggers that keep NODESINCE (part of schemaSql("Z9SRV")), and
 * what a hub made before NODESINCE runs to get it: the table, the triggers,
 * and a row without a time for each node it has. */
std::string sinceSql();
std::string sinceUpgradeSql();

/* ---- bulk loading ---- */

/* A column value to load: text or an integer. */
struct LoadValue {
    bool        isInt = false;
    long long   i = 0;
    std::string s;
    LoadValue(const char *t) : s(t) {}
    LoadValue(std::string t) : s(std::move(t)) {}
    LoadValue(int v) : isInt(true), i(v) {}
};
using LoadRow = std::map<std::string, LoadValue>;

/* Bulk loading of one database of a cluster, a hub or a node's agent
 * tables, in one transaction that commit() ends: a file (open), or a
 * database on a PostgreSQL server (openServer) whose rows are copied in at
 * commit, one COPY per table.  Columns a row does not name get blanks or 0;
 * a text longer than its column is cut to it.  Errors name the database. */
class BulkLoader {
  public:
    BulkLoader();
    ~BulkLoader();
    BulkLoader(const BulkLoader &) = delete;
    BulkLoader &operator=(const BulkLoader &) = delete;
    bool open(const std::string &path, std::string *error);
    bool openServer(const std::string &conninfo, std::string *error);
    bool insert(const char *schema, const char *table, const LoadRow &row, std::string *error);
    bool commit(std::string *error);
    /* After commit: a file takes write-ahead logging, so that its readers
     * do not block its writers; nothing to do on a server. */
    bool useWal(std::string *error);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/* False with the reason when a server's connection string may not be kept
 * at a hub (it holds a password); true in a build without PostgreSQL. */
bool checkServerName(const std::string &conninfo, std::string *error);

/* ---- clusters on disk ---- */

/* Creates a cluster directory with the hub database and its full schema. */
bool createCluster(const std::string &dir, std::string *error);
/* Adds a real node's database (full agent schema) to a cluster. */
bool createNode(const std::string &dir, const std::string &node, std::string *error);
/* Adds a real node whose agent tables live on a PostgreSQL server to the
 * open cluster, whose hub must be on a server too: a new database for the
 * node on the server that `server` names (a libpq connection string or
 * service name without a password), its agent schema QEL, and the node's
 * row in the hub's NODESERVER. */
bool addNodeServer(const std::string &node, const std::string &server, std::string *conninfo, std::string *error);
/* True when a cluster's name is a PostgreSQL server's rather than a
 * directory: a URI ("postgresql://", "postgres://") or a libpq connection
 * string, whose first '=' follows a keyword ("service=NAME", "host=/run/pg
 * dbname=hub").  A path with a '=' in a file name ("/srv/a=b", or "a=b"
 * where that directory exists) stays a directory. */
inline bool isServerName(const std::string &where)
{
    if (where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0) return true;
    size_t i = where.find_first_not_of(" \t");
    const size_t eq = where.find('=');
    if (i == std::string::npos || eq == std::string::npos || eq == i) return false;
    for (; i < eq; ++i) {
        const char c = where[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ' ' ||
              c == '\t'))
            return false;
    }
    std::error_code ec;
    return !std::filesystem::is_directory(where, ec);
}
/* The data server answers from this cluster from now on.  `dir` is a
 * directory, or a PostgreSQL hub named by a libpq connection string
 * ("host=/run/pg dbname=hub", "service=qelhub", "postgresql://..."). */
bool openCluster(const std::string &dir, std::string *error);
/* openCluster unless the cluster at `dir` is the one open; the check and
 * the opening are one step, so that threads asking for the same cluster
 * at once open it once. */
bool useCluster(const std::string &dir, std::string *error);
void closeCluster();
/* Brings every node database of the cluster at `dir` to the current schema
 * (the filter indexes); `upgraded` gets the number of node databases that
 * lacked some.  openCluster does it once for a cluster made before the
 * indexes existed when it can write the hub (the hub's user_version marks it
 * done). */
bool upgradeCluster(const std::string &dir, int *upgraded, std::string *error);
const std::string &clusterDir();
/* A cluster's name as it may be shown: a directory as given, a server's
 * connection string without any password. */
std::string clusterName(const std::string &where);
/* The open cluster's hub connection string ("" when the hub is a file). */
const std::string &clusterServer();
/* True when the open cluster's hub keeps the time of each node's last
 * status change (table NODESINCE). */
bool hubKeepsSince();
/* Rows of a statement on a hub on a server (values as text, NULL as ""). */
bool hubRows(const std::string &sql, std::vector<std::vector<std::string>> *rows, std::string *error);

/* File name of a node's database inside a cluster directory: "node-" and the
 * name with every byte other than A-Z, a-z, 0-9, '-' and '_' written as %XX,
 * then ".db" ("HVTXM:SYS1" gives "node-HVTXM%3ASYS1.db").  Node names are
 * 1 to 32 bytes; trailing blanks are not part of a name. */
std::string nodeFileName(const std::string &node);
/* File name of the hub database inside a cluster directory. */
constexpr const char *kHubFile = "hub.db";
/* `bytes` with every byte but letters, digits and those of `alsoPlain` as
 * %XX: node file names, and the URIs below. */
std::string percentEncoded(const std::string &bytes, const char *alsoPlain);
/* "file:" URI of a path for sqlite3_open_v2 / ATTACH with SQLITE_OPEN_URI,
 * with `query` ("mode=ro") after a '?' when given. */
std::string fileUri(const std::string &path, const char *query);

/* Runs SQL on the hub's or a node's database of the open cluster (fixtures). */
bool execHub(const std::string &sql, std::string *error);
bool execNode(const std::string &node, const std::string &sql, std::string *error);

/* Marks a real node unreachable: requests sent AT it fail when they are
 * opened.  Kept as a row of the hub table UNREACHABLE of the open cluster, so
 * that it lasts and can be set with the sqlite3 shell as well. */
void setUnreachable(const std::string &node, bool unreachable);

/* Agents check in.  Every agent's own registration (its node, type, parent,
 * product, version, affinities and real nodes) is kept in the hub table
 * AGENTREG, which the heartbeat never writes.  checkIn makes every agent with
 * a reachable real node register at the hub again, as a running agent does:
 * its INODESTS row on line with its own values, and its node-list rows in
 * TNODELST.  Agents whose real nodes are all unreachable stay as they are.
 * A hub without the table (made before agents checked in) has no agent to
 * check in.  False, with the hub file and SQLite's reason, when the hub
 * cannot be read or written; nothing is changed then. */
struct CheckInResult {
    std::vector<std::string> agents;      /* registered again, in registration order */
    std::vector<std::string> unreachable; /* left as they were */
    bool registrations = true;            /* false: the hub has no table AGENTREG */
};
bool checkIn(CheckInResult *result, std::string *error);

/* Milliseconds a hub or node database is waited for while another process
 * holds it locked (default 5000); then the operation fails with "database is
 * locked" and the file's name. */
void setBusyTimeout(int millis);
int  busyTimeout();

/* ---- node status (hxnodestat) ---- */

/* A node-status call that changed nothing at the hub. */
struct NodeStatusFailure {
    std::string node;   /* as passed, without trailing blanks */
    bool        online; /* the call asked for on line */
    std::string reason; /* names the hub file and gives SQLite's message */
};
/* Failed node-status calls since the last clear (the first 100 of them) and
 * how many there were in all. */
std::vector<NodeStatusFailure> nodeStatusFailures(int *count = nullptr);
void clearNodeStatusFailures();

/* ---- statuses of the SQL path interface (0 success) ---- */

constexpr int kStatusVersion = 2;       /* reference version word does not match its object */
constexpr int kStatusBadHandle = 3;     /* not a live handle of the expected kind, or a bad argument */
constexpr int kStatusNoServer = 4;      /* data-server name other than "SRVR01" */
constexpr int kStatusNoCluster = 5;     /* no cluster is open */
constexpr int kStatusSqlError = 6;      /* statement refused or failed; the reason is in the host trace */
constexpr int kStatusNoNode = 7;        /* AT names a node that the cluster does not have */
constexpr int kStatusUnreachable = 8;   /* AT names a node marked unreachable, or whose server cannot be reached */
constexpr int kStatusNotOpen = 9;       /* fetch on a request that is not open */
constexpr int kStatusInternal = 10;     /* the host ran out of memory or similar */
constexpr int kStatusInterrupted = 11;  /* access plan or open: the front end was interrupted (Ctrl-C) */
constexpr int kStatusNoRow = 100;       /* fetch: no further row */

/* ---- faults and observation, for tests ---- */

enum class Op {
    CreatePath, CreatePlan, CreateRequest, InputSqlda, Open, OutputSqlda, Fetch, Close,
    DropRequest, DropPlan, DropPath
};

/* Fails the nth call of `op` from now (1 = the next) with `status`. */
void failNth(Op op, int nth, int status);
/* The next described output SQLDAs report `count` columns (-1: the real count). */
void describeColumns(int count);
/* The reference returned by the nth call of `op` carries a wrong version word
 * (CreatePath: the path, CreatePlan: the plan, CreateRequest: the request;
 * other operations return no reference and are ignored). */
void versionMismatch(Op op, int nth);
/* The cursor reference returned by the nth Create Request carries a wrong
 * version word. */
void versionMismatchCursor(int nth);
/* Fails the nth hxnodestat call from now (1 = the next) with `status`: the
 * call changes nothing at the hub and reports itself as every failed write
 * does. */
void failNodeStatus(int nth, int status);
/* Faults set above (and with failNodeStatus) that no call has reached yet. */
size_t pendingFaults();
/* Forgets every fault set above; handles already given out stay as they are. */
void clearFaults();

/* ---- the request log ----
 *
 * Every request a plug-in makes while one statement of the user runs, from
 * its path (dsxpcrt) to the drop of that path: which module and table asked,
 * where the statement went, how many rows it fetched and each step that
 * failed with the data server's own reason, and the round trips it took to
 * PostgreSQL servers (each call to libpq that sends something and waits for
 * the answer: connecting, preparing, running, and the hub reads it caused).  Only the current statement's
 * requests are kept, and at most kLogLimit of them (the rest are counted).
 * Each request that fails is also reported once as a host warning
 * (hostdiag::warnings::report), naming the node and the reason. */

struct StepFailure {
    Op          step;
    int         status;
    std::string reason; /* the data server's own words */
};

struct Request {
    uint64_t                 seq = 0;  /* 1, 2, ... within the statement */
    uint64_t                 lane = 0; /* lane of the thread that made it (trace::setLane) */
    std::string              module;   /* plug-in module that made it ("" outside one) */
    std::string              table;    /* host table of the query ("" outside one) */
    std::string              target;   /* "hub", a real node's name, or "" when not known yet */
    std::string              sql;      /* as received by Create Access Plan ("" before it) */
    long                     rows = 0; /* rows fetched */
    std::vector<StepFailure> failures; /* in the order they happened */
    double                   elapsedMs = 0; /* from the path's creation to the last call on it */
    long                     roundTrips = 0; /* calls that waited for a server's answer (0 on files) */
};

constexpr size_t kLogLimit = 50000;

/* "create path", "access plan", "create request", "input SQLDA", "open",
 * "output SQLDA", "fetch", "close", "drop request", "drop plan", "drop path". */
const char *stepName(Op op);
/* "ok", "failed", or "ended early" (the first failure was a fetch: the rows
 * stopped before their end). */
const char *outcome(const Request &r);

/* Starts the log of a new statement: the last statement's requests are
 * dropped.  The front ends call it when a statement first scans a plug-in
 * table; tests call it before the query they look at. */
void clearStatements();
/* While false, the requests this thread makes are neither logged nor
 * reported as warnings: a front end's own read of the hub that the user's
 * statement did not ask for.  True again by default. */
void logThisThread(bool on);
/* The current statement's requests, in the order their paths were made. */
std::vector<Request> requests();
/* Requests of the current statement beyond kLogLimit, not kept, and how
 * many of them failed. */
uint64_t requestsNotKept(uint64_t *failed = nullptr);
/* SQL texts of the current statement's requests that reached Create Access
 * Plan, in order. */
std::vector<std::string> statements();

/* The statement whose request log this thread's requests go to.  Each
 * thread that calls clearStatements starts a statement of its own and logs
 * into it; a thread that never did logs into the statement the process
 * started last.  A front end that runs one statement's plug-in calls on
 * worker threads hands the statement over: each worker holds a
 * StatementBinding while it calls, and the requests of all of them land in
 * the one log (in the order their paths were made).  requests(),
 * statements() and requestsNotKept() read this thread's statement. */
struct StatementLog;
using Statement = std::shared_ptr<StatementLog>;
Statement currentStatement();
class StatementBinding {
  public:
    explicit StatementBinding(Statement s);
    ~StatementBinding();
    StatementBinding(const StatementBinding &) = delete;
    StatementBinding &operator=(const StatementBinding &) = delete;

  private:
    Statement        statement_;
    const Statement *previous_; /* what the thread logged into before */
};

/* Path, plan, request and cursor handles alive now.  Dropping a request also
 * drops its cursor; a path, plan or request whose drop failed or could not be
 * called (wrong version word) stays alive until reclaimHandles. */
int liveHandles();
/* Drops every handle still alive and returns how many there were.  References
 * to them must not be used afterwards.  closeCluster calls it. */
int reclaimHandles();
/* Database files the data server keeps a read-only connection to. */
size_t openConnections();


/* ---- answers asked ahead ----
 *
 * A plug-in query that must run as one call (its answer joins rows of
 * every group) still asks the agents of one group after another.  A front
 * end can ask them side by side first: it runs the query's calls per group
 * on worker threads, each holding an AheadRecording, and then the one call
 * holding an AheadReplay on the same AnswersAhead.
 *
 * While a thread records, every request it makes to an agent keeps its
 * answer, when it was read to its end without a failure: the rows as the
 * back end handed them over, and the round trips it took.  The requests of
 * a recording thread are neither logged nor reported as warnings, its
 * trace lines go nowhere, and it takes no injected fault: the workers only
 * warm the answers, and what the statement reports is the one call's.
 * While a thread replays, a request to an agent whose database, statement
 * text and parameter values match a kept answer is answered from it
 * instead of from its database: it is logged as any request is, with the
 * rows it fetched and the round trips its answer took, and every step
 * before the rows (an interrupt, a node marked unreachable, a fault) fails
 * as it would have.  A request without a kept answer (its recording failed,
 * ended early or was never made) goes to its database, so every failure is
 * met and reported by the one call itself.  Requests to the hub are never
 * recorded.  The answers are kept within a byte budget (the rows beyond it
 * are not kept, and their requests go to their databases). */
class AnswersAhead;
using Ahead = std::shared_ptr<AnswersAhead>;
Ahead newAnswersAhead(size_t byteBudget = 64u << 20);
/* Answers kept. */
size_t answersKept(const Ahead &a);
class AheadRecording {
  public:
    explicit AheadRecording(Ahead a);
    ~AheadRecording();
    AheadRecording(const AheadRecording &) = delete;
    AheadRecording &operator=(const AheadRecording &) = delete;

  private:
    Ahead         ahead_;
    AnswersAhead *previous_;
};
class AheadReplay {
  public:
    /* A null Ahead replays nothing: every request goes to its database. */
    explicit AheadReplay(Ahead a);
    ~AheadReplay();
    AheadReplay(const AheadReplay &) = delete;
    AheadReplay &operator=(const AheadReplay &) = delete;

  private:
    Ahead         ahead_;
    AnswersAhead *previous_;
};
/* Requests whose access plan found an answer asked ahead, in this process
 * so far (a step before the rows may still have failed them). */
uint64_t requestsAnsweredAhead();
/* True when some real node of the open cluster is on a PostgreSQL server:
 * where asking ahead saves round trips (on files it only costs CPU). */
bool agentsOnServers();

/* ---- connections to PostgreSQL servers, side by side ----
 *
 * Calls into the data server run on several threads at once: no lock is
 * held while a request waits for a server or a SQLite statement steps.
 * These settings bound what that may open. */
struct ConnectionLimits {
    /* Connections the requests keep open at once to one PostgreSQL server
     * (host and port); the hub's own connection for the host's writes comes
     * beside them.  When they are all taken a request closes an idle one
     * (the one used longest ago) or waits for one to be freed.  64: a
     * fleet of 256 agents on 4 servers keeps one connection per agent
     * database (the plug-ins ask every agent in turn, so with fewer places
     * than databases the one used longest ago is the next one asked and
     * every request connects anew), within a server's default
     * max_connections of 100 (97 beside the superuser's 3), leaving 33 to
     * everything else. */
    int perServer = 64;
    /* Milliseconds a request waits for a connection another request is
     * using, or for a place at a server whose connections are all in use;
     * then it fails naming its node.  -1: the statement timeout and the
     * connect timeout (pg::setTimeouts), the longest another request can
     * hold a connection. */
    int waitMillis = -1;
    /* Bytes of prepared statements a connection keeps for later requests
     * (their text and a share for the server's plan); beyond it the one
     * used longest ago is let go (DEALLOCATE on a server, sent with the
     * next request).  128 KiB: 256 node connections keep 32 MiB at most. */
    size_t statementBytes = 128 * 1024;
};
void             setConnectionLimits(const ConnectionLimits &limits);
ConnectionLimits connectionLimits();

/* Opens, side by side on at most `maxParallel` threads, the connections to
 * the PostgreSQL databases of `nodes` (every real node the open cluster has
 * on a server and does not mark unreachable when `nodes` is null) that are
 * not open yet, within the per-server cap (a full server is left as it is).
 * A front end calls it when a statement starts, so that the requests that
 * follow find their connections made.  A connection that cannot be made is
 * not reported here: the request that needs it fails naming its node.
 * Returns the connections made; 0 on a cluster of files. */
size_t preopenConnections(int maxParallel, const std::vector<std::string> *nodes = nullptr);

} // namespace dataserver

#endif
