/*
 * The subsystem status table: subsystem rows and the group rows built from
 * their members, the filters, the statement sent to every agent, and the
 * failures of the first process call.
 */
#include "layouts.h"
#include "test_status.h"

#include <algorithm>

using namespace qeltest;
using subhost::Filter;
using dataserver::Op;

namespace {

std::string rowName(const qel::FiltRow &r)
{
    return str(r.originNode);
}

/* The rows' ORIGINNODE fields, trailing blanks removed. */
std::vector<std::string> names(const std::vector<std::string> &rows)
{
    std::vector<std::string> v;
    for (const std::string &b : rows) {
        qel::FiltRow r = decode(b);
        v.push_back(std::string(r.originNode, qel::trimmedLen(r.originNode, 32)));
    }
    return v;
}

// Adds nothing to StatusTest; the name of its own puts the tests below in a suite of their own.
class StatusTable : public StatusTest {};

// The rows come out as if each new one were put in front: the subsystem row is made first and
// stands last, the data-sharing group comes before it, and the shared-queue group, made last,
// leads.
TEST_F(StatusTable, SubsystemInBothGroupsGivesThreeRowsInTheirOrder)
{
    Sys s;
    s.ds = "DSG1";
    s.sq = "QSG1";
    s.grpcnt = 3;
    oneAgent({s});
    subhost::QueryResult r = run();
    // 62 is the normal end of a query, with or without rows; a failed first process call gives 64
    // instead.
    EXPECT_EQ(r.endStatus, 62);
    ASSERT_EQ(r.rows.size(), 3u);
    // With a single member the group rows repeat all of the agent's fields, GRPCNT 3 included.
    // They differ from the subsystem row only in ORIGINNODE, STATUS, IDTYPE and IDNAME.
    const std::string agentFields = "|HOSID=SYS1|TXMID=TA01|TXMTYPE=T|MONSTAT=O|TRFSTAT=R|RTASTAT=S|LKMGVER=2|TXMVER=F|"
                                    "GRPCNT=3|NEXANAME=CLU1|LASTTIME=2024010112300000|REQTYPE=|DSGROUP=DSG1|"
                                    "SQGROUP=QSG1|CSQACTIV=A";
    EXPECT_EQ(rowText("TXMSTATUS", r.rows[0]), "ORIGINNODE=QSG1:CLU1:SQGROUP|TIMESTAMP=2024010112000000|STATUS=ONLINE|"
                                               "IDTYPE=SQGRP|IDNAME=QSG1" + agentFields);
    EXPECT_EQ(rowText("TXMSTATUS", r.rows[1]), "ORIGINNODE=DSG1:CLU1:DSGROUP|TIMESTAMP=2024010112000000|STATUS=ONLINE|"
                                               "IDTYPE=DSGRP|IDNAME=DSG1" + agentFields);
    EXPECT_EQ(rowText("TXMSTATUS", r.rows[2]), "ORIGINNODE=TA01:SYS1:TXM|TIMESTAMP=2024010112000000|STATUS=N/A|"
                                               "IDTYPE=N/A|IDNAME=N/A" + agentFields);
    /* Blank padded, not terminated. */
    EXPECT_EQ(r.rows[2].substr(0, 32), "TA01:SYS1:TXM                   ");
    EXPECT_EQ(r.rows[2].substr(152, 8), "        ");
}

TEST_F(StatusTable, GroupMembershipDecidesTheGroupRows)
{
    struct Case {
        const char *name;
        const char *ds, *sq;
        char        csq;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"both NONE", "NONE", "NONE", 'A', {"TA01:SYS1:TXM"}},
        {"both UNKNOWN", "UNKNOWN", "UNKNOWN", 'A', {"TA01:SYS1:TXM"}},
        {"NONE and UNKNOWN", "NONE", "UNKNOWN", 'A', {"TA01:SYS1:TXM"}},
        {"UNKNOWN and NONE", "UNKNOWN", "NONE", 'I', {"TA01:SYS1:TXM"}},
        {"data sharing only", "DSG1", "NONE", 'A', {"DSG1:CLU1:DSGROUP", "TA01:SYS1:TXM"}},
        {"data sharing, queues inactive", "DSG1", "QSG1", 'I', {"DSG1:CLU1:DSGROUP", "TA01:SYS1:TXM"}},
        {"shared queues only", "UNKNOWN", "QSG1", 'A', {"QSG1:CLU1:SQGROUP", "TA01:SYS1:TXM"}},
        {"shared queues inactive", "NONE", "QSG1", 'I', {"TA01:SYS1:TXM"}},
    };
    for (const Case &c : cases) {
        // Without this the subsystem and groups of the case before would add rows to this one.
        clearCluster();
        Sys s;
        s.ds = c.ds;
        s.sq = c.sq;
        s.csq = c.csq;
        oneAgent({s});
        subhost::QueryResult r = run();
        EXPECT_EQ(names(r.rows), c.rows) << c.name;
        // With one subsystem its row is the last. It keeps the names as the agent sent them, so
        // NONE or UNKNOWN still shows in DSGROUP and SQGROUP although no group row was made.
        EXPECT_EQ(rowText("TXMSTATUS", r.rows.back()),
                  std::string("ORIGINNODE=TA01:SYS1:TXM|TIMESTAMP=2024010112000000|STATUS=N/A|IDTYPE=N/A|IDNAME=N/A|"
                              "HOSID=SYS1|TXMID=TA01|TXMTYPE=T|MONSTAT=O|TRFSTAT=R|RTASTAT=S|LKMGVER=2|TXMVER=F|"
                              "GRPCNT=1|NEXANAME=CLU1|LASTTIME=2024010112300000|REQTYPE=|DSGROUP=") +
                      c.ds + "|SQGROUP=" + c.sq + "|CSQACTIV=" + c.csq)
            << c.name << ": the subsystem row carries N/A";
    }
}

