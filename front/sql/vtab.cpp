/*
 * vtab.cpp - the SQL front end's virtual tables.
 *
 * One module serves every plug-in table: each table is registered as its own
 * eponymous module whose client data names the table's OutTable, so a table
 * exists on every connection without CREATE VIRTUAL TABLE.
 *
 * Planning.  Every usable equality constraint becomes one index filter of the
 * plug-in, and none is omitted: SQLite re-checks every predicate on the rows,
 * as the real host applies its own filters after the plug-in.  A plan that
 * lacks a filter the plug-in requires is not refused (SQLite would only say
 * "no query solution"); it is priced so high that any other plan wins, and
 * when it runs the plug-in explains itself with its own message.
 *
 * Scanning.  xFilter starts a query and makes the first process call, xNext
 * makes the next; end of data terminates the query.  A rescan (the inner side
 * of a join) terminates the running query and starts a new one.  Statuses 60,
 * 64 and 71 end the statement with the last E or W message that the plug-in
 * wrote during the call.
 *
 * Messages.  Plug-ins report a failed collection as end of data, so every E
 * and W message written during a scan is kept, and so is every warning the
 * host's own services reported during it (each failed request of the data
 * server, whatever the plug-in made of it); QEL_MESSAGES shows those of the
 * last statement that scanned a plug-in table, and in strict mode they end
 * the statement with an error.  QEL_REQUESTS shows the data server's request
 * log of that statement.
 */
#include "front.h"
#include "fanout.h"
#include "heartbeat.h"
#include "hubstate.h"
#include "lockchains.h"
#include "scanmodule.h"
#include "sqlconn.h"

#include "dataserver.h"
#include "qelframe.h"
#include "subhost.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace front::sql {

/* This layer drives the host services: plug-ins, filters, queries, the
 * trace, warnings and interrupts. */
using namespace subhost;

namespace {

/* Loaded plug-ins, one per module for the life of the process. */
const Plugin *plugin(const std::string &module, std::string *error)
{
    static std::mutex m;
    static std::map<std::string, std::unique_ptr<Plugin>> loaded;
    std::lock_guard<std::mutex> lock(m);
    auto it = loaded.find(module);
    if (it != loaded.end()) return it->second.get();
    std::unique_ptr<Plugin> p = Plugin::load(pluginPath(module), error);
    if (!p) return nullptr;
    return (loaded[module] = std::move(p)).get();
}

/* Where the trace and the host's warnings stood before a call into a plug-in. */
struct Mark {
    uint64_t problem;
    uint64_t warning;
};

Mark markNow()
{
    return Mark{trace::problemMark(), warnings::mark()};
}

/* Appends to `out` the problems of one call: first what the host's services
 * saw (a failed request comes before the plug-in's reaction to it), then
 * the E and W messages among the trace lines from the mark on. */
void collectProblems(Mark mark, const OutTable *t, std::vector<Message> &out)
{
    uint64_t missed = 0;
    /* This thread's only: statements on other connections run beside it. */
    for (warnings::Warning &w : warnings::since(mark.warning, &missed, true))
        out.push_back(Message{t->table, w.module.empty() ? t->module : w.module, 'W', std::move(w.text)});
    if (missed)
        out.push_back(Message{t->table, t->module, 'W',
                              std::to_string(missed) + " further failures were not kept (QEL_REQUESTS lists the requests)"});
    for (trace::Problem &p : trace::problemsSince(mark.problem, &missed, true))
        out.push_back(Message{t->table, p.module, p.severity, std::move(p.text)});
    if (missed)
        out.push_back(Message{t->table, t->module, 'W', std::to_string(missed) + " further messages were not kept"});
}

/* ---- plug-in tables ---- */

struct Table {
    sqlite3_vtab          base; /* first: SQLite sees only this */
    const OutTable       *out;
    std::shared_ptr<Conn> conn;
    const Plugin         *plugin;
};

struct Cursor {
    sqlite3_vtab_cursor    base; /* first */
    std::unique_ptr<Query> query;
    bool                   running = false; /* started and not yet terminated */
    bool                   eof = true;
    std::string            row;
    sqlite3_int64          rowid = 0;
    std::vector<Message>   scanMessages;
    Heartbeat                       heartbeat; /* running() while a heartbeat request runs */
    std::unique_ptr<FanScan>        fan;       /* the scan ran one query per group */
};

void setError(sqlite3_vtab *vt, const std::string &text)
{
    sqlite3_free(vt->zErrMsg);
    vt->zErrMsg = sqlite3_mprintf("%s", text.c_str());
}

std::string createStatement(const OutTable *t)
{
    std::string sql = "CREATE TABLE x(";
    for (int i = 0; i < t->count; ++i) {
        sql += i ? ", " : "";
        sql += "\"";
        sql += t->columns[i].name;
        /* Character columns compare as the fixed-width fields they are:
         * trailing blanks do not count. */
        sql += t->columns[i].type == 'I' ? "\" INTEGER" : "\" TEXT COLLATE RTRIM";
    }
    return sql + ")";
}

int xConnect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **err)
{
    auto *md = static_cast<ModuleData *>(aux);
    std::string loadError;
    const Plugin *p = plugin(md->table->module, &loadError);
    if (!p) {
        *err = sqlite3_mprintf("%s: cannot load plug-in %s: %s", md->table->table, md->table->module,
                               loadError.c_str());
        return SQLITE_ERROR;
    }
    int rc = sqlite3_declare_vtab(db, createStatement(md->table).c_str());
    if (rc != SQLITE_OK) return rc;
    auto *t = new (std::nothrow) Table{};
    if (!t) return SQLITE_NOMEM;
    t->out = md->table;
    t->conn = md->conn;
    t->plugin = p;
    *out = &t->base;
    return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab *vt)
{
    delete reinterpret_cast<Table *>(vt);
    return SQLITE_OK;
}

