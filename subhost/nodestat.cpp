/*
 * nodestat.cpp - hxnodestat: a node's status at the hub.
 *
 * Inserts or updates the node's row of INODESTS in the open cluster's hub, so
 * that the next hub query reads it back.  Every value is cut to its column's
 * width and stored without trailing blanks (the heartbeat passes group node
 * names as 32 blank-padded characters).  The values are bound, never pasted
 * into the statement.
 */
#include "dataserver.h"
#include "dsinternal.h"
#include "hxtrace.h"
#include "subhost.h"

#include <sqlite3.h>

#include <cstring>

namespace {

using subhost::ds::Column;

/* `value` cut to the width of INODESTS.<column> and without trailing blanks. */
std::string fieldValue(const char *column, const char *value)
{
    static const subhost::ds::TableDef *t = subhost::ds::findTable("Z9SRV", "INODESTS");
    const Column *c = subhost::ds::findColumn(*t, column);
    std::string v = value ? std::string(value, strnlen(value, static_cast<size_t>(c->width))) : std::string();
    while (!v.empty() && v.back() == ' ')
        v.pop_back();
    return v;
}

} // namespace

extern "C" int hxnodestat(const char *node, const char *parent, const char *online, const char *type,
                          const char *product, const char *version, const char *affinity, const char *last)
{
    using namespace subhost::ds;
    try {
        std::lock_guard<std::recursive_mutex> lock(dsMutex());
        sqlite3 *db = hubConnection();
        if (!db)
            return kStatusNoCluster;
        const char *names[] = {"NODE", "THRUNODE", "Z9ONLINE", "NODETYPE", "PRODUCT", "VERSION", "AFFINITIES", "EXTRA"};
        const char *values[] = {node, parent, online, type, product, version, affinity, last};
        std::string nodeName = fieldValue("NODE", node);
        if (nodeName.empty()) {
            subhost::trace::hostWrite("hxnodestat: no node name");
            return kStatusBadHandle;
        }
        static const char *sql =
            "INSERT INTO INODESTS(NODE, THRUNODE, Z9ONLINE, NODETYPE, PRODUCT, VERSION, AFFINITIES, EXTRA)"
            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
            " ON CONFLICT(NODE) DO UPDATE SET THRUNODE = excluded.THRUNODE, Z9ONLINE = excluded.Z9ONLINE,"
            " NODETYPE = excluded.NODETYPE, PRODUCT = excluded.PRODUCT, VERSION = excluded.VERSION,"
            " AFFINITIES = excluded.AFFINITIES, EXTRA = excluded.EXTRA";
        sqlite3_stmt *st = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            for (int i = 0; i < 8; ++i) {
                std::string v = fieldValue(names[i], values[i]);
                sqlite3_bind_text(st, i + 1, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            }
            rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
        }
        if (rc != SQLITE_OK)
            subhost::trace::hostWrite("hxnodestat: cannot set node " + nodeName + ": " + sqliteMessage(db));
        sqlite3_finalize(st);
        return rc == SQLITE_OK ? 0 : kStatusSqlError;
    } catch (...) {
        return kStatusInternal;
    }
}
