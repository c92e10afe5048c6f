/*
 * Request cost on a kept SQLite connection: the data server's whole request
 * cycle (create path, plan and request, open, describe, fetch every row into
 * the described buffers, close, drops, the request log) for the statement a
 * plug-in sends, against SQLite alone doing the statement's own work on the
 * same file: a kept prepared statement, its values bound, every row stepped
 * and every column read.  As QELCFGML asks about structures, each request
 * names one agent, one group and one kind with literals, and the requests of
 * one iteration go to 48 groups of one node, 84 rows each (the demo's 36,963
 * rows over 441 requests): more texts than a connection keeps statements
 * of, so that each comes to it new, as in one query.  Beside it, the same statement
 * prepared from its literal text for every request: what SQLite costs
 * without statement reuse.
 *
 * The answers are checked once, outside the timing: the rows through the
 * data server, column by column, against SQLite's.
 *
 *   bench_request --benchmark_repetitions=3
 *
 * The closing table gives CPU microseconds per request and the data
 * server's time beyond SQLite's (goal: at most 20 us).
 */
#include "dataserver.h"
#include "hxsql.h"
#include "subhost.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

/* Groups asked about per iteration, one request each: more than a
 * connection keeps prepared statements of, so that, as in one query, every
 * text comes new to it. */
constexpr int kGroups = 48;
constexpr int kRowsPerGroup = 84; /* rows of one group on the node */
constexpr const char *kNode = "QELAGT:T001:SY1A";
constexpr const char *kOrigin = "TXM1:SY1A:TXMAGENT";
constexpr const char *kColumns =
    "ORIGINNODE,RECORDA,RECORDU,GLOBALC,FALSECO,STRUCTS,RCXID,TXMID,STRUCTN,CONNAME,CONNJOB,"
    "DSGROUP,CFNAME,FALSECR,GLOBALR,RECORDP,ELEMENTP,ELEMENTA,ELEMENTU,EMCP,EMCA,EMCU,LOCKENTP,"
    "LOCKENTA,LOCKENTU,LOCKREQDP,LOCKREQC,LOCKREQDC,STRUCTT,CONSTAT,GROUPTYP,NEXANAME,TIMESTAMP";

std::string groupName(int g)
{
    char name[16];
    std::snprintf(name, sizeof name, "DSG%02d", g);
    return name;
}

/* The plug-in's statement for group g, literals and all. */
std::string statement(int g)
{
    return std::string("SELECT ") + kColumns + " FROM QEL.CF_GROUP AT('" + kNode +
           "') WHERE CF_GROUP.ORIGINNODE = '" + kOrigin + "' AND CF_GROUP.DSGROUP = '" + groupName(g) +
           "' AND CF_GROUP.GROUPTYP = 'DSG';";
}

/* The same statement as SQLite runs it on the file alone. */
std::string plainStatement(int g, bool literal)
{
    std::string where = literal ? std::string(" WHERE ORIGINNODE = '") + kOrigin + "' AND DSGROUP = '" +
                                      groupName(g) + "' AND GROUPTYP = 'DSG'"
                                : " WHERE ORIGINNODE = ?1 AND DSGROUP = ?2 AND GROUPTYP = ?3";
    return std::string("SELECT ") + kColumns + " FROM CF_GROUP" + where;
}

struct Cluster {
    std::string dir, nodeFile, error;
};

/* A cluster with one node whose CF_GROUP holds kRowsPerGroup rows for each
 * of kGroups groups (and as many of other agents), open. */
