/*
 * guard.cpp - the dashboard's read-only SQL connection, its authorizer and
 * its limits (guard.h).
 */
#include "guard.h"

#include "dataserver.h"
#include "front.h"
#include "hubstate.h"
#include "outtables.h"
#include "subhost.h"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace front::web {

namespace {

using Clock = std::chrono::steady_clock;

/* Per-connection state of the progress handler.  It lives as the user data
 * of a function of the connection, so that SQLite frees it on close. */
struct Guard {
    std::atomic<int64_t>  deadline{0}; /* steady-clock nanoseconds; 0: no limit */
    std::atomic<bool>     expired{false};
    std::set<std::string> hubTables;   /* upper case */
};

std::atomic<bool> g_stopping{false};

std::mutex &guardsMutex()
{
    static std::mutex m;
    return m;
}

std::map<sqlite3 *, Guard *> &guards()
{
    static std::map<sqlite3 *, Guard *> g;
    return g;
}

Guard *guardOf(sqlite3 *db)
{
    std::lock_guard<std::mutex> lock(guardsMutex());
    auto it = guards().find(db);
    return it == guards().end() ? nullptr : it->second;
}

int64_t nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

/* Called every kProgressSteps virtual-machine steps: non-zero ends the
 * statement with SQLITE_INTERRUPT. */
int progress(void *arg)
{
    auto *g = static_cast<Guard *>(arg);
    if (g_stopping.load()) return 1;
    int64_t d = g->deadline.load();
    if (d != 0 && nowNanos() > d) {
        g->expired = true;
        return 1;
    }
    return 0;
}

constexpr int kProgressSteps = 1000;
constexpr int kMaxValue = 10 * 1000 * 1000; /* bytes of one string or blob */
constexpr int kMaxSql = 100 * 1000;         /* bytes of one statement */

/* Tables of the main schema that may be read: the plug-in tables and the
 * front end's own.  Everything in the hub may be read. */
const std::set<std::string> &readableTables()
{
    static const std::set<std::string> t = [] {
        std::set<std::string> s{"LOCKCHAINS", "QEL_MESSAGES", "QEL_REQUESTS", "QEL_ABSENT"};
        for (const subhost::OutTable *o : subhost::outTables()) s.insert(o->table);
        /* The hub's tables as the front end's read-only virtual tables (a
         * hub on a server; an attached hub's own tables come first). */
        for (const std::string &h : sql::hubTableNames()) s.insert(h);
        return s;
    }();
    return t;
}

/* Pragmas that only describe: without an argument, or with a table or
 * index name as their argument. */
constexpr const char *kPragmasNoArg[] = {"table_list", "database_list", "collation_list", "function_list",
                                         "module_list", "pragma_list"};
constexpr const char *kPragmasTableArg[] = {"table_info", "table_xinfo", "index_list", "index_info", "index_xinfo",
                                            "foreign_key_list"};

/* Functions that change the process or reach outside the statement. */
constexpr const char *kRefusedFunctions[] = {"load_extension", "fts3_tokenizer", "qel_cluster",
                                             "qel_trace",      "qel_strict",     "qel_warnings"};

bool in(const char *name, const char *const *first, const char *const *last)
{
    if (!name) return false;
    for (; first != last; ++first)
        if (sqlite3_stricmp(name, *first) == 0) return true;
    return false;
}

template <size_t N> bool in(const char *name, const char *const (&list)[N])
{
    return in(name, list, list + N);
}

std::string upper(const char *s)
{
    std::string u = s ? s : "";
    for (char &ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u;
}

int authorize(void *arg, int action, const char *a1, const char *a2, const char *db, const char *)
{
    const Guard *g = static_cast<const Guard *>(arg);
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_READ:
        if (db && std::strcmp(db, "hub") == 0) return SQLITE_OK;
        /* Virtual tables are read without a schema name, and so are tables
         * that a count(*) reads whole. */
        if ((!db || std::strcmp(db, "main") == 0) && readableTables().count(upper(a1))) return SQLITE_OK;
        if (!db && g->hubTables.count(upper(a1))) return SQLITE_OK;
        return SQLITE_DENY;
    case SQLITE_FUNCTION:
        return in(a2, kRefusedFunctions) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
        if (!a2 && in(a1, kPragmasNoArg)) return SQLITE_OK;
        if (in(a1, kPragmasTableArg)) return SQLITE_OK;
        return SQLITE_DENY;
    default:
        return SQLITE_DENY;
    }
}

void freeGuard(void *p)
{
    auto *g = static_cast<Guard *>(p);
    std::lock_guard<std::mutex> lock(guardsMutex());
    for (auto it = guards().begin(); it != guards().end(); ++it)
        if (it->second == g) {
            guards().erase(it);
            break;
        }
    delete g;
}

/* The guard's anchor: a function nobody needs to call. */
void guardFunction(sqlite3_context *ctx, int, sqlite3_value **)
{
    sqlite3_result_null(ctx);
}

sql::Value valueOf(sqlite3_stmt *st, int i)
{
    sql::Value v;
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
        v.kind = sql::Value::Integer;
        v.i = sqlite3_column_int64(st, i);
        break;
    case SQLITE_FLOAT:
        v.kind = sql::Value::Real;
        v.d = sqlite3_column_double(st, i);
        break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        v.kind = sqlite3_column_type(st, i) == SQLITE_TEXT ? sql::Value::Text : sql::Value::Blob;
        const void *p = sqlite3_column_blob(st, i);
        if (p) v.s.assign(static_cast<const char *>(p), static_cast<size_t>(sqlite3_column_bytes(st, i)));
        break;
    }
    default: break;
    }
    return v;
}

