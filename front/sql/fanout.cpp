/*
 * fanout.cpp - a scan of a plug-in table as one plug-in call per group, side
 * by side (fanout.h).
 */
#include "fanout.h"

#include "dataserver.h"
#include "hxsql.h"
#include "subhost.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <thread>

namespace front::sql {

/* This layer drives the host services: plug-ins, filters, queries, the
 * trace, warnings and interrupts. */
using namespace subhost;

namespace {

std::atomic<int> g_maxParallel{kDefaultMaxParallel};
std::atomic<bool> g_filesSideBySide{false};

/* Lanes of the workers: unique in the process, so that two statements
 * fanning out at once on two connections keep their calls apart. */
std::atomic<uint64_t> g_nextLane{1};

/* How a table fans out. */
enum class Split {
    None,
    ByIdname,     /* IDNAME = the shared-queue group's name */
    ByOriginNode, /* ORIGINNODE = the group node's name */
    Ahead,        /* ORIGINNODE per group node, only to ask its agents ahead
                   * for the one query (its answer joins rows of all groups) */
};

struct Family {
    const char *table;
    Split       split;
    const char *types;        /* origin types of the groups it asks, 3 characters each */
    bool        forward;      /* the answer lists the groups in the order asked */
    const char *selectors[3]; /* filter columns that name groups; null-terminated */
};

constexpr Family kFamilies[] = {
    {"SQCSMT", Split::ByIdname, "SQG", true, {"IDNAME", "ORIGINNODE", nullptr}},
    {"SQOSMT", Split::ByIdname, "SQG", true, {"IDNAME", "ORIGINNODE", nullptr}},
    {"SQASMT", Split::ByIdname, "SQG", true, {"IDNAME", "ORIGINNODE", nullptr}},
    {"SQCSUM", Split::ByIdname, "SQG", false, {"IDNAME", "ORIGINNODE", nullptr}},
    {"SQOSUM", Split::ByIdname, "SQG", false, {"IDNAME", "ORIGINNODE", nullptr}},
    {"SQASUM", Split::ByIdname, "SQG", false, {"IDNAME", "ORIGINNODE", nullptr}},
    {"SQTSUM", Split::ByIdname, "SQG", false, {"IDNAME", "ORIGINNODE", nullptr}},
    {"SQLSUM", Split::ByIdname, "SQG", false, {"IDNAME", "ORIGINNODE", nullptr}},
    {"SQFSUM", Split::ByIdname, "SQG", false, {"IDNAME", "ORIGINNODE", nullptr}},
    {"CFGDATA", Split::ByOriginNode, "DSGSQG", false, {"DSGROUP", "GROUPTYP", "ORIGINNODE"}},
    {"LOCKCONFLICTS", Split::Ahead, "DSG", false, {"IDNAME", "ORIGINNODE", nullptr}},
};

const Family *familyOf(const OutTable &t)
{
    for (const Family &f : kFamilies)
        if (std::strcmp(f.table, t.table) == 0) return &f;
    return nullptr;
}

/* The statement with which every plug-in lists the on-line nodes of the
 * product, byte for byte, so that the hub answers it in the same order. */
const char *const kOriginSql = "SELECT NODE FROM Z9SRV.INODESTS WHERE NODETYPE = 'V' AND Z9ONLINE = 'Y'"
                               " AND AFFINITIES LIKE '00G000000000000000000000000000000*' AND NODE LIKE '*';";

template <class Ops> int dropRef(HxRef r)
{
    return hxRefOk(r) ? HX_SQL_OPS(Ops, r)->drop(r) : HX_STATUS_VERSION;
}

/* The NODE values of kOriginSql in the hub's order, through the data
 * server as a plug-in asks, unlogged; false when any step failed. */
bool originNodes(std::vector<std::string> *out)
{
    struct Unlogged {
        Unlogged() { dataserver::logThisThread(false); }
        ~Unlogged() { dataserver::logThisThread(true); }
    } unlogged;
    HxRef path{}, plan{}, req{}, cursor{};
    HxRef *cursorList = &cursor;
    HxSqlda *in = nullptr, *sqlOut = nullptr;
    if (dsxpcrt("SRVR01", dsxpinit(), &path) != 0) return false;
    bool ok = hxRefOk(path) && HX_SQL_OPS(HxPathOps, path)->createPlan(path, kOriginSql, &plan) == 0;
    bool made = ok && HX_SQL_OPS(HxPathOps, path)->createRequest(path, &req, 0, 0, 0, 0, 1, &plan, &cursorList, 0) == 0;
    ok = made && hxRefOk(req) && HX_SQL_OPS(HxRequestOps, req)->getInputSqlda(req, &in) == 0 &&
         HX_SQL_OPS(HxRequestOps, req)->open(req, in) == 0;
    bool opened = ok;
    ok = ok && hxRefOk(cursor) && HX_SQL_OPS(HxCursorOps, cursor)->getOutputSqlda(cursor, &sqlOut) == 0 &&
         sqlOut && sqlOut->count >= 1;
    if (ok) {
        int st;
        while ((st = HX_SQL_OPS(HxCursorOps, cursor)->fetch(cursor, sqlOut)) == 0)
            out->emplace_back(sqlOut->var[0].data, static_cast<size_t>(std::max<int16_t>(sqlOut->var[0].len, 0)));
        ok = st == dataserver::kStatusNoRow;
    }
    if (opened && HX_SQL_OPS(HxRequestOps, req)->close(req) != 0) ok = false;
    if (made) dropRef<HxRequestOps>(req);
    dropRef<HxPlanOps>(plan);
    dropRef<HxPathOps>(path);
    return ok;
}

/* One origin node split as the node topology splits it: the name blank
 * padded to 32, IDNAME (8), cluster name (8) and origin type (3). */
struct Origin {
    std::string name, idname, cluster, type;
    size_t      idnameLen = 0, clusterLen = 0;
};

Origin splitOrigin(const std::string &node)
{
    Origin o;
    o.name = node.substr(0, 32);
    o.name.resize(32, ' ');
    const std::string &n = o.name;
    size_t i = 9;
    for (size_t j = 0; j < 9; ++j)
        if (n[j] == ':') {
            i = j;
            break;
        }
    o.idnameLen = std::min<size_t>(i, 8);
    o.idname = n.substr(0, o.idnameLen);
    o.idname.resize(8, ' ');
    size_t k = 32;
    for (size_t j = i + 1; j < 32; ++j)
        if (n[j] == ':') {
            k = j;
            break;
        }
    o.cluster.assign(8, ' ');
    if (k > i + 1 && k - (i + 1) <= 8) {
        o.clusterLen = k - (i + 1);
        o.cluster.replace(0, o.clusterLen, n.substr(i + 1, o.clusterLen));
    }
    o.type = k + 3 < 32 ? n.substr(k + 1, 3) : std::string("   ");
    return o;
}

bool typeIn(const char *types, const std::string &type)
{
    for (const char *t = types; t[0]; t += 3)
        if (type.compare(0, 3, t, 3) == 0) return true;
    return false;
}

std::string rtrim(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

/* The filter value of each group in the order the plug-in asks them; empty
 * when the groups cannot be split apart exactly (two groups a unit's
 * filter would not tell apart, or a name the filter cannot carry). */
std::vector<std::string> unitsOf(const Family &f, const std::vector<std::string> &nodes)
{
    std::vector<std::string> units;
    std::set<std::string> seen;
    for (const std::string &node : nodes) {
        Origin o = splitOrigin(node);
        if (!typeIn(f.types, o.type)) continue;
        if (f.split == Split::ByIdname) {
            /* One query per group name: the summary lists key their
             * records by it, so two groups of one name share records. */
            std::string id = rtrim(o.idname);
            if (id.empty() || !seen.insert(o.idname).second) return {};
            units.push_back(id);
        } else {
            /* group:cluster:KIND names exactly one group node when both
             * parts have 1 to 8 characters. */
            std::string name = rtrim(o.name);
            size_t c1 = name.find(':');
            if (o.idnameLen == 0 || c1 != o.idnameLen || o.clusterLen == 0 || rtrim(o.idname).size() != o.idnameLen ||
                rtrim(o.cluster).size() != o.clusterLen || name.find(':', c1 + 1) != c1 + 1 + o.clusterLen)
                return {};
            if (!seen.insert(o.idname + o.cluster + o.type).second) return {};
            units.push_back(name);
        }
    }
    return units;
}

/* What one group's query left. */
struct Unit {
    std::string              value; /* its filter value */
    uint64_t                 lane = 0;
    int                      status = 62;
    std::vector<std::string> rows;
};

void runUnit(const Plugin &plugin, const OutTable &table, const Family &f, const std::vector<Filter> &filters,
             Unit *u)
{
    trace::setLane(u->lane);
    std::vector<Filter> mine = filters;
    mine.push_back(Filter::text(f.split == Split::ByIdname ? "IDNAME" : "ORIGINNODE", u->value));
    Query q(plugin, static_cast<size_t>(table.rowSize), std::move(mine), QueryFaults{}, table.table);
    int rc = q.start();
    if (rc == 0) {
        std::string row;
        while ((rc = q.process()) == 0) {
            if (q.rows().empty()) {
                rc = -1;
                break;
            }
            q.takeLastRow(row);
            u->rows.push_back(row);
        }
    }
    q.terminate();
    u->status = rc;
    trace::setLane(0);
}

/* A collection fails at a request that failed before its rows: creating,
 * opening or closing it.  A fetch that ended early or a drop that failed
 * does not change its result. */
bool failsCollection(const dataserver::Request &r)
{
    if (r.failures.empty()) return false;
    dataserver::Op op = r.failures.front().step;
    return op != dataserver::Op::Fetch && op != dataserver::Op::DropRequest && op != dataserver::Op::DropPlan && op != dataserver::Op::DropPath;
}

/* A message about the hub or the node lists, which every group's query
 * writes alike: the one query writes it once. */
bool aboutHub(const std::string &text)
{
    return text.rfind("the request to the hub", 0) == 0 || text.rfind("QELUTL", 0) == 0;
}

/* Runs `work` on up to `workers` threads, this one among them. */
template <class Work> void onWorkers(size_t units, int workers, Work &&work)
{
    std::vector<std::thread> pool;
    size_t threads = std::min(units, static_cast<size_t>(workers));
    try {
        for (size_t i = 1; i < threads; ++i) pool.emplace_back(work);
    } catch (const std::system_error &) {
        /* Fewer threads than asked: the ones there share the groups. */
    }
    work();
    for (std::thread &t : pool) t.join();
}

/* The groups' queries run side by side only to ask the agents ahead: their
 * rows, messages and requests are dropped, and the one query that follows
 * is answered from what they read (dataserver::AheadReplay), so that its
 * answer, messages and request log are its own. */
std::unique_ptr<FanScan> askAhead(const Plugin &plugin, const OutTable &table, const Family &f,
                                  const std::vector<Filter> &filters, const std::vector<std::string> &values,
                                  int workers)
{
    auto scan = std::make_unique<FanScan>();
    scan->ahead = dataserver::newAnswersAhead();
    scan->groups = values.size();
    const dataserver::Statement statement = dataserver::currentStatement();
    dataserver::preopenConnections(workers);
    std::atomic<size_t> next{0};
    onWorkers(values.size(), workers, [&] {
        dataserver::StatementBinding bound(statement);
        dataserver::AheadRecording recording(scan->ahead);
        for (size_t i; (i = next.fetch_add(1)) < values.size();) {
            if (interrupts::requested()) continue; /* the one query ends at its first request */
            Unit u;
            u.value = values[i];
            u.lane = g_nextLane.fetch_add(1);
            runUnit(plugin, table, f, filters, &u);
        }
    });
    return scan;
}

} // namespace

int maxParallel()
{
    return g_maxParallel.load(std::memory_order_relaxed);
}

bool setMaxParallel(int n)
{
    if (n < 1 || n > kMostParallel) return false;
    g_maxParallel.store(n, std::memory_order_relaxed);
    return true;
}

bool sideBySideHere()
{
    return maxParallel() > 1 && (g_filesSideBySide.load(std::memory_order_relaxed) || dataserver::agentsOnServers());
}

void askFilesSideBySide(bool on)
{
    g_filesSideBySide.store(on, std::memory_order_relaxed);
}

bool fansOut(const OutTable &table)
{
    return familyOf(table) != nullptr;
}

std::unique_ptr<FanScan> fanOut(const Plugin &plugin, const OutTable &table, const std::vector<Filter> &filters)
{
    const Family *f = familyOf(table);
    int workers = maxParallel();
    if (!f || !sideBySideHere()) return nullptr;
    for (const Filter &flt : filters)
        for (const char *const *s = f->selectors; s < std::end(f->selectors) && *s; ++s)
            if (flt.column == *s) return nullptr; /* the query names its groups itself */
    std::vector<std::string> nodes;
    if (!originNodes(&nodes)) return nullptr; /* the one query meets the failure and reports it */
    std::vector<std::string> values = unitsOf(*f, nodes);
    if (values.size() < 2) return nullptr;

    if (f->split == Split::Ahead) return askAhead(plugin, table, *f, filters, values, workers);

    const uint64_t warningMark = warnings::mark(), problemMark = trace::problemMark();
    std::vector<Unit> units(values.size());
    for (size_t i = 0; i < units.size(); ++i) {
        units[i].value = values[i];
        units[i].lane = g_nextLane.fetch_add(1);
    }
    /* The workers' requests go to this statement's log, and the agents'
     * connections not made yet are made side by side first. */
    const dataserver::Statement statement = dataserver::currentStatement();
    dataserver::preopenConnections(workers);
    std::atomic<size_t> next{0};
    auto work = [&] {
        dataserver::StatementBinding bound(statement);
        for (size_t i; (i = next.fetch_add(1)) < units.size();) {
            if (interrupts::requested()) {
                /* The groups not started yet are not asked: the statement
                 * ends as the one query would at its next request. */
                units[i].status = 62;
                continue;
            }
            runUnit(plugin, table, *f, filters, &units[i]);
        }
    };
    onWorkers(units.size(), workers, work);

    auto scan = std::make_unique<FanScan>();
    scan->groups = units.size();
    std::map<uint64_t, size_t> laneIndex;
    for (size_t i = 0; i < units.size(); ++i) laneIndex[units[i].lane] = i;

    /* Messages: the host's warnings, then the plug-ins' own, each in the
     * order of the groups; what is about the hub once. */
    uint64_t missedWarnings = 0, missedProblems = 0;
    std::vector<warnings::Warning> ws = warnings::since(warningMark, &missedWarnings);
    std::vector<trace::Problem> ps = trace::problemsSince(problemMark, &missedProblems);
    std::vector<std::vector<Message>> perWarn(units.size()), perProb(units.size());
    for (warnings::Warning &w : ws) {
        auto it = laneIndex.find(w.lane);
        if (it == laneIndex.end()) continue;
        perWarn[it->second].push_back(
            Message{table.table, w.module.empty() ? table.module : w.module, 'W', std::move(w.text)});
    }
    for (trace::Problem &p : ps) {
        auto it = laneIndex.find(p.lane);
        if (it == laneIndex.end()) continue;
        perProb[it->second].push_back(Message{table.table, p.module, p.severity, std::move(p.text)});
    }
    std::set<std::string> hubSeen;
    auto put = [&](std::vector<std::vector<Message>> &per) {
        for (std::vector<Message> &list : per)
            for (Message &m : list)
                if (!aboutHub(m.text) || hubSeen.insert(std::string(1, m.severity) + m.text).second)
                    scan->messages.push_back(std::move(m));
    };
    put(perWarn);
    if (missedWarnings)
        scan->messages.push_back(Message{table.table, table.module, 'W',
                                         std::to_string(missedWarnings) +
                                             " further failures were not kept (QEL_REQUESTS lists the requests)"});
    put(perProb);
    if (missedProblems)
        scan->messages.push_back(
            Message{table.table, table.module, 'W', std::to_string(missedProblems) + " further messages were not kept"});

    /* A call that failed ends the scan with its status, as the one query's
     * first failing call would. */
    for (const Unit &u : units)
        if (u.status != 62) {
            scan->status = u.status;
            return scan;
        }
    bool failed = false;
    for (const dataserver::Request &r : dataserver::requests())
        if (laneIndex.count(r.lane) && failsCollection(r)) failed = true;
    if (failed) return scan; /* no rows at all, as the one query gives */
    size_t total = 0;
    for (const Unit &u : units) total += u.rows.size();
    scan->rows.reserve(total);
    for (size_t k = 0; k < units.size(); ++k) {
        Unit &u = units[f->forward ? k : units.size() - 1 - k];
        for (std::string &r : u.rows) scan->rows.push_back(std::move(r));
    }
    return scan;
}

namespace {

void fnMaxParallel(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (argc == 1) {
        sqlite3_int64 n = sqlite3_value_int64(argv[0]);
        if (sqlite3_value_numeric_type(argv[0]) != SQLITE_INTEGER || n < 1 || n > kMostParallel ||
            !setMaxParallel(static_cast<int>(n))) {
            std::string text = "qel_max_parallel: the number of workers is a whole number from 1 to " +
                               std::to_string(kMostParallel);
            sqlite3_result_error(ctx, text.c_str(), -1);
            return;
        }
    }
    sqlite3_result_int(ctx, maxParallel());
}

} // namespace

bool registerFanOutFunctions(sqlite3 *db)
{
    return sqlite3_create_function_v2(db, "qel_max_parallel", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                      fnMaxParallel, nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "qel_max_parallel", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                      fnMaxParallel, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace front::sql
