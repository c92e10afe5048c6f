/*
 * The node topology against a cluster's hub: origin nodes and their names,
 * group and agent records, plain real-node records, and the failures of the
 * hub requests.
 */
#include "cluster.h"
#include "qelfield.h"

#include <algorithm>

using namespace qel;
using dataserver::Op;
using qeltest::countText;
using qeltest::pad;

namespace {

// The array reference lets N be deduced from the field itself, so the whole declared width goes to
// trimmedLen. A plain char pointer does not compile here.
template <size_t N> std::string qel_trim(const char (&f)[N])
{
    return std::string(f, qel::trimmedLen(f, N));
}

// Gives each test an empty set of result tables wired into one node list block. The hub content
// comes from the test body, and the build functions then fill the tables through nl.
class Topology : public qeltest::ClusterTest {
  protected:
    // Holds plain pointers into the tables. A test that swaps in another table must replace both
    // the table pointer and its list pointer, as the two are set separately.
    NodeListBlock nl;
    // These four headers stay with the fixture even while a test points nl at tables of its own,
    // so TearDown still finds and destroys them. They start null because SetUp can stop at a
    // failed assertion before all are created.
    RsltHeader   *origins = nullptr, *atnodes = nullptr, *agents = nullptr, *reals = nullptr;

    void SetUp() override
    {
        ClusterTest::SetUp();
        // Everything not set below starts as zero, the origin cursor among them.
        std::memset(&nl, 0, sizeof nl);
        // The eye-catcher is exactly 10 characters, copied without a terminating zero.
        std::memcpy(nl.eye, "SQSNODEAPI", 10);
        ASSERT_EQ(rsltInit<OrigNode>(&origins, kNodePrimary), 0);
        ASSERT_EQ(rsltInit<RealNode>(&atnodes, kNodePrimary), 0);
        ASSERT_EQ(rsltInit<AgentNode>(&agents, kNodePrimary), 0);
        ASSERT_EQ(rsltInit<RealNodeRec>(&reals, kNodePrimary), 0);
        nl.originsTable = origins;
        // The list pointer is the address of the anchor inside the header, so it is good only as
        // long as that table exists.
        nl.originList = &origins->anchor;
        nl.atnodesTable = atnodes;
        nl.groupList = &atnodes->anchor;
        nl.agentsTable = agents;
        nl.agentList = &agents->anchor;
        nl.realTable = reals;
        nl.realList = &reals->anchor;
    }
    void TearDown() override
    {
        // The addresses of the members are needed because RSLTdestroy takes a pointer to the
        // header pointer. Tables that SetUp never reached are still null and are skipped.
        for (RsltHeader **t : {&origins, &atnodes, &agents, &reals})
            if (*t) RSLTdestroy(t);
        ClusterTest::TearDown();
    }

