/*
 * nodestat.cpp - hxnodestat: a node's status at the hub.
 *
 * Inserts or updates the node's row of INODESTS in the open cluster's hub, so
 * that the next hub query reads it back.  Every value is cut to its column's
 * width and stored without trailing blanks (the heartbeat passes group node
 * names as 32 blank-padded characters).  The values are bound, never pasted
 * into the statement.
 *
 * A call that changes nothing is never silent: it reports the host warning
 * "Unable to set node NAME on line|off line: REASON", where the reason names
 * the hub file and gives SQLite's message (hub locked past the busy timeout,
 * a trigger refusing the change, a full disk), writes it to the host trace,
 * and keeps it in the list of failed node-status calls that the command-line
 * tool counts.
 *
 * Names holding a zero byte.  The names are zero-terminated strings, so a
 * node name with a zero byte inside arrives cut at that byte and would name
 * another node: a hub row "QSG1:CLU1:SQGROUP<NUL>X" that the heartbeat sets
 * off line arrives as "QSG1:CLU1:SQGROUP".  Such a cut is recognised by the
 * hub row it came from, a node whose name is exactly the bytes passed
 * followed by a zero byte, and refused.  The heartbeat passes every name it
 * read from the hub blank padded to 32 characters, so the real node's own
 * calls never look like a cut.
 */
#include "dataserver.h"
#include "dsinternal.h"
#include "hxtrace.h"
#include "hostdiag.h"

#include <sqlite3.h>
#include "pgserver.h"

#include <algorithm>
#include <cstring>

namespace {

using dataserver::Column;
using dataserver::NodeStatusFailure;

constexpr size_t kKeptFailures = 100;

struct Failures {
    std::vector<NodeStatusFailure> kept;
    int                            count = 0;
};

Failures &failures()
{
    static Failures f;
    return f;
}

/* `value` cut to the width of INODESTS.<column> and without trailing blanks. */
std::string fieldValue(const char *column, const char *value)
{
    static const dataserver::TableDef *t = dataserver::findTable("Z9SRV", "INODESTS");
    const Column *c = dataserver::findColumn(*t, column);
    std::string v = value ? std::string(value, strnlen(value, static_cast<size_t>(c->width))) : std::string();
    while (!v.empty() && v.back() == ' ')
        v.pop_back();
    return v;
}

/* A hub node whose name is `passed` followed by a zero byte and more: the
 * name that `passed` is the cut of.  "" when there is none; false with
 * SQLite's message in `why` when the hub cannot be read. */
bool cutFrom(sqlite3 *db, const std::string &passed, std::string *twin, std::string *why)
{
    std::string prefix = passed + '\0';
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db,
                                "SELECT CAST(NODE AS BLOB) FROM INODESTS"
                                " WHERE substr(CAST(NODE AS BLOB), 1, ?2) = ?1 LIMIT 1",
                                -1, &st, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_blob(st, 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_TRANSIENT);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int(st, 2, static_cast<int>(prefix.size()));
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const char *b = static_cast<const char *>(sqlite3_column_blob(st, 0));
            twin->assign(b ? b : "", static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        }
    }
    bool ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    if (!ok)
        *why = dataserver::sqliteMessage(db);
    sqlite3_finalize(st);
    return ok;
}

/* A name for messages: a zero byte shown as "\0". */
std::string shown(const std::string &name)
{
    std::string s;
    for (char c : name) {
        if (c == '\0')
            s += "\\0";
        else
            s += c;
    }
    return s;
}

/* Calls that are to fail: how many calls from now, and with which status. */
struct NodeStatusFault {
    int remaining;
    int status;
};

std::vector<NodeStatusFault> &nodeStatusFaults()
{
    static std::vector<NodeStatusFault> f;
    return f;
}

/* The status of a fault that this call reaches, 0 when none. */
int takeNodeStatusFault()
{
    auto &f = nodeStatusFaults();
    int status = 0;
    for (auto it = f.begin(); it != f.end();) {
        if (--it->remaining <= 0) {
            if (status == 0)
                status = it->status;
            it = f.erase(it);
        } else {
            ++it;
        }
    }
    return status;
}

