/*
 * The nine shared-queue summary plug-ins through the substitute host on a
 * small cluster: filter forms and group selection, the agents asked in turn,
 * the statements, the summarization keys of each module, the order of the
 * answer and the lifecycle of a query.  The collector failures they share
 * with the other collectors are in test_failures.cpp.
 */
#include "cluster.h"
#include "outtables.h"

#include <climits>
#include <map>
#include <set>

using subhost::Filter;
using subhost::QueryResult;
using dataserver::Op;
using qeltest::countText;
using qeltest::field;
using qeltest::intField;
using qeltest::pad;
using qeltest::q;

namespace {

// put() sends rows of this agent to RN01 and rows of any other agent to RN02. The tests that
// expect two statements list this agent first, so rows for it are what the first question finds.
constexpr const char *kAgentA = "HVTXMA:SYS1:HOS";
constexpr const char *kAgentB = "HVTXMB:SYS2:HOS";
/* RowCnt in the work area: after the eye-catcher and two pointers. */
constexpr size_t kRowCntOffset = 8 + 2 * sizeof(void *);

// One row drives a whole run of the parameterized tests. The SELECT text is compared character for
// character with the statement sent to the agent, and rowSize is handed to the host as the length
// of an answer row, so a changed column or row layout must be changed here as well.
struct ModuleCase {
    const char *module;
    const char *word;
    const char *table;      /* agent table without schema */
    size_t      rowSize;
    const char *select;
    int         columns;
    size_t      idname, snexanm, qcnt;   /* answer row offsets */
    const char *outTable;
    // This is the name expected at the end of message QELSHQ13E when the allocation of that list
    // fails; EveryAllocationFailureEndsCleanly collects the names it sees and compares the set.
    const char *sumList;    /* summary or result list */
    const char *rollList;   /* roll-up list, or null */
};

const ModuleCase kModules[] = {
    {"QELSQS01", "TRAN", "SQATRANS", 132,
     "SELECT ORIGINNODE,QNAME,TRANNAME,QCNT,OLDTIME,NEWTIME,STRUCTYP,QTYPE,IDNAME,SNEXANM,TIMESTAMP", 11, 100, 108,
     56, "SQTSUM", "SQTSUM", nullptr},
    {"QELSQS02", "LTRM", "SQALTRMS", 132,
     "SELECT ORIGINNODE,QNAME,LTERM,QCNT,OLDTIME,NEWTIME,STRUCTYP,QTYPE,IDNAME,SNEXANM,TIMESTAMP", 11, 100, 108, 56,
     "SQLSUM", "SQLSUM", nullptr},
    {"QELSQS03", "OTMA", "SQAOTMAS", 128,
     "SELECT ORIGINNODE,QNAMETIME,QNAMETXMID,TMEMBER,TPIPE,QCNT,OLDTIME,NEWTIME,STRUCTYP,QTYPE,IDNAME,SNEXANM,"
     "TIMESTAMP",
     13, 96, 104, 48, "SQOSMT", "SQOSUM", "SQOSMT"},
    {"QELSQS04", "OTMA", "SQAOTMAS", 152,
     "SELECT ORIGINNODE,QNAMETIME,QNAMETXMID,TMEMBER,TPIPE,QCNT,OLDTIME,NEWTIME,STRUCTYP,QTYPE,IDNAME,SNEXANM,"
     "TIMESTAMP",
     13, 120, 128, 76, "SQOSUM", "SQOSUM", nullptr},
    {"QELSQS05", "COLD", "SQACOLDS", 112,
     "SELECT ORIGINNODE,QTYPE,QNAME,QCNT,OLDTIME,NEWTIME,DESTNAME,OTMATMEM,OTMATPIPE,APPCLUNAME,APPCLUSIDE,"
     "APPCTPNAME,QNAMETIME,QNAMETXMID,STRUCTYP,IDNAME,SNEXANM,TIMESTAMP",
     18, 76, 84, 36, "SQCSMT", "SQCSUM", "SQCSMT"},
    {"QELSQS06", "COLD", "SQACOLDS", 260,
     "SELECT ORIGINNODE,QTYPE,QNAME,QCNT,OLDTIME,NEWTIME,DESTNAME,OTMATMEM,OTMATPIPE,APPCLUNAME,APPCLUSIDE,"
     "APPCTPNAME,QNAMETIME,QNAMETXMID,STRUCTYP,IDNAME,SNEXANM,TIMESTAMP",
     18, 228, 236, 52, "SQCSUM", "SQCSUM", nullptr},
    {"QELSQS07", "APPC", "SQAAPPCS", 132,
     "SELECT ORIGINNODE,QNAMETIME,QNAMETXMID,QTYPE,QCNT,LUNAME,LUISSIDE,TPNAME,OLDTIME,NEWTIME,MODENAME,CONVTYPE,"
     "SYNCLVL,STRUCTYP,IDNAME,SNEXANM,TIMESTAMP",
     17, 97, 105, 36, "SQASMT", "SQASUM", "SQASMT"},
    {"QELSQS08", "APPC", "SQAAPPCS", 224,
     "SELECT ORIGINNODE,QNAMETIME,QNAMETXMID,QTYPE,QCNT,LUNAME,LUISSIDE,TPNAME,OLDTIME,NEWTIME,MODENAME,CONVTYPE,"
     "SYNCLVL,STRUCTYP,IDNAME,SNEXANM,TIMESTAMP",
     17, 187, 195, 56, "SQASUM", "SQASUM", nullptr},
    {"QELSQS09", "FPPG", "SQAFPPGS", 132,
     "SELECT ORIGINNODE,QNAME,PSBNAME,QCNT,OLDTIME,NEWTIME,STRUCTYP,QTYPE,IDNAME,SNEXANM,TIMESTAMP", 11, 100, 108, 56,
     "SQFSUM", "SQFSUM", nullptr},
};

// Finds the row by module name. An unknown name aborts the test program, since going on would run
// a query with a wrong row size. The reference stays valid because the table is static.
const ModuleCase &mod(const std::string &name)
{
    for (const ModuleCase &m : kModules)
        if (name == m.module) return m;
    std::abort();
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModuleCase. Without it a failing parameterized test would print the bytes of the structure
// instead of the module name.
void PrintTo(const ModuleCase &c, std::ostream *os)
{
    *os << c.module;
}

// Removes trailing blanks only, so "QSG1    " becomes "QSG1" and a field of blanks becomes an
// empty string. The argument is a copy, and the caller's string stays as it was.
std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

using Cols = std::vector<std::pair<std::string, std::string>>;

class SummaryBase : public qeltest::ClusterTest {
  protected:
    // Both agent nodes are prepared here and not in put(), because some tests write no row at all
    // and still expect a statement for RN01 and one for RN02.
    void SetUp() override
    {
        ClusterTest::SetUp();
        fixture("hub", "summary/hub.sql");
        ensureNode("RN01");
        ensureNode("RN02");
    }

    /* One agent row in `table`, with ORIGINNODE, IDNAME and SNEXANM and the
     * columns given (values as SQL literals). */
    void put(const std::string &table, const std::string &agent, const std::string &group,
             const std::string &cluster, const Cols &cols = {})
    {
        // The three fixed names pass through q(), but the values in cols are inserted as they
        // stand. A caller must therefore quote text itself and leave numbers bare: {"QCNT", "1"}
        // adds the number 1, while a name is given as q("QA").
        std::string names = "ORIGINNODE, IDNAME, SNEXANM", values = q(agent) + ", " + q(group) + ", " + q(cluster);
        for (const auto &[c, v] : cols) {
            names += ", " + c;
            values += ", " + v;
        }
        node(agent == kAgentA ? "RN01" : "RN02",
             "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ");");
    }

    /* Only group QSG1 of CLU1 and QSG2 of CLU1 stay on line. */
    void twoGroups() { hub("DELETE FROM INODESTS WHERE NODE = 'QSG1:CLU2:SQGROUP';"); }

    // The statement log is emptied before each query, so agentStatements() afterwards shows what
    // this one query sent and nothing from the query before it.
    QueryResult run(const std::string &module, const std::vector<Filter> &filters = {})
    {
        dataserver::clearStatements();
        return subhost::runQuery(qeltest::plugin(module), mod(module).rowSize, filters);
    }

    /* The statements sent to agents. */
    static std::vector<std::string> agentStatements()
    {
        // Agent statements are told from the others by the schema in " FROM QEL.", which
        // statement() also writes. If that text changed, the list would be empty and the checks
        // that expect no statement would pass without proving anything.
        std::vector<std::string> v;
        for (const std::string &s : dataserver::statements())
            if (s.find(" FROM QEL.") != std::string::npos) v.push_back(s);
        return v;
    }

    /* Text lines of the trace that begin with `prefix`. */
    static std::vector<std::string> linesWith(const std::string &prefix)
    {
        std::vector<std::string> v;
        for (const std::string &t : subhost::trace::texts())
            if (t.rfind(prefix, 0) == 0) v.push_back(t);
        return v;
    }
};

class Summary : public SummaryBase {};
// TEST_P needs a fixture with a parameter and TEST_F one without, hence two classes over the same
// set-up. Tests of behaviour shared by all modules belong here, and tests tied to one module's
// keys or offsets belong to Summary.
class SummaryModule : public SummaryBase, public ::testing::WithParamInterface<ModuleCase> {};

// Builds the full text expected at an agent. group8 must arrive as it stands inside the literal,
// padded to 8 characters and with quotes already doubled. The condition names no cluster, so an
// agent also returns rows of a group with the same name in another cluster.
std::string statement(const ModuleCase &m, const std::string &realNode, const std::string &agent,
                      const std::string &group8)
{
    return std::string(m.select) + " FROM QEL." + m.table + " AT('" + realNode + "') WHERE " + m.table +
           ".ORIGINNODE = '" + agent + "' AND " + m.table + ".IDNAME = '" + group8 + "';";
}

/* ---- shared behaviour, every module ---- */

TEST_P(SummaryModule, StatementsAskEveryAgentWhileTheGroupHasNoData)
{
    const ModuleCase &m = GetParam();
    subhost::trace::reset(TRK_ERROR);
    QueryResult r = run(m.module, {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP")});
    EXPECT_EQ(r.endStatus, 62);
    EXPECT_TRUE(r.rows.empty());
    // No row was put, so the first agent cannot satisfy the group and the second is asked too. The
    // order of the two statements is part of the check.
    EXPECT_EQ(agentStatements(), (std::vector<std::string>{statement(m, "RN01", kAgentA, "QSG1    "),
                                                           statement(m, "RN02", kAgentB, "QSG1    ")}));
    EXPECT_EQ(countText(std::string("QELSHQ11I NO ") + m.word + " QUEUE DATA AVAILABLE FOR SQGROUP QSG1     SYSNEXA CLU1    "),
              1)
        << qeltest::traceDump();
    EXPECT_EQ(subhost::liveHandles(), 0);
}

TEST_P(SummaryModule, FilterFormsSelectTheGroupsAndNameTheRows)
{
    const ModuleCase &m = GetParam();
    // Every group on line gets one row, because each case below requires a non-empty answer. The
    // QSG1 row of CLU2 sits at the second agent, so it is reached only after the first agent has
    // failed to answer for that cluster.
    put(m.table, kAgentA, "QSG1", "CLU1", {{"QCNT", "1"}});
    put(m.table, kAgentA, "QSG2", "CLU1", {{"QCNT", "2"}});
    put(m.table, kAgentB, "QSG1", "CLU2", {{"QCNT", "3"}});
    // This is the order in which the groups are expected to be processed, which is not
    // alphabetical: QSG2 of CLU1 comes before QSG1 of CLU2.
    const std::string all = "QSG1 CLU1|QSG2 CLU1|QSG1 CLU2|";
    struct Case {
        const char         *name;
        std::vector<Filter> filters;
        std::string         groups;   /* "group cluster|" per group asked, in order */
        std::string         origin;   /* ORIGINNODE of every row; "" : the group's node */
    };
    // The text has 29 + 1 + 7 = 37 characters. Cut to 32 it ends in ":SQ", so it no longer counts
    // as a group node name: all groups are selected, and the rows carry the first 32 characters as
    // their origin.
    const std::string longText = std::string(29, 'A') + ":SQGROUP";   /* the colon at 29: SQGROUP lies beyond 32 */
    // Parts of a node name are taken only if they fit 8 characters. CLUSTER99 has 9 and is
    // dropped, which leaves QSG1 in both clusters, whereas the IDNAME value "QSG2    X" is cut to
    // 8 and still finds QSG2. An ORIGINNODE filter also gives its own text to each row, whichever
    // groups it selects.
    const Case cases[] = {
        {"no filter", {}, all, ""},
        {"IDNAME", {Filter::text("IDNAME", "QSG1")}, "QSG1 CLU1|QSG1 CLU2|", ""},
        {"IDNAME longer than its field", {Filter::text("IDNAME", "QSG2    X")}, "QSG2 CLU1|", ""},
        {"group and cluster", {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP")}, "QSG1 CLU1|", "QSG1:CLU1:SQGROUP"},
        {"group only", {Filter::text("ORIGINNODE", "QSG1:SQGROUP")}, "QSG1 CLU1|QSG1 CLU2|", "QSG1:SQGROUP"},
        {"cluster part too long", {Filter::text("ORIGINNODE", "QSG1:CLUSTER99:SQGROUP")}, "QSG1 CLU1|QSG1 CLU2|",
         "QSG1:CLUSTER99:SQGROUP"},
        {"no SQGROUP ending", {Filter::text("ORIGINNODE", "SOMENODE")}, all, "SOMENODE"},
        {"later value over the earlier",
         {Filter::text("IDNAME", "QSG1"), Filter::text("ORIGINNODE", "QSG2:CLU1:SQGROUP")}, "QSG2 CLU1|",
         "QSG2:CLU1:SQGROUP"},
        {"other operator ignored", {Filter::text("IDNAME", "QSG2", 2)}, all, ""},
        {"ORIGINNODE longer than its field", {Filter::text("ORIGINNODE", longText)}, all, longText.substr(0, 32)},
    };
    // The processing lines that the loop reads are detail trace of this one function; without the
    // setting the list of groups would come out empty.
    subhost::trace::setFunction(m.module, "collectSHAREDQ", TRK_DETAIL);
    for (const Case &c : cases) {
        subhost::trace::clear();
        QueryResult r = run(m.module, c.filters);
        std::string groups;
        // The prefix "Processing SQGROUP " is 19 characters long, so the group is at 19 to 26.
        // Nine characters follow it, and the cluster starts at 36. Both are blank-padded to 8.
        for (const std::string &l : linesWith("Processing SQGROUP "))
            groups += trimmed(l.substr(19, 8)) + " " + trimmed(l.substr(36, 8)) + "|";
        EXPECT_EQ(groups, c.groups) << c.name;
        ASSERT_FALSE(r.rows.empty()) << c.name << "\n" << qeltest::traceDump();
        for (const std::string &row : r.rows) {
            // Without an ORIGINNODE filter the row names the node of its own group. The check cuts
            // "QSG1:CLU1:SQGROUP" into characters 0 to 3 and 5 to 8 and looks for "QSG1 CLU1|",
            // which works only for names of exactly four characters.
            std::string origin = trimmed(field(row, 0, 32));
            if (c.origin.empty())
                EXPECT_NE(groups.find(origin.substr(0, 4) + " " + origin.substr(5, 4) + "|"), std::string::npos)
                    << c.name << ": " << origin;
            else
                EXPECT_EQ(field(row, 0, 32), pad(c.origin, 32)) << c.name;
        }
    }
}

TEST_P(SummaryModule, GroupSelectionMessages)
{
    const ModuleCase &m = GetParam();
    struct Case {
        const char         *name;
        std::vector<Filter> filters;
        std::string         message;   /* "%.4s" filled in later */
    };
    const std::string w = m.word;
    // When the filter gives no cluster, the message shows eight blanks in its place. QSG1XXXXY is
    // cut to QSG1XXXX and refused although QSG1 is on line, so the eight characters are compared
    // as a whole and not by prefix.
    const Case cases[] = {
        {"group not on line", {Filter::text("IDNAME", "QSGX")},
         "QELSHQ09W UNABLE TO PROCESS " + w + " QUERY FOR SQGROUP QSGX     SYSNEXA          - SQGROUP NOT ONLINE"},
        {"cluster not on line", {Filter::text("ORIGINNODE", "QSG2:CLU2:SQGROUP")},
         "QELSHQ09W UNABLE TO PROCESS " + w + " QUERY FOR SQGROUP QSG2     SYSNEXA CLU2     - SQGROUP NOT ONLINE"},
        {"group node off line", {Filter::text("IDNAME", "QSG3")},
         "QELSHQ09W UNABLE TO PROCESS " + w + " QUERY FOR SQGROUP QSG3     SYSNEXA          - SQGROUP NOT ONLINE"},
        {"group part cut to 8", {Filter::text("ORIGINNODE", "QSG1XXXXY:CLU1:SQGROUP")},
         "QELSHQ09W UNABLE TO PROCESS " + w + " QUERY FOR SQGROUP QSG1XXXX SYSNEXA CLU1     - SQGROUP NOT ONLINE"},
    };
    // The answer must be the same at both levels; only the message depends on TRK_ERROR. Level 0
    // comes first so that the loop leaves TRK_ERROR set for the query after it, which expects a
    // message too.
    for (int level : {0, static_cast<int>(TRK_ERROR)}) {
        subhost::trace::reset(level);
        for (const Case &c : cases) {
            subhost::trace::clear();
            QueryResult r = run(m.module, c.filters);
            EXPECT_EQ(r.endStatus, 62) << c.name;
            EXPECT_TRUE(r.rows.empty()) << c.name;
            // An unknown group is refused from the hub's list alone, before any agent is asked.
            EXPECT_TRUE(agentStatements().empty()) << c.name;
            EXPECT_EQ(countText(c.message), level ? 1 : 0) << c.name << " level " << level << "\n"
                                                          << qeltest::traceDump();
        }
    }
    hub("DELETE FROM INODESTS WHERE NODE LIKE '%:SQGROUP';");
    subhost::trace::clear();
    QueryResult r = run(m.module);
    EXPECT_EQ(r.endStatus, 62);
    EXPECT_EQ(countText("QELSHQ10W UNABLE TO PROCESS " + w + " QUERY - NO SQGROUPS ONLINE"), 1) << qeltest::traceDump();
}

TEST_P(SummaryModule, ProcessCallAfterEndOfDataCollectsAgain)
{
    const ModuleCase &m = GetParam();
    put(m.table, kAgentA, "QSG1", "CLU1", {{"QCNT", "1"}});
    put(m.table, kAgentA, "QSG2", "CLU1", {{"QCNT", "2"}});
    {
        // The query is driven step by step here, as runQuery would give no chance to call
        // process() again after the end. The inner block destroys it before the handle counts are
        // checked.
        subhost::Query qry(qeltest::plugin(m.module), m.rowSize);
        ASSERT_EQ(qry.start(), 0);
        std::vector<std::string> first;
        for (int pass = 0; pass < 2; ++pass) {
            dataserver::clearStatements();
            qry.clearRows();
            int rc;
            // process() returns 0 as long as the query goes on and 62 at the end of data. A
            // further call after 62 starts a new collection, which the second pass relies on.
            while ((rc = qry.process()) == 0) {}
            EXPECT_EQ(rc, 62) << pass;
            EXPECT_GE(qry.rows().size(), 2u) << pass;
            // The first pass only stores its rows, so the comparison below has meaning in the
            // second pass: the repeated collection must give the same rows in the same order.
            if (pass == 0) first = qry.rows();
            EXPECT_EQ(qry.rows(), first) << pass;
            EXPECT_FALSE(agentStatements().empty()) << "pass " << pass << " collected again";
            int32_t rowCnt;
            // The count is copied out because the work area is raw storage here. With 8-byte
            // pointers it lies at 8 + 2 * 8 = 24. It must be back to 0 at the end of data, or the
            // next pass would start from the old count.
            std::memcpy(&rowCnt, static_cast<const char *>(qry.workArea()) + kRowCntOffset, sizeof rowCnt);
            EXPECT_EQ(rowCnt, 0);
        }
        EXPECT_EQ(qry.terminate(), 0);
    }
    EXPECT_EQ(subhost::liveHandles(), 0);
    EXPECT_EQ(dataserver::liveHandles(), 0);
}

/* Every heap allocation of a query fails once in turn: the query either
 * ends with 64 (a table, QELSHQ13E), ends with 62 and no rows (an element),
 * or gives the full answer (an index, searched without it). */
TEST_P(SummaryModule, EveryAllocationFailureEndsCleanly)
{
    const ModuleCase &m = GetParam();
    // QSG1 gets the counts 1, 2 and 3 and QSG2 the counts 5, 6 and 7. Several rows per group make
    // the summarizing modules both create a record and find it again, so failures can hit either
    // path.
    for (int i = 0; i < 3; ++i) {
        put(m.table, kAgentA, "QSG1", "CLU1", {{"QCNT", std::to_string(i + 1)}});
        put(m.table, kAgentA, "QSG2", "CLU1", {{"QCNT", std::to_string(i + 5)}});
    }
    subhost::trace::reset(TRK_ERROR);
    subhost::heap::clear();
    // An undisturbed run gives the answer to compare with and the number of allocations to go
    // through. The heap counter is cleared just before it, so that only this query is counted.
    QueryResult full = run(m.module);
    int allocations = subhost::heap::seen();
    ASSERT_GT(allocations, 5);
    std::set<std::string> tables;
    int lost = 0, complete = 0;
    for (int n = 1; n <= allocations; ++n) {
        subhost::trace::clear();
        // Clearing first makes n count from the start of this run. Without it the counter would
        // carry on from the previous run and the failure would fall on another allocation or on
        // none.
        subhost::heap::clear();
        subhost::heap::failAt(n);
        QueryResult r = run(m.module);
        // The message text before the table name is 55 characters long, so the rest of the line is
        // the name. The set gathers the names over all runs and is compared once after the loop.
        for (const std::string &t : subhost::trace::texts())
            if (t.rfind("QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - ", 0) == 0) tables.insert(t.substr(55));
        if (r.endStatus == 64) {
            EXPECT_TRUE(r.rows.empty()) << n;
        } else if (r.rows.empty()) {
            // A run may lose its rows and still end with 62, the status of a normal end. The trace
            // message counted next is what tells a lost record from a group without data.
            EXPECT_EQ(r.endStatus, 62) << n;
            lost += countText("QELSHQ01E UNABLE TO OBTAIN GROUP RESULT RECORD FOR " + std::string(m.word) + " QUERY");
        } else if (!subhost::trace::contains("QELUTL00E") && !subhost::trace::contains("QELUTL05E")) {
            /* (a node record lost by the topology changes the answer) */
            EXPECT_EQ(r.rows, full.rows) << "allocation " << n;
            // Counts the runs in which an allocation failed and the answer was nevertheless
            // complete. Runs that traced QELUTL00E or QELUTL05E are left out, since their answer
            // may rightly differ from the full one.
            ++complete;
        }
        EXPECT_EQ(subhost::liveHandles(), 0) << n;
        EXPECT_EQ(dataserver::liveHandles(), 0) << n;
    }
    // Each list of the query must have failed exactly under its own name. Modules that roll up
    // have one list more, so QELSQS05 expects five names and QELSQS06 four.
    std::set<std::string> expect{m.sumList, "ORIGINS", "ATNODES", "AGENTS"};
    if (m.rollList) expect.insert(m.rollList);
    EXPECT_EQ(tables, expect);
    EXPECT_GT(lost, 0) << "an element failure ends the query";
    // Offset 100 marks QELSQS01, QELSQS02 and QELSQS09, which pass agent rows through without
    // summarizing them. They need not have a run that survives a failed allocation; the other six
    // must have at least one.
    if (m.idname != 100) {
        EXPECT_GT(complete, 0) << "an index failure falls back to searching the list";
    }
}

// The module name becomes the last part of the test name, so one module can be picked with a
// filter such as *QELSQS05. GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(All, SummaryModule, ::testing::ValuesIn(kModules),
                         [](const auto &p) { return std::string(p.param.module); });

/* ---- asking agents in turn ---- */

TEST_F(Summary, AgentsAreAskedInTurnUntilOneAnswersForTheGroup)
{
    struct Case {
        const char *name;
        const char *clusterAtA;   /* SNEXANM of the first agent's row; null: none */
        const char *clusterAtB;
        size_t      statements;
        size_t      rows;         /* QELSQS01: one per row fetched */
        bool        noData;       /* QELSHQ11I */
    };
    // An agent counts as having answered only if a row carries the cluster asked for. In the third
    // case the CLU9 row is returned, but the second agent is still asked: 2 statements and 2 rows.
    // In the last case the single CLU9 row is returned and the no-data message is written all the
    // same.
    const Case cases[] = {
        {"first agent answers", "CLU1", "CLU1", 1, 1, false},
        {"first agent has nothing", nullptr, "CLU1", 2, 1, false},
        {"first agent's rows of another cluster", "CLU9", "CLU1", 2, 2, false},
        {"no agent has the cluster", "CLU9", nullptr, 2, 1, true},
    };
    subhost::trace::reset(TRK_ERROR);
    // The test reads detail lines and an error-level message of the same function, so both flags
    // are set for it.
    subhost::trace::setFunction("QELSQS01", "collectSHAREDQ", TRK_DETAIL | TRK_ERROR);
    for (const Case &c : cases) {
        node("RN01", "DELETE FROM SQATRANS;");
        node("RN02", "DELETE FROM SQATRANS;");
        if (c.clusterAtA) put("SQATRANS", kAgentA, "QSG1", c.clusterAtA, {{"QNAME", q("QA")}});
        if (c.clusterAtB) put("SQATRANS", kAgentB, "QSG1", c.clusterAtB, {{"QNAME", q("QB")}});
        subhost::trace::clear();
        QueryResult r = run("QELSQS01", {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP")});
        EXPECT_EQ(agentStatements().size(), c.statements) << c.name;
        EXPECT_EQ(r.rows.size(), c.rows) << c.name;
        // The second agent is passed over by name in the trace, and only when the first has
        // answered. In the other three cases this line must not appear.
        int passed = countText("Got data for SQGROUP QSG1     SYSNEXA CLU1     - Not distributing query to AgentNode " +
                               pad(kAgentB, 32) + " at RealNode " + pad("RN02", 32));
        EXPECT_EQ(passed, c.statements == 1 ? 1 : 0) << c.name;
        EXPECT_EQ(countText("Distributing query for SQGROUP QSG1     SYSNEXA CLU1     to AgentNode " + pad(kAgentA, 32) +
                            " at RealNode " + pad("RN01", 32)),
                  1)
            << c.name;
        EXPECT_EQ(countText("QELSHQ11I NO TRAN QUEUE DATA AVAILABLE FOR SQGROUP QSG1     SYSNEXA CLU1    "), c.noData ? 1 : 0)
            << c.name;
    }
}

// The group name is padded to 8 characters before its quote is doubled, so the literal holds 9
// characters: Q''S1 and four blanks. The count of 3 in the answer shows that the statement really
// finds the row.
TEST_F(Summary, GroupNameWithQuoteIsDoubledInItsLiteral)
{
    online("Q'S1:CLU1:SQGROUP");
    member("Q'S1:CLU1:SQGROUP", "GRN9");
    put("SQACOLDS", kAgentA, "Q'S1", "CLU1", {{"QTYPE", "1"}, {"QCNT", "3"}});
    QueryResult r = run("QELSQS06", {Filter::text("ORIGINNODE", "Q'S1:CLU1:SQGROUP")});
    EXPECT_EQ(agentStatements(), (std::vector<std::string>{statement(mod("QELSQS06"), "RN01", kAgentA, "Q''S1    ")}));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(intField(r.rows[0], 52), 3);
}

/* ---- summarization keys ---- */

Cols cold(int qtype, const std::string &qname, int qcnt, Cols more = {})
{
    Cols c{{"QTYPE", std::to_string(qtype)}, {"QNAME", q(qname)}, {"QCNT", std::to_string(qcnt)}};
    c.insert(c.end(), more.begin(), more.end());
    return c;
}

// The rows are chosen so that each key and each merge rule shows in a different field. QSG1 of
// CLU2 is taken off first: statements name no cluster, so with that group on line the same QSG1
// rows would be fetched once more for it.
TEST_F(Summary, ColdDestinationKeysDependOnTheQueueType)
{
    twoGroups();
    const Cols appc{{"APPCLUNAME", q("LU1")}, {"APPCTPNAME", q("TP1")}};
    auto with = [](Cols a, const Cols &b) { a.insert(a.end(), b.begin(), b.end()); return a; };
    /* queue name key: QTYPE 3 Q1 twice (merged), QTYPE 4 Q1 (its own) */
    put("SQACOLDS", kAgentA, "QSG1", "CLU1",
        cold(3, "Q1", 5, with(appc, {{"OLDTIME", q("2024-01-02")}, {"NEWTIME", q("2024-01-03")},
                                     {"QNAMETIME", q("T5")}, {"QNAMETXMID", q("X1")}, {"DESTNAME", q("D1")}})));
    put("SQACOLDS", kAgentA, "QSG1", "CLU1",
        cold(3, "Q1", 7, {{"OLDTIME", q("2024-01-01")}, {"NEWTIME", q("2024-01-04")}, {"QNAMETIME", q("T1")},
                          {"QNAMETXMID", q("X2")}, {"DESTNAME", q("D2")}}));
    put("SQACOLDS", kAgentA, "QSG1", "CLU1", cold(4, "Q1", 1));
    /* OTMA key: member and pipe; the first row's QNAME stays, the smallest QNAMETIME wins, an equal one does not */
    put("SQACOLDS", kAgentA, "QSG1", "CLU1",
        cold(9, "QA", 1, {{"OTMATMEM", q("M1")}, {"OTMATPIPE", q("P1")}, {"QNAMETIME", q("T5")}, {"QNAMETXMID", q("X1")}}));
    put("SQACOLDS", kAgentA, "QSG1", "CLU1",
        cold(9, "QB", 2, {{"OTMATMEM", q("M1")}, {"OTMATPIPE", q("P1")}, {"QNAMETIME", q("T3")}, {"QNAMETXMID", q("X2")}}));
    put("SQACOLDS", kAgentA, "QSG1", "CLU1",
        cold(9, "QC", 4, {{"OTMATMEM", q("M1")}, {"OTMATPIPE", q("P1")}, {"QNAMETIME", q("T3")}, {"QNAMETXMID", q("X3")}}));
    /* APPC key: LU and TP name, matching the QTYPE 3 record that carries them */
    put("SQACOLDS", kAgentA, "QSG1", "CLU1",
        cold(7, "QZ", 100, with(appc, {{"QNAMETIME", q("T0")}, {"QNAMETXMID", q("X7")}, {"OLDTIME", q("2024-01-05")},
                                       {"NEWTIME", q("2024-01-02")}})));
    /* another group: its own record */
    put("SQACOLDS", kAgentA, "QSG2", "CLU1", cold(3, "Q1", 9));

    QueryResult r = run("QELSQS06");
    ASSERT_EQ(r.rows.size(), 4u) << qeltest::traceDump();
    struct Expect {
        const char *group;
        int32_t     qtype, qcnt;
        const char *qname, *qnameTime, *txmid, *oldTime, *newTime, *dest;
    };
    // Records come out newest first, and QSG2 is processed after QSG1, so it leads. The last row
    // merges three agent rows: 5 + 7 + 100 = 112, the smallest OLDTIME, the largest NEWTIME, T0
    // with its own X7, and D1 from the first row. The queue type 9 row adds 1 + 2 + 4 = 7 and
    // keeps X2, because X3 came with an equal T3.
    const Expect expect[] = {
        {"QSG2", 3, 9, "Q1", "", "", "", "", ""},
        {"QSG1", 9, 7, "QA", "T3", "X2", "", "", ""},
        {"QSG1", 4, 1, "Q1", "", "", "", "", ""},
        {"QSG1", 3, 112, "Q1", "T0", "X7", "2024-01-01", "2024-01-04", "D1"},
    };
    // Fields are read by offset and compared at full width with blank padding, so a column that
    // was never given must come back as blanks.
    for (size_t i = 0; i < 4; ++i) {
        const std::string &row = r.rows[i];
        const Expect &e = expect[i];
        EXPECT_EQ(field(row, 228, 8), pad(e.group, 8)) << i;
        EXPECT_EQ(intField(row, 32), e.qtype) << i;
        EXPECT_EQ(intField(row, 52), e.qcnt) << i;
        EXPECT_EQ(field(row, 36, 16), pad(e.qname, 16)) << i;
        EXPECT_EQ(field(row, 204, 16), pad(e.qnameTime, 16)) << i;
        EXPECT_EQ(field(row, 220, 4), pad(e.txmid, 4)) << i;
        EXPECT_EQ(field(row, 56, 16), pad(e.oldTime, 16)) << i;
        EXPECT_EQ(field(row, 72, 16), pad(e.newTime, 16)) << i;
        EXPECT_EQ(field(row, 88, 8), pad(e.dest, 8)) << i;
        EXPECT_EQ(field(row, 0, 32), pad(std::string(e.group) + ":CLU1:SQGROUP", 32)) << i;
    }
}

// QA, QB and QC are put in that order and come back as QC, QB, QA. The roll-up reads the summary
// in this reversed order: QC opens type 1 with 4, QB opens type 2 with 2, and QA brings type 1 to
// 5 from 2 destinations. Type 2 is then the newest record and comes first.
TEST_F(Summary, ColdWorkedExampleOrderAndRollUp)
{
    twoGroups();
    put("SQACOLDS", kAgentA, "QSG1", "CLU1", cold(1, "QA", 1, {{"TIMESTAMP", q("TSA")}, {"OLDTIME", q("3")}, {"NEWTIME", q("3")}}));
    put("SQACOLDS", kAgentA, "QSG1", "CLU1", cold(2, "QB", 2, {{"TIMESTAMP", q("TSB")}}));
    put("SQACOLDS", kAgentA, "QSG1", "CLU1", cold(1, "QC", 4, {{"TIMESTAMP", q("TSC")}, {"OLDTIME", q("5")}, {"NEWTIME", q("5")}}));

    QueryResult dest = run("QELSQS06", {Filter::text("IDNAME", "QSG1")});
    ASSERT_EQ(dest.rows.size(), 3u);
    EXPECT_EQ(field(dest.rows[0], 36, 2), "QC");
    EXPECT_EQ(field(dest.rows[1], 36, 2), "QB");
    EXPECT_EQ(field(dest.rows[2], 36, 2), "QA");

    QueryResult roll = run("QELSQS05", {Filter::text("IDNAME", "QSG1")});
    ASSERT_EQ(roll.rows.size(), 2u);
    EXPECT_EQ(intField(roll.rows[0], 32), 2);
    EXPECT_EQ(intField(roll.rows[0], 36), 2);
    EXPECT_EQ(intField(roll.rows[0], 108), 1);
    EXPECT_EQ(intField(roll.rows[1], 32), 1);
    EXPECT_EQ(intField(roll.rows[1], 36), 5);
    EXPECT_EQ(intField(roll.rows[1], 108), 2);
    EXPECT_EQ(field(roll.rows[1], 92, 3), "TSC") << "taken from the first summary record of the key";
    // The oldest and newest times are gathered over the merged records, 3 from QA and 5 from QC,
    // unlike the timestamp above, which is not updated after the first.
    EXPECT_EQ(field(roll.rows[1], 40, 16), pad("3", 16));
    EXPECT_EQ(field(roll.rows[1], 56, 16), pad("5", 16));
    EXPECT_EQ(field(roll.rows[1], 0, 32), pad("QSG1:CLU1:SQGROUP", 32));
    EXPECT_EQ(field(roll.rows[1], 76, 8), pad("QSG1", 8));
    EXPECT_EQ(field(roll.rows[1], 84, 8), pad("CLU1", 8));
}

// No total is worked out by hand. The test only demands that the two modules agree on the same 40
// rows, so it holds for any key mix as long as both collect the same data.
TEST_F(Summary, ColdTotalsOfRollUpEqualTheDestinations)
{
    twoGroups();
    const int types[] = {1, 2, 7, 9, 3};
    for (int i = 0; i < 40; ++i) {
        // The different divisors mix the keys. Row 7, for example, has type 7, agent A, group
        // QSG1, queue Q0, count 92, member M3, LU L1 and the times 107 and 207.
        int t = types[i % 5];
        put("SQACOLDS", i % 3 ? kAgentA : kAgentB, i % 2 ? "QSG1" : "QSG2", "CLU1",
            cold(t, "Q" + std::to_string(i % 7), i * 13 + 1,
                 {{"OTMATMEM", q("M" + std::to_string(i % 4))}, {"OTMATPIPE", q("P")},
                  {"APPCLUNAME", q("L" + std::to_string(i % 3))}, {"APPCTPNAME", q("T")},
                  {"OLDTIME", q(std::to_string(100 + i % 11))}, {"NEWTIME", q(std::to_string(200 + i % 9))}}));
    }
    QueryResult dest = run("QELSQS06");
    QueryResult roll = run("QELSQS05");
    ASSERT_FALSE(dest.rows.empty());
    std::map<std::pair<std::string, int32_t>, std::pair<int64_t, int32_t>> fromDest, fromRoll;
    for (const std::string &row : dest.rows) {
        // The key is group and queue type. The first number sums the counts and the second counts
        // destination rows, which must match the destination count the roll-up reports at offset
        // 108.
        auto &e = fromDest[{field(row, 228, 8), intField(row, 32)}];
        e.first += intField(row, 52);
        e.second += 1;
    }
    for (const std::string &row : roll.rows) {
        auto &e = fromRoll[{field(row, 76, 8), intField(row, 32)}];
        // The check must come before the additions: a second row for the same key would find the
        // count left by the first.
        EXPECT_EQ(e.second, 0) << "one roll-up row per group and queue type";
        e.first += intField(row, 36);
        e.second += intField(row, 108);
    }
    EXPECT_EQ(fromDest, fromRoll);
}

// Sums stop at the ends of the 32-bit range and do not wrap: the largest value plus 5 stays the
// largest, and the smallest minus 5 stays the smallest. The roll-up then adds two largest values
// for type 1 and must stop there too, while still counting 2 destinations.
TEST_F(Summary, CountsHoldAtTheEndsOfTheirRange)
{
    twoGroups();
    put("SQACOLDS", kAgentA, "QSG1", "CLU1", cold(1, "QMAX", INT32_MAX));
    put("SQACOLDS", kAgentA, "QSG1", "CLU1", cold(1, "QMAX", 5));
    put("SQACOLDS", kAgentA, "QSG1", "CLU1", cold(2, "QMIN", INT32_MIN));
    put("SQACOLDS", kAgentA, "QSG1", "CLU1", cold(2, "QMIN", -5));
    put("SQACOLDS", kAgentA, "QSG1", "CLU1", cold(1, "QTWO", INT32_MAX));
    QueryResult dest = run("QELSQS06", {Filter::text("IDNAME", "QSG1")});
    ASSERT_EQ(dest.rows.size(), 3u);
    EXPECT_EQ(intField(dest.rows[0], 52), INT32_MAX);   /* QTWO */
    EXPECT_EQ(intField(dest.rows[1], 52), INT32_MIN);   /* QMIN */
    EXPECT_EQ(intField(dest.rows[2], 52), INT32_MAX);   /* QMAX */
    QueryResult roll = run("QELSQS05", {Filter::text("IDNAME", "QSG1")});
    ASSERT_EQ(roll.rows.size(), 2u);
    EXPECT_EQ(intField(roll.rows[1], 36), INT32_MAX);
    EXPECT_EQ(intField(roll.rows[1], 108), 2);
}

Cols otma(const std::string &tmem, const std::string &tpipe, int qtype, int qcnt, const std::string &qnameTime,
          const std::string &txmid)
{
    return {{"TMEMBER", q(tmem)}, {"TPIPE", q(tpipe)}, {"QTYPE", std::to_string(qtype)}, {"QCNT", std::to_string(qcnt)},
            {"QNAMETIME", q(qnameTime)}, {"QNAMETXMID", q(txmid)}};
}

// The queue type is not part of the key, so the first two rows merge although their types are 1
// and 2: count 1 + 2 = 3, type 1 from the first row, and T2 with X2 as the smallest time.
TEST_F(Summary, OtmaKeysAreMemberAndPipeThenMember)
{
    twoGroups();
    put("SQAOTMAS", kAgentA, "QSG1", "CLU1", otma("M1", "P1", 1, 1, "T5", "X1"));
    put("SQAOTMAS", kAgentA, "QSG1", "CLU1", otma("M1", "P1", 2, 2, "T2", "X2"));
    put("SQAOTMAS", kAgentA, "QSG1", "CLU1", otma("M1", "P2", 1, 4, "T1", "X3"));
    put("SQAOTMAS", kAgentA, "QSG1", "CLU1", otma("M2", "P1", 1, 8, "T1", "X4"));

    QueryResult dest = run("QELSQS04", {Filter::text("IDNAME", "QSG1")});
    ASSERT_EQ(dest.rows.size(), 3u);
    const std::string &m1p1 = dest.rows[2];
    EXPECT_EQ(field(m1p1, 52, 16), pad("M1", 16));
    EXPECT_EQ(field(m1p1, 68, 8), pad("P1", 8));
    EXPECT_EQ(intField(m1p1, 116), 1) << "QTYPE of the first row";
    EXPECT_EQ(intField(m1p1, 76), 3);
    EXPECT_EQ(field(m1p1, 32, 20), pad("T2", 16) + pad("X2", 4)) << "smallest QNAMETIME of every row merged";

    // The summary is read as M2/P1, M1/P2, M1/P1, so M2 is opened first and M1, being newer, is
    // returned first. M1 has 4 + 3 = 7 messages in 2 pipes, and M2 has a single pipe.
    QueryResult roll = run("QELSQS03", {Filter::text("IDNAME", "QSG1")});
    ASSERT_EQ(roll.rows.size(), 2u);
    EXPECT_EQ(field(roll.rows[0], 32, 16), pad("M1", 16));
    EXPECT_EQ(intField(roll.rows[0], 48), 7);
    EXPECT_EQ(intField(roll.rows[0], 52), 2);
    EXPECT_EQ(field(roll.rows[1], 32, 16), pad("M2", 16));
    EXPECT_EQ(intField(roll.rows[1], 52), 1);
}

// Everything but LU, side, TP name and count is fixed, so rows can differ only in the keys under
// test and the number they add.
Cols appc(const std::string &lu, const std::string &side, const std::string &tp, int qcnt)
{
    return {{"LUNAME", q(lu)}, {"LUISSIDE", q(side)}, {"TPNAME", q(tp)}, {"QCNT", std::to_string(qcnt)},
            {"QTYPE", "7"}, {"CONVTYPE", q("B")}, {"SYNCLVL", q("N")}, {"MODENAME", q("MODE1")}};
}

// By LU and TP name the first two rows merge to 1 + 2 = 3 and the others stay alone. The roll-up
// goes by LU and side: side B holds TP3 only, while side A gets 4 + 3 = 7 from 2 TP names and
// comes first because its record is the newer one.
TEST_F(Summary, AppcKeysAreLuAndTpThenLuAndSide)
{
    twoGroups();
    put("SQAAPPCS", kAgentA, "QSG1", "CLU1", appc("L1", "A", "TP1", 1));
    put("SQAAPPCS", kAgentA, "QSG1", "CLU1", appc("L1", "A", "TP1", 2));
    put("SQAAPPCS", kAgentA, "QSG1", "CLU1", appc("L1", "A", "TP2", 4));
    put("SQAAPPCS", kAgentA, "QSG1", "CLU1", appc("L1", "B", "TP3", 8));

    QueryResult dest = run("QELSQS08", {Filter::text("IDNAME", "QSG1")});
    ASSERT_EQ(dest.rows.size(), 3u);
    const std::string &tp1 = dest.rows[2];
    EXPECT_EQ(field(tp1, 60, 17), pad("L1", 17));
    EXPECT_EQ(field(tp1, 77, 64), pad("TP1", 64));
    EXPECT_EQ(intField(tp1, 56), 3);
    // Ten bytes cover three neighbouring fields at once: the mode name padded to 8, the
    // conversation type B and the sync level N.
    EXPECT_EQ(field(tp1, 173, 10), pad("MODE1", 8) + "BN");
    EXPECT_EQ(field(tp1, 203, 3), pad("A", 3));
    // The last two bytes of the 224-byte row follow the final field. They must be zero in every
    // row, so that no leftover storage reaches the answer.
    for (const std::string &row : dest.rows) EXPECT_EQ(field(row, 222, 2), std::string(2, '\0'));

    QueryResult roll = run("QELSQS07", {Filter::text("IDNAME", "QSG1")});
    ASSERT_EQ(roll.rows.size(), 2u);
    EXPECT_EQ(field(roll.rows[0], 113, 3), pad("A", 3));
    EXPECT_EQ(intField(roll.rows[0], 40), 2);
    EXPECT_EQ(intField(roll.rows[0], 36), 7);
    EXPECT_EQ(field(roll.rows[1], 113, 3), pad("B", 3));
    EXPECT_EQ(intField(roll.rows[1], 40), 1);
    EXPECT_EQ(field(roll.rows[1], 44, 17), pad("L1", 17));
}

// These three modules share one row layout and differ only in the table and the second name
// column. Their rows are neither merged nor counted together, so three rows put give three rows
// back, in reverse order.
TEST_F(Summary, NameRowsArePassedThroughNewestFirst)
{
    struct Case {
        const char *module, *table, *second;
    };
    const Case cases[] = {{"QELSQS01", "SQATRANS", "TRANNAME"}, {"QELSQS02", "SQALTRMS", "LTERM"},
                          {"QELSQS09", "SQAFPPGS", "PSBNAME"}};
    for (const Case &c : cases) {
        for (const char *name : {"A", "B", "C"})
            put(c.table, kAgentA, "QSG1", "CLU1",
                {{"QNAME", q(std::string("Q") + name)}, {c.second, q(std::string("N") + name)}, {"QCNT", "1"},
                 {"OLDTIME", q("OLD")}, {"NEWTIME", q("NEW")}, {"STRUCTYP", q("ST")}, {"QTYPE", "3"},
                 {"TIMESTAMP", q("TS")}});
        QueryResult r = run(c.module, {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP")});
        ASSERT_EQ(r.rows.size(), 3u) << c.module;
        for (size_t i = 0; i < 3; ++i) {
            std::string n(1, static_cast<char>('C' - i));
            // The expected row is the whole 132 bytes. The two binary numbers at 56 and 96 are
            // copied from the row itself, so the string comparison covers everything else, and the
            // two checks after it prove the numbers.
            std::string expect = pad("QSG1:CLU1:SQGROUP", 32) + pad("Q" + n, 16) + pad("N" + n, 8) + r.rows[i].substr(56, 4) +
                                 pad("OLD", 16) + pad("NEW", 16) + pad("ST", 4) + r.rows[i].substr(96, 4) +
                                 pad("QSG1", 8) + pad("CLU1", 8) + pad("TS", 16);
            EXPECT_EQ(r.rows[i], expect) << c.module << " " << i;
            EXPECT_EQ(intField(r.rows[i], 56), 1);
            EXPECT_EQ(intField(r.rows[i], 96), 3);
        }
    }
}


// The two equal APPC rows are needed for both kinds of trace lines: the first adds a record, and
// the second finds it and raises the count to 3. Without twoGroups() the IDNAME filter would also
// select QSG1 of CLU2 and the answer would not be a single row.
TEST_F(Summary, DetailTraceNamesTheStepsAndFields)
{
    twoGroups();
    put("SQAAPPCS", kAgentA, "QSG1", "CLU1", appc("L1", "A", "TP1", 1));
    put("SQAAPPCS", kAgentA, "QSG1", "CLU1", appc("L1", "A", "TP1", 2));
    put("SQATRANS", kAgentA, "QSG1", "CLU1", {{"QNAME", q("QA")}, {"TRANNAME", q("TRAN1")}, {"QCNT", "6"}});
    struct Case {
        const char              *module;
        std::vector<std::string> lines;   /* each written at least once */
    };
    // The statement line shows that the SQL is traced exactly as it is sent. The cluster in the
    // first line is blank because the request names only the group.
    const Case cases[] = {
        {"QELSQS07",
         {"Data is being collected for SQGROUP QSG1     SYSNEXA         ", "Detail Row Passed to summarizeSQS",
          "Summarize Queue Name data by LUname and TPname", "Adding New Record", "New Record Values", "Group Record Found",
          "Group Record Updates", "CONVTYPE=B", "SYNCLVL=N", "LUISSIDE=A  ", "QCNT=3", "ORIGNODE=" + pad("QSG1:CLU1:SQGROUP", 32),
          "Summarizing data by LUname", "Record to be Summarized", "TPCNT=1",
          "SQL=" + statement(mod("QELSQS07"), "RN01", kAgentA, "QSG1    "), "EOD with 1 summary rows emitted"}},
        {"QELSQS01",
         {"Row returned from agent", "Adding row to result list", "TRANNAME  =TRAN1   ", "QCNT      =6",
          "ORIGNNODE =" + pad("QSG1:CLU1:SQGROUP", 32), "QNAME     =" + pad("QA", 16), "EOD with 1 summary rows emitted"}},
    };
    for (const Case &c : cases) {
        subhost::trace::reset(TRK_DETAIL);
        subhost::trace::clear();
        QueryResult r = run(c.module, {Filter::text("IDNAME", "QSG1")});
        EXPECT_EQ(r.rows.size(), 1u) << c.module;
        for (const std::string &l : c.lines) EXPECT_GE(countText(l), 1) << c.module << ": " << l;
    }
}

} // namespace
