/*
 * test_parallel.cpp - the data server serving calls side by side.
 *
 * Plug-in calls run on several threads at once, on a cluster of SQLite
 * files and on one on a throwaway PostgreSQL server (initdb into a
 * temporary folder, a Unix socket, no TCP port; the server is a child of
 * this process with the parent-death signal set).  Each thread's statement
 * keeps its own request log and its own warnings, exactly those it gets
 * when it runs alone; threads bound to one statement log into it.  On the
 * server: a request for a connection another request holds waits for it
 * and, past the wait, fails naming the node; each request takes one round
 * trip once its connection is open and the connect one more; the cap on
 * connections per server and the byte budget of kept statements leave
 * every answer as it was.
 *
 * The ThreadSanitizer preset runs this file.
 */
#include "dataserver.h"
#include "demo.h"
#include "front.h"
#include "output.h"
#include "pgfixture.h"
#include "pgserver.h"
#include "sqlpath.h"
#include "subhost.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#if !defined(QEL_POSTGRES)
/* Without a PostgreSQL client the server's cases are not built; the
 * throwaway server's helpers stay, unused. */
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-variable"
#endif

namespace fs = std::filesystem;
namespace ds = dataserver;

namespace {

/* ---- a throwaway PostgreSQL server ---- */

/* One server for the test that asks for it, with the hub's database made,
 * stopped when the test ends. */
class HubServer {
  public:
    qeltest::PgServer server;
    std::string       skip;

    HubServer()
    {
        if (!qeltest::pgInstalled()) {
            skip = "PostgreSQL 15 is not installed (scripts/setup.sh installs it)";
            return;
        }
        const std::string root = subhost::makeScratchDir("qelparpg");
        std::string why;
        if (root.empty() || !server.makeFolder(root, &why)) {
            skip = "no temporary folder for the server";
            return;
        }
        if (qeltest::pgWaitFor(server.spawnInitdb()) != 0) {
            skip = "initdb failed (see " + root + "/initdb.log)";
            return;
        }
        /* The hub's database, made as soon as the server takes connections. */
        if (!server.start([&] {
                std::string err;
                return ds::pghub::execNode(conninfo("postgres"), "CREATE DATABASE qelhub", &err);
            }))
            skip = "the server did not start (see " + root + "/server.log)";
    }
    ~HubServer()
    {
        ds::closeCluster();
        if (skip.empty())
            server.remove();
        else
            server.stop();
    }
    std::string conninfo(const std::string &db) const { return server.conninfo(db); }
};


/* ---- statements through the SQL front end ---- */

/* What one statement gave: its rows, its warnings and messages, and the
 * data server's log of its requests (in the order their paths were made). */
struct Outcome {
    std::string out, err;
    std::string log;

