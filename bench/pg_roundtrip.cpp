/*
 * pg_roundtrip.cpp - what a request through the data server costs on a kept
 * PostgreSQL connection beyond its one round trip, against that round trip.
 *
 *   pg_roundtrip HUB [ITERATIONS]
 *
 * Opens the cluster whose hub HUB names, takes its first node on a server,
 * and times, interleaved and best of several rounds:
 *   select1  "SELECT 1", prepared once, run on a libpq connection of our own
 *            to the node's database (one round trip, nothing else);
 *   raw      the statement a plug-in sends for one agent's status row, as
 *            the data server runs it, prepared once and run on that
 *            connection and its row read: one round trip and its row;
 *   request  the same statement as a plug-in sends it, through the SQL path
 *            interface (path, plan, request, open, fetch to the end, close,
 *            drops) on the data server's kept connection.
 * The host's overhead is request - raw; the goal is under 20 % of select1.
 * It also prints the round trips the request log counted for one request.
 */
#include "dataserver.h"
#include "hxsql.h"
#include "sqlpath.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double cpuMicros()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

/* Wall and CPU microseconds per call of `f` over `n` calls, kept when better
 * than `best` (wall, cpu). */
bool timeCalls(int n, const std::function<bool()> &f, double best[2])
{
    auto t0 = Clock::now();
    double c0 = cpuMicros();
    for (int i = 0; i < n; ++i)
        if (!f()) return false;
    best[0] = std::min(best[0], std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n);
    best[1] = std::min(best[1], (cpuMicros() - c0) / n);
    return true;
}

bool runPrepared(PGconn *c, const char *name, int rows)
{
    PGresult *r = PQexecPrepared(c, name, 0, nullptr, nullptr, nullptr, 0);
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == rows;
    for (int i = 0; ok && i < PQntuples(r); ++i)
        for (int j = 0; j < PQnfields(r); ++j)
            (void)PQgetvalue(r, i, j);
    PQclear(r);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pg_roundtrip HUB [ITERATIONS]\n");
        return 2;
    }
    const int n = argc > 2 ? std::atoi(argv[2]) : 2000;
    std::string err;
    if (!dataserver::openCluster(argv[1], &err)) {
        std::fprintf(stderr, "pg_roundtrip: %s\n", err.c_str());
        return 1;
    }
    std::vector<std::vector<std::string>> rows;
    if (!dataserver::hubRows("SELECT rtrim(NODE), SERVER FROM Z9SRV.NODESERVER ORDER BY NODE LIMIT 1", &rows, &err) ||
        rows.empty()) {
        std::fprintf(stderr, "pg_roundtrip: no node on a server: %s\n", err.c_str());
        return 1;
    }
    const std::string node = rows[0][0], server = rows[0][1];
    PGconn *c = PQconnectdb(server.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "pg_roundtrip: %s", PQerrorMessage(c));
        return 1;
    }
    /* One agent's status rows, as the status plug-in asks for them. */
    const std::string where = "SELECT TXMID, HOSID, MONSTAT FROM QEL.LTXM_SYSS";
    const std::string sent = where + " AT('" + node + "');";
    PQclear(PQprepare(c, "one", "SELECT 1", 0, nullptr));
    PQclear(PQprepare(c, "raw", where.c_str(), 0, nullptr));
    const int want = static_cast<int>(qeltest::runPath(sent).rows.size());
    if (want < 1 || !runPrepared(c, "raw", want)) {
        std::fprintf(stderr, "pg_roundtrip: the statement gives no rows on node %s\n", node.c_str());
        return 1;
    }
    /* The statement's first request reads the hub's tables (one round trip
     * for the statement); the next one is what every further request costs. */
    dataserver::clearStatements();
    qeltest::runPath(sent);
    qeltest::runPath(sent);
    const std::vector<dataserver::Request> log = dataserver::requests();
    const long first = log.size() == 2 ? log.front().roundTrips : -1, trips = log.empty() ? -1 : log.back().roundTrips;

    double one[2] = {1e18, 1e18}, raw[2] = {1e18, 1e18}, req[2] = {1e18, 1e18};
    for (int round = 0; round < 5; ++round) {
        timeCalls(n, [&] { return runPrepared(c, "one", 1); }, one);
        timeCalls(n, [&] { return runPrepared(c, "raw", want); }, raw);
        /* One statement of the user: its first request reads the hub once. */
        dataserver::clearStatements();
        qeltest::runPath(sent);
        timeCalls(n, [&] { return qeltest::runPath(sent).rows.size() == static_cast<size_t>(want); }, req);
    }
    std::printf("round trip on a kept connection (node %s, %d rows, best of 5 x %d; wall and this process's CPU):\n",
                node.c_str(), want, n);
    std::printf("  SELECT 1 round trip          %8.1f us wall %8.1f us CPU\n", one[0], one[1]);
    std::printf("  the statement, plain libpq   %8.1f us wall %8.1f us CPU\n", raw[0], raw[1]);
    std::printf("  the statement as a request   %8.1f us wall %8.1f us CPU (round trips: %ld; the statement's first: %ld)\n",
                req[0], req[1], trips, first);
    std::printf("  host overhead                %8.1f us wall %8.1f us CPU = %.0f %% (wall) and %.0f %% (CPU) of a SELECT 1"
                " round trip (goal: under 20 %%)\n",
                req[0] - raw[0], req[1] - raw[1], 100.0 * (req[0] - raw[0]) / one[0], 100.0 * (req[1] - raw[1]) / one[0]);
    PQfinish(c);
    dataserver::closeCluster();
    return 0;
}
