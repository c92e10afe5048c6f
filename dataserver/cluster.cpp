/*
 * cluster.cpp - clusters on disk.
 *
 * A cluster is a directory that the stock sqlite3 shell can build, read and
 * copy:
 *
 *   hub.db                 the hub: Z9SRV tables INODESTS, TNODELST, UNREACHABLE
 *                          and AGENTREG
 *   node-<name>.db         one per real node: every QEL agent table
 *
 * A node's file name is its name with every byte other than letters, digits,
 * '-' and '_' written as %XX, so that no node name (colons, slashes, "..")
 * can reach outside the directory or clash with another name.  The data
 * server answers from one open cluster at a time; opening reads, it never
 * creates anything (it only adds the filter indexes, once, to the node
 * databases of a cluster made before them).
 *
 * Locking: the open cluster's settings and its hub connection for writes
 * are under the cluster's lock (dsMutex).  A request reads the settings it
 * needs under it and lets it go before it connects or steps: opening or
 * closing a cluster waits only for those short reads, and a request that
 * runs on meanwhile keeps its connection until it ends.
 */
#include "backend.h"
#include "dataserver.h"
#include "dsinternal.h"
#include "hostdiag.h"

#include <sqlite3.h>
#include "pgserver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace dataserver {

namespace {

struct Cluster {
    std::string dir; /* absolute; "" when no cluster is open (a hub on a server: its name as shown) */
    sqlite3    *hub = nullptr;
    std::string server; /* the hub's connection string when it is on a server */
    std::unordered_map<std::string, std::string> servers; /* node -> its database's connection string */
    bool        keepsSince = false; /* the hub has NODESINCE and its triggers */
};

Cluster &cluster()
{
    static Cluster c;
    return c;
}

void setError(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

std::atomic<int> &busyMillis()
{
    static std::atomic<int> ms{5000};
    return ms;
}

/* Opens an existing database (create false) or a new one (create true). */
sqlite3 *openDb(const std::string &path, bool create, std::string *error)
{
    sqlite3 *db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        setError(error, "cannot open " + path + ": " + sqliteMessage(db));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busyMillis());
    return db;
}

/* The hub's user_version: the schema version of the cluster.  1: every
 * agent table of the node databases has its filter index; 2: the hub keeps
 * NODESINCE. */
constexpr int kSchemaVersion = 2;

int schemaVersion(sqlite3 *db)
{
    sqlite3_stmt *st = nullptr;
    int v = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return v;
}

bool setSchemaVersion(sqlite3 *db, const std::string &where, std::string *error)
{
    return execOn(db, "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";", where, error);
}

/* Creates a database file with one schema; removes it again on failure. */
bool createDb(const fs::path &path, const char *schema, std::string *error)
{
    std::error_code ec;
    if (fs::exists(path, ec)) {
        setError(error, path.generic_string() + " already exists");
        return false;
    }
    sqlite3 *db = openDb(path.generic_string(), true, error);
    if (!db)
        return false;
    bool ok = execOn(db, "BEGIN;\n" + schemaSql(schema) + "COMMIT;\n", path.generic_string(), error);
    if (ok && std::string(schema) == "Z9SRV") ok = setSchemaVersion(db, path.generic_string(), error);
    /* The hub is read by queries while the heartbeat writes node status into
     * it: with a write-ahead log neither waits for the other. */
    if (ok && std::string(schema) == "Z9SRV") ok = execOn(db, "PRAGMA journal_mode=WAL;", path.generic_string(), error);
    sqlite3_close(db);
    if (!ok)
        fs::remove(path, ec);
    return ok;
}

fs::path hubFile(const std::string &dir) { return fs::path(dir) / kHubFile; }

bool clusterExists(const std::string &dir, std::string *error)
{
    std::error_code ec;
    if (!fs::is_regular_file(hubFile(dir), ec)) {
        setError(error, "no cluster at " + dir + ": " + hubFile(dir).generic_string() + " not found");
        return false;
    }
    return true;
}

} // namespace

/* SQL on a hub or node database; false with `where` and SQLite's message. */
bool execOn(sqlite3 *db, const std::string &sql, const std::string &where, std::string *error)
{
    char *msg = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        setError(error, where + ": " + withSystemReason(db, msg ? msg : sqlite3_errstr(rc)));
        sqlite3_free(msg);
        return false;
    }
    return true;
}

/* Whether a table exists; false with SQLite's reason in `why` when the
 * schema cannot be read at all (not a database, corrupt, locked past the
 * busy timeout), so that such a file is not taken for a hub without tables. */
bool tableExists(sqlite3 *db, const char *name, std::string *why)
{
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1, &st,
                                nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
        rc = sqlite3_step(st);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        *why = sqliteMessage(db);
    sqlite3_finalize(st);
    return rc == SQLITE_ROW;
}