    std::vector<OrigNode> originRecords()
    {
        std::vector<OrigNode> v;
        for (OrigNode &o : rsltRecords<OrigNode>(nl.originList)) v.push_back(o);
        return v;
    }
    // Fields are 32 characters padded with blanks and not terminated, so the searched name is
    // padded to the same width before comparing. The result points into the current list and is
    // null when no record has the name.
    const OrigNode *origin(const std::string &name)
    {
        for (OrigNode &o : rsltRecords<OrigNode>(nl.originList))
            if (std::string(o.node, 32) == pad(name, 32)) return &o;
        return nullptr;
    }
    // Must run after buildOrigList, which leaves getRealNode at 1 in its records. Each flag is
    // cleared first and set again only for a listed name; a name without a record has no effect.
    void resolveOnly(std::initializer_list<std::string> names)
    {
        for (OrigNode &o : rsltRecords<OrigNode>(nl.originList)) {
            o.getRealNode = 0;
            for (const std::string &n : names)
                if (std::string(o.node, 32) == pad(n, 32)) o.getRealNode = 1;
        }
    }
};

// Compared character for character with the statement the hub receives and with its trace line, so
// a changed blank or quote fails the test.
const char kOrigSql[] = "SELECT NODE FROM Z9SRV.INODESTS WHERE NODETYPE = 'V' AND Z9ONLINE = 'Y' AND AFFINITIES "
                        "LIKE '00G000000000000000000000000000000*' AND NODE LIKE '*';";

TEST_F(Topology, OriginNodesAndTheirNameParts)
{
    // The expected parts are written without padding; the checks pad them to the field widths of
    // 8, 8 and 3.
    struct Case {
        const char *node, *idname, *cluster, *type;
    };
    // In "GRP1:CLU1:SQGROUP" the colons are at 4 and 9, so the second part starts at 5 and the
    // third at 10, of which three characters are kept. A second part longer than 8, such as
    // CLUSTER123, leaves the cluster blank but not the type. "A:B" has no second colon, so B is
    // not taken as a cluster. In the last name X is the 32nd character.
    const Case cases[] = {
        {"GRP1:CLU1:SQGROUP", "GRP1", "CLU1", "SQG"},
        {"DSG1:CLU2:DSGROUP", "DSG1", "CLU2", "DSG"},
        {"HVTXM:SYS1:HOS", "HVTXM", "SYS1", "HOS"},
        /* No colon among the first 9 characters: the first 8 are the IDNAME
         * and the second part starts at index 10. */
        {"LONGNAME12345:CLU1:SQGROUP", "LONGNAME", "345", "CLU"},
        {"QSG1:CLUSTER123:SQGROUP", "QSG1", "", "SQG"},
        {"QSG2::SQGROUP", "QSG2", "", "SQG"},
        {"NOCOLONS", "NOCOLONS", "", ""},
        {"A:B", "A", "", ""},
        /* The type would run past the 32 characters: only what is inside. */
        {"ABCDEFGH:ABCDEFGHIJKLMNOPQRSTU:X", "ABCDEFGH", "", "X"},
    };
    for (const Case &c : cases) online(c.node);
    // This row and the next two each miss one condition of the statement: online state, affinity,
    // node type. The record count below proves that none of them gets in.
    online("OFF1:CLU1:SQGROUP", false);
    hub("INSERT INTO INODESTS (NODE, NODETYPE, Z9ONLINE, AFFINITIES) VALUES "
        "('OTHERPRODUCT', 'V', 'Y', '00A0000000000000000000000000000000000');");
    hub("INSERT INTO INODESTS (NODE, NODETYPE, Z9ONLINE, AFFINITIES) VALUES "
        "('MANAGED', 'M', 'Y', '00G0000000000000000000000000000000000');");

    subhost::trace::reset(TRK_DETAIL);
    ASSERT_EQ(buildOrigList(&nl), 1);
    // One request serves the whole list, however many origins it returns.
    ASSERT_EQ(dataserver::statements().size(), 1u);
    EXPECT_EQ(dataserver::statements()[0], kOrigSql);
    EXPECT_EQ(countText(std::string("NodeSTS SQL= ") + kOrigSql), 1);

    EXPECT_EQ(originRecords().size(), std::size(cases));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        const OrigNode *o = origin(c.node);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(std::string(o->idname, 8), pad(c.idname, 8));
        EXPECT_EQ(std::string(o->cluster, 8), pad(c.cluster, 8));
        EXPECT_EQ(std::string(o->type, 3), pad(c.type, 3));
        // A new origin starts out selected for resolving.
        EXPECT_EQ(o->getRealNode, 1);
    }
    EXPECT_EQ(countText("Inode OriginNode=" + pad("GRP1:CLU1:SQGROUP", 32)), 1);
    // Two names have this layout, GRP1:CLU1:SQGROUP and DSG1:CLU2:DSGROUP: a first part of 4
    // characters, the second starting at 5 and the third at 10.
    EXPECT_EQ(countText("j=5, k=10, m=4"), 2) << qeltest::traceDump();
}