// The first on-line member gives the group row its values; further on-line members add their
// GRPCNT and can only move the timestamp back. Off-line members change nothing once one is on
// line. In "three on line" the counts 1+1+1 make 3, without the 9 of TA02, and the earliest of the
// seconds 05, 03 and 04 is 03, since the 00 of TA02 does not count.
TEST_F(StatusTable, MembersMakeOneGroupRow)
{
    struct Member {
        const char *txmid;
        char        monstat;
        int32_t     grpcnt;
        const char *ts;
    };
    struct Case {
        const char         *name;
        std::vector<Member> members;   /* in the order fetched */
        const char         *status;
        int32_t             grpcnt;
        const char         *ts;
        const char         *txmid;     /* member whose values the group row carries */
    };
    // N and X both count as off line. If no member is on line, the row keeps the first member's
    // values and timestamp with a count of 0. An on-line member coming later replaces these: in
    // "off line then on line" the row ends with TA02's 3 and its timestamp, though TA01's was
    // earlier.
    const Case cases[] = {
        {"two on line", {{"TA01", 'O', 1, "2024010112000009"}, {"TA02", 'O', 1, "2024010112000001"}},
         "ONLINE  ", 2, "2024010112000001", "TA01"},
        {"earlier first", {{"TA01", 'O', 2, "2024010112000001"}, {"TA02", 'O', 5, "2024010112000009"}},
         "ONLINE  ", 7, "2024010112000001", "TA01"},
        {"off line then on line", {{"TA01", 'N', 4, "2024010112000001"}, {"TA02", 'O', 3, "2024010112000009"}},
         "ONLINE  ", 3, "2024010112000009", "TA02"},
        {"on line then off line", {{"TA01", 'O', 3, "2024010112000009"}, {"TA02", 'N', 4, "2024010112000001"}},
         "ONLINE  ", 3, "2024010112000009", "TA01"},
        {"all off line", {{"TA01", 'N', 4, "2024010112000009"}, {"TA02", 'X', 4, "2024010112000001"}},
         "OFFLINE ", 0, "2024010112000009", "TA01"},
        {"three on line", {{"TA01", 'O', 1, "2024010112000005"}, {"TA02", 'N', 9, "2024010112000000"},
                           {"TA03", 'O', 1, "2024010112000003"}, {"TA04", 'O', 1, "2024010112000004"}},
         "ONLINE  ", 3, "2024010112000003", "TA01"},
    };
    for (const Case &c : cases) {
        clearCluster();
        // One agent reports all members, so the order of the reports is the order in which they
        // are merged.
        addAgent("HVTXM:AG1:TXM", "RN1");
        for (const Member &m : c.members) {
            Sys s;
            s.txmid = m.txmid;
            s.monstat = m.monstat;
            s.grpcnt = m.grpcnt;
            s.ts = m.ts;
            s.ds = "DSG1";
            report("RN1", "HVTXM:AG1:TXM", s);
        }
        subhost::QueryResult r = run();
        /* The group row follows its first member's row; later members' rows
         * come before it, newest first. */
        const size_t n = c.members.size();
        ASSERT_EQ(r.rows.size(), n + 1) << c.name;
        // Members two to n fill the rows 0 to n-2, which leaves n-1 for the group and n for the
        // first member. With four members these are TA04, TA03, TA02, the group, TA01.
        qel::FiltRow g = decode(r.rows[n - 1]);
        EXPECT_EQ(str(g.originNode), pad("DSG1:CLU1:DSGROUP", 32)) << c.name;
        EXPECT_EQ(str(g.status), c.status) << c.name;
        EXPECT_EQ(g.grpcnt, c.grpcnt) << c.name;
        EXPECT_EQ(str(g.timestamp), c.ts) << c.name;
        EXPECT_EQ(str(g.txmid), c.txmid) << c.name;
        /* subsystem rows keep their own counts */
        for (size_t i = 0; i < n; ++i) {
            // Maps a member to its row: for n = 4, member 0 is in row 4, member 1 in row 2 and
            // member 3 in row 0.
            qel::FiltRow s = decode(r.rows[i == 0 ? n : n - 1 - i]);
            EXPECT_EQ(str(s.txmid), c.members[i].txmid) << c.name;
            EXPECT_EQ(s.grpcnt, c.members[i].grpcnt) << c.name;
            EXPECT_EQ(str(s.status), "N/A     ") << c.name;
        }
    }
}

