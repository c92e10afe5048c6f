/*
 * hosttables.cpp - the host's own tables of a connection: QEL_MESSAGES (the
 * E and W messages and warnings of its last statement that scanned a
 * plug-in table), QEL_ABSENT (the agents that statement left out) and
 * QEL_REQUESTS (the data server's request log of it).  Each scan reads a
 * copy of its list, so the list may change under a running scan.
 */
#include "sqlconn.h"

#include "dataserver.h"
#include "scanmodule.h"

#include <new>
#include <string>

namespace front::sql {

namespace {

/* ---- the host's own tables: a cursor over a copy of a list of rows ---- */

template <class Row> struct ListCursor {
    // SQLite sees only the address of base, and the functions below cast it back to the whole
    // cursor, so base has to stay the first member.
    sqlite3_vtab_cursor base;
    std::vector<Row>    rows;
    size_t              at = 0;
};

// The cursor starts with no rows; the module's filter function fills them before SQLite reads any.
// SQLite sets base.pVtab itself once this returns. The nothrow form turns a failed allocation into
// SQLITE_NOMEM instead of an exception passing through SQLite's C code.
template <class Row> int listOpen(sqlite3_vtab *, sqlite3_vtab_cursor **out)
{
    auto *c = new (std::nothrow) ListCursor<Row>{};
    if (!c) return SQLITE_NOMEM;
    *out = &c->base;
    return SQLITE_OK;
}

// The cast back to the full type matters here: it makes the delete run the destructor of rows as
// well.
template <class Row> int listClose(sqlite3_vtab_cursor *cur)
{
    delete reinterpret_cast<ListCursor<Row> *>(cur);
    return SQLITE_OK;
}

template <class Row> int listNext(sqlite3_vtab_cursor *cur)
{
    ++reinterpret_cast<ListCursor<Row> *>(cur)->at;
    return SQLITE_OK;
}

// SQLite asks this after each filter and next call and reads columns only while it answers 0,
// which is what keeps rows[at] in range in the column functions. An empty list is at its end at
// once, since 0 >= 0.
template <class Row> int listEof(sqlite3_vtab_cursor *cur)
{
    auto *c = reinterpret_cast<ListCursor<Row> *>(cur);
    return c->at >= c->rows.size();
}

// The rowid is the position counted from 1, so the row at index 0 has rowid 1. It identifies a row
// only within one scan, because the next filter call may load a different list.
template <class Row> int listRowid(sqlite3_vtab_cursor *cur, sqlite3_int64 *rowid)
{
    *rowid = static_cast<sqlite3_int64>(reinterpret_cast<ListCursor<Row> *>(cur)->at + 1);
    return SQLITE_OK;
}

/* ---- QEL_MESSAGES ---- */

struct MsgTable {
    // QEL_ABSENT uses this type too. base comes first for the casts from sqlite3_vtab, and the
    // shared pointer keeps the Conn alive as long as the table object exists.
    sqlite3_vtab          base;
    std::shared_ptr<Conn> conn;
};

using MsgCursor = ListCursor<Message>;

// The order of the declared columns is the numbering that msgColumn switches on, so both must
// change together. aux is the ModuleData given at registration.
int msgConnect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **)
{
    int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(SEQ INTEGER, TABLENAME TEXT, MODULE TEXT, SEVERITY TEXT, "
                                      "MESSAGE TEXT)");
    if (rc != SQLITE_OK) return rc;
    auto *t = new (std::nothrow) MsgTable{};
    if (!t) return SQLITE_NOMEM;
    t->conn = static_cast<ModuleData *>(aux)->conn;
    *out = &t->base;
    return SQLITE_OK;
}

int msgDisconnect(sqlite3_vtab *vt)
{
    delete reinterpret_cast<MsgTable *>(vt);
    return SQLITE_OK;
}

// No constraint is claimed, so SQLite applies the WHERE clause itself to every row, and the filter
// functions can ignore their index and argument parameters. The three modules in this file share
// this function; the costs are fixed and do not depend on the length of the list.
int msgBestIndex(sqlite3_vtab *, sqlite3_index_info *info)
{
    info->estimatedCost = 10;
    info->estimatedRows = 10;
    return SQLITE_OK;
}

// SQLite may call this several times on one cursor, for example for the inner table of a join.
// Each call takes the list afresh and goes back to the first row.
int msgFilter(sqlite3_vtab_cursor *cur, int, const char *, int, sqlite3_value **)
{
    auto *c = reinterpret_cast<MsgCursor *>(cur);
    c->rows = reinterpret_cast<MsgTable *>(cur->pVtab)->conn->messages;
    c->at = 0;
    return SQLITE_OK;
}

int msgColumn(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int i)
{
    auto *c = reinterpret_cast<MsgCursor *>(cur);
    const Message &m = c->rows[c->at];
    switch (i) {
    // SEQ is computed from the position, so it equals the rowid that listRowid gives.
    case 0: sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(c->at + 1)); break;
    case 1: sqlite3_result_text(ctx, m.table.c_str(), -1, SQLITE_TRANSIENT); break;
    case 2: sqlite3_result_text(ctx, m.module.c_str(), -1, SQLITE_TRANSIENT); break;
    // severity is a single character with no terminating zero, hence the explicit length of 1.
    case 3: sqlite3_result_text(ctx, &m.severity, 1, SQLITE_TRANSIENT); break;
    default: sqlite3_result_text(ctx, m.text.c_str(), -1, SQLITE_TRANSIENT); break;
    }
    return SQLITE_OK;
}

