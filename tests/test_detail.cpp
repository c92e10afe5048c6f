/*
 * The detail plug-ins QELSQD01, QELSQD02 and QELSQD09 through the substitute
 * host on a small cluster: required filters, the agents' statements, the
 * rows and their order, and the asking of one agent after the other.  The
 * failures they share with the other collectors are in test_failures.cpp.
 */
#include "cluster.h"
#include "layouts.h"
#include "outtables.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <set>

using qeltest::countText;
using qeltest::field;
using qeltest::intField;
using qeltest::pad;
using qeltest::q;
using subhost::Filter;
using dataserver::Op;

namespace {

// Length of one output row. The expected columns in RowsComeNewestFirstWithEveryFieldInPlace fill
// 161 bytes, counting MSGLEN and QTYPE as four each, and three zero bytes bring the row to 164.
constexpr size_t kRow = 164;
// The tests rely on this agent being asked before kAgentB: cases that expect only one statement
// put the matching row here. messages() stores its rows on RN01.
constexpr const char *kAgentA = "HVTXMA:SYS1:HOS";   /* on RN01, asked first */
constexpr const char *kAgentB = "HVTXMB:SYS2:HOS";   /* on RN02 */

// What differs between the three plug-ins. The tests loop over these entries, so a case written
// once runs against each agent table and host table.
struct Module {
    const char *name;
    // Query word the plug-in puts into its messages, as in "UNABLE TO RETRIEVE TRAN DETAIL".
    const char *word;
    const char *table;      /* agent table */
    // Seventh to ninth selected columns, the only ones whose names differ between the modules.
    const char *cols789[3];
    // True where the QTYPE filter goes into the WHERE clause; without that filter the plug-in
    // assumes 1 and writes QELSHQ16W. The other modules select the QTYPE column but leave a filter
    // on it out of their statement.
    bool        qtype;
    const char *out;        /* host table */
};

// The QTYPE module has to stay first, because the QTYPE-only checks address it as kModules[0].
constexpr Module kModules[] = {
    {"QELSQD01", "TRAN", "SQATRAND", {"DRRN", "ACCMID", "AUZID"}, true, "SQTDET"},
    {"QELSQD02", "LTRM", "SQALTRMD", {"DRRN", "ACCMID", "AUZID"}, false, "SQLDET"},
    {"QELSQD09", "FPPG", "SQAFPPGD", {"ROUTCODE", "USERID", "RDXGROUP"}, false, "SQFDET"},
};

/* One agent row; ILTERM names it in the tests. */
struct Msg {
    // Has no default, so each case names its rows. The defaults below match what query() asks for,
    // and qtype 1 is the value assumed when no QTYPE filter is given, so a row with only an ILTERM
    // is found by the plain query.
    std::string ilterm;
    std::string qname = "PAYROLL";
    int32_t     qtype = 1;
    std::string idname = "QSG1";
    std::string snexanm = "CLU1";
    std::string agent = kAgentA;
};

// Removes the blank padding of a fixed-width field; a field of blanks only becomes empty.
std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Reduces a result to its ILTERM values in row order, so one comparison checks both which rows
// came and their sequence. ILTERM starts at 48, after 32 bytes of ORIGINNODE and 16 of QNAME.
std::vector<std::string> ilterms(const std::vector<std::string> &rows)
{
    std::vector<std::string> v;
    for (const std::string &r : rows) v.push_back(trimmed(field(r, 48, 8)));
    return v;
}

// Builds the expected column list for a module. Its order is the order of the fields in the output
// row, and the statement comparison is by exact text, so even a changed blank fails.
std::string selectList(const Module &m)
{
    return std::string("SELECT ORIGINNODE,QNAME,ILTERM,NETMNODE,IQTIME,MSGLEN,") + m.cols789[0] + "," + m.cols789[1] +
           "," + m.cols789[2] + ",QTYPE,IDEST,APPCOTMA,STRUCTYP,ORIGTXM,IDNAME,SNEXANM,TIMESTAMP";
}

// Fixture for the detail tests. A case stores agent rows with messages(), calls run(), then
// compares the returned rows, the recorded statements and the trace texts, which belong to the
// latest run alone.
class Detail : public qeltest::ClusterTest {
  public:
    using ClusterTest::hub;