bool fail(sqlite3 *db, const std::string &what, std::string *error)
{
    if (error) *error = what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return false;
}

} // namespace

sqlite3 *openReadOnly(const std::string &dir, std::string *error)
{
    if (!sql::useCluster(dir, error)) return nullptr;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
        return fail(db, "cannot open an SQL connection", error), nullptr;
    sqlite3_busy_timeout(db, 5000);
    /* A hub on a server is read through the front end's hub tables. */
    if (dataserver::clusterServer().empty()) {
        std::string hub = (std::filesystem::path(dataserver::clusterDir()) / dataserver::kHubFile).string();
        sqlite3_stmt *st = nullptr;
        int rc = sqlite3_prepare_v2(db, "ATTACH ?1 AS hub", -1, &st, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 1, sql::fileUri(hub, "ro").c_str(), -1, SQLITE_TRANSIENT);
        if (rc == SQLITE_OK) rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
        sqlite3_finalize(st);
        if (rc != SQLITE_OK) return fail(db, "cannot attach " + hub, error), nullptr;
    }
    if (!sql::registerTables(db, sql::Options{}, error)) return sqlite3_close(db), nullptr;
    int off = 0, on = 1;
    if (sqlite3_exec(db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, on, nullptr) != SQLITE_OK ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, off, nullptr) != SQLITE_OK ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, off, nullptr) != SQLITE_OK)
        return fail(db, "cannot make the connection read-only", error), nullptr;
    auto *g = new Guard;
    sqlite3_stmt *names = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM hub.sqlite_master WHERE type = 'table'", -1, &names, nullptr) ==
        SQLITE_OK)
        while (sqlite3_step(names) == SQLITE_ROW)
            g->hubTables.insert(upper(reinterpret_cast<const char *>(sqlite3_column_text(names, 0))));
    sqlite3_finalize(names);
    if (sqlite3_create_function_v2(db, "qel_guard", 0, SQLITE_UTF8, g, guardFunction, nullptr, nullptr, freeGuard) !=
        SQLITE_OK)
        return fail(db, "cannot guard the connection", error), nullptr; /* SQLite called freeGuard */
    {
        std::lock_guard<std::mutex> lock(guardsMutex());
        guards()[db] = g;
    }
    sqlite3_progress_handler(db, kProgressSteps, progress, g);
    /* A value of the cluster is a few hundred bytes: a statement that
     * builds gigabyte strings or blobs is refused rather than run. */
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValue);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kMaxSql);
    /* Each virtual table declares its columns when first used, a schema
     * change the authorizer would refuse: every table is connected now. */
    for (const std::string &t : readableTables()) {
        sqlite3_stmt *probe = nullptr;
        std::string sql = "SELECT * FROM \"" + t + "\" LIMIT 0";
        int prc = sqlite3_prepare_v2(db, sql.c_str(), -1, &probe, nullptr);
        sqlite3_finalize(probe);
        if (prc != SQLITE_OK) return fail(db, "cannot open " + t, error), nullptr;
    }
    /* Last: everything above had to run unchecked. */
    if (sqlite3_set_authorizer(db, authorize, g) != SQLITE_OK)
        return fail(db, "cannot set the authorizer", error), nullptr;
    return db;
}

bool authorized(sqlite3 *db, const std::string &sql, std::string *error)
{
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK && error) *error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return rc == SQLITE_OK;
}

Answer run(sqlite3 *db, const std::string &sql, const Limits &limits)
{
    Answer a;
    auto started = Clock::now();
    Guard *g = guardOf(db);
    const char *tail = nullptr;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, &tail) != SQLITE_OK) {
        a.error = sqlite3_errmsg(db);
        return a;
    }
    if (!st) {
        a.error = "no statement";
        return a;
    }
    /* A second statement is refused before the first one runs. */
    sqlite3_stmt *next = nullptr;
    const char *end = sql.c_str() + sql.size();
    if (tail && tail < end) {
        int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, nullptr);
        if (rc != SQLITE_OK || next) {
            a.error = rc != SQLITE_OK ? sqlite3_errmsg(db) : "one statement at a time";
            sqlite3_finalize(next);
            sqlite3_finalize(st);
            return a;
        }
    }
    if (!sqlite3_stmt_readonly(st)) {
        sqlite3_finalize(st);
        a.error = "only reading statements are allowed";
        return a;
    }
    int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) a.columns.push_back(sqlite3_column_name(st, i));
    if (g) {
        g->expired = false;
        g->deadline = nowNanos() + static_cast<int64_t>(limits.millis) * 1000000;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (a.rows.size() >= limits.rows) {
            a.truncated = true;
            break;
        }
        std::vector<sql::Value> row;
        row.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) row.push_back(valueOf(st, i));
        a.rows.push_back(std::move(row));
    }
    a.ok = rc == SQLITE_DONE || rc == SQLITE_ROW;
    if (!a.ok) {
        if (g && g->expired)
            a.error = "the statement ran longer than its limit of " + std::to_string(limits.millis) + " ms";
        else if (g_stopping.load())
            a.error = "the server is shutting down";
        else
            a.error = sqlite3_errmsg(db);
    }
    if (g) g->deadline = 0;
    sqlite3_finalize(st);
    a.millis = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    return a;
}

void stopAll()
{
    g_stopping = true;
    /* A plug-in call that is running stops at its next request. */
    subhost::interrupts::request();
}

} // namespace front::web