// The name GRP1 stands for four groups here, one for each pairing of cluster and kind. With the
// three subsystems that makes seven rows. Members merge across agents: TC01 comes from the second
// agent and still joins the CLU1 groups.
TEST_F(StatusTable, GroupsAreKeyedByNameClusterAndKind)
{
    addAgent("HVTXM:AG1:TXM", "RN1");
    addAgent("HVTXM:AG2:TXM", "RN2");
    Sys a;            /* GRP1 as data-sharing and shared-queue group in CLU1 */
    a.ds = "GRP1";
    a.sq = "GRP1";
    Sys b = a;        /* the same names in cluster CLU2 */
    b.txmid = "TB01";
    b.nexa = "CLU2";
    Sys c = a;        /* a second member of GRP1 in CLU1 */
    c.txmid = "TC01";
    c.ts = "2023010100000000";
    report("RN1", "HVTXM:AG1:TXM", a);
    report("RN1", "HVTXM:AG1:TXM", b);
    report("RN2", "HVTXM:AG2:TXM", c);
    subhost::QueryResult r = run();
    std::vector<std::string> n = names(r.rows);
    // Sorting takes the order of agents and rows out of the comparison.
    std::sort(n.begin(), n.end());
    EXPECT_EQ(n, (std::vector<std::string>{"GRP1:CLU1:DSGROUP", "GRP1:CLU1:SQGROUP", "GRP1:CLU2:DSGROUP",
                                           "GRP1:CLU2:SQGROUP", "TA01:SYS1:TXM", "TB01:SYS1:TXM",
                                           "TC01:SYS1:TXM"}));
    for (const std::string &b2 : r.rows) {
        qel::FiltRow g = decode(b2);
        // Subsystem rows have the status N/A, so this picks just the two CLU1 group rows. Each
        // counts TA01 and TC01, 1+1, and takes the 2023 timestamp of TC01 because it is the
        // earlier one.
        if (str(g.nexaname) == pad("CLU1", 8) && str(g.status) == "ONLINE  ") {
            EXPECT_EQ(g.grpcnt, 2) << rowName(g);
            EXPECT_EQ(str(g.timestamp), "2023010100000000") << rowName(g);
        }
    }
}