  protected:
    // The base class is set up first, since the fixture load and the nodes build on it. RN01 and
    // RN02 must exist before messages() or clearMessages() sends them SQL.
    void SetUp() override
    {
        ClusterTest::SetUp();
        fixture("hub", "detail/hub.sql");
        ensureNode("RN01");
        ensureNode("RN02");
        ensureNode("RN03");
    }

    // Inserts each row on the node of its agent; an agent other than kAgentA lands on RN02. Values
    // pass through q(), so a queue name such as A'B can be stored. Insertion order matters to
    // callers, because results are expected in the reverse of arrival.
    void messages(const Module &m, const std::vector<Msg> &rows)
    {
        for (const Msg &r : rows)
            node(r.agent == kAgentA ? "RN01" : "RN02",
                 std::string("INSERT INTO ") + m.table +
                     " (ORIGINNODE, QNAME, ILTERM, QTYPE, IDNAME, SNEXANM) VALUES (" + q(r.agent) + ", " +
                     q(r.qname) + ", " + q(r.ilterm) + ", " + std::to_string(r.qtype) + ", " + q(r.idname) + ", " +
                     q(r.snexanm) + ");");
    }

    /* The hub as the fixture has it, after a case changed it. */
    void resetHub()
    {
        hub("DELETE FROM INODESTS; DELETE FROM TNODELST;");
        fixture("hub", "detail/hub.sql");
    }

    // Empties the module's table on both nodes that messages() writes to, so that rows of an
    // earlier case cannot answer for a later one.
    void clearMessages(const Module &m)
    {
        for (const char *rn : {"RN01", "RN02"}) node(rn, std::string("DELETE FROM ") + m.table + ";");
    }

    // Runs one query after dropping the recorded statements and trace texts. Without that, the
    // exact message counts and statement lists would include those of earlier runs.
    subhost::QueryResult run(const Module &m, const std::vector<Filter> &filters)
    {
        dataserver::clearStatements();
        subhost::trace::clear();
        return subhost::runQuery(qeltest::plugin(m.name), kRow, filters);
    }