std::recursive_mutex &dsMutex()
{
    static std::recursive_mutex m;
    return m;
}

std::string sqliteMessage(sqlite3 *db)
{
    return db ? withSystemReason(db, sqlite3_errmsg(db)) : "out of memory";
}

/* SQLite says only "disk I/O error" when the disk fills while it grows the
 * write-ahead log's shared-memory index: the system's reason says why. */
std::string withSystemReason(sqlite3 *db, std::string text)
{
    if (db && sqlite3_system_errno(db) == ENOSPC && text.find("full") == std::string::npos)
        text += " (the disk is full: " + std::string(std::strerror(ENOSPC)) + ")";
    return text;
}

int busyTimeout()
{
    return busyMillis();
}

void setBusyTimeout(int millis)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    busyMillis() = millis < 0 ? 0 : millis;
    if (cluster().hub)
        sqlite3_busy_timeout(cluster().hub, busyMillis());
}

std::string hubPath()
{
    return cluster().dir.empty() ? std::string() : hubFile(cluster().dir).generic_string();
}

bool normalNodeName(const std::string &in, std::string *out)
{
    std::string n = in;
    while (!n.empty() && n.back() == ' ')
        n.pop_back();
    if (n.empty() || n.size() > 32 || n.find('\0') != std::string::npos)
        return false;
    *out = n;
    return true;
}

std::string percentEncoded(const std::string &bytes, const char *alsoPlain)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char ch : bytes) {
        bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                     (ch != 0 && std::strchr(alsoPlain, ch) != nullptr);
        if (plain) {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

std::string nodeFileName(const std::string &node)
{
    return "node-" + percentEncoded(node, "-_") + ".db";
}

std::string fileUri(const std::string &path, const char *query)
{
    std::string uri = "file:" + percentEncoded(path, "-_.~/");
    if (query) {
        uri += '?';
        uri += query;
    }
    return uri;
}

bool createCluster(const std::string &dir, std::string *error)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    if (isServerName(dir)) {
        return pghub::create(dir, error);
    }
    if (dir.empty()) {
        setError(error, "no cluster directory given");
        return false;
    }
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
        setError(error, "cannot create a cluster at " + dir + ": not a directory");
        return false;
    }
    if (fs::exists(hubFile(dir), ec)) {
        setError(error, "a cluster already exists at " + dir);
        return false;
    }
    fs::create_directories(dir, ec);
    if (ec) {
        setError(error, "cannot create directory " + dir + ": " + ec.message());
        return false;
    }
    return createDb(hubFile(dir), "Z9SRV", error);
}

bool createNode(const std::string &dir, const std::string &node, std::string *error)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    std::string name;
    if (!normalNodeName(node, &name)) {
        setError(error, "node name '" + node + "' is not valid: 1 to 32 bytes without a zero byte");
        return false;
    }
    if (isServerName(dir)) {
        setError(error, "a node of a hub on a server is added with its own server (addNodeServer)");
        return false;
    }
    if (!clusterExists(dir, error))
        return false;
    fs::path path = fs::path(dir) / nodeFileName(name);
    if (fs::exists(path)) {
        setError(error, "node " + name + " already exists in cluster " + dir);
        return false;
    }
    return createDb(path, "QEL", error);
}

bool openCluster(const std::string &dir, std::string *error)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    closeCluster();
    if (isServerName(dir)) {
        if (!pghub::open(dir, &cluster().servers, error))
            return false;
        cluster().server = dir;
        cluster().dir = pg::shown(dir);
        cluster().keepsSince = pghub::keepsSince();
        return true;
    }
    std::error_code ec;
    std::string abs = dir.empty() ? dir : fs::absolute(dir, ec).lexically_normal().generic_string();
    while (abs.size() > 1 && abs.back() == '/')
        abs.pop_back();
    if (dir.empty() || ec || !clusterExists(abs, error)) {
        if (dir.empty() || ec)
            setError(error, "no cluster at '" + dir + "'");
        return false;
    }
    sqlite3 *db = openDb(hubFile(abs).generic_string(), false, error);
    if (!db)
        return false;
    for (const char *t : {"INODESTS", "TNODELST", "UNREACHABLE"}) {
        std::string why;
        if (!tableExists(db, t, &why)) {
            setError(error, why.empty() ? hubFile(abs).generic_string() + " is not a cluster hub: table " + t + " is missing"
                                        : "cannot read " + hubFile(abs).generic_string() + ": " + why);
            sqlite3_close(db);
            return false;
        }
    }
    /* A cluster made before the filter indexes or NODESINCE gets them once,
     * when the hub can be written; a failure leaves the cluster usable, only
     * slower or without the times of status changes, and is tried again at
     * the next open. */
    int version = schemaVersion(db);
    if (version >= 0 && version < kSchemaVersion && !sqlite3_db_readonly(db, "main")) {
        const std::string where = hubFile(abs).generic_string();
        std::string why;
        int upgraded = 0;
        bool ok = version >= 1 || upgradeCluster(abs, &upgraded, &why);
        if (!ok)
            hostdiag::trace::hostWrite("SRVR01: cannot add the filter indexes to cluster " + abs + ": " + why);
        if (ok && version < 2) {
            ok = execOn(db, "BEGIN;\n" + sinceUpgradeSql() + "COMMIT;\n", where, &why);
            if (!ok) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                hostdiag::trace::hostWrite("SRVR01: cannot add NODESINCE to the hub of cluster " + abs + ": " + why);
            }
        }
        if (ok)
            setSchemaVersion(db, where, &why);
    }
    {
        std::string why;
        cluster().keepsSince = tableExists(db, "NODESINCE", &why);
    }
    cluster().dir = abs;
    cluster().hub = db;
    return true;
}