// SQLite keeps the pointer to this structure rather than a copy, so it must have static storage,
// as a constant at namespace scope does.
constexpr sqlite3_module kMessagesModule =
    scanModule(msgConnect, msgBestIndex, msgDisconnect, listOpen<Message>, listClose<Message>,
               msgFilter, listNext<Message>, listEof<Message>, msgColumn, listRowid<Message>);

/* ---- QEL_ABSENT: the agents the last statement's plug-in queries left out ---- */

using AbsentCursor = ListCursor<AbsentAgent>;

// The table object has to be a MsgTable, because this module shares msgDisconnect, which deletes
// it as one.
int absentConnect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **)
{
    int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(AGENT TEXT, REALNODES TEXT, REASON TEXT, SINCE TEXT, "
                                      "LAST_FAILURE TEXT)");
    if (rc != SQLITE_OK) return rc;
    auto *t = new (std::nothrow) MsgTable{};
    if (!t) return SQLITE_NOMEM;
    t->conn = static_cast<ModuleData *>(aux)->conn;
    *out = &t->base;
    return SQLITE_OK;
}

int absentFilter(sqlite3_vtab_cursor *cur, int, const char *, int, sqlite3_value **)
{
    auto *c = reinterpret_cast<AbsentCursor *>(cur);
    c->rows = reinterpret_cast<MsgTable *>(cur->pVtab)->conn->absent;
    c->at = 0;
    return SQLITE_OK;
}

int absentColumn(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int i)
{
    auto *c = reinterpret_cast<AbsentCursor *>(cur);
    const AbsentAgent &a = c->rows[c->at];
    // Chooses between an empty string and NULL for a missing value: SINCE and LAST_FAILURE become
    // NULL when nothing is known, while the other columns stay text.
    auto text = [&](const std::string &s, bool nullWhenEmpty) {
        if (s.empty() && nullWhenEmpty)
            sqlite3_result_null(ctx);
        else
            sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    };
    switch (i) {
    case 0: text(a.agent, false); break;
    case 1: {
        std::string nodes;
        // The separator is added only once something is there, so real nodes R1 and R2 give "R1,
        // R2" and a single R1 gives "R1".
        for (const std::string &n : a.realNodes) nodes += (nodes.empty() ? "" : ", ") + n;
        text(nodes, false);
        break;
    }
    case 2: text(absentReason(a), false); break;
    case 3: text(a.since, true); break;
    default: text(a.lastFailure, true); break;
    }
    return SQLITE_OK;
}

constexpr sqlite3_module kAbsentModule =
    scanModule(absentConnect, msgBestIndex, msgDisconnect, listOpen<AbsentAgent>, listClose<AbsentAgent>,
               absentFilter, listNext<AbsentAgent>, listEof<AbsentAgent>, absentColumn, listRowid<AbsentAgent>);

/* ---- QEL_REQUESTS ---- */

using ReqCursor = ListCursor<dataserver::Request>;