/* A constraint's collation lets the plug-in see it when the plug-in's own
 * matching is no looser than SQLite's: RTRIM (the columns' own) or BINARY. */
bool pushableCollation(sqlite3_index_info *info, int i)
{
    const char *coll = sqlite3_vtab_collation(info, i);
    return !coll || sqlite3_stricmp(coll, "RTRIM") == 0 || sqlite3_stricmp(coll, "BINARY") == 0;
}

constexpr double kCostMissingRequired = 1e15;

int xBestIndex(sqlite3_vtab *vt, sqlite3_index_info *info)
{
    const OutTable *t = reinterpret_cast<Table *>(vt)->out;
    std::string idx;
    int n = 0;
    std::vector<bool> filtered(static_cast<size_t>(t->count), false);
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &c = info->aConstraint[i];
        if (!c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ || c.iColumn < 0 || c.iColumn >= t->count) continue;
        if (t->columns[c.iColumn].type == 'C' && !pushableCollation(info, i)) continue;
        info->aConstraintUsage[i].argvIndex = ++n;
        info->aConstraintUsage[i].omit = 0;
        idx += std::to_string(c.iColumn) + ",";
        filtered[static_cast<size_t>(c.iColumn)] = true;
    }
    bool missing = false;
    for (const char *const *r = t->required; r && *r; ++r) {
        bool have = false;
        for (int c = 0; c < t->count; ++c)
            if (filtered[static_cast<size_t>(c)] && std::strcmp(t->columns[c].name, *r) == 0) have = true;
        missing = missing || !have;
    }
    info->estimatedCost = missing ? kCostMissingRequired : 1e6 / (1.0 + n);
    info->estimatedRows = missing ? 1000000000 : 1000 / (1 + n);
    if (n) {
        info->idxStr = sqlite3_mprintf("%s", idx.c_str());
        if (!info->idxStr) return SQLITE_NOMEM;
        info->needToFreeIdxStr = 1;
    }
    return SQLITE_OK;
}