bool upgradeCluster(const std::string &dir, int *upgraded, std::string *error)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    if (upgraded)
        *upgraded = 0;
    if (isServerName(dir))
        return true; /* a hub on a server was made with its indexes */
    if (!clusterExists(dir, error))
        return false;
    std::error_code ec;
    std::vector<fs::path> nodes;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name.size() > 8 && name.compare(0, 5, "node-") == 0 && name.compare(name.size() - 3, 3, ".db") == 0 &&
            e.is_regular_file(ec))
            nodes.push_back(e.path());
    }
    if (ec) {
        setError(error, "cannot list " + dir + ": " + ec.message());
        return false;
    }
    std::sort(nodes.begin(), nodes.end());
    for (const fs::path &p : nodes) {
        sqlite3 *db = openDb(p.generic_string(), false, error);
        if (!db)
            return false;
        /* Only the tables the file has: a node database may predate some.
         * A table or index list that could not be read fails the file
         * rather than leaving it without an index for good (the hub would
         * record the upgrade as done) or miscounting it. */
        std::string why;
        int have = 0;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name GLOB '*_FILTER'",
                               -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            have = sqlite3_column_int(st, 0);
        else
            why = sqliteMessage(db);
        sqlite3_finalize(st);
        std::string sql;
        int wanted = 0;
        for (const TableDef *t : catalog())
            if (std::string(t->schema) == "QEL" && why.empty() && tableExists(db, t->name, &why)) {
                std::string x = indexSql("QEL", t->name);
                wanted += x.empty() ? 0 : 1;
                sql += x;
            }
        bool ok = why.empty();
        if (!ok)
            setError(error, "cannot read " + p.generic_string() + ": " + why);
        else
            ok = execOn(db, "BEGIN;\n" + sql + "COMMIT;\n", p.generic_string(), error);
        sqlite3_close(db);
        if (!ok)
            return false;
        if (have < wanted && upgraded)
            ++*upgraded;
    }
    return true;
}

bool useCluster(const std::string &dir, std::string *error)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    if (isServerName(dir) && !cluster().dir.empty() && cluster().server == dir) return true;
    if (!cluster().dir.empty() && !isServerName(dir)) {
        std::error_code ec;
        if (fs::equivalent(cluster().dir, dir, ec)) return true;
    }
    return openCluster(dir, error);
}

void closeCluster()
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    reclaimHandles();
    closeConnections();
    sqlite3_close(cluster().hub);
    cluster().hub = nullptr;
    cluster().dir.clear();
    pghub::close();
    cluster().server.clear();
    cluster().servers.clear();
    cluster().keepsSince = false;
}

bool hubKeepsSince()
{
    DS_GUARD;
    return cluster().keepsSince;
}

bool hubOnServer() { return !cluster().server.empty(); }
const std::string &clusterServer() { return cluster().server; }

std::string clusterName(const std::string &where)
{
    if (isServerName(where))
        return pg::shown(where);
    return where;
}

bool hubRows(const std::string &sql, std::vector<std::vector<std::string>> *rows, std::string *error)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    if (!hubOnServer()) {
        setError(error, cluster().dir.empty() ? "no cluster is open" : "the open cluster's hub is not on a server");
        return false;
    }
    return pghub::exec(sql, error, {}, rows);
}
const std::string &hubServer() { return cluster().server; }

bool nodeServer(const std::string &node, std::string *conninfo)
{
    if (cluster().servers.empty())
        return false;
    auto it = cluster().servers.find(node);
    if (it == cluster().servers.end())
        return false;
    *conninfo = it->second;
    return true;
}

