/*
 * The heartbeat of the subsystem status table: which nodes it sets on line
 * and off line at the hub, in which order and with which values, for every
 * state of the hub and outcome of the collection; and the whole loop from
 * the agents' rows to the group nodes that every other plug-in reads back.
 */
#include "test_status.h"

#include <algorithm>
#include <set>

using namespace qeltest;
using subhost::Filter;
using dataserver::Op;

namespace {

constexpr char kAgent1[] = "HVTXM:AG1:TXM";
constexpr char kAgent2[] = "HVTXM:AG2:TXM";

NodeCall on(const std::string &node)
{
    return {node == kClusterNode ? node : pad(node, 32), true};
}
NodeCall off(const std::string &node)
{
    return {node == kClusterNode ? node : pad(node, 32), false};
}

Sys subsys(const char *txmid, const char *ds, const char *sq = "NONE", char monstat = 'O')
{
    Sys s;
    s.txmid = txmid;
    s.ds = ds;
    s.sq = sq;
    s.monstat = monstat;
    return s;
}

class HeartBeat : public StatusTest {
  protected:
    void SetUp() override
    {
        StatusTest::SetUp();
        watchHeartbeat();
    }

    /* Checks a node's row at the hub as the heartbeat leaves it. */
    void expectNode(const std::string &node, const std::string &parent, const std::string &online)
    {
        auto all = hubNodes();
        auto it = all.find(node);
        ASSERT_NE(it, all.end()) << node;
        const HubNode &n = it->second;
        EXPECT_EQ(n.parent, parent) << node;
        EXPECT_EQ(n.online, online) << node;
        EXPECT_EQ(n.type, "V") << node;
        EXPECT_EQ(n.product, "EL") << node;
        EXPECT_EQ(n.version, "04.01.00") << node;
        EXPECT_EQ(n.affinity, kHbAffinity) << node;
        EXPECT_EQ(n.extra, "10") << node;
    }