int xOpen(sqlite3_vtab *vt, sqlite3_vtab_cursor **out)
{
    Table *t = reinterpret_cast<Table *>(vt);
    auto *c = new (std::nothrow) Cursor{};
    if (!c) return SQLITE_NOMEM;
    /* The first plug-in cursor of a connection opens a new statement: its
     * messages and the data server's request log replace the last one's. */
    if (t->conn->openCursors++ == 0) {
        ++t->conn->generation;
        t->conn->messages.clear();
        t->conn->absent.clear();
        trace::clear();
        rememberFailures(dataserver::requests());
        dataserver::clearStatements();
    }
    *out = &c->base;
    return SQLITE_OK;
}

Table *tableOf(Cursor *c)
{
    return reinterpret_cast<Table *>(c->base.pVtab);
}

/* The messages of the plug-ins that found no group node on line at the hub. */
bool saysNoGroupOnline(const std::string &text)
{
    static constexpr const char *kNoGroups[] = {" - NO SQGROUPS ONLINE", " - NO DSGROUPS ONLINE", " - NO GROUPS ONLINE"};
    for (const char *k : kNoGroups)
        if (text.find(k) != std::string::npos) return true;
    return false;
}

/* What brings the groups on line: the hub's group nodes come on line only
 * with a heartbeat. */
std::string noGroupsHint()
{
    return "no group is on line at the hub: the group nodes come on line with a heartbeat (qelhost heartbeat on the "
           "cluster, the dashboard's heartbeat button, or SELECT * FROM TXMSTATUS WHERE IDNAME = '*NOFETCH')";
}

/* Keeps the messages that the last call wrote; false when strict mode makes
 * them an error. */
void noteMessages(Cursor *c, Mark mark)
{
    Table *t = tableOf(c);
    std::vector<Message> found;
    collectProblems(mark, t->out, found);
    for (Message &m : found) {
        /* A plug-in that finds no group on line says only that; what
         * brings the groups on line is said once per statement, before it,
         * so that in strict mode the plug-in's own message stays the
         * statement's error. */
        if (saysNoGroupOnline(m.text) && t->conn->noGroupsHinted != t->conn->generation) {
            t->conn->noGroupsHinted = t->conn->generation;
            Message hint{t->out->table, t->out->module, 'W', noGroupsHint()};
            c->scanMessages.push_back(hint);
            t->conn->messages.push_back(std::move(hint));
        }
        c->scanMessages.push_back(m);
        t->conn->messages.push_back(std::move(m));
    }
}

/* A message of the front end itself, kept as the plug-ins' are. */
void addMessage(Cursor *c, char severity, const std::string &text)
{
    Table *t = tableOf(c);
    Message m{t->out->table, t->out->module, severity, text};
    c->scanMessages.push_back(m);
    t->conn->messages.push_back(std::move(m));
}

/* A message of a fanned-out scan, kept as the plug-ins' are. */
void addMessage(Cursor *c, const Message &m)
{
    c->scanMessages.push_back(m);
    tableOf(c)->conn->messages.push_back(m);
}

/* Once per statement, before its first plug-in query: the agents that the
 * hub has off line, which every plug-in leaves out, are one warning of the
 * statement (an error in strict mode), and the rows of QEL_ABSENT. */
void noteAbsentAgents(Cursor *c)
{
    Table *t = tableOf(c);
    Conn &conn = *t->conn;
    if (conn.absentChecked == conn.generation) return;
    conn.absentChecked = conn.generation;
    std::string error;
    std::string text;
    if (!absentAgents(&conn.absent, &error))
        text = "cannot read which agents the hub has off line: " + error;
    else
        text = absentWarning(conn.absent);
    if (!text.empty()) addMessage(c, 'W', text);
}

