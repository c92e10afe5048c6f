/*
 * operations.cpp - the data server "SRVR01": the SQL path interface, its
 * operations and its exports, the entry points of the plug-ins' requests.
 * It may call every other part of the data server (call.h, dialect.h,
 * backend.h) and the cluster (dsinternal.h).
 *
 * A path is made by dsxpcrt.  Create Access Plan takes the statement, finds
 * which database answers it (a file through SQLite, or a database on a
 * PostgreSQL server through libpq), takes the session's connection to it and
 * prepares it (or takes a prepared statement of the same text that the
 * connection kept); the request made from the plan owns that statement, and its cursor
 * delivers the rows into column buffers that the cursor owns.  Every handle
 * is a Handle: the HxObject the plug-ins read (version word, operations
 * block), the handle's kind and its state.  A reference is honoured only when
 * it names a live handle of the right kind with the same version word.
 *
 * The statements the plug-ins send:
 *
 *   SELECT list FROM schema.table [AT('node')] [WHERE ...] [;]
 *
 * Z9SRV tables are the hub's and take no AT; QEL tables are answered by the
 * database of the real node that AT names.  A file's connection attaches that
 * database read-only under the schema's name, and a server's database has the
 * tables in a schema of that name, so the statement runs as sent once AT and
 * the closing semicolon are taken out.  In a LIKE pattern '*' is the wildcard
 * for any run of characters and every other character stands for itself ('%'
 * and '_' included); matching is case sensitive.  Such a predicate runs as
 * GLOB with '?' and '[' bracketed in SQLite, and as LIKE with '%' and '_'
 * escaped in PostgreSQL.
 *
 * Where a request fails:
 *   Create Access Plan - the statement is not of the form above, names an
 *                        unknown table, a node that the cluster does not
 *                        have, its server cannot be reached within
 *                        connect_timeout (kStatusUnreachable), or the
 *                        database refuses it;
 *   OpenRequest        - AT names a node marked unreachable, or the first
 *                        step of the statement fails (on a server: the
 *                        statement is parsed and runs in one flight, so a
 *                        server that refuses a statement whose select list
 *                        names plain columns says so here; past
 *                        statement_timeout it fails; a connection another
 *                        request holds past the wait fails it too);
 *   Fetch              - a later step fails, or an integer does not fit in
 *                        32 bits.
 * Once a front end is interrupted (Ctrl-C, subhost::interrupts) every Create
 * Access Plan and OpenRequest fails with kStatusInterrupted and the reason
 * "interrupted" until the front end clears it, so that a plug-in call that
 * asks many agents ends at its next request.
 * Each such failure writes one host trace line with the reason (SQLite's or
 * libpq's message where one was given) and returns a non-zero status.  Injected
 * faults return their status and write nothing to the trace.
 *
 * The request log.  Every path starts a request of the log; its plan,
 * request and cursor carry the request's log id, so each call knows which
 * request it serves.  serve() runs every operation (call.h says which locks
 * each part holds: none across a server's answer or a SQLite step), turns an
 * exception into kStatusInternal, writes a failed step into the request's
 * entry and reports the request's first failure as a host warning.  A new
 * statement of the user (clearStatements) drops the last one's entries, so
 * the log never holds more than one statement's requests.
 */
#include "call.h"
#include "dialect.h"
#include "dsinternal.h"
#include "hxsql.h"
#include "pgserver.h"
#include "hostdiag.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <strings.h>
#include <unordered_map>

