/*
 * test_fanout.cpp - a scan asked one plug-in query per group, side by side,
 * answers as the one query does, on generated clusters of several shapes:
 * plain, with unreachable agents, with an agent off line at the hub, with an
 * agent whose tables are gone (its requests fail), with two groups of one
 * name; every one of the fifteen tables.  And an interrupt ends a fanned-out
 * scan and its workers.
 */
#include "dataserver.h"
#include "demo.h"
#include "fanout.h"
#include "fanout_diff.h"
#include "front.h"
#include "subhost.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Shape {
    const char *name;
    uint32_t    seed;
    int         clusters, subsystems, sqGroups, dsGroups;
    int         unreachable; /* the last agents' real nodes, after the heartbeat (still on line at the hub) */
    /* After the heartbeat: what makes the shape (hub or node SQL). */
    void (*prepare)(const demo::Summary &demo);
};

void nothing(const demo::Summary &) {}

void agentOffline(const demo::Summary &demo)
{
    std::string err;
    ASSERT_TRUE(dataserver::execHub("UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE = '" + demo.agents.at(1) + "'",
                                     &err))
        << err;
}

/* The second agent's shared-queue and CF tables are gone: every request to
 * it for them fails at its access plan. */
void agentFails(const demo::Summary &demo)
{
    std::string err;
    ASSERT_TRUE(dataserver::execNode(demo.realNodes.at(1),
                                      "DROP TABLE SQACOLDS; DROP TABLE SQATRANS; DROP TABLE CF_GROUP;", &err))
        << err;
}

/* A second group named like the first in another cluster: the summary
 * tables key their records by group name, so that scan stays one query. */
void twoGroupsOfOneName(const demo::Summary &demo)
{
    std::string err, first;
    for (const std::string &g : demo.groupNodes)
        if (g.find(":SQGROUP") != std::string::npos) {
            first = g;
            break;
        }
    ASSERT_FALSE(first.empty());
    std::string twin = first.substr(0, first.find(':')) + ":PLEXZ:SQGROUP";
    ASSERT_TRUE(dataserver::execHub("INSERT INTO INODESTS (NODE, THRUNODE, Z9ONLINE, NODETYPE, PRODUCT, VERSION, "
                                     "AFFINITIES, EXTRA) SELECT '" + twin + "', THRUNODE, Z9ONLINE, NODETYPE, "
                                     "PRODUCT, VERSION, AFFINITIES, EXTRA FROM INODESTS WHERE NODE = '" + first + "';"
                                     "INSERT INTO TNODELST (NODE, NODETYPE, NODELIST) SELECT NODE, NODETYPE, '" +
                                         twin + "' FROM TNODELST WHERE NODELIST = '" + first + "'",
                                     &err))
        << err;
}

class FanOut : public ::testing::TestWithParam<Shape> {};

/* The clusters here are files: ask side by side there too. */
struct FilesSideBySide {
    FilesSideBySide() { front::sql::askFilesSideBySide(true); }
    ~FilesSideBySide() { front::sql::askFilesSideBySide(false); }
};

TEST_P(FanOut, EveryTableAnswersAsTheOneQuery)
{
    FilesSideBySide files;
    const Shape &s = GetParam();
    std::string root = subhost::makeScratchDir("qelfan"), err;
    ASSERT_FALSE(root.empty());
    std::string dir = root + "/cluster";
    demo::Options o;
    o.seed = s.seed;
    o.clusters = s.clusters;
    o.subsystems = s.subsystems;
    o.sqGroups = s.sqGroups;
    o.dsGroups = s.dsGroups;
    o.unreachable = 0;
    demo::Summary demo;
    ASSERT_TRUE(demo::generate(dir, o, &demo, &err)) << err;
    sqlite3 *db = front::sql::openCluster(dir, {}, &err);
    ASSERT_NE(db, nullptr) << err;
    /* Tables dropped under a connection that has read them make the first
     * request fail at open and later ones at their access plan, in an order
     * that the workers change: the failing agent loses its tables before
     * any connection reads them, so that every request fails at its plan.
     * The other shapes change the hub, which the heartbeat would undo. */
    if (s.prepare == agentFails) s.prepare(demo);
    qeltest::queryRows(db, "SELECT * FROM TXMSTATUS WHERE IDNAME = '*NOFETCH'");
    if (s.prepare != agentFails) s.prepare(demo);
    for (int i = 0; i < s.unreachable; ++i)
        dataserver::setUnreachable(demo.realNodes.at(demo.realNodes.size() - 1 - static_cast<size_t>(i)), true);
    for (const std::string &sql : qeltest::everyTableQuery(db))
        qeltest::expectSameAnswer(db, sql, 8, s.name,
                                  qeltest::fannedTable(sql) &&
                                      (s.prepare != twoGroupsOfOneName || sql == "SELECT * FROM CFGDATA"));
    /* The lock conflicts, one query, asked ahead: each of its agent
     * requests that did not fail was answered from what the workers read. */
    {
        qeltest::queryRows(db, "SELECT qel_max_parallel(8)");
        const uint64_t before = dataserver::requestsAnsweredAhead();
        qeltest::queryRows(db, "SELECT * FROM LOCKCONFLICTS");
        size_t answered = 0;
        for (const dataserver::Request &r : dataserver::requests())
            if (r.target != "hub" && r.failures.empty()) ++answered;
        EXPECT_GT(answered, 0u) << s.name;
        EXPECT_EQ(dataserver::requestsAnsweredAhead() - before, answered) << s.name;
    }
    /* Three workers for more groups than that: each takes several. */
    qeltest::expectSameAnswer(db, "SELECT * FROM SQCSUM", 3, s.name);
    qeltest::expectSameAnswer(db, "SELECT * FROM CFGDATA WHERE STRUCTN LIKE '%'", 2, s.name);
    sqlite3_close(db);
    dataserver::closeCluster();
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FanOut,
    ::testing::Values(Shape{"plain", 1, 2, 4, 2, 2, 0, nothing}, Shape{"unreachable", 2, 2, 5, 3, 2, 2, nothing},
                      Shape{"offline", 3, 2, 4, 2, 3, 0, agentOffline}, Shape{"failing", 4, 2, 4, 3, 2, 0, agentFails},
                      Shape{"twins", 5, 2, 4, 2, 2, 0, twoGroupsOfOneName},
                      Shape{"wide", 6, 3, 6, 3, 3, 1, nothing}),
    [](const ::testing::TestParamInfo<Shape> &i) { return std::string(i.param.name); });