const Cluster &cluster()
{
    static Cluster c = [] {
        Cluster k;
        std::string scratch = subhost::makeScratchDir("qelbench");
        if (scratch.empty()) {
            k.error = "no scratch folder";
            return k;
        }
        k.dir = scratch + "/cluster";
        if (!dataserver::createCluster(k.dir, &k.error) || !dataserver::createNode(k.dir, kNode, &k.error))
            return k;
        std::string sql = "BEGIN;";
        for (const char *origin : {kOrigin, "TXM2:SY1A:TXMAGENT"})
            for (int g = 0; g < kGroups; ++g)
                for (int r = 0; r < kRowsPerGroup; ++r) {
                    char row[512];
                    std::snprintf(row, sizeof row,
                                  "INSERT INTO CF_GROUP VALUES ('%s', %d, %d, %d, %d, %d, 'R%03d', 'T001',"
                                  " 'STRUCT_%04d', 'CONN%d', 'JOB%d', '%s', 'CF01', %d, %d, %d, %d, %d, %d, %d, %d,"
                                  " %d, %d, %d, %d, %d, %d, %d, 'LOCK', 'ACTIVE', 'DSG', 'PLEX1',"
                                  " '2024010112000000');",
                                  origin, r, r + 1, r + 2, r + 3, r + 4, r, g * 100 + r, r % 7, r % 3,
                                  groupName(g).c_str(), r * 2, r * 3, r * 4, r * 5, r * 6, r * 7, r * 8, r * 9,
                                  r * 10, r * 11, r * 12, r * 13, r * 14, r * 15, r * 16);
                    sql += row;
                }
        sql += "COMMIT;";
        if (!dataserver::openCluster(k.dir, &k.error) || !dataserver::execNode(kNode, sql, &k.error)) return k;
        for (const auto &e : std::filesystem::directory_iterator(k.dir))
            if (e.path().filename().string().rfind("node-", 0) == 0) k.nodeFile = e.path().string();
        if (k.nodeFile.empty()) k.error = "the node's file is missing";
        return k;
    }();
    return c;
}

/* One request through the data server's handles; the rows' bytes appended
 * to `out` when asked.  The number of rows, or -1. */
long request(const std::string &sql, std::string *out)
{
    HxRef path{}, plan{}, req{}, cursor{};
    HxRef *cursorList = &cursor;
    HxSqlda *in = nullptr, *outda = nullptr;
    long rows = -1;
    if (dsxpcrt("SRVR01", dsxpinit(), &path) != 0) return -1;
    const HxPathOps *ops = HX_SQL_OPS(HxPathOps, path);
    if (ops->createPlan(path, sql.c_str(), &plan) == 0 &&
        ops->createRequest(path, &req, 0, 0, 0, 0, 1, &plan, &cursorList, 0) == 0) {
        const HxRequestOps *r = HX_SQL_OPS(HxRequestOps, req);
        if (r->getInputSqlda(req, &in) == 0 && r->open(req, in) == 0) {
            const HxCursorOps *c = HX_SQL_OPS(HxCursorOps, cursor);
            if (c->getOutputSqlda(cursor, &outda) == 0) {
                rows = 0;
                while (c->fetch(cursor, outda) == 0) {
                    ++rows;
                    for (int i = 0; out && i < outda->count; ++i)
                        out->append(outda->var[i].data, static_cast<size_t>(outda->var[i].len));
                }
            }
            r->close(req);
        }
        HX_SQL_OPS(HxRequestOps, req)->drop(req);
    }
    if (hxRefOk(plan)) HX_SQL_OPS(HxPlanOps, plan)->drop(plan);
    ops->drop(path);
    return rows;
}

/* SQLite alone: the rows of the statement, every value read as the data
 * server reads it (no mutex, one value call per column); the bytes appended
 * to `out` as the data server lays them out (integers as 32-bit values,
 * texts padded to the widths of `lens`) when asked. */
long plainRows(sqlite3_stmt *st, std::string *out, const std::vector<int> &lens)
{
    long rows = 0;
    size_t bytes = 0;
    const int n = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int i = 0; i < n; ++i) {
            sqlite3_value *v = sqlite3_column_value(st, i);
            if (sqlite3_value_type(v) == SQLITE_INTEGER) {
                int32_t x = static_cast<int32_t>(sqlite3_value_int64(v));
                if (out) out->append(reinterpret_cast<const char *>(&x), sizeof x);
                bytes += sizeof x;
            } else {
                const void *p = sqlite3_value_blob(v);
                size_t len = static_cast<size_t>(sqlite3_value_bytes(v));
                bytes += len;
                if (out) {
                    std::string text(static_cast<const char *>(p), len);
                    text.resize(static_cast<size_t>(lens[static_cast<size_t>(i)]), ' ');
                    out->append(text);
                }
            }
        }
    }
    sqlite3_reset(st);
    benchmark::DoNotOptimize(bytes);
    return rows;
}

