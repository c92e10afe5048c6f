/*
 * hubstate.cpp - the hub's view of the cluster's agents (hubstate.h).
 */
#include "hubstate.h"

#include "front.h"
#include "scanmodule.h"

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>

namespace front::sql {

namespace {

// Guards lastFailures(): every use of the map must hold this mutex. It is not recursive, so a
// function that holds it must not call rememberFailures, which takes it too.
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

// Uses the reentrant conversions, whose arguments are in opposite order on the two platforms. The
// text takes 23 characters and a terminating zero, which fits the 32 bytes of buf.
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

/* The agents with their real nodes, on-line state, unreachable real nodes
 * and, where the hub keeps NODESINCE, since when it has had them off line:
 * one row per agent and real node. */
constexpr const char *kAgentsSql =
    "SELECT RTRIM(a.NODE), RTRIM(a.REALNODE),"
    " CASE WHEN i.Z9ONLINE = 'Y' THEN 'Y' ELSE 'N' END,"
    " CASE WHEN u.NODE IS NULL THEN 'N' ELSE 'Y' END"
    " FROM Z9SRV.AGENTREG a"
    " LEFT JOIN Z9SRV.INODESTS i ON i.NODE = a.NODE"
    " LEFT JOIN Z9SRV.UNREACHABLE u ON u.NODE = a.REALNODE"
    " ORDER BY 1, 2";
// The same rows as kAgentsSql with a fifth column, by which absentAgents tells the two apart
// through the row size. The column is NULL for a node that NODESINCE has on line, and also for one
// it has no row for.
constexpr const char *kAgentsSinceSql =
    "SELECT RTRIM(a.NODE), RTRIM(a.REALNODE),"
    " CASE WHEN i.Z9ONLINE = 'Y' THEN 'Y' ELSE 'N' END,"
    " CASE WHEN u.NODE IS NULL THEN 'N' ELSE 'Y' END,"
    " CASE WHEN s.Z9ONLINE = 'Y' THEN NULL ELSE RTRIM(s.SINCE) END"
    " FROM Z9SRV.AGENTREG a"
    " LEFT JOIN Z9SRV.INODESTS i ON i.NODE = a.NODE"
    " LEFT JOIN Z9SRV.UNREACHABLE u ON u.NODE = a.REALNODE"
    " LEFT JOIN Z9SRV.NODESINCE s ON s.NODE = a.NODE"
    " ORDER BY 1, 2";

/* ---- the hub's tables as virtual tables ---- */

struct HubTable {
    std::string              name;
    std::vector<std::string> columns;
};

// Built once, on first use, and not changed afterwards. registerHubTables hands SQLite pointers to
// the elements, so the vector must neither grow nor move while a connection uses them.
const std::vector<HubTable> &hubTables()
{
    static const std::vector<HubTable> tables = [] {
        std::vector<HubTable> t;
        for (const dataserver::TableDef *d : dataserver::catalog()) {
            if (std::string(d->schema) != "Z9SRV") continue;
            HubTable h{d->name, {}};
            for (int i = 0; i < d->count; ++i) h.columns.emplace_back(d->columns[i].name);
            t.push_back(std::move(h));
        }
        /* A hub on a server names each real node's database there. */
        t.push_back(HubTable{"NODESERVER", {"NODE", "SERVER"}});
        return t;
    }();
    return tables;
}

struct HubVtab {
    sqlite3_vtab    base; /* first */
    // Points into hubTables() and is not owned, so hubDisconnect frees only the HubVtab.
    const HubTable *table;
};

struct HubCursor {
    sqlite3_vtab_cursor                   base; /* first */
    std::vector<std::vector<std::string>> rows;
    size_t                                at = 0;
};

int hubConnect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **)
{
    const auto *t = static_cast<const HubTable *>(aux);
    std::string sql = "CREATE TABLE x(";
    // For NODESERVER this yields CREATE TABLE x("NODE" TEXT COLLATE RTRIM, "SERVER" TEXT COLLATE
    // RTRIM). The collation makes comparisons ignore trailing spaces, so a blank-padded value in a
    // query still matches the trimmed one that hubFilter reads.
    for (size_t i = 0; i < t->columns.size(); ++i) sql += (i ? ", \"" : "\"") + t->columns[i] + "\" TEXT COLLATE RTRIM";
    int rc = sqlite3_declare_vtab(db, (sql + ")").c_str());
    if (rc != SQLITE_OK) return rc;
    auto *v = new (std::nothrow) HubVtab{};
    if (!v) return SQLITE_NOMEM;
    v->table = t;
    *out = &v->base;
    return SQLITE_OK;
}

int hubDisconnect(sqlite3_vtab *vt)
{
    delete reinterpret_cast<HubVtab *>(vt);
    return SQLITE_OK;
}

// Claims no constraint: each scan reads the whole hub table and SQLite filters the rows. The
// estimates are constants and do not ask the hub.
int hubBestIndex(sqlite3_vtab *, sqlite3_index_info *info)
{
    info->estimatedCost = 1000;
    info->estimatedRows = 100;
    return SQLITE_OK;
}

int hubOpen(sqlite3_vtab *, sqlite3_vtab_cursor **out)
{
    auto *c = new (std::nothrow) HubCursor{};
    if (!c) return SQLITE_NOMEM;
    *out = &c->base;
    return SQLITE_OK;
}

int hubClose(sqlite3_vtab_cursor *cur)
{
    delete reinterpret_cast<HubCursor *>(cur);
    return SQLITE_OK;
}

// Reads the table in one go into the cursor, so the connection to the hub is not held while SQLite
// steps through the rows. For NODESERVER the statement is SELECT RTRIM(NODE), RTRIM(SERVER) FROM
// Z9SRV.NODESERVER. A repeated call on the same cursor reads the hub again.
int hubFilter(sqlite3_vtab_cursor *cur, int, const char *, int, sqlite3_value **)
{
    auto *c = reinterpret_cast<HubCursor *>(cur);
    const HubTable *t = reinterpret_cast<HubVtab *>(cur->pVtab)->table;
    std::string sql = "SELECT ";
    for (size_t i = 0; i < t->columns.size(); ++i) sql += (i ? ", RTRIM(" : "RTRIM(") + t->columns[i] + ")";
    sql += " FROM Z9SRV." + t->name;
    std::string error;
    c->at = 0;
    if (!hubRead(sql, &c->rows, &error)) {
        // SQLite frees zErrMsg with sqlite3_free, so the text must come from sqlite3_mprintf, and
        // an earlier message has to be released before it is replaced.
        sqlite3_free(cur->pVtab->zErrMsg);
        cur->pVtab->zErrMsg = sqlite3_mprintf("%s: cannot read the hub: %s", t->name.c_str(), error.c_str());
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

int hubNext(sqlite3_vtab_cursor *cur)
{
    ++reinterpret_cast<HubCursor *>(cur)->at;
    return SQLITE_OK;
}

int hubEof(sqlite3_vtab_cursor *cur)
{
    auto *c = reinterpret_cast<HubCursor *>(cur);
    return c->at >= c->rows.size();
}

int hubColumn(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int i)
{
    auto *c = reinterpret_cast<HubCursor *>(cur);
    const std::vector<std::string> &row = c->rows[c->at];
    // A row with fewer values than the table has columns gives NULL for the rest instead of
    // reading past its end.
    if (i < 0 || static_cast<size_t>(i) >= row.size()) {
        sqlite3_result_null(ctx);
        return SQLITE_OK;
    }
    sqlite3_result_text(ctx, row[static_cast<size_t>(i)].c_str(), static_cast<int>(row[static_cast<size_t>(i)].size()),
                        SQLITE_TRANSIENT);
    return SQLITE_OK;
}

int hubRowid(sqlite3_vtab_cursor *cur, sqlite3_int64 *rowid)
{
    *rowid = static_cast<sqlite3_int64>(reinterpret_cast<HubCursor *>(cur)->at + 1);
    return SQLITE_OK;
}

constexpr sqlite3_module kHubModule =
    scanModule(hubConnect, hubBestIndex, hubDisconnect, hubOpen, hubClose,
               hubFilter, hubNext, hubEof, hubColumn, hubRowid);

} // namespace

// Registers every entry of hubTables() under its bare name, with the entry itself as the module's
// aux pointer. There is no destructor because the entries are static. The first failure ends the
// loop, and the tables before it stay registered.
bool registerHubTables(sqlite3 *db, std::string *error)
{
    for (const HubTable &t : hubTables())
        if (sqlite3_create_module_v2(db, t.name.c_str(), &kHubModule, const_cast<HubTable *>(&t), nullptr) !=
            SQLITE_OK) {
            if (error) *error = "cannot register the hub table " + t.name + ": " + sqlite3_errmsg(db);
            return false;
        }
    return true;
}

std::vector<std::string> hubTableNames()
{
    std::vector<std::string> names;
    for (const HubTable &t : hubTables()) names.push_back(t.name);
    return names;
}

// Runs the statements in order and hands each one's rows to next together with the statement's
// index. When next returns false the remaining statements are skipped, yet the result is still
// true; false means a read failed. The rows are reused for the following statement, so next must
// copy what it wants to keep.
bool hubReadEach(const std::vector<std::string> &sqls,
                 const std::function<bool(size_t, const std::vector<std::vector<std::string>> &)> &next,
                 std::string *error)
{
    if (dataserver::clusterDir().empty()) {
        if (error) *error = "no cluster is open";
        return false;
    }
    std::vector<std::vector<std::string>> rows;
    // With a cluster server the data server runs the statements; otherwise the hub is a database
    // file in the cluster directory, opened below.
    if (!dataserver::clusterServer().empty()) {
        for (size_t i = 0; i < sqls.size(); ++i) {
            rows.clear();
            if (!dataserver::hubRows(sqls[i], &rows, error)) return false;
            if (!next(i, rows)) break;
        }
        return true;
    }
    /* A connection of its own, read-only, closed again at once: the data
     * server's connections to the hub are its own, and the hub's read-write
     * one must be the last to close (it removes the -wal file). */
    const std::string hub = (std::filesystem::path(dataserver::clusterDir()) / dataserver::kHubFile).string();
    sqlite3 *db = nullptr;
    // sqlite3_open_v2 can return a handle even when it fails, so every error path closes db, after
    // taking the message from it. A null db means that not even the handle could be allocated.
    auto fail = [&](const std::string &what) {
        if (error) *error = what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return false;
    };
    // The main database is an empty one in memory and the hub is attached to it as Z9SRV, so
    // statements that name Z9SRV.AGENTREG work here just as on a server. SQLITE_OPEN_URI is needed
    // for the ATTACH to accept the file as a URI.
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
        return fail("cannot open an SQL connection");
    sqlite3_busy_timeout(db, dataserver::busyTimeout());
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, "ATTACH ?1 AS Z9SRV", -1, &st, nullptr);
    // Binding the file name avoids having to quote it inside the statement.
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 1, fileUri(hub, "ro").c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    // Finalized before the check, because sqlite3_close refuses to close a connection that still
    // has a statement.
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) return fail("cannot read " + hub);
    for (size_t i = 0; i < sqls.size(); ++i) {
        rows.clear();
        if (sqlite3_prepare_v2(db, sqls[i].c_str(), -1, &st, nullptr) != SQLITE_OK) return fail("cannot read " + hub);
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // NULL becomes an empty string, so callers cannot tell the two apart; absentAgents
                // takes an empty SINCE as not known.
                const unsigned char *v = sqlite3_column_text(st, c);
                row.emplace_back(v ? reinterpret_cast<const char *>(v) : "");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        // The loop ends on any code but SQLITE_ROW, so only SQLITE_DONE means that all rows were
        // read; a busy or damaged database ends up here.
        if (rc != SQLITE_DONE) return fail("cannot read " + hub);
        if (!next(i, rows)) break;
    }
    sqlite3_close(db);
    return true;
}