/* True for a heartbeat request: the status plug-in with IDNAME = '*NOFETCH'. */
bool isHeartbeat(const OutTable *t, const std::vector<Filter> &filters)
{
    if (std::strcmp(t->module, kStatusModule) != 0) return false;
    for (const Filter &f : filters) {
        if (f.column != "IDNAME" || f.type != 0) continue;
        std::string v = f.value;
        while (!v.empty() && v.back() == ' ') v.pop_back();
        if (v == kHeartBeatValue) return true;
    }
    return false;
}

/* Before a heartbeat request, as qelhost heartbeat does: the agents that
 * can be reached check in, and the heartbeat is watched. */
void startHeartbeat(Cursor *c)
{
    c->heartbeat.begin();
    const CheckInReport &in = c->heartbeat.checkIn;
    if (!in.ok)
        addMessage(c, 'E', "agents cannot check in: " + in.error);
    else if (!in.result.registrations)
        addMessage(c, 'W', "no agent checks in: the hub keeps no agent registrations (table AGENTREG)");
}

/* After it: a result other than 0 is an error, and the path that set every
 * group node off line is explained. */
void endHeartbeat(Cursor *c)
{
    if (!c->heartbeat.running()) return;
    c->heartbeat.end();
    if (c->heartbeat.result != 0)
        addMessage(c, 'E', "heartbeat ended with result " + std::to_string(c->heartbeat.result) + ": " +
                               heartbeatFailure(c->heartbeat.result));
    if (!c->heartbeat.explanation.empty()) addMessage(c, 'W', "heartbeat: " + c->heartbeat.explanation);
}

/* Ends the running query (end of data, a new scan or close). */
void finish(Cursor *c)
{
    if (!c->running) return;
    Mark mark = markNow();
    c->query->terminate();
    noteMessages(c, mark);
    c->running = false;
    endHeartbeat(c);
}