// The request log comes from the data server and not from a Conn, so a bare sqlite3_vtab is enough
// and aux is not used. reqDisconnect deletes exactly this type, so the two must stay a pair.
int reqConnect(sqlite3 *db, void *, int, const char *const *, sqlite3_vtab **out, char **)
{
    int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(SEQ INTEGER, TABLENAME TEXT, MODULE TEXT, TARGET TEXT, "
                                      "OUTCOME TEXT, ROWS INTEGER, STEP TEXT, STATUS INTEGER, REASON TEXT, "
                                      "FAILURES TEXT, ELAPSED_MS REAL, ROUND_TRIPS INTEGER, STATEMENT TEXT)");
    if (rc != SQLITE_OK) return rc;
    auto *t = new (std::nothrow) sqlite3_vtab{};
    if (!t) return SQLITE_NOMEM;
    *out = t;
    return SQLITE_OK;
}

int reqDisconnect(sqlite3_vtab *vt)
{
    delete vt;
    return SQLITE_OK;
}

int reqFilter(sqlite3_vtab_cursor *cur, int, const char *, int, sqlite3_value **)
{
    auto *c = reinterpret_cast<ReqCursor *>(cur);
    // Copying the log can run out of memory, and the exception must not travel through SQLite's C
    // frames.
    try {
        c->rows = dataserver::requests();
    } catch (const std::bad_alloc &) {
        return SQLITE_NOMEM;
    }
    c->at = 0;
    return SQLITE_OK;
}

void resultText(sqlite3_context *ctx, const std::string &s, bool nullWhenEmpty = false)
{
    if (nullWhenEmpty && s.empty())
        sqlite3_result_null(ctx);
    else
        sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

int reqColumn(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int i)
{
    auto *c = reinterpret_cast<ReqCursor *>(cur);
    const dataserver::Request &r = c->rows[c->at];
    // STEP, STATUS and REASON describe the first failure only and are NULL for a request without
    // failures; FAILURES lists them all.
    const dataserver::StepFailure *first = r.failures.empty() ? nullptr : &r.failures.front();
    switch (i) {
    // SEQ is the request's own number from the log, unlike the rowid, which is the position in the
    // copy.
    case 0: sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(r.seq)); break;
    case 1: resultText(ctx, r.table, true); break;
    case 2: resultText(ctx, r.module, true); break;
    case 3: resultText(ctx, r.target, true); break;
    case 4: resultText(ctx, dataserver::outcome(r)); break;
    case 5: sqlite3_result_int64(ctx, r.rows); break;
    case 6: first ? resultText(ctx, dataserver::stepName(first->step)) : sqlite3_result_null(ctx); break;
    case 7: first ? sqlite3_result_int(ctx, first->status) : sqlite3_result_null(ctx); break;
    case 8: first ? resultText(ctx, first->reason) : sqlite3_result_null(ctx); break;
    case 9: {
        std::string all;
        // Two failures with statuses 8 and 12 are joined as "step 8: reason; step 12: reason",
        // each with its own step name and reason. With no failure the string stays empty and the
        // column becomes NULL.
        for (const dataserver::StepFailure &f : r.failures)
            all += (all.empty() ? "" : "; ") + std::string(dataserver::stepName(f.step)) + " " + std::to_string(f.status) +
                   ": " + f.reason;
        resultText(ctx, all, true);
        break;
    }
    case 10: sqlite3_result_double(ctx, r.elapsedMs); break;
    case 11: sqlite3_result_int64(ctx, r.roundTrips); break;
    default: resultText(ctx, r.sql, true); break;
    }
    return SQLITE_OK;
}

constexpr sqlite3_module kRequestsModule =
    scanModule(reqConnect, msgBestIndex, reqDisconnect, listOpen<dataserver::Request>, listClose<dataserver::Request>,
               reqFilter, listNext<dataserver::Request>, listEof<dataserver::Request>, reqColumn, listRowid<dataserver::Request>);

} // namespace

// Each module that needs the connection gets a ModuleData of its own, since SQLite passes each one
// to freeModuleData separately, also when the registration itself fails. The chain stops at the
// first failure, and modules registered before it stay registered.
bool registerHostTables(sqlite3 *db, const std::shared_ptr<Conn> &conn)
{
    return sqlite3_create_module_v2(db, "QEL_MESSAGES", &kMessagesModule, new ModuleData{nullptr, conn},
                                    freeModuleData) == SQLITE_OK &&
           sqlite3_create_module_v2(db, "QEL_ABSENT", &kAbsentModule, new ModuleData{nullptr, conn},
                                    freeModuleData) == SQLITE_OK &&
           sqlite3_create_module_v2(db, "QEL_REQUESTS", &kRequestsModule, nullptr, nullptr) == SQLITE_OK;
}

} // namespace front::sql