    bool operator==(const Outcome &o) const { return out == o.out && err == o.err && log == o.log; }
};

std::string logText(const std::vector<ds::Request> &log)
{
    std::string s;
    for (const ds::Request &r : log) {
        s += std::to_string(r.seq) + " " + r.module + " " + r.table + " " + r.target + " rows=" +
             std::to_string(r.rows) + " " + r.sql;
        for (const ds::StepFailure &f : r.failures)
            s += " | " + std::string(ds::stepName(f.step)) + " " + std::to_string(f.status) + " " + f.reason;
        s += "\n";
    }
    return s;
}

Outcome runStatement(sqlite3 *db, const std::string &sql)
{
    char *out = nullptr, *err = nullptr;
    size_t outLen = 0, errLen = 0;
    FILE *o = open_memstream(&out, &outLen), *e = open_memstream(&err, &errLen);
    front::sql::runSql(db, sql, front::sql::Format::Csv, o, e);
    std::fclose(o);
    std::fclose(e);
    Outcome r{out, err, logText(ds::requests())};
    std::free(out);
    std::free(err);
    return r;
}

/* Statements over the demo cluster: answers of one group and of all, one
 * with a failing request (the unreachable agent). */
const std::vector<std::string> kStatements = {
    "SELECT TXMID, NEXANAME, STATUS FROM TXMSTATUS WHERE IDTYPE = 'N/A' ORDER BY 1, 2, 3",
    "SELECT count(*), sum(QCNT) FROM SQCSMT WHERE IDNAME = 'QSG2B'",
    "SELECT count(*), sum(MSGLEN) FROM SQTDET WHERE ORIGINNODE = 'QSG1A:PLEX1:SQGROUP' AND QNAME = 'TRANQ1' AND QTYPE = 1",
    "SELECT IDNAME, count(*) FROM SQCSMT GROUP BY IDNAME ORDER BY 1",
};

/* Each of `threads` threads runs every statement `passes` times on a
 * connection of its own (starting at a statement of its own); every outcome
 * must be that of the statement run alone. */
void sideBySide(const std::string &cluster, int threads, int passes)
{
    std::string err;
    std::vector<Outcome> alone;
    {
        sqlite3 *db = front::sql::openCluster(cluster, {}, &err);
        ASSERT_NE(db, nullptr) << err;
        for (const std::string &sql : kStatements)
            alone.push_back(runStatement(db, sql));
        sqlite3_close(db);
    }
    bool failing = false;
    for (const Outcome &o : alone) {
        ASSERT_NE(o.log, "") << "every statement asks the data server";
        failing = failing || o.err.find("warning:") != std::string::npos;
    }
    EXPECT_TRUE(failing) << "one statement meets the unreachable agent";

    std::vector<std::vector<std::string>> mismatches(static_cast<size_t>(threads));
    auto worker = [&](int t) {
        std::string e;
        sqlite3 *db = front::sql::openCluster(cluster, {}, &e);
        if (!db) {
            mismatches[static_cast<size_t>(t)].push_back("cannot open: " + e);
            return;
        }
        for (int p = 0; p < passes; ++p)
            for (size_t k = 0; k < kStatements.size(); ++k) {
                size_t i = (k + static_cast<size_t>(t)) % kStatements.size();
                Outcome o = runStatement(db, kStatements[i]);
                if (!(o == alone[i]))
                    mismatches[static_cast<size_t>(t)].push_back(
                        "statement " + std::to_string(i) + "\n--- alone:\n" + alone[i].out + alone[i].err +
                        alone[i].log + "--- beside others:\n" + o.out + o.err + o.log);
            }
        sqlite3_close(db);
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(worker, t);
    for (std::thread &th : pool)
        th.join();
    for (int t = 0; t < threads; ++t)
        for (const std::string &m : mismatches[static_cast<size_t>(t)])
            ADD_FAILURE() << "thread " << t << ": " << m;
    EXPECT_EQ(ds::liveHandles(), 0);
}

demo::Options demoOptions()
{
    demo::Options o;
    o.seed = 7;
    o.unreachable = 1;
    return o;
}

class ParallelCalls : public qeltest::HostTest {
  protected:
    std::string scratch;
    void SetUp() override
    {
        HostTest::SetUp();
        scratch = subhost::makeScratchDir("qelparallel");
        ASSERT_NE(scratch, "");
    }
    void TearDown() override
    {
        ds::closeCluster();
        ds::setConnectionLimits(ds::ConnectionLimits{});
        std::error_code ec;
        fs::remove_all(scratch, ec);
        HostTest::TearDown();
    }
    /* The demo cluster on the server, or why not. */
    bool onServer(HubServer &pg, demo::Summary *summary)
    {
        if (!pg.skip.empty())
            return false;
        std::string err;
        demo::Options o = demoOptions();
        if (!demo::generate(pg.conninfo("qelhub"), o, summary, &err)) {
            pg.skip = "the demo cluster cannot be made on the server: " + err;
            return false;
        }
        return true;
    }
};

#define NEED_SERVER(pg, summary)                                                                                     \
    do {                                                                                                             \
        if (!onServer(pg, summary))                                                                                  \
            GTEST_SKIP() << (pg).skip;                                                                               \
    } while (0)

/* Requests through the handle interface, each as the plug-ins make it. */
qeltest::PathAnswer ask(const std::string &node, const std::string &where = "")
{
    return qeltest::runPath("SELECT ORIGINNODE, QNAME, QCNT FROM QEL.SQACOLDS AT('" + node + "')" +
                            (where.empty() ? "" : " WHERE " + where));
}

/* A statement of its own that reads the hub first, as a plug-in call does
 * (the hub's node tables are read once per statement), then asks `node`:
 * the node's request, as the log has it. */
ds::Request askAfterHub(const std::string &node, const std::string &where, int *status)
{
    ds::clearStatements();
    qeltest::runPath("SELECT NODE FROM Z9SRV.INODESTS WHERE Z9ONLINE = 'Y'");
    *status = ask(node, where).status;
    std::vector<ds::Request> log = ds::requests();
    return log.size() == 2 ? log[1] : ds::Request{};
}

/* The open cluster again: its kept connections closed. */
void reopen(const std::string &where)
{
    std::string err;
    ds::closeCluster();
    ASSERT_TRUE(ds::openCluster(where, &err)) << err;
}

} // namespace

TEST_F(ParallelCalls, PlugInCallsOnThreadsKeepTheirOwnLogsAndWarningsOnFiles)
{
    const std::string dir = scratch + "/cluster";
    std::string err;
    demo::Summary summary;
    ASSERT_TRUE(demo::generate(dir, demoOptions(), &summary, &err)) << err;
    sideBySide(dir, 4, 3);
}

#if defined(QEL_POSTGRES)
TEST_F(ParallelCalls, PlugInCallsOnThreadsKeepTheirOwnLogsAndWarningsOnAServer)
{
    HubServer pg;
    demo::Summary summary;
    NEED_SERVER(pg, &summary);
    sideBySide(pg.conninfo("qelhub"), 4, 2);
}
#endif

/* Worker threads bound to the statement of the thread that started it log
 * into that statement; a thread that starts its own does not see them. */
TEST_F(ParallelCalls, WorkersBoundToOneStatementLogIntoIt)
{
    const std::string dir = scratch + "/cluster";
    std::string err;
    demo::Summary summary;
    ASSERT_TRUE(demo::generate(dir, demoOptions(), &summary, &err)) << err;
    ASSERT_TRUE(ds::openCluster(dir, &err)) << err;
    ASSERT_GE(summary.realNodes.size(), 4u);
    std::map<std::string, size_t> rowsOf;
    for (size_t i = 0; i + 1 < summary.realNodes.size(); ++i)
        rowsOf[summary.realNodes[i]] = ask(summary.realNodes[i]).rows.size();

    ds::clearStatements();
    ds::Statement statement = ds::currentStatement();
    constexpr int kWorkers = 4, kEach = 5;
    std::vector<std::thread> pool;
    std::atomic<int> failed{0};
    for (int t = 0; t < kWorkers; ++t)
        pool.emplace_back([&, t] {
            ds::StatementBinding bound(statement);
            for (int k = 0; k < kEach; ++k) {
                const std::string &node = summary.realNodes[static_cast<size_t>(t + k) % (summary.realNodes.size() - 1)];
                if (ask(node).status != 0)
                    ++failed;
            }
        });
    /* Meanwhile a thread of its own statement. */
    std::vector<ds::Request> other;
    std::thread outsider([&] {
        ds::clearStatements();
        ask(summary.realNodes[0]);
        other = ds::requests();
    });
    for (std::thread &th : pool)
        th.join();
    outsider.join();
    EXPECT_EQ(failed.load(), 0);
    ASSERT_EQ(other.size(), 1u) << "the outsider's statement holds its one request";
    EXPECT_EQ(other[0].seq, 1u);

    std::vector<ds::Request> log = ds::requests();
    ASSERT_EQ(log.size(), static_cast<size_t>(kWorkers * kEach));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].seq, i + 1) << "numbered in the order the paths were made";
        ASSERT_TRUE(rowsOf.count(log[i].target)) << log[i].target;
        EXPECT_EQ(static_cast<size_t>(log[i].rows), rowsOf[log[i].target]) << log[i].target;
        EXPECT_TRUE(log[i].failures.empty()) << log[i].target;
    }
}