// The form of hubReadEach for a single statement. rows is cleared first, so after a failure it is
// empty and holds nothing from an earlier call.
bool hubRead(const std::string &sql, std::vector<std::vector<std::string>> *rows, std::string *error)
{
    rows->clear();
    return hubReadEach(
        {sql},
        [&](size_t, const std::vector<std::vector<std::string>> &r) {
            *rows = r;
            return true;
        },
        error);
}

// Lists the agents that are off line or have a real node marked unreachable, in order of name. It
// first notes the failures of the current request log, so that they can appear as lastFailure. A
// hub without agent registrations gives an empty list and true.
bool absentAgents(std::vector<AbsentAgent> *out, std::string *error)
{
    out->clear();
    /* Whether the hub keeps agent registrations at all, then the agents:
     * one connection for both. */
    const std::string registrations =
        dataserver::clusterServer().empty()
            ? "SELECT count(*) FROM Z9SRV.sqlite_schema WHERE type = 'table' AND name = 'AGENTREG'"
            : "SELECT count(*) FROM information_schema.tables WHERE upper(table_schema) = 'Z9SRV'"
              " AND upper(table_name) = 'AGENTREG'";
    // Has to come before the lock further down, since rememberFailures takes the same mutex.
    rememberFailures(dataserver::requests());
    std::vector<std::vector<std::string>> rows;
    bool ok = hubReadEach(
        {registrations, dataserver::hubKeepsSince() ? kAgentsSinceSql : kAgentsSql},
        [&](size_t i, const std::vector<std::vector<std::string>> &r) {
            // A count of 0 stops the reading here, before the second statement would fail on the
            // missing AGENTREG table. That is not an error, so ok stays true and rows stays empty.
            if (i == 0) return !r.empty() && !r[0].empty() && r[0][0] != "0";
            rows = r;
            return true;
        },
        error);
    if (!ok) return false;
    // Folds the rows per real node into one entry per agent. Rows A1, R1, N, N and A1, R2, N, Y
    // give one agent A1, off line, with real nodes R1 and R2, of which R2 is unreachable.
    std::map<std::string, AbsentAgent> byAgent;
    for (const auto &r : rows) {
        if (r.size() < 4) continue;
        AbsentAgent &a = byAgent[r[0]];
        a.agent = r[0];
        a.realNodes.push_back(r[1]);
        a.offline = r[2] != "Y";
        if (r[3] == "Y") a.unreachable.push_back(r[1]);
        if (a.offline && r.size() > 4 && !r[4].empty()) a.since = r[4] + " UTC";
    }
    std::lock_guard<std::mutex> lock(failuresMutex());
    for (auto &[name, a] : byAgent) {
        // An agent that is on line with all its real nodes reachable is not absent and is left
        // out.
        if (!a.offline && a.unreachable.empty()) continue;
        for (const std::string &n : a.realNodes) {
            auto it = lastFailures().find(n);
            if (it != lastFailures().end()) a.lastFailure = it->second;
        }
        out->push_back(std::move(a));
    }
    return true;
}