TEST_F(StatusTable, OriginNodeFilterFillsSubsystemRowsOnly)
{
    /* The filter value equals a group's node name: the subsystem row carries
     * it, and still never counts as that group's row. */
    Sys s;
    s.ds = "DSG1";
    s.sq = "Q1";
    Sys t = s;
    t.txmid = "TA02";
    oneAgent({s, t});
    // The texts about filters, checked at the end, need the detail level.
    subhost::trace::setModule("QELFILTL", TRK_DETAIL);
    subhost::QueryResult r = run({Filter::text("ORIGINNODE", "DSG1:CLU1:DSGROUP")});
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_EQ(names(r.rows),
              (std::vector<std::string>{"DSG1:CLU1:DSGROUP", "Q1:CLU1:SQGROUP", "DSG1:CLU1:DSGROUP", "DSG1:CLU1:DSGROUP"}));
    // Rows 0 and 3 are the subsystems, the later one first. Their IDTYPE and count of 1 show that
    // nothing was added to them, although their node name is that of the group; the sum of 2 is in
    // row 2.
    for (int i : {0, 3}) {
        qel::FiltRow sub = decode(r.rows[i]);
        EXPECT_EQ(str(sub.idtype), "N/A   ");
        EXPECT_EQ(str(sub.txmid), i == 0 ? "TA02" : "TA01");
        EXPECT_EQ(sub.grpcnt, 1);
    }
    qel::FiltRow group = decode(r.rows[1]);
    EXPECT_EQ(str(group.idtype), "SQGRP ");
    EXPECT_EQ(str(group.originNode), pad("Q1:CLU1:SQGROUP", 32)) << "blank padded, nothing of the longer name left";
    EXPECT_EQ(group.grpcnt, 2);
    qel::FiltRow ds = decode(r.rows[2]);
    EXPECT_EQ(str(ds.idtype), "DSGRP ");
    EXPECT_EQ(ds.grpcnt, 2);
    EXPECT_EQ(countText("Filter for ORIGINNODE set to DSG1:CLU1:DSGROUP               "), 1) << traceDump();
    // The part before the first colon is taken as the group name and padded to 8.
    EXPECT_EQ(countText("Filter for IDNAME set to DSG1    "), 1) << "derived from the node name";
}

TEST_F(StatusTable, GroupNodeNamesAreBlankPadded)
{
    /* The shared-queue name is shorter than the data-sharing one written
     * into the same buffer before it. */
    Sys s;
    s.ds = "LONGDSG1";
    s.sq = "Q";
    s.nexa = "CLUSTER1";
    oneAgent({s});
    subhost::QueryResult r = run();
    EXPECT_EQ(names(r.rows), (std::vector<std::string>{"Q:CLUSTER1:SQGROUP", "LONGDSG1:CLUSTER1:DSGROUP", "TA01:SYS1:TXM"}));
    // names() trims the rows, so the padding is checked on the full field. The longer name has 25
    // characters and this one 18; without blanking, the last seven, DSGROUP, could stay behind it.
    EXPECT_EQ(str(decode(r.rows[0]).originNode), pad("Q:CLUSTER1:SQGROUP", 32));
    EXPECT_EQ(str(decode(r.rows[1]).originNode), pad("LONGDSG1:CLUSTER1:DSGROUP", 32));
}