TEST_F(Topology, EmptyHubIsAnEmptyList)
{
    // No rows is a successful result, so a caller cannot tell an empty hub from the return value.
    EXPECT_EQ(buildOrigList(&nl), 1);
    EXPECT_TRUE(originRecords().empty());
}

TEST_F(Topology, GroupAndAgentRecords)
{
    group("QSG1:CLU1:SQGROUP", {"RN01", "RN02", "RN01"}); /* a member listed twice */
    group("DSG1:CLU1:DSGROUP", {"RN01"});                  /* the same node in another group */
    group("QSG1:CLU1:DSGROUP", {"RN01"});                  /* same name and cluster, other kind */
    agent("HVTXM:SYS1:HOS", "AG01");
    member("HVTXM:SYS1:HOS", "AG02");
    online("CICS:SYS1:OTH");
    member("CICS:SYS1:OTH", "X01");
    ASSERT_EQ(buildOrigList(&nl), 1);
    // Drops the origin request, so that the count below covers the node list requests alone.
    dataserver::clearStatements();

    ASSERT_EQ(buildNodeList2(&nl), 1);
    EXPECT_EQ(nl.originCursor, nullptr);
    // One request per origin: three groups, HVTXM:SYS1:HOS and CICS:SYS1:OTH. The last is asked
    // for as well, though its member X01 ends up in neither list.
    EXPECT_EQ(dataserver::statements().size(), 5u);
    std::vector<std::string> groups, agentsSeen;
    for (RealNode &r : rsltRecords<RealNode>(nl.groupList)) {
        groups.push_back(std::string(r.group, 8) + "/" + std::string(r.cluster, 8) + "/" +
                         qel_trim(r.realNode));
        EXPECT_EQ(r.gotData, 0);
    }
    for (AgentNode &a : rsltRecords<AgentNode>(nl.agentList))
        agentsSeen.push_back(qel_trim(a.realNode) + "@" + qel_trim(a.agentOrigin));
    // Sorted so that the test does not depend on the order of the records in the lists.
    std::sort(groups.begin(), groups.end());
    std::sort(agentsSeen.begin(), agentsSeen.end());
    // "QSG1/CLU1/RN01" is expected twice, once for the SQGROUP and once for the DSGROUP of that
    // name. The double listing inside the SQGROUP gives one record, so a duplicate is judged
    // within its own origin.
    EXPECT_EQ(groups, (std::vector<std::string>{"DSG1    /CLU1    /RN01", "QSG1    /CLU1    /RN01",
                                                "QSG1    /CLU1    /RN01", "QSG1    /CLU1    /RN02"}));
    EXPECT_EQ(agentsSeen, (std::vector<std::string>{"AG01@HVTXM:SYS1:HOS", "AG02@HVTXM:SYS1:HOS"}));
    // Whichever record comes first, its group name has 4 characters, so the cluster part is found
    // at 4.
    const RealNode *r = rsltRec<RealNode>(rsltStep(nl.groupList, nullptr));
    EXPECT_EQ(std::string(r->originNode, 32).find(":CLU1:"), 4u);
}

TEST_F(Topology, OnlySelectedOriginsAreResolvedWithTheirExactStatement)
{
    group("QSG1:CLU1:SQGROUP", {"RN01"});
    group("QSG2:CLU1:SQGROUP", {"RN02"});
    ASSERT_EQ(buildOrigList(&nl), 1);
    resolveOnly({"QSG2:CLU1:SQGROUP"});
    dataserver::clearStatements();
    ASSERT_EQ(buildNodeList2(&nl), 1);
    ASSERT_EQ(dataserver::statements().size(), 1u);
    // The literal carries the full padded field: 17 characters of name and 15 blanks.
    EXPECT_EQ(dataserver::statements()[0],
              "SELECT NODE FROM Z9SRV.TNODELST WHERE NODETYPE = 'V' AND NODELIST = '" + pad("QSG2:CLU1:SQGROUP", 32) +
                  "';");
}

