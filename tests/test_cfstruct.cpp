/*
 * QELCFGML through the substitute host on a small cluster: the filter forms
 * and the groups they select, the statements with the group kind word, the
 * rows of every agent and their order, the full CFGDATA row, and a wrong
 * column count.  The failures it shares with the other collectors are in
 * test_failures.cpp.
 */
#include "cluster.h"
#include "layouts.h"
#include "outtables.h"

#include <set>

using qeltest::countText;
using qeltest::field;
using qeltest::intField;
using qeltest::pad;
using qeltest::q;
using subhost::Filter;

namespace {

// Queries the QELCFGML collector on a hub with three node databases and checks the rows it
// returns, the SQL it sent and the messages it traced. A test stores agent rows with rows(),
// queries with run(), then reads the answer through col() and structs(), the statements through
// asked() and the messages through countText(). run() empties the statement log and the trace
// first, so both describe the latest query. The trace level and a forced column count outlast a
// query, so tests set them before run().
constexpr size_t kRow = 216;
constexpr const char *kAgentA = "HVTXMA:SYS1:HOS";   /* on RN01, asked first */
constexpr const char *kAgentB = "HVTXMB:SYS2:HOS";   /* on RN02 */

/* One agent row; STRUCTN names it in the tests. */
struct Cf {
    // Keep the members in this order: kRows and the tests use designated initialisers, which must
    // follow the order of declaration. The defaults describe a DSG row of GRP1 in CLU1 held by
    // agent A, so a test names just what differs.
    std::string structn;
    std::string group = "GRP1";
    std::string kind = "DSG";
    std::string cluster = "CLU1";
    std::string agent = kAgentA;
};

// Takes a copy and cuts blanks from its end alone; leading and inner blanks stay, and a value of
// nothing but blanks becomes empty.
std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

/* A column of a row, at the offset and width of the written-out layout. */
std::string col(const std::string &row, const char *name)
{
    // Characters come back at the full column width with their padding, integers as decimal text,
    // so callers that compare names trim the result first.
    return qeltest::columnText("CFGDATA", row, name);
}

// Keeps the order and the duplicates of the rows, which lets EveryAgentsRowsComeNewestFirst check
// the order through it.
std::vector<std::string> structs(const std::vector<std::string> &rows)
{
    std::vector<std::string> v;
    for (const std::string &r : rows) v.push_back(trimmed(col(r, "STRUCTN")));
    return v;
}

// Spells out the whole expected text, all 33 columns included, so a changed column order fails the
// comparison. The arguments go in unquoted and unpadded: the caller passes group8 already filled
// to 8 characters and with its quotes doubled.
std::string statement(const std::string &realNode, const std::string &agent, const std::string &group8,
                      const std::string &kind)
{
    return "SELECT ORIGINNODE,RECORDA,RECORDU,GLOBALC,FALSECO,STRUCTS,RCXID,TXMID,STRUCTN,CONNAME,CONNJOB,DSGROUP,"
           "CFNAME,FALSECR,GLOBALR,RECORDP,ELEMENTP,ELEMENTA,ELEMENTU,EMCP,EMCA,EMCU,LOCKENTP,LOCKENTA,LOCKENTU,"
           "LOCKREQDP,LOCKREQC,LOCKREQDC,STRUCTT,CONSTAT,GROUPTYP,NEXANAME,TIMESTAMP FROM QEL.CF_GROUP AT('" +
           realNode + "') WHERE CF_GROUP.ORIGINNODE = '" + agent + "' AND CF_GROUP.DSGROUP = '" + group8 +
           "' AND CF_GROUP.GROUPTYP = '" + kind + "';";
}

class CfStruct : public qeltest::ClusterTest {
  public:
    using ClusterTest::hub;

  protected:
    // The base class sets up first, since the hub rows and node databases added here go into the
    // cluster it provides.
    void SetUp() override
    {
        ClusterTest::SetUp();
        fixture("hub", "cf/hub.sql");
        ensureNode("RN01");
        ensureNode("RN02");
        ensureNode("RN03");
    }