/* A demo cluster of files on a front-end connection, its groups put on line
 * by a heartbeat; removed with it. */
struct DemoCluster {
    std::string   root, dir;
    demo::Summary demo;
    sqlite3      *db = nullptr;
    explicit DemoCluster(demo::Options o)
    {
        std::string err;
        root = subhost::makeScratchDir("qelfan");
        dir = root + "/cluster";
        o.unreachable = 0;
        EXPECT_TRUE(demo::generate(dir, o, &demo, &err)) << err;
        db = front::sql::openCluster(dir, {}, &err);
        EXPECT_NE(db, nullptr) << err;
        if (db) qeltest::queryRows(db, "SELECT * FROM TXMSTATUS WHERE IDNAME = '*NOFETCH'");
    }
    ~DemoCluster()
    {
        if (db) sqlite3_close(db);
        dataserver::closeCluster();
        fs::remove_all(root);
    }
};

/* On a cluster of files a scan runs as the one query whatever the workers
 * (every request there is CPU work; the per-group queries would only add
 * their reads of the hub), and so do the dashboard's views. */
TEST(FanOutOnFiles, ScansRunAsTheOneQuery)
{
    DemoCluster c{demo::Options{}};
    ASSERT_NE(c.db, nullptr);
    sqlite3 *db = c.db;
    ASSERT_TRUE(front::sql::setMaxParallel(8));
    EXPECT_FALSE(front::sql::sideBySideHere());
    qeltest::FanAnswer one = qeltest::askWith(db, "SELECT * FROM SQCSUM", 1);
    qeltest::FanAnswer eight = qeltest::askWith(db, "SELECT * FROM SQCSUM", 8);
    EXPECT_EQ(eight.rows, one.rows);
    EXPECT_EQ(eight.hubRequests, one.hubRequests) << "a scan on files fanned out";
    {
        FilesSideBySide files;
        EXPECT_TRUE(front::sql::sideBySideHere());
        EXPECT_GT(qeltest::askWith(db, "SELECT * FROM SQCSUM", 8).hubRequests, one.hubRequests);
    }
    front::sql::setMaxParallel(front::sql::kDefaultMaxParallel);
}

/* Ctrl-C while the workers run: the scan ends, each worker's next request
 * fails as interrupted, and no worker is left running. */
TEST(FanOutInterrupt, EndsEveryWorker)
{
    FilesSideBySide files;
    demo::Options o;
    o.subsystems = 40;
    o.sqGroups = 6;
    DemoCluster c{o};
    ASSERT_NE(c.db, nullptr);
    sqlite3 *db = c.db;
    const qeltest::Rows whole = qeltest::queryRows(db, "SELECT * FROM SQCSUM");
    ASSERT_FALSE(whole.empty());

    subhost::interrupts::request();
    qeltest::Rows cut = qeltest::queryRows(db, "SELECT * FROM SQCSUM");
    qeltest::Rows messages = qeltest::queryRows(db, "SELECT MESSAGE FROM QEL_MESSAGES");
    qeltest::Rows failed = qeltest::queryRows(db, "SELECT count(*) FROM QEL_REQUESTS WHERE REASON LIKE '%interrupt%'");
    subhost::interrupts::clear();
    EXPECT_LT(cut.size(), whole.size());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0], "0") << "no request failed as interrupted";

    /* Interrupted while running: the statement ends, on another thread. */
    auto running = std::async(std::launch::async, [&] { return qeltest::queryRows(db, "SELECT * FROM SQCSUM"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    subhost::interrupts::request();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the scan did not end";
    running.get();
    subhost::interrupts::clear();
    EXPECT_EQ(qeltest::queryRows(db, "SELECT * FROM SQCSUM"), whole);
    EXPECT_EQ(dataserver::liveHandles(), 0);
}

} // namespace
