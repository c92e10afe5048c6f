/*
 * connection.cpp - an SQL connection of the front ends: the cluster it reads,
 * the plug-in tables, host tables and functions registered on it, and what
 * its last statement left (messages, the request summary).
 *
 * Each connection's state (Conn, sqlconn.h) is kept in a registry by
 * connection, so that messages() finds it for a front end that holds only
 * the sqlite3 handle.
 */
#include "front.h"
#include "fanout.h"
#include "lockchains.h"
#include "sqlconn.h"

#include "dataserver.h"
#include "subhost.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace front::sql {

using subhost::OutTable;
namespace trace = subhost::trace;

namespace {

std::mutex &registryMutex()
{
    static std::mutex m;
    return m;
}

std::map<sqlite3 *, std::weak_ptr<Conn>> &registry()
{
    static std::map<sqlite3 *, std::weak_ptr<Conn>> r;
    return r;
}

} // namespace

void freeModuleData(void *p)
{
    delete static_cast<ModuleData *>(p);
}

std::string schemaStatement(const OutTable &t)
{
    std::string sql = std::string("CREATE VIRTUAL TABLE temp.\"") + t.table + "\" USING \"" + t.table + "\"(";
    for (int i = 0; i < t.count; ++i) {
        sql += i ? ", " : "";
        sql += std::string("\"") + t.columns[i].name + "\" " + (t.columns[i].type == 'I' ? "INTEGER" : "TEXT");
    }
    return sql + ")";
}

bool showInSchema(sqlite3 *db, std::string *error)
{
    /* Declaring a table reads the hub's schema, and another connection of
     * this process may be opening or closing the cluster at that moment,
     * which holds the hub's lock while it changes its journal mode: the
     * declarations wait for it (5 s at least) rather than fail, and the
     * connection's own busy timeout is set back after them. */
    int before = 0;
    sqlite3_exec(
        db, "PRAGMA busy_timeout",
        [](void *out, int n, char **v, char **) {
            if (n > 0 && v[0]) *static_cast<int *>(out) = std::atoi(v[0]);
            return 0;
        },
        &before, nullptr);
    sqlite3_busy_timeout(db, std::max(before, 5000));
    bool ok = true;
    for (const OutTable *t : subhost::outTables()) {
        char *msg = nullptr;
        if (sqlite3_exec(db, schemaStatement(*t).c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            if (error) *error = std::string("cannot show ") + t->table + ": " + (msg ? msg : "");
            sqlite3_free(msg);
            ok = false;
            break;
        }
    }
    sqlite3_busy_timeout(db, before);
    return ok;
}

bool isoTime(const std::string &field, std::string *iso)
{
    /* CYYMMDDHHMMSSmmm: century (0 for 19xx, 1 for 20xx), year, month, day,
     * hours, minutes, seconds, milliseconds; trailing blanks are padding. */
    std::string f = field;
    while (!f.empty() && f.back() == ' ') f.pop_back();
    if (f.size() != 16) return false;
    for (char ch : f)
        if (ch < '0' || ch > '9') return false;
    auto num = [&](size_t at, size_t len) {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) v = v * 10 + (f[i] - '0');
        return v;
    };
    int year = 1900 + 100 * num(0, 1) + num(1, 2), month = num(3, 2), day = num(5, 2);
    int hour = num(7, 2), minute = num(9, 2), second = num(11, 2), milli = num(13, 3);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12) return false;
    int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > days || hour > 23 || minute > 59 || second > 59) return false;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute, second,
                  milli);
    *iso = buf;
    return true;
}

bool isProblem(const std::string &module, const std::string &text, char *severity)
{
    char sev = trace::problemSeverity(module, text);
    if (sev) *severity = sev;
    return sev != 0;
}

bool applyTrace(const std::string &setting, std::string *error)
{
    trace::Setting parsed;
    if (!trace::parseSetting(setting, &parsed, error)) return false;
    parsed.level |= TRK_ERROR;
    trace::apply(parsed);
    return true;
}

bool useCluster(const std::string &dir, std::string *error)
{
    return dataserver::useCluster(dir, error);
}

std::string fileUri(const std::string &path, const char *mode)
{
    return dataserver::fileUri(path, (std::string("mode=") + mode).c_str());
}

sqlite3 *openCluster(const std::string &dir, const Options &options, std::string *error)
{
    if (!useCluster(dir, error)) return nullptr;
    sqlite3 *db = nullptr;
    /* One thread at a time uses a connection, so SQLite's own lock on every
     * call is left out. */
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        if (error) *error = "cannot open an SQL connection: " + std::string(sqlite3_errmsg(db));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    /* A hub on a server answers through the hub tables that registerTables
     * makes, each scan one read of the server. */
    if (dataserver::isServerName(dir)) {
        if (!registerTables(db, options, error)) {
            sqlite3_close(db);
            return nullptr;
        }
        return db;
    }
    /* mode=rw: an existing hub only, never a new file. */
    std::string hub = (std::filesystem::path(dataserver::clusterDir()) / dataserver::kHubFile).string();
    const std::string uri = fileUri(hub, "rw");
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, "ATTACH ?1 AS hub", -1, &st, nullptr);
    /* A name that could not be bound would attach an empty temporary
     * database as the hub. */
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 1, uri.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) {
        if (error) *error = "cannot attach " + hub + ": " + sqlite3_errmsg(db);
        sqlite3_close(db);
        return nullptr;
    }
    if (!registerTables(db, options, error)) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