    void rows(const std::vector<Cf> &cfs)
    {
        // One INSERT per row, in the order given, so the order of the vector is the age of the
        // rows within a node. Columns not named here get no value. An agent other than kAgentA is
        // stored on RN02.
        for (const Cf &c : cfs)
            node(c.agent == kAgentA ? "RN01" : "RN02",
                 "INSERT INTO CF_GROUP (ORIGINNODE, STRUCTN, DSGROUP, GROUPTYP, NEXANAME) VALUES (" + q(c.agent) +
                     ", " + q(c.structn) + ", " + q(c.group) + ", " + q(c.kind) + ", " + q(c.cluster) + ");");
    }

    subhost::QueryResult run(const std::vector<Filter> &filters = {})
    {
        // Both logs are emptied before the query, or asked() and countText() would also count what
        // an earlier query in the same test left. The trace level set with reset() has to survive
        // this clear(), as the tests choose it before they call run().
        dataserver::clearStatements();
        subhost::trace::clear();
        return subhost::runQuery(qeltest::plugin("QELCFGML"), kRow, filters);
    }

    /* "RN0x group kind" of every statement sent to an agent, in order. */
    static std::vector<std::string> asked()
    {
        // Reads the node, group and kind out of the SQL by position and skips statements that do
        // not name the agent table. The fixed widths hold because the node names have 4
        // characters, the group is padded to 8 and the kind has 3.
        std::vector<std::string> v;
        for (const std::string &s : dataserver::statements()) {
            if (s.find("QEL.CF_GROUP") == std::string::npos) continue;
            size_t at = s.find("AT('") + 4;
            // The blank, equals sign and quote in the marker matter: DSGROUP also stands in the
            // column list, followed by a comma. The 11 added is the length of the marker, so g
            // points at the first character of the group.
            size_t g = s.find("DSGROUP = '") + 11;
            size_t k = s.find("GROUPTYP = '") + 12;
            v.push_back(s.substr(at, 4) + " " + trimmed(s.substr(g, 8)) + " " + s.substr(k, 3));
        }
        return v;
    }
};

/* Agent A holds GRP1 as both kinds and GRP2; agent B holds GRP1 (DSG). */
const std::vector<Cf> kRows = {
    {.structn = "A-GRP1-DSG"},
    {.structn = "A-GRP1-SQG", .kind = "SQG"},
    {.structn = "A-GRP2-DSG", .group = "GRP2"},
    {.structn = "B-GRP1-DSG", .agent = kAgentB},
};

TEST_F(CfStruct, FilterFormsSelectTheirGroups)
{
    rows(kRows);
    struct Case {
        const char                 *name;
        std::vector<Filter>         filters;
        // Multisets leave the order open but still count repeats. GRP1 is a DSGROUP in both CLU1
        // and CLU2, and the SQL does not name the cluster, so the same text is expected twice.
        std::multiset<std::string>  asked;   /* "RN0x group kind" */
        std::multiset<std::string>  result;  /* "ORIGINNODE|STRUCTN" */
    };
    const std::string a1 = "RN01 GRP1 DSG", b1 = "RN02 GRP1 DSG", as = "RN01 GRP1 SQG", bs = "RN02 GRP1 SQG",
                      a2 = "RN01 GRP2 DSG", b2 = "RN02 GRP2 DSG";
    // Without a filter four group nodes are selected: GRP1 in CLU1 and CLU2 as DSGROUP, GRP1 as
    // SQGROUP and GRP2. Two agents each make 8 statements, and they give 2 + 2 + 1 + 1 = 6 rows.
    // When ORIGINNODE is filtered, its value is expected in the rows as given, even where it has
    // the kind of another group node or names no group.
    const std::vector<Case> cases = {
        {"no filter: every on-line group node of both kinds",
         {},
         {a1, b1, a1, b1, as, bs, a2, b2},
         {"GRP1:CLU1:DSGROUP|A-GRP1-DSG", "GRP1:CLU1:DSGROUP|B-GRP1-DSG", "GRP1:CLU2:DSGROUP|A-GRP1-DSG",
          "GRP1:CLU2:DSGROUP|B-GRP1-DSG", "GRP1:CLU1:SQGROUP|A-GRP1-SQG", "GRP2:CLU1:DSGROUP|A-GRP2-DSG"}},
        {"ORIGINNODE of a DSGROUP node: that node only",
         {Filter::text("ORIGINNODE", "GRP1:CLU1:DSGROUP")},
         {a1, b1},
         {"GRP1:CLU1:DSGROUP|A-GRP1-DSG", "GRP1:CLU1:DSGROUP|B-GRP1-DSG"}},
        {"ORIGINNODE of an SQGROUP node: that node only",
         {Filter::text("ORIGINNODE", "GRP1:CLU1:SQGROUP")},
         {as, bs},
         {"GRP1:CLU1:SQGROUP|A-GRP1-SQG"}},
        {"ORIGINNODE group:DSGROUP sets no cluster: the group in any cluster, of either kind",
         {Filter::text("ORIGINNODE", "GRP1:DSGROUP")},
         {a1, b1, a1, b1, as, bs},
         {"GRP1:DSGROUP|A-GRP1-DSG", "GRP1:DSGROUP|B-GRP1-DSG", "GRP1:DSGROUP|A-GRP1-DSG", "GRP1:DSGROUP|B-GRP1-DSG",
          "GRP1:DSGROUP|A-GRP1-SQG"}},
        {"DSGROUP alone: the group in any cluster, of either kind",
         {Filter::text("DSGROUP", "GRP1")},
         {a1, b1, a1, b1, as, bs},
         {"GRP1:CLU1:DSGROUP|A-GRP1-DSG", "GRP1:CLU1:DSGROUP|B-GRP1-DSG", "GRP1:CLU2:DSGROUP|A-GRP1-DSG",
          "GRP1:CLU2:DSGROUP|B-GRP1-DSG", "GRP1:CLU1:SQGROUP|A-GRP1-SQG"}},
        {"DSGROUP and GROUPTYP without a cluster: the group of either kind",
         {Filter::text("DSGROUP", "GRP1"), Filter::text("GROUPTYP", "SQG")},
         {a1, b1, a1, b1, as, bs},
         {"GRP1:CLU1:DSGROUP|A-GRP1-DSG", "GRP1:CLU1:DSGROUP|B-GRP1-DSG", "GRP1:CLU2:DSGROUP|A-GRP1-DSG",
          "GRP1:CLU2:DSGROUP|B-GRP1-DSG", "GRP1:CLU1:SQGROUP|A-GRP1-SQG"}},
        {"GROUPTYP of a kind the group does not have: the group is still asked",
         {Filter::text("DSGROUP", "GRP2"), Filter::text("GROUPTYP", "SQG")},
         {a2, b2},
         {"GRP2:CLU1:DSGROUP|A-GRP2-DSG"}},
        {"group, cluster and GROUPTYP: the group node of that kind",
         {Filter::text("ORIGINNODE", "GRP1:CLU1:DSGROUP"), Filter::text("GROUPTYP", "SQG")},
         {as, bs},
         {"GRP1:CLU1:DSGROUP|A-GRP1-SQG"}},
        {"GROUPTYP alone narrows nothing",
         {Filter::text("GROUPTYP", "SQG")},
         {a1, b1, a1, b1, as, bs, a2, b2},
         {"GRP1:CLU1:DSGROUP|A-GRP1-DSG", "GRP1:CLU1:DSGROUP|B-GRP1-DSG", "GRP1:CLU2:DSGROUP|A-GRP1-DSG",
          "GRP1:CLU2:DSGROUP|B-GRP1-DSG", "GRP1:CLU1:SQGROUP|A-GRP1-SQG", "GRP2:CLU1:DSGROUP|A-GRP2-DSG"}},
        {"ORIGINNODE of another form only names the rows",
         {Filter::text("ORIGINNODE", "HVTXMA:SYS1:HOS")},
         {a1, b1, a1, b1, as, bs, a2, b2},
         {"HVTXMA:SYS1:HOS|A-GRP1-DSG", "HVTXMA:SYS1:HOS|B-GRP1-DSG", "HVTXMA:SYS1:HOS|A-GRP1-DSG",
          "HVTXMA:SYS1:HOS|B-GRP1-DSG", "HVTXMA:SYS1:HOS|A-GRP1-SQG", "HVTXMA:SYS1:HOS|A-GRP2-DSG"}},
        {"a later filter replaces the group",
         {Filter::text("DSGROUP", "GRP1"), Filter::text("ORIGINNODE", "GRP2:CLU1:DSGROUP")},
         {a2, b2},
         {"GRP2:CLU1:DSGROUP|A-GRP2-DSG"}},
        {"only equality counts",
         {Filter::text("DSGROUP", "GRP2", 3)},
         {a1, b1, a1, b1, as, bs, a2, b2},
         {"GRP1:CLU1:DSGROUP|A-GRP1-DSG", "GRP1:CLU1:DSGROUP|B-GRP1-DSG", "GRP1:CLU2:DSGROUP|A-GRP1-DSG",
          "GRP1:CLU2:DSGROUP|B-GRP1-DSG", "GRP1:CLU1:SQGROUP|A-GRP1-SQG", "GRP2:CLU1:DSGROUP|A-GRP2-DSG"}},
        {"DSGROUP with trailing blanks past its field", {Filter::text("DSGROUP", "GRP2        ")}, {a2, b2},
         {"GRP2:CLU1:DSGROUP|A-GRP2-DSG"}},
    };
    for (const Case &c : cases) {
        subhost::QueryResult r = run(c.filters);
        // Status 62 ends queries with rows and queries without, so it does not show that anything
        // was found; the comparisons below do.
        EXPECT_EQ(r.endStatus, 62) << c.name << "\n" << qeltest::traceDump();
        std::vector<std::string> sent = asked();
        EXPECT_EQ(std::multiset<std::string>(sent.begin(), sent.end()), c.asked) << c.name;
        std::multiset<std::string> got;
        // The row is wrapped in a vector of one because structs() works on lists; element 0 is
        // then the structure name of this row.
        for (const std::string &row : r.rows) got.insert(trimmed(col(row, "ORIGINNODE")) + "|" + structs({row})[0]);
        EXPECT_EQ(got, c.result) << c.name;
        for (const std::string &text : subhost::trace::texts())
            EXPECT_EQ(text.find("QELCFG09W"), std::string::npos) << c.name << ": " << text;
    }
}

TEST_F(CfStruct, RefusedAndEmptySelections)
{
    struct Case {
        const char         *name;
        std::vector<Filter> filters;
        int                 status;
        const char         *message;
        int                 level;   /* trace level the message needs */
    };
    // GRP1LONGER has 10 characters, and the ORIGINNODE value has 17 + 16 + 1 = 34. Its last
    // character is not blank, since blanks past the field are accepted, as the last case of the
    // test above shows. The texts expect the group and cluster padded to 8 characters.
    const std::vector<Case> cases = {
        {"DSGROUP longer than 8", {Filter::text("DSGROUP", "GRP1LONGER")}, 60,
         "QELCFG14E UNABLE TO PROCESS CF STRUCTURE QUERY - DSGROUP VALUE TOO LONG", 0},
        {"ORIGINNODE longer than 32", {Filter::text("ORIGINNODE", "GRP1:CLU1:DSGROUP" + std::string(16, ' ') + "X")},
         60, "QELCFG14E UNABLE TO PROCESS CF STRUCTURE QUERY - ORIGINNODE VALUE TOO LONG", 0},
        {"group not on line", {Filter::text("ORIGINNODE", "GRP3:CLU1:DSGROUP")}, 62,
         "QELCFG09W UNABLE TO PROCESS CF STRUCTURE QUERY - GROUP GRP3     NOT ONLINE - SYSNEXA CLU1    ", TRK_ERROR},
        {"kind not on line", {Filter::text("ORIGINNODE", "GRP2:CLU1:SQGROUP")}, 62,
         "QELCFG09W UNABLE TO PROCESS CF STRUCTURE QUERY - GROUP GRP2     NOT ONLINE - SYSNEXA CLU1    ", TRK_ERROR},
    };
    for (const Case &c : cases) {
        // Each case runs with tracing at 0 and at TRK_ERROR, to show which messages depend on the
        // level. The braces make both list elements int, as the list needs one type.
        for (int level : {0, int{TRK_ERROR}}) {
            subhost::trace::reset(level);
            subhost::QueryResult r = run(c.filters);
            EXPECT_EQ(r.endStatus, c.status) << c.name;
            EXPECT_TRUE(r.rows.empty()) << c.name;
            // Covers statements to the agents alone; asked() leaves out lookups in the hub, which
            // may well have been made.
            EXPECT_TRUE(asked().empty()) << c.name;
            // A case with level 0 passes the mask test at both levels and expects its message each
            // time. One with TRK_ERROR expects none at level 0 and one at TRK_ERROR.
            EXPECT_EQ(countText(c.message), (level & c.level) == c.level ? 1 : 0)
                << c.name << " at level " << level << "\n" << qeltest::traceDump();
        }
    }
    subhost::trace::reset(TRK_ERROR);
    // Removes the group nodes from the hub, so this part has to stay behind the cases above, which
    // need them.
    hub("DELETE FROM INODESTS WHERE NODE LIKE 'GRP%';");
    subhost::QueryResult r = run();
    EXPECT_EQ(r.endStatus, 62);
    EXPECT_EQ(countText("QELCFG10W UNABLE TO PROCESS CF STRUCTURE QUERY - NO GROUPS ONLINE"), 1)
        << qeltest::traceDump();
}

TEST_F(CfStruct, StatementsCarryTheKindWordAndDoubledQuotes)
{
    online("O'K:CLU1:SQGROUP");
    member("O'K:CLU1:SQGROUP", "RN01");
    run({Filter::text("ORIGINNODE", "GRP1:CLU1:DSGROUP")});
    // Six statements in all, of which the two compared below go to the agents; the other four do
    // not name QEL.CF_GROUP.
    EXPECT_EQ(dataserver::statements().size(), 6u);
    std::vector<std::string> sent;
    for (const std::string &s : dataserver::statements())
        if (s.find("QEL.CF_GROUP") != std::string::npos) sent.push_back(s);
    EXPECT_EQ(sent, (std::vector<std::string>{statement("RN01", kAgentA, "GRP1    ", "DSG"),
                                              statement("RN02", kAgentB, "GRP1    ", "DSG")}));

    run({Filter::text("ORIGINNODE", "O'K:CLU1:SQGROUP")});
    // run() empties the log of the data server but not this local list, so it is cleared by hand
    // before it is filled again.
    sent.clear();
    for (const std::string &s : dataserver::statements())
        if (s.find("QEL.CF_GROUP") != std::string::npos) sent.push_back(s);
    // The padding is counted before the quote is doubled: O'K has 3 characters and gets 5 blanks,
    // which makes 9 characters in the SQL text. Both agents are expected although member() names
    // RN01 alone.
    EXPECT_EQ(sent, (std::vector<std::string>{statement("RN01", kAgentA, "O''K     ", "SQG"),
                                              statement("RN02", kAgentB, "O''K     ", "SQG")}));
}

TEST_F(CfStruct, EveryAgentsRowsComeNewestFirst)
{
    rows({{.structn = "A-FIRST"}, {.structn = "A-SECOND"}, {.structn = "B-ONLY", .agent = kAgentB}});
    subhost::QueryResult r = run({Filter::text("ORIGINNODE", "GRP1:CLU1:DSGROUP")});
    // The exact reverse of the order of arrival: RN01 is asked first and gives A-FIRST and
    // A-SECOND, then RN02 gives B-ONLY.
    EXPECT_EQ(structs(r.rows), (std::vector<std::string>{"B-ONLY", "A-SECOND", "A-FIRST"}));
    for (const std::string &row : r.rows) EXPECT_EQ(col(row, "ORIGINNODE"), pad("GRP1:CLU1:DSGROUP", 32));
}

TEST_F(CfStruct, OtherClustersRowsAreKeptAndTheGroupReported)
{
    subhost::trace::reset(TRK_ERROR);
    rows({{.structn = "A-CLU9", .cluster = "CLU9"}});
    // The filter asks for CLU1 while the stored row belongs to CLU9. The row is still returned,
    // and the message about missing data names the cluster asked for.
    subhost::QueryResult r = run({Filter::text("ORIGINNODE", "GRP1:CLU1:DSGROUP")});
    EXPECT_EQ(structs(r.rows), std::vector<std::string>{"A-CLU9"});
    EXPECT_EQ(countText("QELCFG11I NO CF STRUCTURE DATA AVAILABLE FOR DSGROUP GRP1     SYSNEXA CLU1    "), 1)
        << qeltest::traceDump();
}

TEST_F(CfStruct, WrongColumnCountDropsTheRowOnly)
{
    rows({{.structn = "A-ONE"}});
    // One column fewer and one more than the 33 that the collector selects.
    for (int count : {32, 34}) {
        subhost::trace::reset(TRK_DETAIL);
        dataserver::describeColumns(count);
        subhost::QueryResult r = run({Filter::text("ORIGINNODE", "GRP1:CLU1:DSGROUP")});
        // The forced count stays in effect until it is reset, so it is lifted right after the
        // query and before any check.
        dataserver::describeColumns(-1);
        EXPECT_EQ(r.endStatus, 62) << count;
        EXPECT_TRUE(r.rows.empty()) << count;
        EXPECT_EQ(countText("QELCFG12W COLUMN COUNT OF 33 DOES NOT EQUAL SQLDA COLUMNS OF " + std::to_string(count)), 1)
            << count << "\n" << qeltest::traceDump();
        // A dropped row must not count as a failed collection: this message stays away, and the
        // query ends normally with 0 rows emitted.
        EXPECT_EQ(countText("collectCFGData returned FALSE, EOD no data"), 0) << count;
        EXPECT_EQ(countText("EOD with 0 summary rows emitted"), 1) << count;
    }
}

TEST_F(CfStruct, FullRowFromTheAgentsThirtyThreeColumns)
{
    // The INSERT names no columns, so the 33 values must stand in the order of the table. The
    // integers all differ, which exposes two swapped columns, and the last is negative to check
    // the sign.
    node("RN01", "INSERT INTO CF_GROUP VALUES ('HVTXMA:SYS1:HOS', 1, 2, 3, 4, 5, 'RCX1', 'TXM1', 'STRUCTURE-NAME01', "
                 "'CONNECTION-NAME1', 'CONNJOB1', 'GRP1', 'CFNAME01', 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, "
                 "19, -20, 'LIST1', 'ACTIVE', 'DSG', 'CLU1', '2024-05-06 07:08');");
    subhost::QueryResult r = run({Filter::text("ORIGINNODE", "GRP1:CLU1:DSGROUP")});
    // Stops the test here when the row is missing, because rows[0] is read next.
    ASSERT_EQ(r.rows.size(), 1u) << qeltest::traceDump();
    const std::string &row = r.rows[0];
    ASSERT_EQ(row.size(), 216u);
    struct Expect {
        const char *column;
        std::string text;   /* characters, or the decimal value of an integer */
    };
    // ORIGINNODE holds the group node from the filter, not the agent name that was stored. The
    // other columns must arrive with the values inserted above.
    const std::vector<Expect> want = {
        {"ORIGINNODE", pad("GRP1:CLU1:DSGROUP", 32)},
        {"RECORDA", "1"}, {"RECORDU", "2"}, {"GLOBALC", "3"}, {"FALSECO", "4"}, {"STRUCTS", "5"},
        {"RCXID", "RCX1"}, {"TXMID", "TXM1"}, {"STRUCTN", "STRUCTURE-NAME01"}, {"CONNAME", "CONNECTION-NAME1"},
        {"CONNJOB", "CONNJOB1"}, {"DSGROUP", "GRP1    "}, {"CFNAME", "CFNAME01"},
        {"FALSECR", "6"}, {"GLOBALR", "7"}, {"RECORDP", "8"}, {"ELEMENTP", "9"}, {"ELEMENTA", "10"},
        {"ELEMENTU", "11"}, {"EMCP", "12"}, {"EMCA", "13"}, {"EMCU", "14"}, {"LOCKENTP", "15"},
        {"LOCKENTA", "16"}, {"LOCKENTU", "17"}, {"LOCKREQDP", "18"}, {"LOCKREQC", "19"}, {"LOCKREQDC", "-20"},
        {"TIMESTAMP", "2024-05-06 07:08"}, {"STRUCTT", "LIST1"}, {"CONSTAT", "ACTIVE  "}, {"GROUPTYP", "DSG"},
        {"NEXANAME", "CLU1    "},
    };
    for (const Expect &w : want) EXPECT_EQ(col(row, w.column), w.text) << w.column;
}

} // namespace