namespace dataserver {

namespace {

int initToken;

/* ---- compiling a statement ---- */

std::string targetOf(const Compiled &c)
{
    return c.node.empty() ? std::string("hub") : c.node;
}

} // namespace

void Call::serves(const State *st, const Compiled *c)
{
    if (st) {
        log = st->log;
        logId = st->logId;
    }
    if (c) target = targetOf(*c);
}

namespace {

/* The plug-ins send the same statements again and again (every refresh,
 * every heartbeat): each text is parsed once per dialect and kept, at most
 * kTranslatedLimit of them (then the lot is dropped and kept anew). */
constexpr size_t kTranslatedLimit = 4096;

bool translateKept(const std::string &sql, Dialect dialect, Translated *out, std::string *why)
{
    static std::mutex m;
    static std::unordered_map<std::string, Translated> kept[2];
    auto &map = kept[dialect == Dialect::Postgres ? 1 : 0];
    {
        std::lock_guard<std::mutex> lock(m);
        auto it = map.find(sql);
        if (it != map.end()) {
            *out = it->second;
            return true;
        }
    }
    if (!translate(sql, dialect, out, why))
        return false;
    std::lock_guard<std::mutex> lock(m);
    if (map.size() >= kTranslatedLimit)
        map.clear();
    map.emplace(sql, *out);
    return true;
}

/* Whether a cluster is open, read under the cluster's lock. */
bool clusterOpen()
{
    DS_GUARD;
    return !openDir().empty();
}

/* `target` is set as soon as the statement shows where it goes. */
std::shared_ptr<Compiled> compile(const std::string &sql, Failure *fail, std::string *target)
{
    const uint64_t tripsFrom = roundTrips();
    auto c = std::make_shared<Compiled>();
    c->sql = sql;
    Translated tr;
    std::string why;
    std::string where;        /* the database file, or the server's connection string */
    bool        onServer = false;
    bool        hub = false;
    Dialect     dialect;
    {
        /* Written once for the back end that most likely answers: every
         * node of a hub on a server is on a server too. */
        DS_GUARD;
        dialect = hubOnServer() ? Dialect::Postgres : Dialect::Sqlite;
    }
    /* Parsed outside the cluster's lock (the kept texts have their own), so
     * that requests on other threads do not wait for it. */
    if (!translateKept(sql, dialect, &tr, &why)) {
        *fail = {kStatusSqlError, why};
        return nullptr;
    }
    c->table = findTable(tr.schema, tr.table);
    if (!c->table) {
        *fail = {kStatusSqlError, "table " + tr.schema + "." + tr.table + " is not known to data server SRVR01"};
        return nullptr;
    }
    hub = std::strcmp(c->table->schema, "Z9SRV") == 0;
    std::string dir;
    if (hub) {
        if (tr.hasAt) {
            *fail = {kStatusSqlError, "hub table Z9SRV." + std::string(c->table->name) + " takes no AT"};
            return nullptr;
        }
        *target = "hub";
        /* The open cluster's settings are read under its lock and copied:
         * the connection is made and the statement prepared after it. */
        DS_GUARD;
        onServer = hubOnServer();
        where = onServer ? hubServer() : (std::filesystem::path(openDir()) / kHubFile).generic_string();
    } else {
        if (!tr.hasAt) {
            *fail = {kStatusSqlError, "agent table QEL." + std::string(c->table->name) + " needs AT('node')"};
            return nullptr;
        }
        if (!normalNodeName(tr.node, &c->node)) {
            *target = tr.node;
            *fail = {kStatusNoNode, "'" + tr.node + "' is not a node name"};
            return nullptr;
        }
        *target = c->node;
        bool serverHub;
        {
            DS_GUARD;
            onServer = nodeServer(c->node, &where);
            serverHub = hubOnServer();
            dir = openDir();
            if (!onServer && !serverHub)
                where = nodeDbPath(c->node);
        }
        if (!onServer && (serverHub || where.empty())) {
            *fail = {kStatusNoNode, "node " + c->node + " is not a node of cluster " + dir};
            return nullptr;
        }
    }

    /* The hub's node tables as this statement sees them are read once into
     * an in-memory SQLite database. */
    bool snapshot = onServer && hub && pghub::inSnapshot(*c->table);
    Dialect wanted = onServer && !snapshot ? Dialect::Postgres : Dialect::Sqlite;
    if (wanted != dialect && !translateKept(sql, wanted, &tr, &why)) {
        *fail = {kStatusSqlError, why};
        return nullptr;
    }
    /* An agent's answer may have been asked ahead (AheadReplay). */
    std::string aheadKey;
    if (!hub) {
        aheadKey = answerKey(where, tr.text, tr.params);
        c->conn = answeredConnection(aheadKey);
    }
    if (c->conn) {
        /* answered from what was asked ahead: no database is asked */
    } else if (snapshot) {
        c->conn = pghub::snapshot(fail);
    } else if (onServer) {
        c->conn = serverConnection(where, hub ? std::string("the hub") : "node " + c->node,
                                   hub ? kStatusSqlError : kStatusUnreachable, fail);
    } else {
        c->conn = fileConnection(where, c->table->schema, fail);
        /* A node without a file is looked for only when its file could not
         * be opened: every request to a node that has one is spared a stat. */
        std::error_code ec;
        if (!c->conn && !hub && !std::filesystem::is_regular_file(where, ec))
            *fail = {kStatusNoNode, "node " + c->node + " is not a node of cluster " + dir};
    }
    if (!c->conn)
        return nullptr;
    c->text = tr.text;
    c->params = std::move(tr.params);
    std::vector<std::string> names;
    c->stmt = c->conn->prepare(c->text, &names, fail);
    if (!c->stmt)
        return nullptr;
    if (std::string unbound; !c->stmt->bind(c->params, &unbound)) {
        *fail = {kStatusSqlError, unbound};
        return nullptr;
    }
    if (!c->conn->readOnly(*c->stmt)) {
        *fail = {kStatusSqlError, "only SELECT statements are answered"};
        return nullptr;
    }
    /* The answer's columns mostly follow the table's order: the one after
     * the last found is tried first. */
    int next = 0;
    for (const std::string &name : names) {
        const Column *col = next < c->table->count && strcasecmp(c->table->columns[next].name, name.c_str()) == 0
                                ? &c->table->columns[next]
                                : findColumn(*c->table, name);
        if (col)
            next = static_cast<int>(col - c->table->columns) + 1;
        if (!col) {
            *fail = {kStatusSqlError, "answer column " + name + " is not a column of " + c->table->schema + "." +
                                          c->table->name};
            return nullptr;
        }
        c->cols.push_back(col);
    }
    if (!hub)
        c->stmt = recordAhead(std::move(c->stmt), aheadKey, names, c->cols, tripsFrom);
    return c;
}

/* A fresh statement on the plan's connection (the second request of a plan). */
std::unique_ptr<Stmt> prepareAgain(const Compiled &c, Failure *fail)
{
    std::unique_ptr<Stmt> s = c.conn->prepare(c.text, nullptr, fail);
    if (std::string why; s && !s->bind(c.params, &why)) {
        *fail = {kStatusSqlError, why};
        return nullptr;
    }
    return s;
}

/* ---- rows ---- */

/* Builds the cursor's output SQLDA with `count` entries: the answer's columns
 * first, then entries without data for any described beyond them. */
void describe(CursorState *cs, const Compiled &c, int count)
{
    size_t bytes = 8; /* room for the entries that describe no real column */
    int real = static_cast<int>(c.cols.size());
    for (int i = 0; i < std::min(count, real); ++i)
        bytes += static_cast<size_t>(c.cols[i]->width);
    cs->buffers.assign(bytes, ' ');
    cs->output.reset(count);
    HxSqlVar *v = cs->output.vars();
    size_t off = 0;
    for (int i = 0; i < count; ++i) {
        if (i < real) {
            v[i].type = c.cols[i]->type == 'I' ? 1 : 0;
            v[i].len = static_cast<int16_t>(c.cols[i]->width);
            v[i].data = cs->buffers.data() + off;
            off += static_cast<size_t>(c.cols[i]->width);
        } else {
            v[i].type = 0;
            v[i].len = 0;
            v[i].data = cs->buffers.data() + bytes - 8;
        }
    }
    std::memset(cs->buffers.data() + bytes - 8, 0, 8);
    cs->described = count;
}

/* Copies the current row into the buffers of the described columns. */
bool putRow(CursorState *cs, const Compiled &c, Stmt &st, std::string *why)
{
    int n = std::min(cs->described, static_cast<int>(c.cols.size()));
    return st.putRow(cs->output.vars(), n, c.cols, why);
}

/* Steps to the next row; false (with the reason written and kept in the
 * request) when the step failed. */
bool step(RequestState *rq, Call &call)
{
    std::string why;
    int rc = rq->stmt->step(&why);
    rq->hasRow = rc == 1;
    if (rc >= 0)
        return true;
    call.report(why, rq->comp->sql);
    rq->failReason = call.reason;
    return false;
}

int pathDrop(HxRef h) noexcept;
int pathCreateRequest(HxRef path, HxRef *req, int32_t, int32_t, int32_t, int32_t, int32_t cursorCount,
                      HxRef *plan, HxRef **cursorList, int32_t) noexcept;
int pathCreatePlan(HxRef path, const char *sql, HxRef *plan) noexcept;
int planDrop(HxRef h) noexcept;
int requestDrop(HxRef h) noexcept;
int requestOpen(HxRef req, HxSqlda *input) noexcept;
int requestClose(HxRef req) noexcept;
int requestInputSqlda(HxRef req, HxSqlda **sqlda) noexcept;
int cursorDrop(HxRef h) noexcept;
int cursorFetch(HxRef cursor, HxSqlda *output) noexcept;
int cursorOutputSqlda(HxRef cursor, HxSqlda **sqlda) noexcept;

const HxPathOps kPathOps = {
    .slot0 = nullptr,
    .drop = pathDrop,                   /* slot 1 */
    .slot2 = nullptr, .slot3 = nullptr, .slot4 = nullptr, .slot5 = nullptr,
    .createRequest = pathCreateRequest, /* slot 6 */
    .createPlan = pathCreatePlan,       /* slot 7 */
};
const HxPlanOps kPlanOps = {
    .slot0 = nullptr,
    .drop = planDrop, /* slot 1 */
};
const HxRequestOps kRequestOps = {
    .slot0 = nullptr,
    .drop = requestDrop,                /* slot 1 */
    .slot2 = nullptr, .slot3 = nullptr, .slot4 = nullptr, .slot5 = nullptr,
    .open = requestOpen,                /* slot 6 */
    .close = requestClose,              /* slot 7 */
    .getInputSqlda = requestInputSqlda, /* slot 8 */
};
const HxCursorOps kCursorOps = {
    .slot0 = nullptr,
    .drop = cursorDrop,                 /* slot 1 */
    .slot2 = nullptr, .slot3 = nullptr, .slot4 = nullptr, .slot5 = nullptr, .slot6 = nullptr,
    .fetch = cursorFetch,               /* slot 7 */
    .slot8 = nullptr,
    .getOutputSqlda = cursorOutputSqlda, /* slot 9 */
};

} // namespace

const HxOpsBlock kPathBlock = {nullptr, &kPathOps, nullptr, nullptr};
const HxOpsBlock kPlanBlock = {nullptr, &kPlanOps, nullptr, nullptr};
const HxOpsBlock kRequestBlock = {nullptr, &kRequestOps, nullptr, nullptr};
const HxOpsBlock kCursorBlock = {nullptr, &kCursorOps, nullptr, nullptr};

namespace {

int dropHandle(HxRef r, Kind kind, Op op) noexcept
{
    return serve(op, [&](Call &call) {
        int status = 0;
        State *st = resolveFor<State>(call, r, kind, &status);
        if (!st)
            return status;
        if (kind == Kind::Plan)
            call.serves(nullptr, static_cast<PlanState *>(st)->comp.get());
        else if (kind == Kind::Request)
            call.serves(nullptr, static_cast<RequestState *>(st)->comp.get());
        if (int f = injected(call, op))
            return f;
        destroy(static_cast<Handle *>(r.obj));
        return 0;
    });
}

int pathDrop(HxRef h) noexcept { return dropHandle(h, Kind::Path, Op::DropPath); }
int planDrop(HxRef h) noexcept { return dropHandle(h, Kind::Plan, Op::DropPlan); }
int requestDrop(HxRef h) noexcept { return dropHandle(h, Kind::Request, Op::DropRequest); }

/* The cursor goes with its request; dropping it alone is not a step of the
 * request cycle and is not logged. */
int cursorDrop(HxRef h) noexcept
{
    try {
        Pins pins;
        int status = 0;
        if (!resolve<CursorState>(h, Kind::Cursor, &status, &pins))
            return status;
        destroy(static_cast<Handle *>(h.obj));
        return 0;
    } catch (...) {
        return kStatusInternal;
    }
}

int pathCreatePlan(HxRef path, const char *sql, HxRef *plan) noexcept
{
    return serve(Op::CreatePlan, [&](Call &call) {
        int status = 0;
        PathState *ps = resolveFor<PathState>(call, path, Kind::Path, &status);
        if (!ps)
            return status;
        if (sql)
            withEntry(call.log, call.logId, [&](LogEntry &e) { e.r.sql = sql; });
        if (!sql || !plan) {
            call.reason = "no statement or no place for the plan";
            return kStatusBadHandle;
        }
        *plan = HxRef{};
        if (int f = injected(call, Op::CreatePlan))
            return f;
        if (!clusterOpen()) {
            call.report("no cluster is open", sql);
            return kStatusNoCluster;
        }
        /* Ctrl-C in a front end: the plug-in call that is running stops
         * asking here instead of running on to its end. */
        if (hostdiag::interrupts::requested()) {
            call.reason = "interrupted";
            return kStatusInterrupted;
        }
        Failure fail;
        std::shared_ptr<Compiled> comp = compile(sql, &fail, &call.target);
        withEntry(call.log, call.logId, [&](LogEntry &e) { e.r.target = call.target; });
        if (!comp) {
            call.report(fail.reason, sql);
            return fail.status;
        }
        auto *pl = new PlanState;
        pl->log = ps->log;
        pl->logId = ps->logId;
        pl->path = static_cast<Handle *>(path.obj);
        pl->comp = std::move(comp);
        Handle *h = makeHandle(Kind::Plan, pl);
        *plan = refOf(h, takeMismatch(static_cast<int>(Op::CreatePlan)));
        return 0;
    });
}

int pathCreateRequest(HxRef path, HxRef *req, int32_t, int32_t, int32_t, int32_t, int32_t cursorCount,
                      HxRef *plan, HxRef **cursorList, int32_t) noexcept
{
    return serve(Op::CreateRequest, [&](Call &call) {
        int status = 0;
        if (!resolveFor<PathState>(call, path, Kind::Path, &status))
            return status;
        if (!req || !plan || !cursorList || !*cursorList || cursorCount != 1) {
            call.reason = "a bad argument (the request, plan or cursor list is missing, or the cursor count is not 1)";
            return kStatusBadHandle;
        }
        if (int f = injected(call, Op::CreateRequest))
            return f;
        PlanState *ps = resolve<PlanState>(*plan, Kind::Plan, &status, &call.pins);
        if (!ps) {
            call.reason = status == kStatusVersion ? "the plan reference's version word does not match its handle"
                                                   : "not a live plan handle";
            return status;
        }
        call.serves(nullptr, ps->comp.get());
        if (ps->path != path.obj) {
            call.reason = "the plan was made on another path";
            return kStatusBadHandle;
        }
        std::unique_ptr<Stmt> stmt = std::move(ps->comp->stmt);
        if (!stmt) {
            Failure fail;
            stmt = prepareAgain(*ps->comp, &fail);
            if (!stmt) {
                call.report(fail.reason, ps->comp->sql);
                return fail.status;
            }
        }
        auto *rq = new RequestState;
        rq->log = call.log;
        rq->logId = call.logId;
        rq->comp = ps->comp;
        rq->stmt = std::move(stmt);
        rq->input.reset(0);
        Handle *rh = makeHandle(Kind::Request, rq);
        auto *cs = new CursorState;
        cs->log = call.log;
        cs->logId = call.logId;
        cs->request = rh;
        Handle *ch = nullptr;
        try {
            ch = makeHandle(Kind::Cursor, cs);
        } catch (...) {
            destroy(rh);
            throw;
        }
        rq->cursor = ch;
        *req = refOf(rh, takeMismatch(static_cast<int>(Op::CreateRequest)));
        (*cursorList)[0] = refOf(ch, takeMismatch(kCursorTarget));
        return 0;
    });
}

int requestInputSqlda(HxRef req, HxSqlda **sqlda) noexcept
{
    return serve(Op::InputSqlda, [&](Call &call) {
        int status = 0;
        RequestState *rq = resolveFor<RequestState>(call, req, Kind::Request, &status);
        if (!rq)
            return status;
        call.serves(nullptr, rq->comp.get());
        if (!sqlda) {
            call.reason = "no place for the SQLDA";
            return kStatusBadHandle;
        }
        if (int f = injected(call, Op::InputSqlda))
            return f;
        *sqlda = rq->input.get();
        return 0;
    });
}

int requestOpen(HxRef req, HxSqlda *) noexcept
{
    return serve(Op::Open, [&](Call &call) {
        int status = 0;
        RequestState *rq = resolveFor<RequestState>(call, req, Kind::Request, &status);
        if (!rq)
            return status;
        call.serves(nullptr, rq->comp.get());
        if (int f = injected(call, Op::Open))
            return f;
        if (hostdiag::interrupts::requested()) {
            call.reason = "interrupted";
            return kStatusInterrupted;
        }
        rq->open = false;
        rq->hasRow = false;
        rq->failed = false;
        rq->stmt->reset();
        if (!rq->comp->node.empty()) {
            std::string why;
            bool down = nodeUnreachable(rq->comp->node, &why);
            if (!why.empty()) {
                call.report("cannot read the state of node " + rq->comp->node + ": " + why, rq->comp->sql);
                return kStatusSqlError;
            }
            if (down) {
                call.report("node " + rq->comp->node + " is unreachable", rq->comp->sql);
                return kStatusUnreachable;
            }
        }
        if (!step(rq, call)) {
            rq->stmt->reset();
            return kStatusSqlError;
        }
        rq->open = true;
        return 0;
    });
}

int requestClose(HxRef req) noexcept
{
    return serve(Op::Close, [&](Call &call) {
        int status = 0;
        RequestState *rq = resolveFor<RequestState>(call, req, Kind::Request, &status);
        if (!rq)
            return status;
        call.serves(nullptr, rq->comp.get());
        if (int f = injected(call, Op::Close))
            return f;
        if (rq->open) {
            rq->stmt->reset();
            rq->open = false;
            rq->hasRow = false;
        }
        return 0;
    });
}

int cursorOutputSqlda(HxRef cursor, HxSqlda **sqlda) noexcept
{
    return serve(Op::OutputSqlda, [&](Call &call) {
        int status = 0;
        CursorState *cs = resolveFor<CursorState>(call, cursor, Kind::Cursor, &status);
        if (!cs)
            return status;
        const Compiled &c = *static_cast<RequestState *>(cs->request->state)->comp;
        call.serves(nullptr, &c);
        if (!sqlda) {
            call.reason = "no place for the SQLDA";
            return kStatusBadHandle;
        }
        if (int f = injected(call, Op::OutputSqlda))
            return f;
        const int forced = describedColumns();
        int count = forced >= 0 ? forced : static_cast<int>(c.cols.size());
        if (count != cs->described)
            describe(cs, c, count);
        *sqlda = cs->output.get();
        return 0;
    });
}

int fetchRow(Call &call, CursorState *cs, RequestState *rq)
{
    if (int f = injected(call, Op::Fetch))
        return f;
    if (!rq->open) {
        call.reason = "the request is not open";
        return kStatusNotOpen;
    }
    if (rq->failed) {
        rq->failed = false;
        call.reason = rq->failReason;
        return kStatusSqlError;
    }
    if (!rq->hasRow)
        return kStatusNoRow;
    if (cs->described < 0)
        describe(cs, *rq->comp, static_cast<int>(rq->comp->cols.size()));
    std::string why;
    if (!putRow(cs, *rq->comp, *rq->stmt, &why)) {
        call.report(why, rq->comp->sql);
        rq->hasRow = false;
        return kStatusSqlError;
    }
    if (!step(rq, call))
        rq->failed = true; /* this row is good; the next fetch reports the failure */
    call.reason.clear();
    withEntry(call.log, call.logId, [](LogEntry &e) { ++e.r.rows; });
    return 0;
}

int cursorFetch(HxRef cursor, HxSqlda *) noexcept
{
    return serve(Op::Fetch, [&](Call &call) {
        int status = 0;
        CursorState *cs = resolveFor<CursorState>(call, cursor, Kind::Cursor, &status);
        if (!cs)
            return status;
        auto *rq = static_cast<RequestState *>(cs->request->state);
        int result = fetchRow(call, cs, rq);
        /* Where the request went matters to a failure only: a row fetched
         * does not spell the node's name out again. */
        if (result != 0)
            call.serves(nullptr, rq->comp.get());
        return result;
    });
}

} // namespace

} // namespace dataserver