// An off-line agent with R1 unreachable gives "off line at the hub; real node R1 marked
// unreachable"; an on-line one gives only the second part. For an agent with neither the text is
// empty.
std::string absentReason(const AbsentAgent &a)
{
    std::string why = a.offline ? "off line at the hub" : "";
    for (const std::string &u : a.unreachable)
        why += (why.empty() ? "real node " : "; real node ") + u + " marked unreachable";
    return why;
}

// Returns an empty string when no agent is off line, even if the list has on-line agents with
// unreachable real nodes. Two off-line agents might give "the answer lacks 2 agents off line at
// the hub: A1 (off line), A2 (off line; real node R2 unreachable)".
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

// Keeps one text per real node, so a later failed request to the same target replaces an earlier
// one, and a request that succeeds does not erase it. Requests without a target or to the hub are
// passed over, as they say nothing about an agent.
void rememberFailures(const std::vector<dataserver::Request> &requests)
{
    std::lock_guard<std::mutex> lock(failuresMutex());
    std::string now;
    for (const dataserver::Request &r : requests) {
        if (r.failures.empty() || r.target.empty() || r.target == "hub") continue;
        // The time is taken once, at the first failure found, so all entries of one call carry the
        // same time: when the failure was noted, not when the request ran.
        if (now.empty()) now = nowText();
        const dataserver::StepFailure &f = r.failures.front();
        lastFailures()[r.target] = now + ": " + (r.table.empty() ? "" : r.table + ": ") + dataserver::stepName(f.step) +
                                   " failed (status " + std::to_string(f.status) + "): " + f.reason;
    }
}

} // namespace front::sql