TEST_F(Topology, AQuoteInANodeNameStaysInsideItsLiteral)
{
    group("Q'1:CLU1:SQGROUP", {"RN01"});
    ASSERT_EQ(buildOrigList(&nl), 1);
    dataserver::clearStatements();
    ASSERT_EQ(buildNodeList2(&nl), 1);
    ASSERT_EQ(dataserver::statements().size(), 1u);
    // Searched as a prefix, without the closing quote, because the padding of the name follows it.
    EXPECT_NE(dataserver::statements()[0].find("NODELIST = 'Q''1:CLU1:SQGROUP"), std::string::npos);
    EXPECT_EQ(rsltStep(nl.groupList, nullptr) != nullptr, true) << "the doubled quote still finds the list";
}

TEST_F(Topology, NodeListWithoutRowsIsReportedWhateverTheLevel)
{
    online("QSG1:CLU1:SQGROUP");
    ASSERT_EQ(buildOrigList(&nl), 1);
    // A list without rows is reported but does not make the result 0, unlike a failed request.
    EXPECT_EQ(buildNodeList2(&nl), 1);
    EXPECT_EQ(countText("QELUTL06E ERROR IN NODE LIST TABLE - NODE QSG1:CLU1:SQGROUP NOT FOUND"), 1)
        << qeltest::traceDump();
}

/* A member named "RN01\0X" would be asked for as RN01 a second time: it is
 * named and left out of the group's nodes. */
TEST_F(Topology, AMemberNameWithAZeroByteIsLeftOutAndNamed)
{
    group("QSG1:CLU1:SQGROUP", {"RN01"});
    // The zero byte is put together inside the SQL, since the statement text itself could not
    // carry it in a C string.
    hub("INSERT INTO TNODELST (NODE, NODETYPE, NODELIST) VALUES ('RN01' || char(0) || 'X', 'V', "
        "'QSG1:CLU1:SQGROUP');");
    ASSERT_EQ(buildOrigList(&nl), 1);
    ASSERT_EQ(buildNodeList2(&nl), 1);
    std::vector<std::string> members;
    for (RealNode &r : rsltRecords<RealNode>(nl.groupList)) members.push_back(std::string(r.realNode, 32));
    // Compared over all 32 characters, so leftovers of the rejected name behind RN01 would show.
    EXPECT_EQ(members, std::vector<std::string>{pad("RN01", 32)});
    EXPECT_EQ(countText("QELUTL06E ERROR IN NODE LIST TABLE - NODE RN01\\0X NOT FOUND"), 1) << qeltest::traceDump();
}