/* A request for a connection that another request holds waits for it; past
 * the wait it fails, naming the node, and the other request ends well. */
#if defined(QEL_POSTGRES)
TEST_F(ParallelCalls, ARequestForABusyConnectionFailsNamingTheNodeAfterItsWait)
{
    HubServer pg;
    demo::Summary summary;
    NEED_SERVER(pg, &summary);
    std::string err;
    ASSERT_TRUE(ds::openCluster(pg.conninfo("qelhub"), &err)) << err;
    const std::string node = summary.realNodes[0];
    ASSERT_TRUE(ds::execNode(node,
                             "ALTER TABLE QEL.SQACOLDS RENAME TO SQACOLDS_DATA;"
                             " CREATE VIEW QEL.SQACOLDS AS SELECT d.* FROM QEL.SQACOLDS_DATA d"
                             " CROSS JOIN LATERAL pg_sleep(1.5) s;",
                             &err))
        << err;
    ds::ConnectionLimits limits;
    limits.waitMillis = 300;
    ds::setConnectionLimits(limits);

    qeltest::PathAnswer slow, waited;
    std::vector<ds::Request> waitedLog;
    std::atomic<bool> started{false};
    std::thread first([&] {
        ds::clearStatements();
        started = true;
        slow = ask(node);
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); /* the first holds the connection by now */
    std::thread second([&] {
        ds::clearStatements();
        waited = ask(node, "QCNT >= 0");
        waitedLog = ds::requests();
    });
    second.join();
    first.join();
    EXPECT_EQ(slow.status, 0) << slow.failedAt;
    EXPECT_EQ(waited.status, ds::kStatusSqlError);
    EXPECT_EQ(waited.failedAt, "Open");
    ASSERT_EQ(waitedLog.size(), 1u);
    ASSERT_EQ(waitedLog[0].failures.size(), 1u);
    EXPECT_EQ(waitedLog[0].target, node);
    const std::string &why = waitedLog[0].failures[0].reason;
    EXPECT_NE(why.find("the connection to node " + node + " is busy with another request and was not freed within 300 ms"),
              std::string::npos)
        << why;

    /* Once free, the connection serves the next request. */
    ds::clearStatements();
    EXPECT_EQ(ask(node, "QCNT >= 0").status, 0);
}
#endif

/* One round trip per request once its connection is open, one more for the
 * connect; the first statement of a text on a connection as well. */
#if defined(QEL_POSTGRES)
TEST_F(ParallelCalls, EachRequestTakesOneRoundTripAndItsConnectOneMore)
{
    HubServer pg;
    demo::Summary summary;
    NEED_SERVER(pg, &summary);
    std::string err;
    ASSERT_TRUE(ds::openCluster(pg.conninfo("qelhub"), &err)) << err;
    const std::string a = summary.realNodes[0], b = summary.realNodes[1];
    struct Case {
        const char *what;
        std::string node, where;
        long        trips;
    };
    const Case cases[] = {
        {"a new connection and a new text", a, "", 2},
        {"the same text again", a, "", 1},
        {"another text on the open connection", a, "QCNT > 1", 1},
        {"another node, a text it has not prepared", b, "QCNT > 1", 2},
        {"a third text", b, "QNAME LIKE 'Q*'", 1},
    };
    for (const Case &c : cases) {
        int status = -1;
        ds::Request r = askAfterHub(c.node, c.where, &status);
        EXPECT_EQ(status, 0) << c.what;
        EXPECT_EQ(r.target, c.node) << c.what;
        EXPECT_EQ(r.roundTrips, c.trips) << c.what;
    }

    /* A plug-in statement over every agent: on its second run, with its
     * connections open, no node's request takes more than one. */
    sqlite3 *db = front::sql::openCluster(pg.conninfo("qelhub"), {}, &err);
    ASSERT_NE(db, nullptr) << err;
    for (int run = 1; run <= 2; ++run) {
        Outcome o = runStatement(db, kStatements[0]);
        size_t nodes = 0;
        for (const ds::Request &r : ds::requests()) {
            if (r.target == "hub" || !r.failures.empty())
                continue;
            ++nodes;
            EXPECT_LE(r.roundTrips, run == 1 ? 2 : 1) << "run " << run << ": " << r.target << " " << r.sql;
        }
        EXPECT_GT(nodes, 0u) << o.log;
    }
    sqlite3_close(db);
}
#endif

/* Connections opened side by side when a statement starts: its requests
 * then take one round trip each. */
#if defined(QEL_POSTGRES)
TEST_F(ParallelCalls, PreopenedConnectionsLeaveEachRequestOneRoundTrip)
{
    HubServer pg;
    demo::Summary summary;
    NEED_SERVER(pg, &summary);
    std::string err;
    ASSERT_TRUE(ds::openCluster(pg.conninfo("qelhub"), &err)) << err;
    const size_t reachable = summary.realNodes.size() - summary.unreachable.size();
    EXPECT_EQ(ds::preopenConnections(4), reachable);
    EXPECT_EQ(ds::openConnections(), reachable);
    EXPECT_EQ(ds::preopenConnections(4), 0u) << "the open ones are not opened again";
    for (const std::string &node : summary.realNodes) {
        if (std::find(summary.unreachable.begin(), summary.unreachable.end(), node) != summary.unreachable.end())
            continue;
        int status = -1;
        ds::Request r = askAfterHub(node, "", &status);
        EXPECT_EQ(status, 0) << node;
        EXPECT_EQ(r.roundTrips, 1) << node;
    }
    /* Under a cap, only the places left are taken. */
    reopen(pg.conninfo("qelhub"));
    ds::ConnectionLimits limits;
    limits.perServer = 3;
    ds::setConnectionLimits(limits);
    EXPECT_EQ(ds::preopenConnections(8), 3u);
    EXPECT_EQ(ds::openConnections(), 3u);
}
#endif

/* A cap of two connections on the server and a budget that keeps about one
 * statement per connection: every answer stays as it was, sequential and
 * side by side, and no more than two connections are ever kept. */
#if defined(QEL_POSTGRES)
TEST_F(ParallelCalls, TheConnectionCapAndTheStatementBudgetKeepAnswersRight)
{
    HubServer pg;
    demo::Summary summary;
    NEED_SERVER(pg, &summary);
    std::string err;
    ASSERT_TRUE(ds::openCluster(pg.conninfo("qelhub"), &err)) << err;
    std::vector<std::string> nodes;
    for (const std::string &n : summary.realNodes)
        if (std::find(summary.unreachable.begin(), summary.unreachable.end(), n) == summary.unreachable.end())
            nodes.push_back(n);
    ASSERT_GE(nodes.size(), 4u);
    const std::vector<std::string> wheres = {"", "QCNT > 1", "QNAME LIKE 'Q*'", "QCNT < 5"};
    std::map<std::pair<std::string, std::string>, std::vector<std::vector<std::string>>> before;
    for (const std::string &n : nodes)
        for (const std::string &w : wheres) {
            qeltest::PathAnswer ans = ask(n, w);
            ASSERT_EQ(ans.status, 0) << n << " " << w;
            before[{n, w}] = ans.rows;
        }
    reopen(pg.conninfo("qelhub"));
    ds::ConnectionLimits limits;
    limits.perServer = 2;
    limits.waitMillis = 10000;
    limits.statementBytes = 2500; /* one statement's share and its text */
    ds::setConnectionLimits(limits);

    for (int round = 0; round < 3; ++round)
        for (const std::string &n : nodes)
            for (const std::string &w : wheres) {
                qeltest::PathAnswer ans = ask(n, w);
                ASSERT_EQ(ans.status, 0) << n << " " << w << " " << ans.failedAt;
                EXPECT_EQ(ans.rows, (before[{n, w}])) << n << " " << w;
                EXPECT_LE(ds::openConnections(), 2u);
            }

    /* Four threads on the four nodes at once: they wait for the two places
     * or close an idle connection; none fails. */
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (size_t t = 0; t < 4; ++t)
        pool.emplace_back([&, t] {
            for (int k = 0; k < 6; ++k) {
                const std::string &n = nodes[(t + static_cast<size_t>(k)) % nodes.size()];
                const std::string &w = wheres[static_cast<size_t>(k) % wheres.size()];
                qeltest::PathAnswer ans = ask(n, w);
                if (ans.status != 0 || ans.rows != before.at({n, w}))
                    ++wrong;
            }
        });
    for (std::thread &th : pool)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(ds::openConnections(), 2u);
}
#endif

/* The same budget on files: statements let go and prepared again answer as
 * before. */
TEST_F(ParallelCalls, TheStatementBudgetOnFilesKeepsAnswersRight)
{
    const std::string dir = scratch + "/cluster";
    std::string err;
    demo::Summary summary;
    ASSERT_TRUE(demo::generate(dir, demoOptions(), &summary, &err)) << err;
    ASSERT_TRUE(ds::openCluster(dir, &err)) << err;
    const std::string node = summary.realNodes[0];
    const std::vector<std::string> wheres = {"", "QCNT > 1", "QNAME LIKE 'Q*'", "QCNT < 5", "QTYPE = 1"};
    std::vector<std::vector<std::vector<std::string>>> before;
    for (const std::string &w : wheres)
        before.push_back(ask(node, w).rows);
    ds::ConnectionLimits limits;
    limits.statementBytes = 1; /* none kept idle */
    ds::setConnectionLimits(limits);
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < wheres.size(); ++i) {
            qeltest::PathAnswer ans = ask(node, wheres[i]);
            ASSERT_EQ(ans.status, 0) << wheres[i];
            EXPECT_EQ(ans.rows, before[i]) << wheres[i];
        }
}
