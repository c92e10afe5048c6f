/*
 * hubstate.cpp - the hub's view of the cluster's agents (hubstate.h).
 */
#include "hubstate.h"

#include "front.h"

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>

namespace subhost::front {

namespace {

std::mutex &failuresMutex()
{
    static std::mutex m;
    return m;
}

/* Real node -> its last failure seen, with the time. */
std::map<std::string, std::string> &lastFailures()
{
    static std::map<std::string, std::string> f;
    return f;
}

std::string nowText()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

/* The agents with their real nodes, on-line state and unreachable real
 * nodes: one row per agent and real node. */
constexpr const char *kAgentsSql =
    "SELECT RTRIM(a.NODE), RTRIM(a.REALNODE),"
    " CASE WHEN i.Z9ONLINE = 'Y' THEN 'Y' ELSE 'N' END,"
    " CASE WHEN u.NODE IS NULL THEN 'N' ELSE 'Y' END"
    " FROM Z9SRV.AGENTREG a"
    " LEFT JOIN Z9SRV.INODESTS i ON i.NODE = a.NODE"
    " LEFT JOIN Z9SRV.UNREACHABLE u ON u.NODE = a.REALNODE"
    " ORDER BY 1, 2";

/* Whether the hub keeps agent registrations at all. */
bool hasRegistrations(bool *has, std::string *error)
{
    std::vector<std::vector<std::string>> rows;
    std::string sql = ds::clusterServer().empty()
                          ? "SELECT count(*) FROM Z9SRV.sqlite_schema WHERE type = 'table' AND name = 'AGENTREG'"
                          : "SELECT count(*) FROM information_schema.tables WHERE upper(table_schema) = 'Z9SRV'"
                            " AND upper(table_name) = 'AGENTREG'";
    if (!hubRead(sql, &rows, error)) return false;
    *has = !rows.empty() && !rows[0].empty() && rows[0][0] != "0";
    return true;
}

} // namespace

bool hubRead(const std::string &sql, std::vector<std::vector<std::string>> *rows, std::string *error)
{
    rows->clear();
    if (ds::clusterDir().empty()) {
        if (error) *error = "no cluster is open";
        return false;
    }
    if (!ds::clusterServer().empty()) return ds::hubRows(sql, rows, error);
    /* A connection of its own, read-only, closed again at once: the data
     * server's connections to the hub are its own, and the hub's read-write
     * one must be the last to close (it removes the -wal file). */
    const std::string hub = (std::filesystem::path(ds::clusterDir()) / ds::kHubFile).string();
    sqlite3 *db = nullptr;
    auto fail = [&](const std::string &what) {
        if (error) *error = what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return false;
    };
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
        return fail("cannot open an SQL connection");
    sqlite3_busy_timeout(db, ds::busyTimeout());
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, "ATTACH ?1 AS Z9SRV", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 1, fileUri(hub, "ro").c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) return fail("cannot read " + hub);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return fail("cannot read " + hub);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char *v = sqlite3_column_text(st, i);
            row.emplace_back(v ? reinterpret_cast<const char *>(v) : "");
        }
        rows->push_back(std::move(row));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return fail("cannot read " + hub);
    sqlite3_close(db);
    return true;
}

bool absentAgents(std::vector<AbsentAgent> *out, std::string *error)
{
    out->clear();
    bool registrations = false;
    if (!hasRegistrations(&registrations, error)) return false;
    if (!registrations) return true;
    std::vector<std::vector<std::string>> rows;
    if (!hubRead(kAgentsSql, &rows, error)) return false;
    std::map<std::string, AbsentAgent> byAgent;
    for (const auto &r : rows) {
        if (r.size() < 4) continue;
        AbsentAgent &a = byAgent[r[0]];
        a.agent = r[0];
        a.realNodes.push_back(r[1]);
        a.offline = r[2] != "Y";
        if (r[3] == "Y") a.unreachable.push_back(r[1]);
    }
    std::lock_guard<std::mutex> lock(failuresMutex());
    for (auto &[name, a] : byAgent) {
        if (!a.offline && a.unreachable.empty()) continue;
        for (const std::string &n : a.realNodes) {
            auto it = lastFailures().find(n);
            if (it != lastFailures().end()) a.lastFailure = it->second;
        }
        out->push_back(std::move(a));
    }
    return true;
}

std::string absentReason(const AbsentAgent &a)
{
    std::string why = a.offline ? "off line at the hub" : "";
    for (const std::string &u : a.unreachable)
        why += (why.empty() ? "real node " : "; real node ") + u + " marked unreachable";
    return why;
}

std::string absentWarning(const std::vector<AbsentAgent> &agents)
{
    /* An agent on line whose real node is marked unreachable is asked, and
     * each of its failed requests is a warning of its own. */
    size_t off = 0;
    for (const AbsentAgent &a : agents) off += a.offline ? 1 : 0;
    if (off == 0) return "";
    std::string s = "the answer lacks " + std::to_string(off) + (off == 1 ? " agent" : " agents") +
                    " off line at the hub:";
    const char *sep = " ";
    for (const AbsentAgent &a : agents) {
        if (!a.offline) continue;
        s += sep + a.agent + " (" + (a.since.empty() ? "off line" : "off line since " + a.since);
        for (const std::string &u : a.unreachable) s += "; real node " + u + " unreachable";
        s += ")";
        sep = ", ";
    }
    return s;
}

void rememberFailures(const std::vector<ds::Request> &requests)
{
    std::lock_guard<std::mutex> lock(failuresMutex());
    std::string now;
    for (const ds::Request &r : requests) {
        if (r.failures.empty() || r.target.empty() || r.target == "hub") continue;
        if (now.empty()) now = nowText();
        const ds::StepFailure &f = r.failures.front();
        lastFailures()[r.target] = now + ": " + (r.table.empty() ? "" : r.table + ": ") + ds::stepName(f.step) +
                                   " failed (status " + std::to_string(f.status) + "): " + f.reason;
    }
}

} // namespace subhost::front