sqlite3 *plainDb(const Cluster &c)
{
    static sqlite3 *db = [&] {
        sqlite3 *d = nullptr;
        sqlite3_open_v2(c.nodeFile.c_str(), &d, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        return d;
    }();
    return db;
}

void bindGroup(sqlite3_stmt *st, int g)
{
    std::string group = groupName(g);
    sqlite3_bind_text(st, 1, kOrigin, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, group.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, "DSG", -1, SQLITE_STATIC);
}

/* The data server's rows against SQLite's, once. */
std::string check(const Cluster &c)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(plainDb(c), plainStatement(0, false).c_str(), -1, &st, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(plainDb(c));
    const std::vector<int> lens = {32, 4, 4, 4, 4, 4, 4, 4, 16, 16, 8, 8, 8, 4, 4, 4, 4,
                                   4,  4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 8, 3, 8, 16};
    std::string error;
    for (int g = 0; g < kGroups && error.empty(); ++g) {
        std::string ours, plain;
        long n = request(statement(g), &ours);
        bindGroup(st, g);
        long m = plainRows(st, &plain, lens);
        if (n != kRowsPerGroup || m != kRowsPerGroup)
            error = "group " + groupName(g) + ": " + std::to_string(n) + " rows through the data server, " +
                    std::to_string(m) + " from SQLite";
        else if (ours != plain)
            error = "group " + groupName(g) + ": the rows differ";
    }
    sqlite3_finalize(st);
    dataserver::clearStatements();
    return error;
}

void viaDataServer(benchmark::State &state)
{
    const Cluster &c = cluster();
    if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
    if (std::string e = check(c); !e.empty()) return state.SkipWithError(e.c_str());
    std::vector<std::string> sql;
    for (int g = 0; g < kGroups; ++g) sql.push_back(statement(g));
    for (auto _ : state) {
        for (const std::string &s : sql) benchmark::DoNotOptimize(request(s, nullptr));
        /* One user statement's requests, then the next statement. */
        dataserver::clearStatements();
    }
    state.counters["requests"] = kGroups;
}

void sqliteKept(benchmark::State &state)
{
    const Cluster &c = cluster();
    if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(plainDb(c), plainStatement(0, false).c_str(), -1, &st, nullptr) != SQLITE_OK)
        return state.SkipWithError(sqlite3_errmsg(plainDb(c)));
    for (auto _ : state)
        for (int g = 0; g < kGroups; ++g) {
            bindGroup(st, g);
            benchmark::DoNotOptimize(plainRows(st, nullptr, {}));
        }
    sqlite3_finalize(st);
    state.counters["requests"] = kGroups;
}

void sqlitePrepared(benchmark::State &state)
{
    const Cluster &c = cluster();
    if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
    std::vector<std::string> sql;
    for (int g = 0; g < kGroups; ++g) sql.push_back(plainStatement(g, true));
    for (auto _ : state)
        for (const std::string &s : sql) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(plainDb(c), s.c_str(), -1, &st, nullptr);
            benchmark::DoNotOptimize(plainRows(st, nullptr, {}));
            sqlite3_finalize(st);
        }
    state.counters["requests"] = kGroups;
}

/* Best CPU microseconds per request of each engine. */
class Reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            double us = r.cpu_accumulated_time / static_cast<double>(r.iterations) / kGroups * 1e6;
            double &b = best_[r.run_name.function_name];
            if (b == 0 || us < b) b = us;
        }
    }
    void Finalize() override
    {
        benchmark::ConsoleReporter::Finalize();
        double ours = best_["dataserver"], kept = best_["sqlite_kept"], fresh = best_["sqlite_prepare"];
        std::printf("\nper request (%d rows of 33 columns), CPU us, best of the repetitions\n", kRowsPerGroup);
        std::printf("%14s %14s %16s %16s\n", "dataserver", "sqlite_kept", "sqlite_prepare", "beyond_sqlite");
        std::printf("%14.2f %14.2f %16.2f %16.2f\n", ours, kept, fresh, ours - kept);
        if (ours > 0 && kept > 0)
            std::printf("goal per-request CPU at most 20 us beyond SQLite's own statement work: %s (%.2f us)\n",
                        ours - kept <= 20 ? "met" : "gap", ours - kept);
        std::fflush(stdout);
    }

  private:
    std::map<std::string, double> best_;
};

} // namespace

int main(int argc, char **argv)
{
    subhost::trace::reset(0);
    subhost::trace::keep(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("dataserver", viaDataServer)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sqlite_kept", sqliteKept)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sqlite_prepare", sqlitePrepared)->Unit(benchmark::kMicrosecond);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const Cluster &c = cluster();
    dataserver::closeCluster();
    if (!c.dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(c.dir).parent_path(), ec);
    }
    return 0;
}