bool registerTables(sqlite3 *db, const Options &options, std::string *error,
                    const std::vector<const OutTable *> &tables)
{
    auto conn = std::make_shared<Conn>();
    conn->options = options;
    const std::vector<const OutTable *> &all = tables.empty() ? subhost::outTables() : tables;
    for (const OutTable *t : all) {
        trace::setModule(t->module, TRK_ERROR);
        auto *md = new ModuleData{t, conn};
        if (sqlite3_create_module_v2(db, t->table, &pluginModule(), md, freeModuleData) != SQLITE_OK) {
            if (error) *error = std::string("cannot register table ") + t->table + ": " + sqlite3_errmsg(db);
            return false;
        }
    }
    bool ok = registerFunctions(db, conn) && registerFanOutFunctions(db) && registerHostTables(db, conn);
    if (!ok) {
        if (error) *error = std::string("cannot register the front end: ") + sqlite3_errmsg(db);
        return false;
    }
    for (const OutTable *t : all)
        if (std::string(t->table) == "LOCKCONFLICTS" && !defineLockChains(db, error)) return false;
    if (!registerHubTables(db, error)) return false;
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[db] = conn;
    return true;
}

std::vector<Message> messages(sqlite3 *db, uint64_t *generation)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    if (generation) *generation = 0;
    auto it = registry().find(db);
    if (it == registry().end()) return {};
    auto conn = it->second.lock();
    if (!conn) return {};
    if (generation) *generation = conn->generation;
    return conn->messages;
}

std::vector<std::string> requestSummary()
{
    std::vector<dataserver::Request> log = dataserver::requests();
    struct PerTable {
        std::string              table;
        size_t                   requests = 0, failed = 0;
        long                     trips = 0;
        bool                     hub = false;
        std::vector<std::string> nodes;
        std::vector<std::pair<std::string, size_t>> reasons; /* each reason once, with its count */
    };
    std::vector<PerTable> tables;
    for (const dataserver::Request &r : log) {
        std::string name = r.table.empty() ? (r.module.empty() ? "(no table)" : r.module) : r.table;
        auto it = std::find_if(tables.begin(), tables.end(), [&](const PerTable &p) { return p.table == name; });
        if (it == tables.end()) {
            tables.push_back(PerTable{name, 0, 0, 0, false, {}, {}});
            it = tables.end() - 1;
        }
        ++it->requests;
        it->trips += r.roundTrips;
        if (r.target == "hub")
            it->hub = true;
        else if (!r.target.empty() && std::find(it->nodes.begin(), it->nodes.end(), r.target) == it->nodes.end())
            it->nodes.push_back(r.target);
        if (r.failures.empty()) continue;
        ++it->failed;
        const dataserver::StepFailure &f = r.failures.front();
        const std::string &where = r.target;
        std::string reason = f.status == dataserver::kStatusUnreachable ? where + " unreachable"
                                                                : (where.empty() ? "" : where + ": ") + f.reason;
        auto same = std::find_if(it->reasons.begin(), it->reasons.end(),
                                 [&](const std::pair<std::string, size_t> &x) { return x.first == reason; });
        if (same == it->reasons.end())
            it->reasons.emplace_back(reason, 1);
        else
            ++same->second;
    }
    auto count = [](size_t n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    constexpr size_t kReasonsShown = 5;
    std::vector<std::string> out;
    for (const PerTable &p : tables) {
        std::string line = p.table + ": " + count(p.requests, "request", "requests") + " to ";
        if (p.hub) line += p.nodes.empty() ? "the hub" : "the hub and ";
        if (!p.nodes.empty() || !p.hub) line += count(p.nodes.size(), "node", "nodes");
        /* Round trips to servers; a cluster of files has none to tell. */
        if (p.trips > 0) line += ", " + count(static_cast<size_t>(p.trips), "round trip", "round trips");
        line += ", " + std::to_string(p.failed) + " failed";
        if (!p.reasons.empty()) {
            line += " (";
            for (size_t i = 0; i < p.reasons.size() && i < kReasonsShown; ++i)
                line += (i ? "; " : "") + p.reasons[i].first +
                        (p.reasons[i].second > 1 ? ", " + std::to_string(p.reasons[i].second) + " times" : "");
            if (p.reasons.size() > kReasonsShown)
                line += "; " + std::to_string(p.reasons.size() - kReasonsShown) + " other reasons in QEL_REQUESTS";
            line += ")";
        }
        out.push_back(line);
    }
    uint64_t notKeptFailed = 0;
    if (uint64_t notKept = dataserver::requestsNotKept(&notKeptFailed))
        out.push_back(std::to_string(notKept) + " further requests, " + std::to_string(notKeptFailed) +
                      " of them failed, were not kept in the request log");
    if (out.empty()) out.push_back("no requests to the data server");
    return out;
}

bool sameLibrary(void (*libversionNumber)())
{
    return libversionNumber == reinterpret_cast<void (*)()>(&sqlite3_libversion_number);
}

std::string mainDatabaseFile(sqlite3 *db)
{
    const char *f = sqlite3_db_filename(db, "main");
    return f ? f : "";
}
} // namespace front::sql
