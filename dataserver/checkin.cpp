/*
 * checkin.cpp - agents check in (checkIn in dataserver.h): every agent with a
 * reachable real node registers at the hub again from its row in AGENTREG.
 * It may call the open cluster's hub (dsinternal.h), SQLite and, for a hub
 * on a server, the PostgreSQL hub code.
 */
#include "dataserver.h"
#include "dsinternal.h"
#include "pgserver.h"
#include "hostdiag.h"

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>

namespace dataserver {

namespace {

void setError(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

} // namespace

namespace {

/* Runs one prepared statement with text values; SQLite's message on failure. */
bool runBound(sqlite3 *db, const char *sql, std::initializer_list<const std::string *> values, std::string *why)
{
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    /* A value that could not be bound would be written as NULL. */
    int i = 0;
    for (const std::string *v : values)
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_text(st, ++i, v->c_str(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(st);
    bool ok = rc == SQLITE_DONE;
    if (!ok)
        *why = sqliteMessage(db);
    sqlite3_finalize(st);
    return ok;
}

struct Registration {
    std::string node, type, parent, product, version, affinities;
    std::vector<std::string> realNodes;
    bool reachable = false;
};

} // namespace

bool checkIn(CheckInResult *out, std::string *error)
{
    std::lock_guard<std::recursive_mutex> lock(dsMutex());
    CheckInResult local;
    CheckInResult &res = out ? *out : local;
    res = CheckInResult{};
    if (hubOnServer())
        return pghub::checkIn(&res, error);
    sqlite3 *db = hubConnection();
    if (!db) {
        setError(error, "no cluster is open");
        return false;
    }
    const std::string file = hubPath();
    std::string why;
    if (!tableExists(db, "AGENTREG", &why)) {
        if (!why.empty()) {
            setError(error, "cannot read " + file + ": " + why);
            return false;
        }
        res.registrations = false;
        return true;
    }

    /* The registrations, one per agent in the order they were made. */
    std::vector<Registration> regs;
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db,
                                "SELECT NODE, NODETYPE, THRUNODE, PRODUCT, VERSION, AFFINITIES, REALNODE"
                                " FROM AGENTREG ORDER BY rowid",
                                -1, &st, nullptr);
    auto text = [&](int i) {
        const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        return std::string(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
    };
    while (rc == SQLITE_OK) {
        if ((rc = sqlite3_step(st)) != SQLITE_ROW)
            break;
        rc = SQLITE_OK;
        std::string node;
        if (!normalNodeName(text(0), &node)) {
            hostdiag::trace::hostWrite("checkin: registration of '" + text(0) + "' in " + file +
                             " is not valid: a node name is 1 to 32 bytes without a zero byte");
            continue;
        }
        auto it = std::find_if(regs.begin(), regs.end(), [&](const Registration &r) { return r.node == node; });
        if (it == regs.end())
            it = regs.insert(regs.end(), Registration{node, text(1), text(2), text(3), text(4), text(5), {}, false});
        std::string real = text(6);
        if (!real.empty())
            it->realNodes.push_back(real);
        /* An agent answers at any of its real nodes that can be reached. */
        std::string state;
        if (!real.empty() && !nodeUnreachable(real, &state) && state.empty())
            it->reachable = true;
        if (!state.empty()) {
            rc = SQLITE_ERROR;
            why = state;
        }
    }
    if (rc != SQLITE_DONE && why.empty())
        why = sqliteMessage(db);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        setError(error, "cannot read the agent registrations in " + file + ": " + why);
        return false;
    }

    /* Every reachable agent sets its own node on line again and restores its
     * node list, in one transaction: either all of them check in or none.
     * The ROLLBACK is prepared before the transaction begins: one that had
     * to be prepared after a failure could fail in turn (out of memory) and
     * leave the hub's connection inside a transaction that nothing ends,
     * holding every later write of the host. */
    sqlite3_stmt *rollback = nullptr;
    if (sqlite3_prepare_v2(db, "ROLLBACK", -1, &rollback, nullptr) != SQLITE_OK) {
        setError(error, "cannot check in agents at " + file + ": " + sqliteMessage(db));
        sqlite3_finalize(rollback);
        return false;
    }
    if (!execOn(db, "BEGIN IMMEDIATE", file, error)) {
        sqlite3_finalize(rollback);
        return false;
    }
    bool ok = true;
    const std::string on = "Y";
    for (const Registration &r : regs) {
        if (!r.reachable) {
            res.unreachable.push_back(r.node);
            continue;
        }
        ok = runBound(db,
                      "INSERT INTO INODESTS(NODE, THRUNODE, Z9ONLINE, NODETYPE, PRODUCT, VERSION, AFFINITIES)"
                      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                      " ON CONFLICT(NODE) DO UPDATE SET THRUNODE = excluded.THRUNODE, Z9ONLINE = excluded.Z9ONLINE,"
                      " NODETYPE = excluded.NODETYPE, PRODUCT = excluded.PRODUCT, VERSION = excluded.VERSION,"
                      " AFFINITIES = excluded.AFFINITIES",
                      {&r.node, &r.parent, &on, &r.type, &r.product, &r.version, &r.affinities}, &why);
        for (size_t i = 0; ok && i < r.realNodes.size(); ++i)
            ok = runBound(db,
                          "INSERT INTO TNODELST(NODE, NODETYPE, NODELIST) SELECT ?1, ?2, ?3"
                          " WHERE NOT EXISTS (SELECT 1 FROM TNODELST WHERE NODE = ?1 AND NODELIST = ?3)",
                          {&r.realNodes[i], &r.type, &r.node}, &why);
        if (!ok)
            break;
        res.agents.push_back(r.node);
    }
    if (ok)
        ok = execOn(db, "COMMIT", file, error);
    else
        setError(error, "cannot check in agents at " + file + ": " + why);
    if (!ok) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_step(rollback);
        res = CheckInResult{};
    }
    sqlite3_finalize(rollback);
    return ok;
}

} // namespace dataserver