    /* Statements sent to agents (the hub's are left out). */
    static std::vector<std::string> agentStatements()
    {
        std::vector<std::string> v;
        // Agent statements are told apart by their table qualifier, and the recorded order is
        // kept, so the result also shows which agent was asked first.
        for (const std::string &s : dataserver::statements())
            if (s.find("FROM QEL.") != std::string::npos) v.push_back(s);
        return v;
    }
};

// The two filters every module needs, without QTYPE; QELSQD01 therefore falls back to QTYPE 1 with
// this query.
std::vector<Filter> query(const std::string &origin = "QSG1:CLU1:SQGROUP", const std::string &qname = "PAYROLL")
{
    return {Filter::text("ORIGINNODE", origin), Filter::text("QNAME", qname)};
}

/* A filter whose value is `n` bytes of the machine form of `v`, as a value
 * of that width would be handed over. */
Filter intOfWidth(const char *col, int64_t v, size_t n)
{
    Filter f;
    f.column = col;
    f.type = 1;
    // Widths 1 to 3 are handled apart, and any other n, 4 included, yields the full 8 bytes.
    if (n == 1) {
        int8_t x = static_cast<int8_t>(v);
        f.value.assign(reinterpret_cast<const char *>(&x), 1);
    } else if (n == 2) {
        int16_t x = static_cast<int16_t>(v);
        f.value.assign(reinterpret_cast<const char *>(&x), 2);
    } else if (n == 3) {
        /* three bytes of a 32-bit value, most significant byte dropped */
        int32_t x = static_cast<int32_t>(v);
        const char *b = reinterpret_cast<const char *>(&x);
        // Keeps the three low-order bytes on either byte order. 70000 is 0x00011170: little endian
        // stores 70 11 01 00 and the first three are taken, big endian stores 00 01 11 70 and the
        // copy starts one byte later.
        f.value.assign(std::endian::native == std::endian::little ? b : b + 1, 3);
    } else {
        f.value.assign(reinterpret_cast<const char *>(&v), 8);
    }
    return f;
}

// Sends each filter set to each module at three trace levels. A refused query ends with 60 and
// exactly one message, even at level 0, so these errors must not depend on tracing being on; an
// accepted one ends with 62.
TEST_F(Detail, RequiredFiltersAreCheckedInOrderAtEveryTraceLevel)
{
    struct Case {
        const char         *name;
        std::vector<Filter> filters;
        const char         *message;   /* after "QELSHQ1xx ", with %s for the query word; null: accepted */
        int                 status;
    };
    const std::string longName(20, 'Q');
    // Lengths sit right at the limits. The overlong ORIGINNODE has 17 + 15 + 1 = 33 characters,
    // one more than the column, so cutting it to 32 would wrongly leave a valid name. Both long
    // queue names have 20 characters, but the one with 16 letters and four blanks is accepted
    // because trailing blanks do not count.
    const std::vector<Case> cases = {
        {"no filter", {}, "QELSHQ14E UNABLE TO RETRIEVE %s DETAIL - ORIGINNODE INVALID OR MISSING", 60},
        {"QNAME alone", {Filter::text("QNAME", "PAYROLL")},
         "QELSHQ14E UNABLE TO RETRIEVE %s DETAIL - ORIGINNODE INVALID OR MISSING", 60},
        {"IDNAME is no ORIGINNODE", {Filter::text("IDNAME", "QSG1"), Filter::text("QNAME", "PAYROLL")},
         "QELSHQ14E UNABLE TO RETRIEVE %s DETAIL - ORIGINNODE INVALID OR MISSING", 60},
        {"ORIGINNODE of a DSGROUP", query("QSG1:CLU1:DSGROUP"),
         "QELSHQ14E UNABLE TO RETRIEVE %s DETAIL - ORIGINNODE INVALID OR MISSING", 60},
        {"ORIGINNODE without a group", query("HVTXMA:SYS1:HOS"),
         "QELSHQ14E UNABLE TO RETRIEVE %s DETAIL - ORIGINNODE INVALID OR MISSING", 60},
        {"ORIGINNODE not by equality",
         {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP", 3), Filter::text("QNAME", "PAYROLL")},
         "QELSHQ14E UNABLE TO RETRIEVE %s DETAIL - ORIGINNODE INVALID OR MISSING", 60},
        {"ORIGINNODE longer than a node name", query("QSG1:CLU1:SQGROUP" + std::string(15, ' ') + "X"),
         "QELSHQ14E UNABLE TO RETRIEVE %s DETAIL - ORIGINNODE INVALID OR MISSING", 60},
        {"no QNAME", {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP"), Filter::integer("QTYPE", 1)},
         "QELSHQ15E UNABLE TO RETRIEVE %s DETAIL - QNAME MISSING", 60},
        {"QNAME not by equality",
         {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP"), Filter::text("QNAME", "PAYROLL", 4)},
         "QELSHQ15E UNABLE TO RETRIEVE %s DETAIL - QNAME MISSING", 60},
        {"ORIGINNODE checked before QNAME", {Filter::text("QTYPE", "X")},
         "QELSHQ14E UNABLE TO RETRIEVE %s DETAIL - ORIGINNODE INVALID OR MISSING", 60},
        {"QNAME longer than 16", query("QSG1:CLU1:SQGROUP", longName),
         "QELSHQ17E UNABLE TO RETRIEVE %s DETAIL - QNAME LONGER THAN 16 CHARACTERS", 60},
        {"QNAME of 16 and trailing blanks", query("QSG1:CLU1:SQGROUP", std::string(16, 'Q') + "    "), nullptr, 62},
        {"group named, cluster open", query("QSG1:SQGROUP"), nullptr, 62},
    };
    for (int level : {0, int{TRK_ERROR}, 0xFF}) {
        // Set once per level outside the inner loops; run() only clears the collected texts.
        subhost::trace::reset(level);
        for (const Module &m : kModules) {
            for (const Case &c : cases) {
                subhost::QueryResult r = run(m, c.filters);
                std::string what = std::string(m.name) + ": " + c.name + " at level " + std::to_string(level);
                EXPECT_EQ(r.endStatus, c.status) << what << "\n" << qeltest::traceDump();
                // Holds for the accepted cases too, since this test stores no agent rows.
                EXPECT_TRUE(r.rows.empty()) << what;
                if (c.message) {
                    char text[200];
                    // The case text serves as the format, with its single %s taking the module's
                    // query word.
                    std::snprintf(text, sizeof text, c.message, m.word);
                    EXPECT_EQ(countText(text), 1) << what << "\n" << qeltest::traceDump();
                    EXPECT_TRUE(agentStatements().empty()) << what;
                    // Stricter than the check before it: statements() also holds those to the hub,
                    // so the filters have to be refused before any SQL is sent.
                    EXPECT_TRUE(dataserver::statements().empty()) << what << ": the hub is not asked either";
                } else {
                    EXPECT_FALSE(agentStatements().empty()) << what;
                }
                std::string qtypeWarning = std::string("QELSHQ16W QTYPE MISSING FOR ") + m.word + " DETAIL - ASSUMING TRANRDYQ";
                // The warning is due once per accepted query, not once per agent or group, and a
                // refused query must not produce it. The accepted cases here all lack a QTYPE
                // filter.
                EXPECT_EQ(countText(qtypeWarning), m.qtype && !c.message ? 1 : 0) << what;
            }
        }
    }
}

// Compares the complete agent statements for each module. The agent tables are empty, so no agent
// answers and the plug-in goes through both, which lets every case check the text sent to each.
TEST_F(Detail, StatementsAreExact)
{
    const std::string trailer = "') WHERE ";
    struct Case {
        const char         *name;
        std::vector<Filter> filters;
        // Padding to 16 comes before the quotes are doubled: A'B gets 13 blanks and then a second
        // quote, so 17 characters stand between the quotes.
        std::string         qnameLiteral;   /* between the quotes */
        const char         *qtypeTail;      /* QELSQD01's end after the QNAME literal */
    };
    // The narrow QTYPE values expose a wrong width or sign: 300 does not fit in one byte, 70000
    // not in two, and -2 in a single byte would read as 254 without sign extension.
    std::vector<Case> cases = {
        {"QTYPE given", {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP"), Filter::text("QNAME", "PAYROLL"),
                         Filter::integer("QTYPE", 3)},
         "PAYROLL         ", " AND %s.QTYPE = 3 ;"},
        {"QTYPE missing", query(), "PAYROLL         ", " AND %s.QTYPE = 1 ;"},
        {"negative QTYPE", {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP"), Filter::text("QNAME", "PAYROLL"),
                            Filter::integer("QTYPE", -7)},
         "PAYROLL         ", " AND %s.QTYPE = -7 ;"},
        {"a quote in the queue name", query("QSG1:CLU1:SQGROUP", "A'B"), "A''B             ", " AND %s.QTYPE = 1 ;"},
        {"a QTYPE of 2 bytes", {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP"), Filter::text("QNAME", "PAYROLL"),
                                intOfWidth("QTYPE", 300, 2)},
         "PAYROLL         ", " AND %s.QTYPE = 300 ;"},
        {"a QTYPE of 1 byte", {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP"), Filter::text("QNAME", "PAYROLL"),
                               intOfWidth("QTYPE", -2, 1)},
         "PAYROLL         ", " AND %s.QTYPE = -2 ;"},
        {"a QTYPE of 3 bytes", {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP"), Filter::text("QNAME", "PAYROLL"),
                                intOfWidth("QTYPE", 70000, 3)},
         "PAYROLL         ", " AND %s.QTYPE = 70000 ;"},
        {"a QTYPE of 8 bytes", {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP"), Filter::text("QNAME", "PAYROLL"),
                                intOfWidth("QTYPE", 9, 8)},
         "PAYROLL         ", " AND %s.QTYPE = 9 ;"},
    };
    for (const Module &m : kModules) {
        for (const Case &c : cases) {
            subhost::QueryResult r = run(m, c.filters);
            std::string what = std::string(m.name) + ": " + c.name;
            EXPECT_EQ(r.endStatus, 62) << what;
            std::string t = m.table;
            // The agent is asked by its own name in ORIGINNODE, while the group from the filter
            // appears only as IDNAME, padded to 8. The cluster is not part of the condition, so an
            // agent can return rows of other clusters.
            std::string expect = selectList(m) + " FROM QEL." + t + " AT('RN01') WHERE " + t +
                                 ".ORIGINNODE = 'HVTXMA:SYS1:HOS' AND " + t + ".IDNAME = 'QSG1    ' AND " + t +
                                 ".QNAME = '" + c.qnameLiteral + "'";
            if (m.qtype) {
                char tail[80];
                // The tail for QTYPE ends in " ;" while the other modules end in ";" without a
                // blank; the exact comparison needs both forms.
                std::snprintf(tail, sizeof tail, c.qtypeTail, m.table);
                expect += tail;
            } else {
                expect += ";";
            }
            /* No row arrives, so both agents are asked, in list order. */
            std::string second = expect;
            // The second statement differs from the first only in the node and the agent name, so
            // it is derived by replacing those two.
            second.replace(second.find("RN01"), 4, "RN02");
            second.replace(second.find(kAgentA), std::strlen(kAgentA), kAgentB);
            EXPECT_EQ(agentStatements(), (std::vector<std::string>{expect, second})) << what;
        }
    }
    /* The whole text once, literally. */
    run(kModules[0], {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP"), Filter::text("QNAME", "PAYROLL"),
                      Filter::integer("QTYPE", 3)});
    // Stops here if nothing was sent, because the next check reads the first element.
    ASSERT_FALSE(agentStatements().empty());
    EXPECT_EQ(agentStatements()[0],
              "SELECT ORIGINNODE,QNAME,ILTERM,NETMNODE,IQTIME,MSGLEN,DRRN,ACCMID,AUZID,QTYPE,IDEST,APPCOTMA,STRUCTYP,"
              "ORIGTXM,IDNAME,SNEXANM,TIMESTAMP FROM QEL.SQATRAND AT('RN01') WHERE SQATRAND.ORIGINNODE = "
              "'HVTXMA:SYS1:HOS' AND SQATRAND.IDNAME = 'QSG1    ' AND SQATRAND.QNAME = 'PAYROLL         ' AND "
              "SQATRAND.QTYPE = 3 ;");
}

// The value 2^40 has 32 zero low bits, so plain truncation would quietly ask for QTYPE 0. The
// plug-in has to refuse it with status 60 before even the hub is asked, whereas the 8-byte value 9
// in StatementsAreExact is accepted.
TEST_F(Detail, QtypeValueThatFitsNoIntegerIsRefused)
{
    subhost::QueryResult r = run(kModules[0], {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP"),
                                               Filter::text("QNAME", "PAYROLL"),
                                               intOfWidth("QTYPE", int64_t{1} << 40, 8)});
    EXPECT_EQ(r.endStatus, 60);
    EXPECT_EQ(countText("QELSHQ18E UNABLE TO RETRIEVE TRAN DETAIL - QTYPE VALUE NOT A 32-BIT INTEGER"), 1)
        << qeltest::traceDump();
    EXPECT_TRUE(dataserver::statements().empty());
}

// AB and A are stored beside A'B to catch a quote that is dropped or that ends the literal early;
// either fault would select a wrong queue or none.
TEST_F(Detail, QuotedQueueNameFindsExactlyThatQueue)
{
    for (const Module &m : kModules) {
        messages(m, {{.ilterm = "QUOTED", .qname = "A'B"}, {.ilterm = "PLAIN", .qname = "AB"},
                     {.ilterm = "OTHER", .qname = "A"}});
        subhost::QueryResult r = run(m, query("QSG1:CLU1:SQGROUP", "A'B"));
        EXPECT_EQ(ilterms(r.rows), std::vector<std::string>{"QUOTED"}) << m.name;
        ASSERT_EQ(r.rows.size(), 1u) << m.name;
        // The output field carries the name with its single quote; the doubling exists only in the
        // SQL text.
        EXPECT_EQ(field(r.rows[0], 32, 16), pad("A'B", 16)) << m.name;
    }
}

// Checks one fully filled row field by field. The statement has no ORDER BY, and the expected
// order is the reverse of arrival.
TEST_F(Detail, RowsComeNewestFirstWithEveryFieldInPlace)
{
    for (const Module &m : kModules) {
        // Names no columns, so the 17 values must follow the column order of the agent table. This
        // row goes in before the others and is therefore expected last.
        node("RN01", std::string("INSERT INTO ") + m.table +
                         " VALUES ('HVTXMA:SYS1:HOS', 'PAYROLL', 'LTERMA', 'NETNODE1', '2024-01-02 03:04', 1234, "
                         "'C7VALUE1', 'C8VALUE2', 'C9VALUE3', 1, 'IDEST001', 'O', 'STR1', 'TX01', 'QSG1', 'CLU1', "
                         "'2024-05-06 07:08');");
        messages(m, {{.ilterm = "SECOND"}, {.ilterm = "THIRD"}});
        subhost::QueryResult r = run(m, query("QSG1:CLU1:SQGROUP"));
        ASSERT_EQ(ilterms(r.rows), (std::vector<std::string>{"THIRD", "SECOND", "LTERMA"})) << m.name;

        // Index 2 is the LTERMA row; the assertion above guarantees that it exists.
        const std::string &row = r.rows[2];
        ASSERT_EQ(row.size(), 164u) << m.name;
        struct Expect {
            const char *column;
            std::string text;   /* characters, or the decimal value of an integer */
        };
        // ORIGINNODE is the one value that differs from what was stored: the agent's name
        // HVTXMA:SYS1:HOS is replaced by the group name from the filter.
        const std::vector<Expect> want = {
            {"ORIGINNODE", pad("QSG1:CLU1:SQGROUP", 32)}, {"QNAME", pad("PAYROLL", 16)},
            {"ILTERM", "LTERMA  "},                       {"NETMNODE", "NETNODE1"},
            {"IQTIME", "2024-01-02 03:04"},               {"MSGLEN", "1234"},
            {m.cols789[0], "C7VALUE1"},                   {m.cols789[1], "C8VALUE2"},
            {m.cols789[2], "C9VALUE3"},                   {"QTYPE", "1"},
            {"IDEST", "IDEST001"},                        {"APPCOTMA", "O"},
            {"STRUCTYP", "STR1"},                         {"ORIGTXM", "TX01"},
            {"IDNAME", "QSG1    "},                       {"SNEXANM", "CLU1    "},
            {"TIMESTAMP", "2024-05-06 07:08"},
        };
        for (const Expect &w : want)
            EXPECT_EQ(qeltest::columnText(m.out, row, w.column), w.text) << m.name << " " << w.column;
        // The bytes after TIMESTAMP must be zero, not left-over memory.
        EXPECT_EQ(field(row, 161, 3), std::string(3, '\0')) << m.name;
        // The list of required columns ends with a null pointer, so exactly two names are
        // expected, in the order in which the plug-in checks them.
        const char *const *req = subhost::outTableByModule(m.name)->required;
        ASSERT_NE(req, nullptr);
        EXPECT_STREQ(req[0], "ORIGINNODE");
        EXPECT_STREQ(req[1], "QNAME");
        EXPECT_EQ(req[2], nullptr);
    }
}

// An agent settles a group only when it returns a row of the group's own cluster; otherwise its
// rows are kept and the next agent is asked. If no agent does, QELSHQ11I is written once, even
// though rows of other clusters may be returned.
TEST_F(Detail, AgentsAreAskedUntilOneAnswersForTheGroup)
{
    // Set before the first run because noData is counted from the trace texts, so the level has to
    // let QELSHQ11I through.
    subhost::trace::setDefault(TRK_DETAIL | TRK_ERROR);
    struct Case {
        const char              *name;
        std::vector<Msg>         rows;
        std::vector<Filter>      filters;
        std::vector<std::string> asked;    /* "RN0x group" per agent statement */
        std::vector<std::string> result;   /* ILTERM of the rows, in order */
        std::string              origin;   /* ORIGINNODE of every row */
        int                      noData;   /* QELSHQ11I messages */
    };
    // In the open-cluster case two QSG1 groups each send the same statement to RN01 and each get
    // A1 and A2, since the cluster is not in the condition. Arrival is A1, A2, A1, A2 and reversal
    // gives A2, A1, A2, A1. Likewise A9 arrives before B1 but is listed after it.
    const std::vector<Case> cases = {
        {"first agent answers: the second is passed over",
         {{.ilterm = "A1"}, {.ilterm = "B1", .agent = kAgentB}},
         query(),
         {"RN01 QSG1    "},
         {"A1"},
         "QSG1:CLU1:SQGROUP",
         0},
        {"another cluster's rows stay and the next agent is asked",
         {{.ilterm = "A9", .snexanm = "CLU9"}, {.ilterm = "B1", .agent = kAgentB}},
         query(),
         {"RN01 QSG1    ", "RN02 QSG1    "},
         {"B1", "A9"},
         "QSG1:CLU1:SQGROUP",
         0},
        {"only other clusters' rows: kept, the group reported without data",
         {{.ilterm = "A9", .snexanm = "CLU9"}},
         query(),
         {"RN01 QSG1    ", "RN02 QSG1    "},
         {"A9"},
         "QSG1:CLU1:SQGROUP",
         1},
        {"group in any cluster: every QSG1 group asked for itself",
         {{.ilterm = "A1"}, {.ilterm = "A2", .snexanm = "CLU2"}},
         query("QSG1:SQGROUP"),
         {"RN01 QSG1    ", "RN01 QSG1    "},
         {"A2", "A1", "A2", "A1"},
         "QSG1:SQGROUP",
         0},
        {"rows of another group or queue are not asked for",
         {{.ilterm = "G2", .idname = "QSG2"}, {.ilterm = "Q2", .qname = "OTHERQ"}, {.ilterm = "A1"}},
         query(),
         {"RN01 QSG1    "},
         {"A1"},
         "QSG1:CLU1:SQGROUP",
         0},
    };
    for (const Module &m : kModules) {
        for (const Case &c : cases) {
            // Needed before each case: a CLU1 row left on RN01 would satisfy the group there, and
            // RN02 would no longer be asked.
            clearMessages(m);
            messages(m, c.rows);
            subhost::QueryResult r = run(m, c.filters);
            std::string what = std::string(m.name) + ": " + c.name;
            std::vector<std::string> asked;
            for (const std::string &s : agentStatements()) {
                // The offsets skip the search texts themselves, 4 and 11 characters long. The node
                // name takes 4 characters and the padded group 8, giving for example "RN01 QSG1
                // " with its blanks.
                size_t at = s.find("AT('") + 4;
                size_t g = s.find(".IDNAME = '") + 11;
                asked.push_back(s.substr(at, 4) + " " + s.substr(g, 8));
            }
            EXPECT_EQ(asked, c.asked) << what;
            EXPECT_EQ(ilterms(r.rows), c.result) << what;
            // Rows carry the origin as the query wrote it, so an open cluster stays QSG1:SQGROUP
            // instead of naming the cluster the row came from.
            for (const std::string &row : r.rows) EXPECT_EQ(field(row, 0, 32), pad(c.origin, 32)) << what;
            EXPECT_EQ(r.endStatus, 62) << what;
            int noData = 0;
            // rfind with position 0 tests for a prefix, so whatever follows the group name in the
            // message is not compared.
            for (const std::string &s : subhost::trace::texts())
                if (s.rfind(std::string("QELSHQ11I NO ") + m.word + " QUEUE DATA AVAILABLE FOR SQGROUP QSG1", 0) == 0)
                    ++noData;
            EXPECT_EQ(noData, c.noData) << what << "\n" << qeltest::traceDump();
        }
    }
}

} // namespace