TEST_F(Topology, HubRequestFailures)
{
    group("QSG1:CLU1:SQGROUP", {"RN01"});
    group("QSG2:CLU1:SQGROUP", {"RN02"});
    struct Case {
        const char *name;
        Op          op;
        int         result;
        const char *message;
        size_t      groupsLeft; /* records of the other origin */
    };
    // A failed create or open comes before any row is read, so that origin adds nothing and one
    // record is left. Close and drop come after the rows, so both records stay. A failed drop is
    // only reported and the result remains 1. The injected status 9 appears in the create and drop
    // messages, while open and close show 64.
    const Case cases[] = {
        {"create", Op::CreatePlan, 0, "QELUTL04E UNABLE TO CREATE SELECT REQUEST PATH - STATUS=9", 1},
        {"open", Op::Open, 0, "QELUTL02E UNABLE TO OPEN REQUEST - STATUS=64", 1},
        {"close", Op::Close, 0, "QELUTL01E UNABLE TO CLOSE REQUEST - STATUS=64", 2},
        {"drop", Op::DropRequest, 1, "QELUTL03E UNABLE TO DROP REQUEST - STATUS=9", 2},
    };
    subhost::trace::reset(TRK_ERROR);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        subhost::trace::clear();
        /* The origin list. */
        RsltHeader *o2 = nullptr;
        ASSERT_EQ(rsltInit<OrigNode>(&o2, kNodePrimary), 0);
        nl.originsTable = o2;
        nl.originList = &o2->anchor;
        // Armed right before the call, so the first matching operation is the one made by
        // buildOrigList.
        dataserver::failNth(c.op, 1, 9);
        EXPECT_EQ(buildOrigList(&nl), c.result);
        EXPECT_EQ(countText(c.message), 1) << qeltest::traceDump();
        // The fault must be gone before the second half, whose origin list has to be complete for
        // the walk to visit both groups.
        dataserver::clearFaults();
        RSLTdestroy(&o2);

        /* The node lists: the failing origin loses its records, the walk goes on. */
        RsltHeader *o3 = nullptr, *a3 = nullptr;
        ASSERT_EQ(rsltInit<OrigNode>(&o3, kNodePrimary), 0);
        ASSERT_EQ(rsltInit<RealNode>(&a3, kNodePrimary), 0);
        nl.originsTable = o3;
        nl.originList = &o3->anchor;
        nl.atnodesTable = a3;
        nl.groupList = &a3->anchor;
        ASSERT_EQ(buildOrigList(&nl), 1);
        // The same message text is expected again, so the lines from the first half must not be
        // counted with it.
        subhost::trace::clear();
        dataserver::failNth(c.op, 1, 9);
        EXPECT_EQ(buildNodeList2(&nl), c.result);
        EXPECT_EQ(countText(c.message), 1) << qeltest::traceDump();
        size_t n = 0;
        for (RealNode &r : rsltRecords<RealNode>(nl.groupList)) (void)r, ++n;
        EXPECT_EQ(n, c.groupsLeft);
        dataserver::clearFaults();
        RSLTdestroy(&o3);
        RSLTdestroy(&a3);
    }
    // The tables nl pointed at last are destroyed; the fixture's own are untouched and are left to
    // TearDown.
    nl.originsTable = nullptr;
    nl.atnodesTable = nullptr;
}

TEST_F(Topology, AHubRequestThatDescribesNoColumnFails)
{
    group("QSG1:CLU1:SQGROUP", {"RN01"});
    subhost::trace::reset(TRK_ERROR);
    const std::string message = "QELUTL10E COLUMN COUNT OF 1 DOES NOT EQUAL SQLDA COLUMNS OF 0";
    dataserver::describeColumns(0);
    EXPECT_EQ(buildOrigList(&nl), 0);
    EXPECT_EQ(countText(message), 1) << qeltest::traceDump();
    EXPECT_TRUE(originRecords().empty()) << "no record of a blank name";

    // -1 ends the override. The origin list has to be built with normal columns before the node
    // list request can be tried.
    dataserver::describeColumns(-1);
    ASSERT_EQ(buildOrigList(&nl), 1);
    subhost::trace::clear();
    dataserver::describeColumns(0);
    EXPECT_EQ(buildNodeList2(&nl), 0);
    EXPECT_EQ(countText(message), 1) << qeltest::traceDump();
    dataserver::describeColumns(-1);

    /* One column more is no failure: the node name is the first. */
    subhost::trace::clear();
    dataserver::describeColumns(2);
    EXPECT_EQ(buildNodeList2(&nl), 1);
    EXPECT_EQ(countText(message), 0);
    dataserver::describeColumns(-1);
}

TEST_F(Topology, ALostRecordMakesTheListIncomplete)
{
    group("QSG1:CLU1:SQGROUP", {"RN01"});
    group("QSG2:CLU1:SQGROUP", {"RN02"});
    subhost::trace::reset(TRK_ERROR);
    // Only one allocation fails: of the two origins one is lost and the other is stored, yet the
    // result is 0 because the list is incomplete.
    subhost::heap::failAt(1); /* the first element's block */
    EXPECT_EQ(buildOrigList(&nl), 0);
    EXPECT_EQ(countText("QELUTL00E UNABLE TO OBTAIN ORIGINNODE RESULT LIST"), 1);
    EXPECT_EQ(originRecords().size(), 1u) << "the walk goes on after the lost record";

    // Armed again, as the first failure is used up. One origin is left to resolve, and the record
    // of its only node is the one lost.
    subhost::heap::failAt(1);
    EXPECT_EQ(buildNodeList2(&nl), 0);
    EXPECT_EQ(countText("QELUTL05E UNABLE TO OBTAIN REALNODE RESULT LIST"), 1);
    subhost::heap::clear();
}

