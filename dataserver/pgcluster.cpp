/*
 * pgcluster.cpp - a cluster whose hub is a PostgreSQL database.
 *
 * The hub database holds schema Z9SRV with the same tables as a cluster
 * directory's hub.db, and NODESERVER: per real node, the connection string
 * (or service name) of its agent tables' database, schema QEL, on any
 * server.  The hub keeps no password: libpq finds one in its password file,
 * its service file or the environment.  The hub's writes (node status,
 * unreachable marks, agents checking in) go through one read-write
 * connection, made again when the server dropped it.
 *
 * Locking: the hub's lock (Hub::m) covers its connection and snapshot; it
 * is held across a round trip to the hub, the only server it waits for.
 */
#include "backend.h"
#include "dataserver.h"
#include "dsinternal.h"
#include "pgserver.h"
#include "hostdiag.h"

#include "pqapi.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_set>

namespace dataserver::pghub {

namespace {

// What loadSnapshot got from one read of the hub. conn and unreachable are set together with
// loaded after the whole read succeeded, so the two describe the same moment.
struct Snapshot {
    bool                            loaded = false;
    // Shared, so a caller of snapshot() can go on using the database after the hub's lock is
    // released.
    std::shared_ptr<Conn>           conn;        /* answers the statements on its tables */
    std::unordered_set<std::string> unreachable; /* real nodes, without trailing blanks */
};

struct Hub {
    /* The hub's connection and snapshot: held across the hub's round trips
     * (the hub connection serves one at a time), taken after the cluster's
     * lock when both are, never before it. */
    std::recursive_mutex m;
    // Empty means no cluster is open. connection() reconnects with it, so open() stores it after
    // its last check has passed.
    std::string conninfo;
    pg::ConnPtr conn;
    bool        keepsSince = false; /* Z9SRV.NODESINCE and its trigger are there */
    Snapshot    snap;
};

// A function-local static: it is built at first use, and C++ makes that first construction
// thread-safe.
Hub &hub()
{
    static Hub h;
    return h;
}

void setError(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

/* The hub's read-write connection, made again when it broke. */
PGconn *connection(std::string *why)
{
    // The caller must hold Hub::m. The pointer returned is borrowed from Hub::conn and is good
    // until the next reconnect or close(), so it must not be kept past the lock.
    Hub &h = hub();
    if (h.conninfo.empty()) {
        *why = "no cluster is open";
        return nullptr;
    }
    if (!pg::alive(h.conn.get())) {
        h.conn = pg::connect(h.conninfo, true, why);
        if (!h.conn) {
            *why = "cannot connect to the hub (" + pg::shown(h.conninfo) + "): " + *why;
            return nullptr;
        }
    }
    return h.conn.get();
}

// CHAR(n) values arrive padded to full width, so "HUB1    " must become "HUB1" before it can serve
// as a map or set key. Blanks alone are cut; other trailing white space stays.
std::string rtrim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

/* The hub tables read once per statement. */
constexpr const char *kSnapshotTables[] = {"INODESTS", "TNODELST", "UNREACHABLE"};

/* Copies the rows of every snapshot table (tagged with the table's number in
 * the first column, values as text: CHAR values come without their padding,
 * as the host writes them into a hub file) into the in-memory database. */
bool fillSnapshot(sqlite3 *db, PGresult *res, std::string *why)
{
    auto run = [&](const std::string &sql) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        *why = "hub snapshot: " + sqliteMessage(db);
        return false;
    };
    // The position in this list is the table's number, the same one that tags each row. A slot is
    // pushed even when preparing failed, which keeps the positions aligned.
    std::vector<sqlite3_stmt *> inserts;
    // One transaction spans the tables and their rows, so SQLite does not commit per insert. After
    // a failure the COMMIT at the end is skipped.
    bool ok = run("BEGIN");
    for (const char *name : kSnapshotTables) {
        // The result is used unchecked here and in loadSnapshot, so a name added to
        // kSnapshotTables must be one that findTable knows under Z9SRV.
        const TableDef *t = findTable("Z9SRV", name);
        std::string create = std::string("CREATE TABLE Z9SRV.") + name + " (", insert;
        for (int i = 0; i < t->count; ++i) {
            const Column &c = t->columns[i];
            // INTEGER affinity turns the text values bound below back into numbers. COLLATE RTRIM
            // makes comparisons ignore trailing blanks, so the unpadded 'HUB1' still equals a
            // padded 'HUB1    ' in a statement.
            create += std::string(i ? ", " : "") + c.name +
                      (c.type == 'I' ? " INTEGER" : " CHAR(" + std::to_string(c.width) + ") COLLATE RTRIM");
            insert += i ? ", ?" : "?";
        }
        ok = ok && run(create + ")");
        std::string index = indexSql("Z9SRV", name);
        // SQLite takes the schema on the index name, not on the table name. "EXISTS " is 7
        // characters, so "IF NOT EXISTS X ON" becomes "IF NOT EXISTS Z9SRV.X ON". Text without
        // that word creates no index.
        size_t at = index.find("EXISTS ");
        if (ok && at != std::string::npos)
            ok = run(index.insert(at + 7, "Z9SRV."));
        sqlite3_stmt *st = nullptr;
        // Must follow the CREATE TABLE, because SQLite looks the table up while preparing.
        if (ok && sqlite3_prepare_v2(db, (std::string("INSERT INTO Z9SRV.") + name + " VALUES(" + insert + ")").c_str(),
                                     -1, &st, nullptr) != SQLITE_OK) {
            *why = "hub snapshot: " + sqliteMessage(db);
            ok = false;
        }
        inserts.push_back(st);
    }
    const pg::PqApi &api = pg::pq();
    for (int r = 0; ok && r < api.PQntuples(res); ++r) {
        size_t k = static_cast<size_t>(std::atoi(api.PQgetvalue(res, r, 0)));
        if (k >= inserts.size())
            continue;
        sqlite3_stmt *st = inserts[k];
        // The number of parameters is this table's own column count, so the NULL columns that pad
        // narrower tables in the result are never read.
        int n = sqlite3_bind_parameter_count(st), rc = SQLITE_OK;
        // Result column 0 holds the table number and SQLite counts parameters from 1, so i + 1 is
        // right for both. SQLITE_STATIC means SQLite does not copy the text: the PGresult has to
        // outlive the step. Each row binds every parameter again, so nothing carries over from the
        // row before.
        for (int i = 0; i < n && rc == SQLITE_OK; ++i)
            rc = api.PQgetisnull(res, r, i + 1)
                     ? sqlite3_bind_null(st, i + 1)
                     : sqlite3_bind_text(st, i + 1, api.PQgetvalue(res, r, i + 1), api.PQgetlength(res, r, i + 1),
                                         SQLITE_STATIC);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
        // A stepped statement must be reset before it can take the next row's values.
        sqlite3_reset(st);
        if (rc != SQLITE_OK) {
            *why = "hub snapshot: " + sqliteMessage(db);
            ok = false;
        }
    }
    // Runs on failure too; finalizing the null slot of a statement that was not prepared does
    // nothing.
    for (sqlite3_stmt *st : inserts)
        sqlite3_finalize(st);
    return ok && run("COMMIT");
}

/* Reads the snapshot tables in one statement: one round trip. */
bool loadSnapshot(Failure *fail)
{
    // The caller must hold Hub::m. A failed load leaves loaded false, so the next request tries
    // the hub again.
    Snapshot &snap = hub().snap;
    if (snap.loaded)
        return true;
    std::string why;
    PGconn *c = connection(&why);
    if (!c) {
        *fail = {kStatusSqlError, why};
        return false;
    }
    // UNION ALL needs the same number of columns in each branch, so the widest table sets it. If
    // the tables had 8, 3 and 1 columns, the second branch would get 5 NULLs and the third 7.
    int widest = 0;
    for (const char *name : kSnapshotTables)
        widest = std::max(widest, findTable("Z9SRV", name)->count);
    std::string sql;
    for (size_t k = 0; k < std::size(kSnapshotTables); ++k) {
        const TableDef *t = findTable("Z9SRV", kSnapshotTables[k]);
        // The loop index becomes the row's first column. fillSnapshot uses it to pick the insert
        // statement, and the search for unreachable marks below relies on it too.
        sql += std::string(k ? " UNION ALL " : "") + "SELECT " + std::to_string(k);
        for (int i = 0; i < widest; ++i)
            sql += i < t->count ? std::string(", ") + t->columns[i].name + "::text" : std::string(", NULL::text");
        sql += std::string(" FROM Z9SRV.") + t->name;
    }
    pg::ResultPtr res = pg::run(c, [&] { return pg::pq().PQsendQuery(c, sql.c_str()); }, &why);
    // Without a result the reason is in why; with a result of the wrong status it has to be asked
    // from the connection.
    if (!res || pg::pq().PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
        *fail = {kStatusSqlError, "cannot read the hub (" + pg::shown(hub().conninfo) + "): " +
                                      (res ? pg::message(c) : why)};
        return false;
    }
    std::unordered_set<std::string> unreachable;
    const size_t marks = std::size(kSnapshotTables) - 1; /* UNREACHABLE comes last */
    // Column 1 is the first column of UNREACHABLE, taken as the node's name. It is trimmed because
    // unreachable() looks names up trimmed.
    for (int r = 0; r < pg::pq().PQntuples(res.get()); ++r)
        if (static_cast<size_t>(std::atoi(pg::pq().PQgetvalue(res.get(), r, 0))) == marks)
            unreachable.insert(rtrim(pg::pq().PQgetvalue(res.get(), r, 1)));
    std::shared_ptr<Conn> conn =
        memoryConnection("Z9SRV", [&](sqlite3 *db, std::string *w) { return fillSnapshot(db, res.get(), w); }, fail);
    if (!conn)
        return false;
    snap.conn = std::move(conn);
    snap.unreachable = std::move(unreachable);
    snap.loaded = true;
    return true;
}

} // namespace

// Compares the table name alone, in exact case; the schema of the TableDef is not looked at.
bool inSnapshot(const TableDef &table)
{
    return std::any_of(std::begin(kSnapshotTables), std::end(kSnapshotTables),
                       [&](const char *name) { return std::strcmp(name, table.name) == 0; });
}

std::shared_ptr<Conn> snapshot(Failure *fail)
{
    std::lock_guard<std::recursive_mutex> hubLock(hub().m);
    return loadSnapshot(fail) ? hub().snap.conn : nullptr;
}

/* Requests still running on the old snapshot keep its database. */
void forgetSnapshot()
{
    std::lock_guard<std::recursive_mutex> hubLock(hub().m);
    // Nothing is read here: the next snapshot() or unreachable() fetches the tables again.
    hub().snap = Snapshot{};
}

// Works on a connection of its own and leaves Hub untouched, so a cluster that is open stays open
// and the new one still needs open().
bool create(const std::string &conninfo, std::string *error)
{
    std::string why;
    if (!pg::checkName(conninfo, &why)) {
        setError(error, why);
        return false;
    }
    pg::ConnPtr c = pg::connect(conninfo, true, &why);
    if (!c) {
        setError(error, "cannot connect to " + pg::shown(conninfo) + ": " + why);
        return false;
    }
    std::vector<std::vector<std::string>> rows;
    // PostgreSQL folds unquoted names to lower case, so the catalog lists schema Z9SRV as 'z9srv'.
    if (!pg::exec(c.get(), "SELECT 1 FROM pg_namespace WHERE nspname = 'z9srv'", &why, {}, &rows)) {
        setError(error, pg::shown(conninfo) + ": " + why);
        return false;
    }
    if (!rows.empty()) {
        setError(error, "a cluster already exists at " + pg::shown(conninfo));
        return false;
    }
    // PostgreSQL can roll back DDL, so the transaction leaves either the complete schema or none
    // of it. A half-made schema would make the check above refuse the next attempt.
    if (!pg::exec(c.get(), "BEGIN;\n" + schemaSqlServer("Z9SRV") + "COMMIT;\n", &why)) {
        setError(error, "cannot create a cluster at " + pg::shown(conninfo) + ": " + why);
        return false;
    }
    return true;
}

bool open(const std::string &conninfo, std::unordered_map<std::string, std::string> *servers, std::string *error)
{
    std::lock_guard<std::recursive_mutex> hubLock(hub().m);
    // The former cluster is closed before anything is checked, so a failed open() leaves no
    // cluster open. The mutex is taken a second time here, which is why it is recursive.
    close();
    std::string why;
    if (!pg::checkName(conninfo, &why)) {
        setError(error, why);
        return false;
    }
    pg::ConnPtr c = pg::connect(conninfo, true, &why);
    if (!c) {
        setError(error, "cannot connect to the hub (" + pg::shown(conninfo) + "): " + why);
        return false;
    }
    std::vector<std::vector<std::string>> rows;
    // to_regclass yields NULL for a missing table where a SELECT on it would raise an error. That
    // separates "no cluster here" from a hub that cannot be read.
    if (!pg::exec(c.get(),
                  "SELECT to_regclass('z9srv.inodests') IS NOT NULL AND to_regclass('z9srv.tnodelst') IS NOT NULL"
                  " AND to_regclass('z9srv.unreachable') IS NOT NULL AND to_regclass('z9srv.nodeserver') IS NOT NULL",
                  &why, {}, &rows)) {
        setError(error, "cannot read the hub (" + pg::shown(conninfo) + "): " + why);
        return false;
    }
    if (rows.empty() || rows[0][0] != "t") {
        setError(error, "no cluster at " + pg::shown(conninfo) + ": schema Z9SRV lacks the hub tables");
        return false;
    }
    /* A hub made before NODESINCE gets it once, where this connection may
     * create it; without it the hub still answers, only without the times
     * of status changes. */
    bool keepsSince = pg::exec(c.get(), "SELECT to_regclass('z9srv.nodesince') IS NOT NULL", &why, {}, &rows) &&
                      !rows.empty() && rows[0][0] == "t";
    if (!keepsSince) {
        keepsSince = pg::exec(c.get(), "BEGIN;\n" + sinceUpgradeSqlServer() + "COMMIT;\n", &why);
        if (!keepsSince) {
            std::string ignored;
            // The failed statement leaves its transaction aborted, and PostgreSQL would refuse the
            // NODESERVER query that follows on the same connection until it is rolled back.
            pg::exec(c.get(), "ROLLBACK", &ignored);
            hostdiag::trace::hostWrite("SRVR01: cannot add NODESINCE to the hub at " + pg::shown(conninfo) + ": " + why);
        }
    }
    if (!pg::exec(c.get(), "SELECT NODE, SERVER FROM Z9SRV.NODESERVER", &why, {}, &rows)) {
        setError(error, "cannot read the node servers at " + pg::shown(conninfo) + ": " + why);
        return false;
    }
    // The caller's map is emptied after the read succeeded, so a failed open() leaves it as it
    // was. servers must not be null.
    servers->clear();
    for (const auto &r : rows)
        (*servers)[rtrim(r[0])] = r[1];
    hub().conninfo = conninfo;
    hub().conn = std::move(c);
    hub().keepsSince = keepsSince;
    return true;
}

// close() leaves the flag itself as it was, so the test of the connection is what makes this false
// once the hub is closed.
bool keepsSince()
{
    std::lock_guard<std::recursive_mutex> hubLock(hub().m);
    return hub().conn && hub().keepsSince;
}

void close()
{
    std::lock_guard<std::recursive_mutex> hubLock(hub().m);
    forgetSnapshot();
    hub().conn.reset();
    hub().conninfo.clear();
}

// Does not drop the snapshot. A caller that changes one of the snapshot tables has to call
// forgetSnapshot() itself, as setUnreachable, nodeStatus and checkIn do.
bool exec(const std::string &sql, std::string *error, const std::vector<std::string> &params,
          std::vector<std::vector<std::string>> *rows)
{
    std::lock_guard<std::recursive_mutex> hubLock(hub().m);
    std::string why;
    PGconn *c = connection(&why);
    if (!c || !pg::exec(c, sql, &why, params, rows)) {
        // Without a connection, why already says what failed and at which hub, so the prefix is
        // added just for errors of the statement.
        setError(error, c ? "hub (" + pg::shown(hub().conninfo) + "): " + why : why);
        return false;
    }
    return true;
}

// Opens a new connection for this one call and takes no hub lock, since it touches no Hub state.
bool execNode(const std::string &conninfo, const std::string &sql, std::string *error)
{
    std::string why;
    pg::ConnPtr c = pg::connect(conninfo, true, &why);
    if (!c || !pg::exec(c.get(), sql, &why)) {
        setError(error, pg::shown(conninfo) + ": " + why);
        return false;
    }
    return true;
}

// The order matters: database, then schema QEL, then the NODESERVER row. A node is thus listed in
// the hub once its tables exist.
bool addNode(const std::string &node, const std::string &server, std::string *conninfo, std::string *error)
{
    std::lock_guard<std::recursive_mutex> hubLock(hub().m);
    std::string why;
    if (!pg::checkName(server, &why)) {
        setError(error, "node " + node + ": " + why);
        return false;
    }
    std::vector<std::vector<std::string>> rows;
    if (!exec("SELECT current_database(), (SELECT count(*) FROM Z9SRV.NODESERVER)", error, {}, &rows))
        return false;
    /* A database name of plain characters: the hub's database and the node's number. */
    std::string name;
    // Letters are lowered and characters outside a-z, 0-9 and _ dropped. With two nodes
    // registered, hub database "Hub-1" gives "hub1_n3"; with none, "1st" starts with a digit and
    // gives "qel1st_n1".
    for (char ch : rows[0][0]) {
        char l = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_')
            name += l;
    }
    if (name.empty() || name[0] < 'a' || name[0] > 'z')
        name = "qel" + name;
    // PostgreSQL cuts identifiers at 63 bytes, which would lose the number that tells the
    // databases apart. 40 characters, "_n" and at most 19 digits make 61.
    name = name.substr(0, 40) + "_n" + std::to_string(std::stoll(rows[0][1]) + 1);
    pg::ConnPtr admin = pg::connect(server, true, &why);
    // Sent without BEGIN because PostgreSQL refuses CREATE DATABASE inside a transaction block.
    // The name is put into the text because an identifier cannot be a bound parameter.
    if (!admin || !pg::exec(admin.get(), "CREATE DATABASE \"" + name + "\"", &why)) {
        setError(error, "cannot create the database of node " + node + " at " + pg::shown(server) + ": " + why);
        return false;
    }
    *conninfo = pg::withDatabase(server, name);
    if (!execNode(*conninfo, "BEGIN;\n" + schemaSqlServer("QEL") + "COMMIT;\n", error))
        return false;
    return exec("INSERT INTO Z9SRV.NODESERVER(NODE, SERVER) VALUES($1, $2)", error, {node, *conninfo});
}

// Returns no result: a failure goes to the trace alone. Marking a marked node or clearing an
// unmarked one changes nothing and is no error.
void setUnreachable(const std::string &node, bool unreachable)
{
    std::lock_guard<std::recursive_mutex> hubLock(hub().m);
    forgetSnapshot();
    std::string why;
    if (!exec(unreachable ? "INSERT INTO Z9SRV.UNREACHABLE(NODE) VALUES($1) ON CONFLICT DO NOTHING"
                          : "DELETE FROM Z9SRV.UNREACHABLE WHERE NODE = $1",
              &why, {node}))
        hostdiag::trace::hostWrite("SRVR01: cannot mark node " + node + ": " + why);
}

// false means either "not marked" or "could not tell". error is written on failure and not cleared
// on success, so a caller that needs the difference passes an empty string and tests it
// afterwards.
bool unreachable(const std::string &node, std::string *error)
{
    std::lock_guard<std::recursive_mutex> hubLock(hub().m);
    Failure fail;
    if (!loadSnapshot(&fail)) {
        setError(error, fail.reason);
        return false;
    }
    return hub().snap.unreachable.count(rtrim(node)) != 0;
}

// values must hold eight entries in the order of the column list. An existing row of the node is
// overwritten in all its other listed columns.
bool nodeStatus(const std::vector<std::string> &values, std::string *why)
{
    std::lock_guard<std::recursive_mutex> hubLock(hub().m);
    forgetSnapshot();
    return exec("INSERT INTO Z9SRV.INODESTS(NODE, THRUNODE, Z9ONLINE, NODETYPE, PRODUCT, VERSION, AFFINITIES, EXTRA)"
                " VALUES($1, $2, $3, $4, $5, $6, $7, $8)"
                " ON CONFLICT(NODE) DO UPDATE SET THRUNODE = excluded.THRUNODE, Z9ONLINE = excluded.Z9ONLINE,"
                " NODETYPE = excluded.NODETYPE, PRODUCT = excluded.PRODUCT, VERSION = excluded.VERSION,"
                " AFFINITIES = excluded.AFFINITIES, EXTRA = excluded.EXTRA",
                why, values);
}

// First groups the AGENTREG rows by agent, then writes the reachable agents to INODESTS and
// TNODELST. The lock is held from start to end, so no other thread's statement can slip into the
// transaction on the shared connection.
bool checkIn(CheckInResult *out, std::string *error)
{
    std::lock_guard<std::recursive_mutex> hubLock(hub().m);
    CheckInResult local;
    CheckInResult &res = out ? *out : local;
    res = CheckInResult{};
    // One agent, gathered from all its AGENTREG rows. It counts as reachable when at least one of
    // its real nodes is not marked.
    struct Registration {
        std::string              node, type, parent, product, version, affinities;
        std::vector<std::string> realNodes;
        bool                     reachable = false;
    };
    std::vector<std::vector<std::string>> rows;
    // The order decides which row wins: an agent's type, parent, product, version and affinities
    // come from its lowest REGSEQ, and later rows add real nodes.
    if (!exec("SELECT NODE, NODETYPE, THRUNODE, PRODUCT, VERSION, AFFINITIES, REALNODE FROM Z9SRV.AGENTREG"
              " ORDER BY REGSEQ",
              error, {}, &rows))
        return false;
    std::vector<Registration> regs;
    for (auto &r : rows) {
        for (std::string &v : r)
            v = rtrim(v);
        if (r[0].empty())
            continue;
        // A linear search over a vector keeps the agents in order of first registration, which is
        // also the order of the result lists. Rows (A, R1) and (A, R2) become one entry with real
        // nodes R1 and R2; if R1 alone is marked, A is still reachable.
        auto it = std::find_if(regs.begin(), regs.end(), [&](const Registration &x) { return x.node == r[0]; });
        if (it == regs.end())
            it = regs.insert(regs.end(), Registration{r[0], r[1], r[2], r[3], r[4], r[5], {}, false});
        // An agent whose rows all lack a real node keeps reachable false and is reported as
        // unreachable.
        if (r[6].empty())
            continue;
        it->realNodes.push_back(r[6]);
        std::string why;
        // The first call may load the snapshot; later ones look in the set in memory. This happens
        // before BEGIN, so the snapshot read is not part of the transaction.
        bool down = unreachable(r[6], &why);
        if (!why.empty()) {
            setError(error, "cannot read the agent registrations: " + why);
            return false;
        }
        if (!down)
            it->reachable = true;
    }
    /* Every reachable agent registers again in one transaction: all or none. */
    std::string why;
    bool ok = exec("BEGIN", &why);
    for (const Registration &r : regs) {
        if (!ok)
            break;
        if (!r.reachable) {
            res.unreachable.push_back(r.node);
            continue;
        }
        // Unlike nodeStatus, this leaves EXTRA out, so an existing row keeps its value there while
        // Z9ONLINE is set to 'Y'.
        ok = exec("INSERT INTO Z9SRV.INODESTS(NODE, THRUNODE, Z9ONLINE, NODETYPE, PRODUCT, VERSION, AFFINITIES)"
                  " VALUES($1, $2, 'Y', $3, $4, $5, $6)"
                  " ON CONFLICT(NODE) DO UPDATE SET THRUNODE = excluded.THRUNODE, Z9ONLINE = excluded.Z9ONLINE,"
                  " NODETYPE = excluded.NODETYPE, PRODUCT = excluded.PRODUCT, VERSION = excluded.VERSION,"
                  " AFFINITIES = excluded.AFFINITIES",
                  &why, {r.node, r.parent, r.type, r.product, r.version, r.affinities});
        // Adds one row per real node that runs the agent. NOT EXISTS skips pairs already listed,
        // so checking in again adds no duplicates.
        for (size_t i = 0; ok && i < r.realNodes.size(); ++i)
            ok = exec("INSERT INTO Z9SRV.TNODELST(NODE, NODETYPE, NODELIST) SELECT $1::CHAR(32), $2::CHAR(1), $3::CHAR(32)"
                      " WHERE NOT EXISTS (SELECT 1 FROM Z9SRV.TNODELST WHERE NODE = $1 AND NODELIST = $3)",
                      &why, {r.realNodes[i], r.type, r.node});
        if (ok)
            res.agents.push_back(r.node);
    }
    if (ok)
        ok = exec("COMMIT", &why);
    // The snapshot used for the unreachable marks holds node status and lists from before these
    // writes, so it is dropped once the transaction is over.
    forgetSnapshot();
    if (!ok) {
        // A separate string keeps the first error in why for the caller. If BEGIN itself was what
        // failed, PostgreSQL answers ROLLBACK with a mere warning.
        std::string ignored;
        exec("ROLLBACK", &ignored);
        // The rollback undid the agents already added to the list, so the result is emptied to
        // match the hub.
        res = CheckInResult{};
        setError(error, "cannot check in agents: " + why);
    }
    return ok;
}

} // namespace dataserver::pghub