/* ---- the exports ---- */

extern "C" void *dsxpinit(void) { return &dataserver::initToken; }

extern "C" int dsxpcrt(const char *name, void *, HxRef *path)
{
    using namespace dataserver;
    return serve(Op::CreatePath, [&](Call &call) {
        /* Every path starts a request of the log, even one that fails here. */
        call.logId = logBegin(&call.log);
        if (!path) {
            call.reason = "no place for the path";
            return kStatusBadHandle;
        }
        *path = HxRef{};
        if (int f = injected(call, Op::CreatePath))
            return f;
        if (!name || std::strcmp(name, kServerName) != 0) {
            call.reason = std::string("no data server named '") + (name ? name : "") + "'";
            hostdiag::trace::hostWrite(std::string(kServerName) + ": " + call.reason);
            return kStatusNoServer;
        }
        if (!clusterOpen()) {
            call.reason = "no cluster is open";
            hostdiag::trace::hostWrite(std::string(kServerName) + ": " + call.reason);
            return kStatusNoCluster;
        }
        auto *ps = new PathState;
        ps->log = call.log;
        ps->logId = call.logId;
        Handle *h = makeHandle(Kind::Path, ps);
        *path = refOf(h, takeMismatch(static_cast<int>(Op::CreatePath)));
        return 0;
    });
}