TEST_F(Topology, PlainRealNodesAndDuplicates)
{
    group("QSG1:CLU1:SQGROUP", {"RN01", "RN01"});
    agent("HVTXM:SYS1:HOS", "RN01");
    ASSERT_EQ(buildOrigList(&nl), 1);
    // With 1 nothing is filtered: two rows of the group and one of the agent make the 3 records.
    ASSERT_EQ(buildNodeList(&nl, 1), 1);
    size_t all = 0;
    for (RealNodeRec &r : rsltRecords<RealNodeRec>(nl.realList)) {
        ++all;
        // This record type keeps a terminating zero behind the 32 characters of the name.
        EXPECT_EQ(r.originNode[32], '\0');
    }
    EXPECT_EQ(all, 3u) << "list all keeps every row";

    // A new table, because the first still holds the three unfiltered records.
    RsltHeader *r2 = nullptr;
    ASSERT_EQ(rsltInit<RealNodeRec>(&r2, kNodePrimary), 0);
    nl.realTable = r2;
    nl.realList = &r2->anchor;
    subhost::trace::reset(TRK_DETAIL);
    ASSERT_EQ(buildNodeList(&nl, 0), 1);
    std::vector<std::string> seen;
    for (RealNodeRec &r : rsltRecords<RealNodeRec>(nl.realList))
        seen.push_back(qel_trim(r.realNode) + "/" + std::string(r.cluster, 8));
    std::sort(seen.begin(), seen.end());
    /* Same node, other cluster (the agent has none): both kept. */
    EXPECT_EQ(seen, (std::vector<std::string>{"RN01/        ", "RN01/CLU1    "}));
    // With 0 the second group row matches the first in node and cluster and is dropped with this
    // line.
    EXPECT_EQ(countText("Duplicate node " + pad("RN01", 32) + " found"), 1);
    RSLTdestroy(&r2);
    nl.realTable = nullptr;
}

TEST_F(Topology, NodeStatusChangesTheNextListing)
{
    ASSERT_EQ(buildOrigList(&nl), 1);
    EXPECT_EQ(origin("QSG9:CLU1:SQGROUP"), nullptr);
    hxnodestat("QSG9:CLU1:SQGROUP", "TXMnexa:TXMnexa:Nexaview", "Y", "V", "EL", "04.01.00", kAffinity, "10");

    // Each listing gets an empty table of its own, so a record found or missing there can only
    // come from that listing.
    RsltHeader *o2 = nullptr;
    ASSERT_EQ(rsltInit<OrigNode>(&o2, kNodePrimary), 0);
    nl.originsTable = o2;
    nl.originList = &o2->anchor;
    ASSERT_EQ(buildOrigList(&nl), 1);
    EXPECT_NE(origin("QSG9:CLU1:SQGROUP"), nullptr);

    hxnodestat("QSG9:CLU1:SQGROUP", "TXMnexa:TXMnexa:Nexaview", "N", "V", "EL", "04.01.00", kAffinity, "10");
    RsltHeader *o3 = nullptr;
    ASSERT_EQ(rsltInit<OrigNode>(&o3, kNodePrimary), 0);
    nl.originsTable = o3;
    nl.originList = &o3->anchor;
    ASSERT_EQ(buildOrigList(&nl), 1);
    EXPECT_EQ(origin("QSG9:CLU1:SQGROUP"), nullptr);
    RSLTdestroy(&o2);
    RSLTdestroy(&o3);
    nl.originsTable = nullptr;
}

} // namespace