/* Reports a call that changed nothing; returns `status`. */
int failed(const std::string &node, bool online, const std::string &reason, int status)
{
    const std::string text = "Unable to set node " + node + (online ? " on line: " : " off line: ") + reason;
    hostdiag::trace::hostWrite("hxnodestat: " + text);
    hostdiag::warnings::report(text);
    Failures &f = failures();
    if (f.kept.size() < kKeptFailures)
        f.kept.push_back(NodeStatusFailure{node, online, reason});
    ++f.count;
    return status;
}

} // namespace

namespace dataserver {

std::vector<NodeStatusFailure> nodeStatusFailures(int *count)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    if (count)
        *count = failures().count;
    return failures().kept;
}

void clearNodeStatusFailures()
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    failures() = Failures{};
}

void failNodeStatus(int nth, int status)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    nodeStatusFaults().push_back({std::max(nth, 1), status != 0 ? status : kStatusInternal});
}

size_t pendingNodeStatusFaults()
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    return nodeStatusFaults().size();
}

size_t clearNodeStatusFaults()
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    size_t n = nodeStatusFaults().size();
    nodeStatusFaults().clear();
    return n;
}

} // namespace dataserver

extern "C" int hxnodestat(const char *node, const char *parent, const char *online, const char *type,
                          const char *product, const char *version, const char *affinity, const char *last)
{
    using namespace dataserver;
    try {
        std::lock_guard<std::recursive_mutex> lock(dsMutex());
        std::string nodeName = fieldValue("NODE", node);
        bool on = online && online[0] == 'Y';
        sqlite3 *db = hubConnection();
        if (!db && !hubOnServer())
            return failed(nodeName, on, "no cluster is open", kStatusNoCluster);
        if (nodeName.empty())
            return failed(nodeName, on, "no node name", kStatusBadHandle);
        if (int f = takeNodeStatusFault())
            return failed(nodeName, on, "injected fault", f);
        const char *names[] = {"NODE", "THRUNODE", "Z9ONLINE", "NODETYPE", "PRODUCT", "VERSION", "AFFINITIES", "EXTRA"};
        const char *values[] = {node, parent, online, type, product, version, affinity, last};
        if (hubOnServer()) {
            /* The server's text holds no zero byte: no hub row can be the
             * uncut twin of a name. */
            std::vector<std::string> v;
            for (int i = 0; i < 8; ++i)
                v.push_back(fieldValue(names[i], values[i]));
            std::string why;
            if (!pghub::nodeStatus(v, &why))
                return failed(nodeName, on, "cannot write the hub: " + why, kStatusSqlError);
            return 0;
        }
        const std::string file = hubPath();
        std::string twin, why;
        if (!cutFrom(db, node, &twin, &why))
            return failed(nodeName, on, "cannot read " + file + ": " + why, kStatusSqlError);
        if (!twin.empty())
            return failed(nodeName, on,
                          "the name is refused: " + file + " lists node '" + shown(twin) +
                              "', whose name holds a zero byte and would be cut to this one",
                          kStatusBadHandle);
        static const char *sql =
            "INSERT INTO INODESTS(NODE, THRUNODE, Z9ONLINE, NODETYPE, PRODUCT, VERSION, AFFINITIES, EXTRA)"
            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
            " ON CONFLICT(NODE) DO UPDATE SET THRUNODE = excluded.THRUNODE, Z9ONLINE = excluded.Z9ONLINE,"
            " NODETYPE = excluded.NODETYPE, PRODUCT = excluded.PRODUCT, VERSION = excluded.VERSION,"
            " AFFINITIES = excluded.AFFINITIES, EXTRA = excluded.EXTRA";
        sqlite3_stmt *st = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        /* A value that could not be bound would be written as NULL. */
        for (int i = 0; i < 8 && rc == SQLITE_OK; ++i) {
            std::string v = fieldValue(names[i], values[i]);
            rc = sqlite3_bind_text(st, i + 1, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
        if (rc == SQLITE_OK)
            rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
        if (rc != SQLITE_OK)
            why = sqliteMessage(db);
        sqlite3_finalize(st);
        if (rc != SQLITE_OK)
            return failed(nodeName, on, "cannot write " + file + ": " + why, kStatusSqlError);
        return 0;
    } catch (...) {
        return kStatusInternal;
    }
}