/* End of the scan's data: report its messages. */
int endOfData(Cursor *c)
{
    finish(c);
    c->eof = true;
    Table *t = tableOf(c);
    if (c->scanMessages.empty()) return SQLITE_OK;
    /* In strict mode the last message is the statement's error: it is
     * reported there, not a second time as a warning. */
    size_t shown = c->scanMessages.size() - (t->conn->options.strict ? 1 : 0);
    if (t->conn->options.warnToStderr)
        for (size_t i = 0; i < shown; ++i)
            std::fprintf(stderr, "warning: %s: %s\n", c->scanMessages[i].table.c_str(), c->scanMessages[i].text.c_str());
    if (t->conn->options.strict) {
        setError(c->base.pVtab, std::string(t->out->table) + ": " + c->scanMessages.back().text);
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

/* One process call: a row, end of data, or a failure. */
int step(Cursor *c)
{
    Table *t = tableOf(c);
    if (c->fan) {
        if (c->fan->next < c->fan->rows.size()) {
            c->row = std::move(c->fan->rows[c->fan->next++]);
            ++c->rowid;
            return SQLITE_OK;
        }
        c->fan.reset();
        return endOfData(c);
    }
    Mark mark = markNow();
    size_t before = c->scanMessages.size();
    int rc = c->query->process();
    noteMessages(c, mark);
    if (rc == 0) {
        if (c->query->rows().empty()) {
            setError(c->base.pVtab, std::string(t->out->table) + ": " + t->out->module +
                                        " answered a row but handed none over");
            finish(c);
            return SQLITE_ERROR;
        }
        c->query->takeLastRow(c->row);
        ++c->rowid;
        return SQLITE_OK;
    }
    if (rc == qel::kEndOfData) return endOfData(c);
    std::string text = c->scanMessages.size() == before
                           ? std::string(t->out->module) + " failed with status " + std::to_string(rc)
                           : c->scanMessages.back().text;
    finish(c);
    c->eof = true;
    setError(c->base.pVtab, std::string(t->out->table) + ": " + text);
    return SQLITE_ERROR;
}

/* The filter for one constraint value; false when no row can equal it (the
 * scan is then empty without asking the plug-in). */
bool makeFilter(const OutColumn &col, sqlite3_value *v, std::vector<Filter> &out)
{
    int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL) return false;
    if (col.type == 'I') {
        /* The column holds 32-bit integers; a value that is not one of them
         * equals no row.  Text is read as SQLite's comparison would. */
        double d;
        if (type == SQLITE_INTEGER) {
            sqlite3_int64 i = sqlite3_value_int64(v);
            if (i < INT32_MIN || i > INT32_MAX) return false;
            out.push_back(Filter::integer(col.name, static_cast<int32_t>(i)));
            return true;
        }
        int numeric = sqlite3_value_numeric_type(v);
        if (numeric == SQLITE_INTEGER) {
            sqlite3_int64 i = sqlite3_value_int64(v);
            if (i < INT32_MIN || i > INT32_MAX) return false;
            out.push_back(Filter::integer(col.name, static_cast<int32_t>(i)));
            return true;
        }
        if (numeric == SQLITE_FLOAT) {
            d = sqlite3_value_double(v);
            if (d != std::floor(d) || d < INT32_MIN || d > INT32_MAX) return false;
            out.push_back(Filter::integer(col.name, static_cast<int32_t>(d)));
            return true;
        }
        return false;
    }
    /* Characters, as given.  A value whose trailing-blank-trimmed length
     * exceeds the field equals no row of it; trailing blanks beyond the field
     * are dropped so the plug-in never sees a value longer than its field. */
    const char *p = reinterpret_cast<const char *>(type == SQLITE_BLOB ? sqlite3_value_blob(v) : sqlite3_value_text(v));
    int len = sqlite3_value_bytes(v);
    std::string s(p ? p : "", p ? static_cast<size_t>(len) : 0);
    if (static_cast<int>(s.size()) > col.width) {
        size_t end = s.find_last_not_of(' ');
        s.resize(end == std::string::npos ? 0 : end + 1);
        if (static_cast<int>(s.size()) > col.width) return false;
    }
    out.push_back(Filter::text(col.name, s));
    return true;
}

int xFilter(sqlite3_vtab_cursor *cur, int, const char *idxStr, int argc, sqlite3_value **argv)
{
    Cursor *c = reinterpret_cast<Cursor *>(cur);
    Table *t = tableOf(c);
    finish(c);
    c->query.reset();
    c->fan.reset();
    c->scanMessages.clear();
    c->eof = true;
    c->rowid = 0;

    std::vector<Filter> filters;
    const char *p = idxStr ? idxStr : "";
    for (int i = 0; i < argc; ++i) {
        int col = std::atoi(p);
        p = std::strchr(p, ',');
        if (!p || col < 0 || col >= t->out->count) {
            setError(cur->pVtab, "bad index plan");
            return SQLITE_ERROR;
        }
        ++p;
        if (!makeFilter(t->out->columns[col], argv[i], filters)) return SQLITE_OK; /* no row can match */
    }

    if (dataserver::clusterDir().empty()) {
        setError(cur->pVtab, std::string(t->out->table) +
                                 ": no cluster is open (open a cluster's hub.db, or SELECT qel_cluster('DIR'))");
        return SQLITE_ERROR;
    }
    if (isHeartbeat(t->out, filters)) startHeartbeat(c);
    noteAbsentAgents(c);
    dataserver::Ahead ahead;
    if (!c->heartbeat.running() && (c->fan = fanOut(*t->plugin, *t->out, filters)) && c->fan->ahead) {
        /* The groups' queries asked ahead: the one query follows. */
        ahead = std::move(c->fan->ahead);
        c->fan.reset();
    }
    if (c->fan) {
        for (Message &m : c->fan->messages) addMessage(c, m);
        c->eof = false;
        if (c->fan->status == 62) return step(c);
        setError(cur->pVtab, std::string(t->out->table) + ": " +
                                 (c->fan->messages.empty() ? std::string(t->out->module) + " failed with status " +
                                                                 std::to_string(c->fan->status)
                                                           : c->fan->messages.back().text));
        c->fan.reset();
        c->eof = true;
        return SQLITE_ERROR;
    }
    /* Its requests are answered from what was asked ahead, where there is
     * an answer; the first call makes them all. */
    dataserver::AheadReplay replay(ahead);
    c->query = std::make_unique<Query>(*t->plugin, static_cast<size_t>(t->out->rowSize), std::move(filters),
                                       QueryFaults{}, t->out->table);
    Mark mark = markNow();
    int rc = c->query->start();
    noteMessages(c, mark);
    if (rc != 0) {
        std::string text = c->scanMessages.empty()
                               ? std::string(t->out->module) + " start failed with status " + std::to_string(rc)
                               : c->scanMessages.back().text;
        setError(cur->pVtab, std::string(t->out->table) + ": " + text);
        return SQLITE_ERROR;
    }
    c->running = true;
    c->eof = false;
    return step(c);
}

int xNext(sqlite3_vtab_cursor *cur)
{
    return step(reinterpret_cast<Cursor *>(cur));
}

int xEof(sqlite3_vtab_cursor *cur)
{
    return reinterpret_cast<Cursor *>(cur)->eof;
}

int xColumn(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int i)
{
    Cursor *c = reinterpret_cast<Cursor *>(cur);
    const OutTable *t = tableOf(c)->out;
    if (i < 0 || i >= t->count) return SQLITE_ERROR;
    const OutColumn &col = t->columns[i];
    if (col.offset < 0 || col.offset + col.width > static_cast<int>(c->row.size())) {
        sqlite3_result_null(ctx);
        return SQLITE_OK;
    }
    const char *field = c->row.data() + col.offset;
    if (col.type == 'I') {
        int32_t v;
        std::memcpy(&v, field, sizeof v);
        sqlite3_result_int(ctx, v);
        return SQLITE_OK;
    }
    /* A zero byte ends a character field's text; trailing blanks are padding. */
    size_t len = strnlen(field, static_cast<size_t>(col.width));
    while (len > 0 && field[len - 1] == ' ') --len;
    sqlite3_result_text(ctx, field, static_cast<int>(len), SQLITE_TRANSIENT);
    return SQLITE_OK;
}

int xRowid(sqlite3_vtab_cursor *cur, sqlite3_int64 *rowid)
{
    *rowid = reinterpret_cast<Cursor *>(cur)->rowid;
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor *cur)
{
    Cursor *c = reinterpret_cast<Cursor *>(cur);
    finish(c);
    --tableOf(c)->conn->openCursors;
    delete c;
    return SQLITE_OK;
}

/* Eponymous, and creatable as well: CREATE VIRTUAL TABLE temp.T USING T(...)
 * gives a shell's .tables and .schema a table to show (the arguments, the
 * column list, are for the reader; the columns are always the plug-in's). */
constexpr sqlite3_module kPluginModule = {
    0,            /* iVersion */
    xConnect,     /* xCreate */
    xConnect,     /* xConnect */
    xBestIndex,   /* xBestIndex */
    xDisconnect,  /* xDisconnect */
    xDisconnect,  /* xDestroy */
    xOpen,        /* xOpen */
    xClose,       /* xClose */
    xFilter,      /* xFilter */
    xNext,        /* xNext */
    xEof,         /* xEof */
    xColumn,      /* xColumn */
    xRowid,       /* xRowid */
    nullptr,      /* xUpdate */
    nullptr,      /* xBegin */
    nullptr,      /* xSync */
    nullptr,      /* xCommit */
    nullptr,      /* xRollback */
    nullptr,      /* xFindFunction */
    nullptr,      /* xRename */
    nullptr,      /* xSavepoint */
    nullptr,      /* xRelease */
    nullptr,      /* xRollbackTo */
    nullptr,      /* xShadowName */
};

} // namespace

const sqlite3_module &pluginModule()
{
    return kPluginModule;
}

} // namespace front::sql