bool addNodeServer(const std::string &node, const std::string &server, std::string *conninfoOut, std::string *error)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    std::string name;
    if (!normalNodeName(node, &name)) {
        setError(error, "node name '" + node + "' is not valid: 1 to 32 bytes without a zero byte");
        return false;
    }
    if (cluster().server.empty()) {
        setError(error, cluster().dir.empty() ? "no cluster is open" : "the open cluster's hub is not on a server");
        return false;
    }
    if (cluster().servers.count(name)) {
        setError(error, "node " + name + " already exists in cluster " + cluster().dir);
        return false;
    }
    std::string conninfo;
    if (!pghub::addNode(name, server, &conninfo, error))
        return false;
    cluster().servers[name] = conninfo;
    if (conninfoOut)
        *conninfoOut = conninfo;
    return true;
}

const std::string &clusterDir() { return cluster().dir; }
const std::string &openDir() { return cluster().dir; }
sqlite3 *hubConnection() { return cluster().hub; }

std::string nodeDbPath(const std::string &node)
{
    std::string name;
    if (cluster().dir.empty() || !normalNodeName(node, &name))
        return "";
    return (fs::path(cluster().dir) / nodeFileName(name)).generic_string();
}

bool execHub(const std::string &sql, std::string *error)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    if (hubOnServer()) {
        pghub::forgetSnapshot();
        return pghub::exec(sql, error);
    }
    if (!cluster().hub) {
        setError(error, "no cluster is open");
        return false;
    }
    return execOn(cluster().hub, sql, hubFile(cluster().dir).generic_string(), error);
}

bool execNode(const std::string &node, const std::string &sql, std::string *error)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    if (!cluster().hub && !hubOnServer()) {
        setError(error, "no cluster is open");
        return false;
    }
    std::string conninfo, name;
    if (normalNodeName(node, &name) && nodeServer(name, &conninfo))
        return pghub::execNode(conninfo, sql, error);
    std::string path = nodeDbPath(node);
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) {
        setError(error, "node '" + node + "' is not a node of cluster " + cluster().dir);
        return false;
    }
    sqlite3 *db = openDb(path, false, error);
    if (!db)
        return false;
    bool ok = execOn(db, sql, path, error);
    sqlite3_close(db);
    return ok;
}

void setUnreachable(const std::string &node, bool unreachable)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    std::string name;
    if (hubOnServer() && normalNodeName(node, &name))
        return pghub::setUnreachable(name, unreachable);
    if (!cluster().hub || !normalNodeName(node, &name))
        return;
    const char *sql = unreachable ? "INSERT OR IGNORE INTO UNREACHABLE(NODE) VALUES(?1)"
                                  : "DELETE FROM UNREACHABLE WHERE NODE = ?1";
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(cluster().hub, sql, -1, &st, nullptr) == SQLITE_OK) {
        if (sqlite3_bind_text(st, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_step(st) != SQLITE_DONE)
            hostdiag::trace::hostWrite("SRVR01: cannot mark node " + name + ": " + sqliteMessage(cluster().hub));
    } else {
        hostdiag::trace::hostWrite("SRVR01: cannot mark node " + name + ": " + sqliteMessage(cluster().hub));
    }
    sqlite3_finalize(st);
}

bool nodeUnreachable(const std::string &node, std::string *error)
{
    std::string name, path;
    bool onServer;
    {
        DS_GUARD;
        onServer = hubOnServer();
        if (!normalNodeName(node, &name) || (!onServer && !cluster().hub))
            return false;
        path = hubPath();
    }
    if (onServer)
        return pghub::unreachable(name, error);
    /* Read through the session's read-only connection to the hub file, as
     * the plug-ins' hub statements are: the hub's own connection is for the
     * host's writes, and a read here never waits for one. */
    Failure fail;
    std::shared_ptr<Conn> c = fileConnection(path, "Z9SRV", &fail);
    std::unique_ptr<Stmt> st = c ? c->prepare("SELECT 1 FROM Z9SRV.UNREACHABLE WHERE NODE = ?1", nullptr, &fail) : nullptr;
    if (!st) {
        setError(error, fail.reason);
        return false;
    }
    /* A name that could not be bound would match no row: the node would
     * pass for reachable. */
    std::string why;
    if (!st->bind({name}, &why)) {
        setError(error, why);
        return false;
    }
    int rc = st->step(&why);
    if (rc < 0)
        setError(error, why);
    return rc == 1;
}

bool agentsOnServers()
{
    DS_GUARD;
    return !cluster().servers.empty();
}

std::vector<std::pair<std::string, std::string>> nodeServers()
{
    DS_GUARD;
    std::vector<std::pair<std::string, std::string>> out(cluster().servers.begin(), cluster().servers.end());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace dataserver