// A filter value is copied into the rows and does not select among them: every case gives the same
// two rows. The column name must match in full apart from trailing blanks, and a filter with
// another operator is ignored. REQTYPE goes into both rows, ORIGINNODE into the subsystem row
// alone.
TEST_F(StatusTable, FilterValues)
{
    Sys s;
    s.ds = "DSG1";
    // TXMID and HOSID are shorter than usual to show that their padding is left out of the node
    // name: TA1:S1:TXM.
    s.txmid = "TA1";
    s.hosid = "S1";
    oneAgent({s});
    struct Case {
        const char         *name;
        std::vector<Filter> filters;
        const char         *reqtype;     /* in every row */
        const char         *subOrigin;   /* ORIGINNODE of the subsystem row */
    };
    // Eight characters more than ORIGINNODE holds; the first 32 are kept.
    const std::string longOrigin(40, 'N');
    const Case cases[] = {
        {"none", {}, "        ", "TA1:S1:TXM"},
        {"REQTYPE", {Filter::text("REQTYPE", "SNAP")}, "SNAP    ", "TA1:S1:TXM"},
        {"REQTYPE cut", {Filter::text("REQTYPE", "ABCDEFGHIJKL")}, "ABCDEFGH", "TA1:S1:TXM"},
        {"IDNAME", {Filter::text("IDNAME", "DSG1")}, "        ", "TA1:S1:TXM"},
        {"ORIGINNODE cut", {Filter::text("ORIGINNODE", longOrigin)}, "        ", "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},
        {"longer column names", {Filter::text("REQTYPEX", "SNAP"), Filter::text("ORIGINNODEX", "X")}, "        ",
         "TA1:S1:TXM"},
        {"shorter column name", {Filter::text("REQTYP", "SNAP")}, "        ", "TA1:S1:TXM"},
        {"padded column name", {Filter::text("REQTYPE   ", "SNAP")}, "SNAP    ", "TA1:S1:TXM"},
        {"other operator", {Filter::text("REQTYPE", "SNAP", 2), Filter::text("ORIGINNODE", "X", 3)}, "        ",
         "TA1:S1:TXM"},
    };
    for (const Case &c : cases) {
        subhost::QueryResult r = run(c.filters);
        ASSERT_EQ(r.rows.size(), 2u) << c.name;
        for (const std::string &b : r.rows) EXPECT_EQ(str(decode(b).reqtype), c.reqtype) << c.name;
        EXPECT_EQ(str(decode(r.rows[1]).originNode), pad(c.subOrigin, 32)) << c.name;
        EXPECT_EQ(str(decode(r.rows[0]).originNode), pad("DSG1:CLU1:DSGROUP", 32)) << c.name;
    }
}

TEST_F(StatusTable, OneStatementPerRealNode)
{
    addAgent("HVTXM:AG1:TXM", "RN1");
    // The quote in the name has to be doubled inside the AT clause, or it would end the literal
    // early: R'N2 is sent as R''N2.
    addAgent("HVTXM:AG2:TXM", "R'N2");
    // RN3 is a second real node of the first agent and has no report. It is asked all the same,
    // which gives three nodes but two rows.
    member("HVTXM:AG1:TXM", "RN3");
    ensureNode("RN3");
    report("RN1", "HVTXM:AG1:TXM", Sys{});
    Sys b;
    b.txmid = "TB01";
    report("R'N2", "HVTXM:AG2:TXM", b);
    online("DSG1:CLU1:DSGROUP");   /* group nodes are not asked */
    // RN1 now belongs to an agent and to a group node, and still gets a single statement, with the
    // agent's name as its ORIGINNODE.
    member("DSG1:CLU1:DSGROUP", "RN1");
    dataserver::clearStatements();
    subhost::trace::setFunction("QELFILTL", "collectELStatusdata", TRK_DETAIL);
    subhost::QueryResult r = run();
    EXPECT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(countText("Processed 3 nodes, received 2 rows"), 1) << traceDump();
    int numbered = 0;
    // rfind from position 0 matches at the start of the text only. The node name is padded to 32
    // between the backslashes, so a longer name beginning with RN1 would not match.
    for (const std::string &l : subhost::trace::texts())
        if (l.rfind("REALNODE=\\" + pad("RN1", 32) + "\\ Node number ", 0) == 0) ++numbered;
    EXPECT_EQ(numbered, 1) << traceDump();
    const std::string cols = "SELECT ORIGINNODE,HOSID,TXMID,TXMTYPE,MONSTAT,TRFSTAT,RTASTAT,LKMGVER,TXMVER,DSGROUP,"
                             "SQGROUP,CSQACTIV,GRPCNT,TIMESTAMP,NEXANAME,LASTTIME FROM QEL.LTXM_SYSS AT('";
    std::vector<std::string> sent;
    // The requests that list the nodes are recorded as well, so only the statements on the status
    // table are kept.
    for (const std::string &s : dataserver::statements())
        if (s.find("LTXM_SYSS") != std::string::npos) sent.push_back(s);
    std::vector<std::string> want = {cols + "RN1') WHERE ORIGINNODE ='HVTXM:AG1:TXM';",
                                     cols + "R''N2') WHERE ORIGINNODE ='HVTXM:AG2:TXM';",
                                     cols + "RN3') WHERE ORIGINNODE ='HVTXM:AG1:TXM';"};
    std::sort(sent.begin(), sent.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sent, want);
}

TEST_F(StatusTable, AgentFailures)
{
    addAgent("HVTXM:AG1:TXM", "RN1");
    addAgent("HVTXM:AG2:TXM", "RN2");
    report("RN1", "HVTXM:AG1:TXM", Sys{});
    Sys b;
    b.txmid = "TB01";
    report("RN2", "HVTXM:AG2:TXM", b);

    subhost::trace::setModule("QELFILTL", TRK_ERROR);
    // The failed open costs this node's rows and nothing more: the loop goes on to RN2. The 64 in
    // the text is what qelsqli returns for any failed open.
    dataserver::setUnreachable("RN1", true);
    subhost::QueryResult r = run();
    EXPECT_EQ(names(r.rows), (std::vector<std::string>{"TB01:SYS1:TXM"})) << "the other agent still answers";
    EXPECT_EQ(countText("Unable to open request for input 64"), 1) << traceDump();
    // Both nodes must answer again, as the next part expects its text once for each of them.
    dataserver::setUnreachable("RN1", false);

    subhost::trace::clear();
    // The statement selects 16 columns, so an SQLDA of 15 is refused before a row is used. Each
    // node is refused by itself, and the query still ends with 62, only without rows.
    dataserver::describeColumns(15);
    r = run();
    dataserver::describeColumns(-1);
    EXPECT_EQ(r.endStatus, 62);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(countText("Count of colums (16) are not equal to SQLDA columns (15)"), 2) << traceDump();
}

// A group node is on line but no agent, so there is nobody to ask. The first process call already
// returns the normal end, 62, and not an error.
TEST_F(StatusTable, NoAgentEndsAtOnce)
{
    online("DSG1:CLU1:DSGROUP");
    subhost::Query q(plugin("QELFILTL"), kRowSize);
    ASSERT_EQ(q.start(), 0);
    EXPECT_EQ(q.process(), 62);
    EXPECT_EQ(static_cast<qel::WorkHead *>(q.workArea())->rowCnt, 0);
    EXPECT_EQ(q.terminate(), 0);
}

// Whatever fails while the tables and node lists are set up, the process call returns 64 and no
// row. The four tables are allocated even if the hub is empty, and the list of origin nodes is
// requested before the list of real nodes, hence the first path and the second open.
TEST_F(StatusTable, FirstCallFailures)
{
    struct Case {
        const char *name;
        int         heapFail;    /* allocation that fails on an empty hub, or 0 */
        Op          op;          /* else the hub request that fails */
        int         nth;
        int         level;       /* trace level the text needs; 0: every level */
        const char *text;
    };
    const Case cases[] = {
        {"origin node table", 1, Op::CreatePath, 0, 0, "Unable to allocate Storage for LIKE Node result"},
        {"real node table", 2, Op::CreatePath, 0, 0, "Unable to allocate Storage for AtNode result"},
        {"group result table", 3, Op::CreatePath, 0, TRK_ERROR, "Unable to allocate Storage for Group result"},
        {"group node table", 4, Op::CreatePath, 0, TRK_ERROR, "Unable to allocate Storage for TXMnexa group result"},
        {"origin node list", 0, Op::CreatePath, 1, TRK_DETAIL, "buildOrigList returned no data"},
        {"real node list", 0, Op::Open, 2, TRK_DETAIL, "buildNodeList returned no data"},
    };
    for (const Case &c : cases) {
        clearCluster();
        if (!c.heapFail) addAgent("HVTXM:AG1:TXM", "RN1");
        // Each case runs at the level its text needs and again at 0, where the return code must be
        // the same but the text must be absent. Texts that need no level run once; the break below
        // skips their repeat.
        for (int level : {c.level, 0}) {
            subhost::trace::reset(0);
            subhost::trace::setModule("QELFILTL", level);
            subhost::trace::clear();
            subhost::Query q(plugin("QELFILTL"), kRowSize, {Filter::text("IDNAME", "*NOFETCH")});
            ASSERT_EQ(q.start(), 0);
            // Armed after start(), so that the fault strikes in the process call.
            if (c.heapFail)
                subhost::heap::failAt(c.heapFail);
            else
                dataserver::failNth(c.op, c.nth, 6);
            EXPECT_EQ(q.process(), 64) << c.name;
            // Faults are lifted before terminate(), which has to return 0 even though only some of
            // the tables may have been allocated.
            subhost::heap::clear();
            dataserver::clearFaults();
            EXPECT_EQ(countText(c.text), level == c.level ? 1 : 0) << c.name << " at level " << level << "\n"
                                                                   << traceDump();
            EXPECT_EQ(static_cast<qel::WorkHead *>(q.workArea())->rowCnt, 0);
            EXPECT_TRUE(q.rows().empty());
            EXPECT_EQ(q.terminate(), 0);
            if (c.level == 0) break;
        }
    }
}

} // namespace