    /* A node the heartbeat never touched keeps the row the fixture wrote. */
    void expectUntouched(const std::string &node)
    {
        auto all = hubNodes();
        ASSERT_TRUE(all.count(node)) << node;
        EXPECT_EQ(all[node].product, "") << node;
    }

};

TEST_F(HeartBeat, GroupsFoundAreSetOnLineUnderTheClusterNode)
{
    oneAgent({subsys("TA01", "DSG1", "QSG1")});
    subhost::QueryResult r = heartbeat();
    EXPECT_EQ(r.rows.size(), 3u) << "a heartbeat request returns its rows as well";
    const std::vector<NodeCall> want = {on(kClusterNode), on("QSG1:CLU1:SQGROUP"), on("DSG1:CLU1:DSGROUP")};
    EXPECT_EQ(nodeCalls(), want) << traceDump();
    EXPECT_EQ(heartbeatResults(), std::vector<int>{0});
    expectNode(kClusterNode, "*", "Y");
    expectNode("QSG1:CLU1:SQGROUP", kClusterNode, "Y");
    expectNode("DSG1:CLU1:DSGROUP", kClusterNode, "Y");
    expectUntouched(kAgent1);

    /* The next run finds the same groups, now on line at the hub: it only
     * repeats the on-line calls. */
    subhost::trace::clear();
    heartbeat();
    EXPECT_EQ(nodeCalls(), want) << traceDump();
    EXPECT_EQ(hubNodes().size(), 4u);
}

TEST_F(HeartBeat, VanishedGroupsAreSetOffLine)
{
    oneAgent({subsys("TA01", "DSG1"), subsys("TA02", "DSG1")});
    online("DSG2:CLU1:DSGROUP");            /* registered by an earlier run */
    online("QSGX:CLU9:SQGROUP");
    online("DSG3:CLU1:DSGROUP", false);     /* off line already: not listed */
    online("OTHER:CLU1:HOSTNODE");          /* not a group node: left alone */
    /* Vanished groups go off line in the order of the origin node list,
     * newest first. */
    const std::vector<NodeCall> want = {on(kClusterNode), on("DSG1:CLU1:DSGROUP"), off("QSGX:CLU9:SQGROUP"),
                                        off("DSG2:CLU1:DSGROUP")};
    heartbeat();
    EXPECT_EQ(nodeCalls(), want) << traceDump();
    expectNode("DSG2:CLU1:DSGROUP", kClusterNode, "N");
    expectNode("QSGX:CLU9:SQGROUP", kClusterNode, "N");
    expectUntouched("DSG3:CLU1:DSGROUP");
    expectUntouched("OTHER:CLU1:HOSTNODE");
    expectUntouched(kAgent1);
}

TEST_F(HeartBeat, GroupWithAllMembersOffLineIsStillOnLine)
{
    oneAgent({subsys("TA01", "DSG1", "NONE", 'N'), subsys("TA02", "DSG1", "NONE", 'X')});
    heartbeat();
    EXPECT_EQ(nodeCalls(), (std::vector<NodeCall>{on(kClusterNode), on("DSG1:CLU1:DSGROUP")})) << traceDump();
}

TEST_F(HeartBeat, GroupNodeNamesArePassedAs32Characters)
{
    Sys s = subsys("TA01", "GRPNAME8");
    s.nexa = "CLUSTER8";
    oneAgent({s});
    subhost::trace::setFunction("QELFILTL", "summarizeELStatusData2", TRK_STATUS);
    heartbeat();
    EXPECT_EQ(countText("Detected new node: GRPNAME8:CLUSTER8:DSGROUP"), 1) << traceDump();
    EXPECT_EQ(countText("Setting node GRPNAME8:CLUSTER8:DSGROUP        online"), 1) << traceDump();
    expectNode("GRPNAME8:CLUSTER8:DSGROUP", kClusterNode, "Y");
}

TEST_F(HeartBeat, NothingFoundSetsEveryListedNodeOffLineAndTheClusterNodeLast)
{
    struct Case {
        const char *name;
        Sys         row;              /* what the first agent reports */
        bool        secondAgent;      /* a second agent on line, unreachable */
        Op          failOp;           /* a data-server fault during the query ... */
        int         failNth;          /* ... when not 0 */
        int         columns;          /* described columns, -1 the real count */
    };
    const Case cases[] = {
        {"no group", subsys("TA01", "NONE"), false, Op::Close, 0, -1},
        {"agent unreachable", subsys("TA01", "DSG1"), true, Op::Close, 0, -1},
        /* closes: origin list, node list, then the agent's request */
        {"close failed", subsys("TA01", "DSG1"), false, Op::Close, 3, -1},
        {"wrong column count", subsys("TA01", "DSG1"), false, Op::Close, 0, 17},
    };
    for (const Case &c : cases) {
        clearCluster();
        addAgent(kAgent1, "RN1");
        report("RN1", kAgent1, c.row);
        online(kClusterNode);
        online("DSG1:CLU1:DSGROUP");
        online("DSG2:CLU1:DSGROUP");
        online("OTHER:CLU1:HOSTNODE");
        if (c.secondAgent) addAgent(kAgent2, "RN2");
        dataserver::setUnreachable("RN2", c.secondAgent);
        /* Every listed node off line, newest first, and the cluster node last. */
        std::vector<NodeCall> want;
        if (c.secondAgent) want.push_back(off(kAgent2));
        for (const char *n : {"OTHER:CLU1:HOSTNODE", "DSG2:CLU1:DSGROUP", "DSG1:CLU1:DSGROUP", kAgent1, kClusterNode})
            want.push_back(off(n));

        if (c.failNth) dataserver::failNth(c.failOp, c.failNth, 6);
        dataserver::describeColumns(c.columns);
        subhost::trace::clear();
        heartbeat();
        dataserver::clearFaults();
        EXPECT_EQ(nodeCalls(), want) << c.name << "\n" << traceDump();
        EXPECT_EQ(countText("No nodes online, disabling anything already registered "), 1) << c.name;
        EXPECT_EQ(heartbeatResults(), std::vector<int>{0}) << c.name;
        expectNode(kClusterNode, "*", "N");
        expectNode(kAgent1, kClusterNode, "N");
        expectNode("DSG1:CLU1:DSGROUP", kClusterNode, "N");
        expectNode("OTHER:CLU1:HOSTNODE", kClusterNode, "N");
    }
    dataserver::setUnreachable("RN2", false);
}

TEST_F(HeartBeat, NoGroupWhileOnlyTheClusterNodeIsOnLine)
{
    online(kClusterNode);
    subhost::QueryResult r = heartbeat();
    EXPECT_EQ(r.endStatus, 62);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(nodeCalls(), std::vector<NodeCall>{off(kClusterNode)}) << traceDump();
    expectNode(kClusterNode, "*", "N");
}

TEST_F(HeartBeat, EmptyHubGetsNoCall)
{
    online(kClusterNode, false);   /* off line: not listed, so left alone */
    online("DSG1:CLU1:DSGROUP", false);
    subhost::trace::setFunction("QELFILTL", "elfiltpr", TRK_STATUS);
    subhost::QueryResult r = heartbeat();
    EXPECT_EQ(r.endStatus, 62);
    EXPECT_EQ(countText("Handline Heartbeat Situation"), 1);
    EXPECT_EQ(countText("TXMnexa HeartBeat entered"), 1);
    EXPECT_TRUE(nodeCalls().empty());
    EXPECT_EQ(heartbeatResults(), std::vector<int>{0});
    expectUntouched(kClusterNode);
    expectUntouched("DSG1:CLU1:DSGROUP");
}

TEST_F(HeartBeat, OnlyAHeartbeatRequestRunsIt)
{
    oneAgent({subsys("TA01", "DSG1")});
    for (const std::vector<Filter> &f :
         {std::vector<Filter>{}, {Filter::text("IDNAME", "DSG1")}, {Filter::text("IDNAME", "*NOFETCH", 2)},
          {Filter::text("REQTYPE", "*NOFETCH")}, {Filter::text("ORIGINNODE", "*NOFETCH")}}) {
        subhost::trace::clear();
        run(f);
        EXPECT_EQ(countText("TXMnexa HeartBeat entered"), 0);
    }
    EXPECT_EQ(hubNodes().size(), 1u);
    run({Filter::text("IDNAME", "*NOFETCHX")});
    EXPECT_EQ(countText("TXMnexa HeartBeat entered"), 1) << "the first 8 characters decide";
}

TEST_F(HeartBeat, FailuresOfItsOwnChangeNothing)
{
    /* Result 3: its origin node table is refused (the fifth allocation of a
     * heartbeat request on an empty hub); written whatever the level. */
    subhost::trace::reset(0);
    subhost::trace::setFunction("QELFILTL", "QELHeartBeat", TRK_FLOW);
    subhost::trace::clear();
    subhost::heap::failAt(5);
    heartbeat();
    subhost::heap::clear();
    EXPECT_EQ(countText("QELLOK53E Unable to allocate Storage for LIKE Node result"), 1) << traceDump();
    EXPECT_EQ(heartbeatResults(), std::vector<int>{3});

    /* Result 4: the hub cannot be read.  Groups were found, yet not even the
     * cluster node is set on line.  Requests: origin list, node list, agent,
     * then the heartbeat's origin list. */
    oneAgent({subsys("TA01", "DSG1")});
    online(kClusterNode, false);
    watchHeartbeat();
    dataserver::failNth(Op::CreatePath, 4, 6);
    subhost::QueryResult r = heartbeat();
    dataserver::clearFaults();
    EXPECT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(heartbeatResults(), std::vector<int>{4});
    EXPECT_EQ(countText("buildOrigList returned no data"), 1) << traceDump();
    EXPECT_TRUE(nodeCalls().empty());
    expectUntouched(kClusterNode);
    EXPECT_EQ(hubNodes().size(), 2u);
}

/* ---- the whole loop ---- */

class Loop : public HeartBeat {};

/* Group origin nodes as buildOrigList splits them, "IDNAME CLUSTER TYPE". */
std::vector<std::string> groupOrigins()
{
    qel::NodeListBlock nl{};
    std::memcpy(nl.eye, "SQSNODEAPI", 10);
    EXPECT_EQ(qel::rsltInit<qel::OrigNode>(&nl.originsTable, qel::kNodePrimary), 0);
    nl.originList = &nl.originsTable->anchor;
    EXPECT_EQ(qel::buildOrigList(&nl), 1);
    std::vector<std::string> v;
    for (qel::OrigNode &o : qel::rsltRecords<qel::OrigNode>(nl.originList))
        if (std::string(o.type, 3) == "DSG" || std::string(o.type, 3) == "SQG")
            v.push_back(str(o.idname) + " " + str(o.cluster) + " " + std::string(o.type, 3));
    qel::RSLTdestroy(&nl.originsTable);
    std::sort(v.begin(), v.end());
    return v;
}

/* The groups that the cold-queue roll-up answers for (ORIGINNODE of its rows). */
std::set<std::string> coldRollUpGroups()
{
    subhost::QueryResult r = subhost::runQuery(plugin("QELSQS05"), 112);
    std::set<std::string> groups;
    for (const std::string &row : r.rows) groups.insert(row.substr(0, 32));
    return groups;
}

TEST_F(Loop, HeartbeatRegistersTheGroupsThatOtherPluginsFind)
{
    fixture("hub", "status/loop_hub.sql");
    fixture("RN1", "status/loop_rn1.sql");
    fixture("RN2", "status/loop_rn2.sql");
    EXPECT_TRUE(groupOrigins().empty()) << "the hub lists only the agents";
    EXPECT_TRUE(coldRollUpGroups().empty());

    subhost::QueryResult r = heartbeat();
    EXPECT_EQ(r.endStatus, 62);
    EXPECT_EQ(r.rows.size(), 7u);   /* three subsystems, four groups */
    expectNode(kClusterNode, "*", "Y");
    for (const char *g : {"DSG1:CLU1:DSGROUP", "QSG1:CLU1:SQGROUP", "DSG2:CLU2:DSGROUP", "QSG2:CLU2:SQGROUP"})
        expectNode(g, kClusterNode, "Y");
    EXPECT_EQ(groupOrigins(),
              (std::vector<std::string>{"DSG1     CLU1     DSG", "DSG2     CLU2     DSG", "QSG1     CLU1     SQG",
                                        "QSG2     CLU2     SQG"}));
    EXPECT_EQ(coldRollUpGroups(), (std::set<std::string>{pad("QSG1:CLU1:SQGROUP", 32), pad("QSG2:CLU2:SQGROUP", 32)}));

    /* A plain status query changes nothing at the hub. */
    auto before = hubNodes();
    subhost::trace::clear();
    run();
    EXPECT_TRUE(nodeCalls().empty());
    EXPECT_EQ(hubNodes().size(), before.size());

    /* The only member of the CLU2 groups leaves them: the next heartbeat
     * sets both off line and the other plug-ins no longer see them. */
    node("RN2", "UPDATE LTXM_SYSS SET DSGROUP = 'NONE', SQGROUP = 'NONE' WHERE TXMID = 'TB02';");
    subhost::trace::clear();
    heartbeat();
    expectNode("DSG2:CLU2:DSGROUP", kClusterNode, "N");
    expectNode("QSG2:CLU2:SQGROUP", kClusterNode, "N");
    expectNode("DSG1:CLU1:DSGROUP", kClusterNode, "Y");
    EXPECT_EQ(groupOrigins(),
              (std::vector<std::string>{"DSG1     CLU1     DSG", "QSG1     CLU1     SQG"}));
    EXPECT_EQ(coldRollUpGroups(), std::set<std::string>{pad("QSG1:CLU1:SQGROUP", 32)});
    const std::vector<NodeCall> calls = nodeCalls();
    ASSERT_EQ(calls.size(), 5u) << traceDump();
    EXPECT_EQ(calls[0], on(kClusterNode));
    EXPECT_FALSE(calls[3].online);
    EXPECT_FALSE(calls[4].online);
}

} // namespace
