/*
 * QELLOKML through the substitute host on a small cluster: filter forms and
 * group selection, the agents' statements, owner and waiter rows, the merge
 * of waiters with their owners, the row and an unreachable agent.  The
 * failures it shares with the other collectors are in test_failures.cpp.
 */
#include "cluster.h"
#include "layouts.h"
#include "lokdata.h"
#include "outtables.h"

#include <algorithm>
#include <map>
#include <set>

using subhost::Filter;
using dataserver::Op;
using qeltest::countText;
using qeltest::field;
using qeltest::intField;
using qeltest::pad;
using qeltest::q;

namespace {

// Row length in bytes handed to runQuery; the merge test also checks the rows it looks up against
// it.
constexpr size_t kRow = 320;
// The two agents live on different real nodes: A's rows are stored on RN01 and B's on RN02, see
// conflicts().
constexpr const char *kAgentA = "HVTXMA:SYS1:HOS";
constexpr const char *kAgentB = "HVTXMB:SYS2:HOS";

/* One agent row; the fields not named are derived from the job name. */
struct Conflict {
    // Its first character decides the kind of row: a capital O makes an owner, anything else,
    // blank or empty included, a waiter.
    std::string status;         /* LK_STATUS */
    // Ties a waiter to its owner; the merge compares it over the full 8 characters of the field.
    std::string token;
    std::string job;            /* JOBNAME, unique per test row */
    // The default is a real name, which the merge leaves alone. A test that wants the owner filled
    // in must pass a value beginning with UNKNOWN.
    std::string ojob = "NAMEDJOB";
    // On an owner row this is the number that a completed waiter shows as OPSTNR.
    int32_t     pstnr = 0;
    std::string group = "DSG1";
    std::string agent = kAgentA;
};

// Derives the other names from the job so that each can be traced back: JOBD1A gives PSBNAME
// PJOBD1A, TRANCODE TJOBD1A, TXMID JOBD and HOSID HJOBD1A, the last cut to its field in the row.
// The owner columns other than OJOBNAME get fixed texts and OPSTNR gets -1, which is how the merge
// test recognises a waiter that was not completed.
std::string insert(const Conflict &c)
{
    return "INSERT INTO LCLOCKCNFL (ORIGINNODE, IDNAME, LK_STATUS, TOKEN, JOBNAME, PSBNAME, TRANCODE, TXMID, HOSID, "
           "PSTNR, OJOBNAME, OPSBNAME, OTRANCODE, OTXMID, OHOSID, OPSTNR, DB_AREA) VALUES (" +
           q(c.agent) + ", " + q(c.group) + ", " + q(c.status) + ", " + q(c.token) + ", " + q(c.job) + ", " +
           q("P" + c.job) + ", " + q("T" + c.job) + ", " + q(c.job.substr(0, 4)) + ", " + q("H" + c.job) + ", " + std::to_string(c.pstnr) + ", " + q(c.ojob) +
           ", 'OPSBORIG', 'OTRORIG', 'OTXO', 'OHSO', -1, 'AREA1');";
}

/* A column of a row, at the offset and width of the written-out layout. */
std::string col(const std::string &row, const char *name)
{
    const qeltest::LayoutColumn &c = qeltest::layoutColumn("LOCKCONFLICTS", name);
    return field(row, static_cast<size_t>(c.offset), static_cast<size_t>(c.width));
}

// Only the offset is taken from the layout, as an integer column has one fixed size.
int32_t icol(const std::string &row, const char *name)
{
    return intField(row, static_cast<size_t>(qeltest::layoutColumn("LOCKCONFLICTS", name).offset));
}

// Strips blanks at the end only: leading blanks and zero bytes stay, and an all-blank field
// becomes empty.
std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Keeps the order in which the host received the rows, so comparing the result checks the output
// order as well as the content.
std::vector<std::string> jobs(const std::vector<std::string> &rows)
{
    std::vector<std::string> v;
    for (const std::string &r : rows) v.push_back(trimmed(col(r, "JOBNAME")));
    return v;
}

/* The statements that were sent to agents. */
std::vector<std::string> lockStatements()
{
    // The log holds every recorded statement, so the agents' table name picks out the ones wanted
    // here. run() empties the log first, which limits the result to the latest query.
    std::vector<std::string> v;
    for (const std::string &s : dataserver::statements())
        if (s.find("QEL.LCLOCKCNFL") != std::string::npos) v.push_back(s);
    return v;
}

// Agent and group go into the text as given, so the caller must already have padded the group to 8
// characters and doubled its quotes: O'K is passed as O''K and five blanks, 9 characters in the
// text for 8 in the value.
std::string statement(const std::string &realNode, const std::string &agent, const std::string &group8)
{
    return "SELECT ORIGINNODE,ET_SYNCPOI,LK_ET,UPDATES,LK_HELD,PSTNR,TXMID,HOSID,JOBNAME,PSBNAME,TRANCODE,"
           "PST_STATUS,DCB_NO,LK_INTENT,LK_STATUS,SUBSYS,DB_AREA,TOKEN,REGIONTYP,IDNAME,TIMESTAMP,CTASKNUM,CTERMID,"
           "OPSTNR,OJOBNAME,OPSBNAME,OTRANCODE,OTXMID,OHOSID,IDENT,NEXANAME,LONGTOKN,CJOBNAME,TPMXNODE,TXMNODE,"
           "SEGDSPNA,SEGDSPID FROM QEL.LCLOCKCNFL AT('" +
           realNode + "') WHERE LCLOCKCNFL.ORIGINNODE = '" + agent + "' AND LCLOCKCNFL.IDNAME   = '" + group8 +
           "';";
}

// Fixture for the lock collector: a hub loaded from lock/hub.sql and two agent nodes. A test puts
// rows on the nodes with conflicts(), queries through run(), then looks at the returned rows, the
// statements sent to the agents and the trace.
class Lock : public qeltest::ClusterTest {
  protected:
    // Both nodes are set up for every test because a query asks both agents, even when the test
    // stores rows on only one of them.
    void SetUp() override
    {
        ClusterTest::SetUp();
        fixture("hub", "lock/hub.sql");
        ensureNode("RN01");
        ensureNode("RN02");
    }

    // Inserts one row at a time in list order, which the tests take as the fetch order within an
    // agent. Rows are added to those already there, and an agent other than kAgentA goes to RN02.
    void conflicts(const std::vector<Conflict> &rows)
    {
        for (const Conflict &c : rows) node(c.agent == kAgentA ? "RN01" : "RN02", insert(c));
    }

    // Clears the statement log but not the trace, so a test that counts messages over several runs
    // must clear the trace itself.
    subhost::QueryResult run(const std::vector<Filter> &filters = {})
    {
        dataserver::clearStatements();
        return subhost::runQuery(qeltest::plugin("QELLOKML"), kRow, filters);
    }
};

// Checks each filter form twice: by which agent was asked for which group, and by the names on the
// returned rows. DSG1 is on line in two clusters and DSG2 in one, so a single stored DSG1 row
// comes back twice unless the filter names a cluster.
TEST_F(Lock, FilterFormsSelectGroupsAndNameTheRows)
{
    conflicts({{"WAIT", "T1", "JOBD1A", "NAMEDJOB", 1, "DSG1", kAgentA},
               {"WAIT", "T2", "JOBD2B", "NAMEDJOB", 2, "DSG2", kAgentB}});
    struct Case {
        const char              *name;
        std::vector<Filter>      filters;
        // A set, so neither the order of asking nor a repeated statement for the same agent and
        // group matters.
        std::set<std::string>    asked;       /* "realnode agent group" of every statement */
        // A multiset, because the same text can be right twice: DSG1:DSGROUP matches both clusters
        // and names both copies of the row alike.
        std::multiset<std::string> rows;      /* "ORIGINNODE|JOBNAME" */
    };
    const std::string a = "RN01 HVTXMA:SYS1:HOS ", b = "RN02 HVTXMB:SYS2:HOS ";
    // An ORIGINNODE filter does two jobs. Its text is copied into every row, and it selects a
    // group only when it has the DSGROUP form. Otherwise all groups are read, as for ELSEWHERE.
    // Without it, rows are named group:cluster:DSGROUP from the hub. The last case passes an
    // operator other than equality, so its result equals that of no filter.
    const std::vector<Case> cases = {
        {"no filter: every online DSGROUP",
         {},
         {a + "DSG1", b + "DSG1", a + "DSG2", b + "DSG2"},
         {"DSG1:CLU1:DSGROUP|JOBD1A", "DSG1:CLU2:DSGROUP|JOBD1A", "DSG2:CLU1:DSGROUP|JOBD2B"}},
        {"ORIGINNODE group:cluster:DSGROUP",
         {Filter::text("ORIGINNODE", "DSG1:CLU1:DSGROUP")},
         {a + "DSG1", b + "DSG1"},
         {"DSG1:CLU1:DSGROUP|JOBD1A"}},
        {"ORIGINNODE group:DSGROUP: any cluster",
         {Filter::text("ORIGINNODE", "DSG1:DSGROUP")},
         {a + "DSG1", b + "DSG1"},
         {"DSG1:DSGROUP|JOBD1A", "DSG1:DSGROUP|JOBD1A"}},
        {"IDNAME alone: any cluster",
         {Filter::text("IDNAME", "DSG1")},
         {a + "DSG1", b + "DSG1"},
         {"DSG1:CLU1:DSGROUP|JOBD1A", "DSG1:CLU2:DSGROUP|JOBD1A"}},
        {"ORIGINNODE without a colon only names the rows",
         {Filter::text("ORIGINNODE", "ELSEWHERE")},
         {a + "DSG1", b + "DSG1", a + "DSG2", b + "DSG2"},
         {"ELSEWHERE|JOBD1A", "ELSEWHERE|JOBD1A", "ELSEWHERE|JOBD2B"}},
        {"ORIGINNODE of another type only names the rows",
         {Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP")},
         {a + "DSG1", b + "DSG1", a + "DSG2", b + "DSG2"},
         {"QSG1:CLU1:SQGROUP|JOBD1A", "QSG1:CLU1:SQGROUP|JOBD1A", "QSG1:CLU1:SQGROUP|JOBD2B"}},
        {"a later filter overwrites the group",
         {Filter::text("IDNAME", "DSG1"), Filter::text("ORIGINNODE", "DSG2:CLU1:DSGROUP")},
         {a + "DSG2", b + "DSG2"},
         {"DSG2:CLU1:DSGROUP|JOBD2B"}},
        {"only equality counts",
         {Filter::text("IDNAME", "DSG2", 3)},
         {a + "DSG1", b + "DSG1", a + "DSG2", b + "DSG2"},
         {"DSG1:CLU1:DSGROUP|JOBD1A", "DSG1:CLU2:DSGROUP|JOBD1A", "DSG2:CLU1:DSGROUP|JOBD2B"}},
    };
    for (const Case &c : cases) {
        subhost::QueryResult r = run(c.filters);
        EXPECT_EQ(r.endStatus, 62) << c.name;
        std::set<std::string> asked;
        for (const std::string &s : lockStatements()) {
            // The added 4, 14 and 12 are the lengths of the search texts, so each value starts
            // just after its opening quote. Reading stops at the next quote, which works because
            // no name in these cases contains one.
            size_t at = s.find("AT('") + 4;
            std::string rn = s.substr(at, s.find('\'', at) - at);
            size_t o = s.find("ORIGINNODE = '") + 14;
            std::string ag = s.substr(o, s.find('\'', o) - o);
            size_t g = s.find("IDNAME   = '") + 12;
            // The statement carries the group padded to 8 characters; the expected texts do not.
            asked.insert(rn + " " + ag + " " + trimmed(s.substr(g, s.find('\'', g) - g)));
        }
        EXPECT_EQ(asked, c.asked) << c.name;
        std::multiset<std::string> rows;
        for (const std::string &row : r.rows) rows.insert(trimmed(col(row, "ORIGINNODE")) + "|" + jobs({row})[0]);
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

// Compares whole statements, so a change in column order, spacing or quoting shows up here. A
// group name is cut or padded to 8 characters, and a quote inside it is doubled in the statement
// only.
TEST_F(Lock, StatementIsExactWithGroupCutAndQuotesDoubled)
{
    // Only RN01 is entered as a member of the two new groups, yet the statements below are
    // expected at both agents.
    online("DSGLONG1:CLU1:DSGROUP");
    member("DSGLONG1:CLU1:DSGROUP", "RN01");
    online("O'K:CLU1:DSGROUP");
    member("O'K:CLU1:DSGROUP", "RN01");
    conflicts({{"WAIT", "T1", "JOBLONG", "NAMEDJOB", 1, "DSGLONG1", kAgentA},
               {"WAIT", "T2", "JOBQUOTE", "NAMEDJOB", 1, "O'K", kAgentA}});

    // The 13 characters are cut to DSGLONG1, which is the stored group, so the row is found.
    subhost::QueryResult r = run({Filter::text("IDNAME", "DSGLONG1EXTRA")});
    EXPECT_EQ(jobs(r.rows), std::vector<std::string>{"JOBLONG"});
    std::vector<std::string> sent = lockStatements();
    // Sorted because the order of asking is not what is tested; the first difference between the
    // two texts is RN01 against RN02.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{statement("RN01", kAgentA, "DSGLONG1"),
                                              statement("RN02", kAgentB, "DSGLONG1")}));

    r = run({Filter::text("ORIGINNODE", "O'K:CLU1:DSGROUP")});
    EXPECT_EQ(jobs(r.rows), std::vector<std::string>{"JOBQUOTE"});
    sent = lockStatements();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{statement("RN01", kAgentA, "O''K     "),
                                              statement("RN02", kAgentB, "O''K     ")}));
    /* The row carries the filter text, cut to its 32 characters. */
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(col(r.rows[0], "ORIGINNODE"), pad("O'K:CLU1:DSGROUP", 32));

    /* A longer ORIGINNODE is cut to its 32 characters; it still names DSG1 of CLU1
     * (only the 7 characters after the last colon are compared). */
    conflicts({{"WAIT", "T3", "JOBD1", "NAMEDJOB", 1, "DSG1", kAgentA}});
    r = run({Filter::text("ORIGINNODE", "DSG1:CLU1:DSGROUP-AND-A-VALUE-LONGER-THAN-ITS-FIELD")});
    ASSERT_EQ(jobs(r.rows), std::vector<std::string>{"JOBD1"});
    EXPECT_EQ(col(r.rows[0], "ORIGINNODE"), "DSG1:CLU1:DSGROUP-AND-A-VALUE-LO");
    // One group in one cluster gives one statement per agent.
    EXPECT_EQ(lockStatements().size(), 2u);
}

// Rows from different agents are not folded together even when token and PSTNR agree, and the
// merge works across agents: the waiter fetched from A takes its owner from B.
TEST_F(Lock, TwoAgentsReportingOneConflictGiveTwoRows)
{
    conflicts({{"OWNER", "T1", "OWNA", "", 7, "DSG1", kAgentA}, {"OWNER", "T1", "OWNB", "", 7, "DSG1", kAgentB},
               {"WAIT", "T1", "WAITA", "UNKNOWN", 0, "DSG1", kAgentA}});
    subhost::QueryResult r = run({Filter::text("ORIGINNODE", "DSG1:CLU1:DSGROUP")});
    EXPECT_EQ(r.endStatus, 62);
    /* Owners oldest first, then the waiter. */
    EXPECT_EQ(jobs(r.rows), (std::vector<std::string>{"OWNA", "OWNB", "WAITA"}));
    /* A is asked before B, so B's owner is the newest and completes the waiter. */
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(col(r.rows[2], "OJOBNAME"), "OWNB    ");
    EXPECT_EQ(col(r.rows[2], "OPSBNAME"), "POWNB   ");
}

// One failing agent discards the whole result: A can be reached and has an owner row, yet no row
// is returned. The failure does not stop the asking early, since both statements are still sent.
TEST_F(Lock, UnreachableAgentEndsTheQueryAfterEveryAgentWasAsked)
{
    conflicts({{"OWNER", "T1", "OWNA", "", 7, "DSG1", kAgentA}, {"WAIT", "T1", "WAITB", "UNKNOWN", 0, "DSG1", kAgentB}});
    /* An unreachable node fails on open; the trace level gates the message. */
    dataserver::setUnreachable("RN02", true);
    // Level 0 keeps the first run silent. RN02 stays unreachable, so the second run repeats the
    // failure with the module's trace turned up.
    subhost::trace::reset(0);
    subhost::trace::clear();
    subhost::QueryResult r = run({Filter::text("ORIGINNODE", "DSG1:CLU1:DSGROUP")});
    EXPECT_EQ(r.endStatus, 62);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(lockStatements().size(), 2u);
    EXPECT_FALSE(subhost::trace::contains("QELLOK57E"));
    subhost::trace::setModule("QELLOKML", TRK_DETAIL);
    r = run({Filter::text("ORIGINNODE", "DSG1:CLU1:DSGROUP")});
    // The trace was not cleared between the runs, so a count of 1 also shows that the silent run
    // wrote nothing.
    EXPECT_EQ(countText("getLockData returned FALSE, EOD no data"), 1);
}

// The test on LK_STATUS looks at the first character and minds case: O and OTHER make owners,
// while a small o, a blank before the O and an empty status make waiters.
TEST_F(Lock, LkStatusBeginningWithOMakesAnOwnerRow)
{
    /* Owners come out first in fetch order, waiters after them newest first. */
    conflicts({{"OWNER", "T1", "J1"}, {"WAIT", "T2", "J2"}, {"O", "T3", "J3"}, {"", "T4", "J4"},
               {"o", "T5", "J5"}, {" O", "T6", "J6"}, {"OTHER", "T7", "J7"}});
    subhost::trace::setModule("QELLOKML", TRK_DETAIL);
    subhost::QueryResult r = run({Filter::text("ORIGINNODE", "DSG1:CLU1:DSGROUP")});
    // Owners J1, J3 and J7 keep their fetch order. The waiters were fetched as J2, J4, J5, J6 and
    // come out reversed.
    EXPECT_EQ(jobs(r.rows), (std::vector<std::string>{"J1", "J3", "J7", "J6", "J5", "J4", "J2"}));
    EXPECT_EQ(countText("Owner Result Row"), 3);
    EXPECT_EQ(countText("Waiter Result Row"), 4);
    EXPECT_EQ(countText("LK_STATUS =OWNER "), 2) << "fetched, then appended";
    // The trace shows the token padded to 8 characters. Only J1 has T1, so both hits belong to one
    // row.
    EXPECT_EQ(countText("TOKEN     =T1      "), 2);
    EXPECT_EQ(countText("EOD with 7 rows emitted"), 1);
}

TEST_F(Lock, MergeCompletesUnknownWaitersFromTheNewestOwner)
{
    struct Case {
        const char                        *name;
        std::vector<Conflict>              fetched;   /* in fetch order */
        std::vector<std::string>           order;     /* JOBNAMEs as handed to the host */
        std::map<std::string, std::string> owner;     /* waiter JOBNAME -> owner JOBNAME, "" unchanged */
    };
    const std::vector<Case> cases = {
        {"no owners",
         {{"WAIT", "T1", "WJOB1", "UNKNOWN"}, {"WAIT", "T2", "WJOB2"}},
         {"WJOB2", "WJOB1"},
         {{"WJOB1", ""}, {"WJOB2", ""}}},
        {"no matching owner",
         {{"OWNER", "T1", "OJOB1"}, {"WAIT", "T9", "WJOB1", "UNKNOWN"}},
         {"OJOB1", "WJOB1"},
         {{"WJOB1", ""}}},
        {"a named OJOBNAME is kept",
         {{"OWNER", "T1", "OJOB1"}, {"WAIT", "T1", "WJOB1", "NAMEDJOB"}},
         {"OJOB1", "WJOB1"},
         {{"WJOB1", ""}}},
        {"two owners with one token: the last fetched wins",
         {{"OWNER", "T1", "OJOB1", "", 11}, {"OWNER", "T1", "OJOB2", "", 22}, {"WAIT", "T1", "WJOB1", "UNKNOWN"}},
         {"OJOB1", "OJOB2", "WJOB1"},
         {{"WJOB1", "OJOB2"}}},
        {"every owner once, matched or not",
         {{"OWNER", "T1", "OJOB1", "", 1},
          {"WAIT", "T2", "WJOB1", "UNKNOWN"},
          {"OWNER", "T2", "OJOB2", "", 2},
          {"WAIT", "T2", "WJOB2", "UNKNOWNX"},
          {"OWNER", "T3", "OJOB3", "", 3},
          {"WAIT", "T4", "WJOB3", "UNKNOWN"},
          {"WAIT", "T3", "WJOB4", "UNKNOW"}},
         {"OJOB1", "OJOB2", "OJOB3", "WJOB4", "WJOB3", "WJOB2", "WJOB1"},
         {{"WJOB1", "OJOB2"}, {"WJOB2", "OJOB2"}, {"WJOB3", ""}, {"WJOB4", ""}}},
        {"tokens compare over all 8 characters",
         {{"OWNER", "TOKEN01", "OJOB1", "", 5}, {"WAIT", "TOKEN01X", "WJOB1", "UNKNOWN"}},
         {"OJOB1", "WJOB1"},
         {{"WJOB1", ""}}},
    };
    for (const Case &c : cases) {
        node("RN01", "DELETE FROM LCLOCKCNFL;");
        conflicts(c.fetched);
        subhost::QueryResult r = run({Filter::text("ORIGINNODE", "DSG1:CLU1:DSGROUP")});
        ASSERT_EQ(r.endStatus, 62) << c.name;
        EXPECT_EQ(jobs(r.rows), c.order) << c.name;
        std::map<std::string, std::string> byJob;
        for (const std::string &row : r.rows) byJob[trimmed(col(row, "JOBNAME"))] = row;
        for (const auto &[waiter, ownerJob] : c.owner) {
            const std::string &w = byJob[waiter];
            ASSERT_EQ(w.size(), kRow) << c.name << ": " << waiter;
            if (ownerJob.empty()) {
                const Conflict &sent = *std::find_if(c.fetched.begin(), c.fetched.end(),
                                                     [&wanted = waiter](const Conflict &f) { return f.job == wanted; });
                EXPECT_EQ(col(w, "OJOBNAME"), pad(sent.ojob, 8)) << c.name << ": " << waiter;
                EXPECT_EQ(col(w, "OPSBNAME") + col(w, "OTRANCODE") + col(w, "OTXMID") + col(w, "OHOSID"),
                          "OPSBORIGOTRORIG OTXOOHSO")
                    << c.name << ": " << waiter;
                EXPECT_EQ(icol(w, "OPSTNR"), -1) << c.name << ": " << waiter;
                continue;
            }
            const std::string &o = byJob[ownerJob];
            EXPECT_EQ(col(w, "OJOBNAME"), col(o, "JOBNAME")) << c.name << ": " << waiter;
            EXPECT_EQ(col(w, "OPSBNAME"), col(o, "PSBNAME")) << c.name << ": " << waiter;
            EXPECT_EQ(col(w, "OTRANCODE"), col(o, "TRANCODE")) << c.name << ": " << waiter;
            EXPECT_EQ(col(w, "OTXMID"), col(o, "TXMID")) << c.name << ": " << waiter;
            EXPECT_EQ(col(w, "OHOSID"), col(o, "HOSID")) << c.name << ": " << waiter;
            EXPECT_EQ(icol(w, "OPSTNR"), icol(o, "PSTNR")) << c.name << ": " << waiter;
            EXPECT_EQ(col(w, "TOKEN") + col(w, "DB_AREA") + col(w, "LK_STATUS"),
                      col(o, "TOKEN") + col(o, "DB_AREA") + "WAIT  ")
                << c.name << ": " << waiter << " keeps its own fields";
        }
    }
}

// Builds one row from the layout itself, so a column added there is stored and checked without a
// change to the loop; only the count of 36 has to follow.
TEST_F(Lock, RowCarriesEveryColumnAtItsOffsetAndZerosTheUnfilledBytes)
{
    /* Every column a distinct value; the longer text values are cut to the field. */
    std::string cols = "ORIGINNODE", vals = q(kAgentA);
    std::map<std::string, std::string> text;
    std::map<std::string, int32_t> number;
    int k = 0;
    for (const qeltest::LayoutColumn &f : qeltest::layout("LOCKCONFLICTS").columns) {
        // ORIGINNODE is left out because the returned row carries the filter text there, not the
        // stored agent name.
        if (std::string(f.name) == "ORIGINNODE") continue;
        ++k;
        cols += std::string(", ") + f.name;
        if (f.type == 'I') {
            // Gives each column its own value well inside the 32-bit range: the first would be
            // -498999997 and the 36th -463999892. All are large and negative, so a value read at a
            // wrong offset or with lost bytes does not match.
            number[f.name] = k * 1000003 - 500000000;
            vals += ", " + std::to_string(number[f.name]);
        } else {
            std::string v = std::string(f.name) + "-" + std::to_string(k) + "-PADDING-BEYOND-THE-WIDTH-OF-ANY-FIELD";
            // IDNAME must be the group asked for or the row is not selected. WAITNG fills its 6
            // characters and makes a waiter, and NAMEDJOB is a name that the merge does not
            // replace.
            if (std::string(f.name) == "IDNAME") v = "DSG1";
            if (std::string(f.name) == "LK_STATUS") v = "WAITNG";
            if (std::string(f.name) == "OJOBNAME") v = "NAMEDJOB";
            vals += ", " + q(v);
            text[f.name] = v;
        }
    }
    node("RN01", "INSERT INTO LCLOCKCNFL (" + cols + ") VALUES (" + vals + ");");
    subhost::QueryResult r = run({Filter::text("ORIGINNODE", "DSG1:CLU1:DSGROUP")});
    ASSERT_EQ(r.rows.size(), 1u);
    const std::string &row = r.rows[0];
    EXPECT_EQ(col(row, "ORIGINNODE"), pad("DSG1:CLU1:DSGROUP", 32));
    // Counts the columns checked, all but ORIGINNODE, so that a layout read short cannot pass
    // unnoticed.
    EXPECT_EQ(number.size() + text.size(), 36u);
    for (const auto &[name, v] : number) EXPECT_EQ(icol(row, name.c_str()), v) << name;
    for (const auto &[name, v] : text)
        EXPECT_EQ(col(row, name.c_str()),
                  pad(v, static_cast<size_t>(qeltest::layoutColumn("LOCKCONFLICTS", name).width)))
            << name;
    /* A few, written out. */
    EXPECT_EQ(col(row, "TOKEN"), "TOKEN-17");
    // The name alone fills the 8 characters, so the number that followed it is cut off.
    EXPECT_EQ(col(row, "SEGDSPNA"), "SEGDSPNA");
    // Bytes 170 and 171 are expected to be zero, not blank.
    EXPECT_EQ(field(row, 170, 2), std::string(2, '\0'));
}

// Goes from one unusable group to no agents and then to no groups at all. The hub updates add up,
// so the order of the steps matters.
TEST_F(Lock, NoSelectedGroupWarnsAndEndsWithoutData)
{
    struct Case {
        const char         *name;
        std::vector<Filter> filters;
        // Group and cluster each take 8 characters in the text; the cluster is blank when the
        // filter did not name one.
        std::string         message;
    };
    const std::vector<Case> cases = {
        {"unknown group", {Filter::text("IDNAME", "DSG9")},
         "QELLOK20W UNABLE TO PROCESS Global Lock QUERY FOR DSGROUP DSG9     SYSNEXA          - DSGROUP NOT ONLINE"},
        {"group of another cluster", {Filter::text("ORIGINNODE", "DSG2:CLU2:DSGROUP")},
         "QELLOK20W UNABLE TO PROCESS Global Lock QUERY FOR DSGROUP DSG2     SYSNEXA CLU2     - DSGROUP NOT ONLINE"},
        {"off-line group", {Filter::text("ORIGINNODE", "DSG3:CLU1:DSGROUP")},
         "QELLOK20W UNABLE TO PROCESS Global Lock QUERY FOR DSGROUP DSG3     SYSNEXA CLU1     - DSGROUP NOT ONLINE"},
    };
    // The warnings already appear at this level; the end of the test shows that level 0 suppresses
    // them.
    subhost::trace::reset(TRK_ERROR);
    for (const Case &c : cases) {
        subhost::trace::clear();
        subhost::QueryResult r = run(c.filters);
        EXPECT_EQ(r.endStatus, 62) << c.name;
        EXPECT_TRUE(r.rows.empty()) << c.name;
        // The group is checked on the hub first, so no agent is asked.
        EXPECT_TRUE(lockStatements().empty()) << c.name;
        EXPECT_EQ(countText(c.message), 1) << c.name << "\n" << qeltest::traceDump();
    }

    /* Groups but no agent on line: each group record is warned about and skipped. */
    hub("UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE LIKE 'HVTXM%';");
    subhost::trace::clear();
    subhost::QueryResult none = run({Filter::text("IDNAME", "DSG1")});
    EXPECT_EQ(none.endStatus, 62);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_TRUE(lockStatements().empty());
    // DSG1 is on line in two clusters, and each of the two records gives its own warning.
    EXPECT_EQ(countText("QELLOK20W UNABLE TO PROCESS Global Lock QUERY FOR DSGROUP DSG1     SYSNEXA CLU1     - "
                        "DSGROUP NOT ONLINE") +
                  countText("QELLOK20W UNABLE TO PROCESS Global Lock QUERY FOR DSGROUP DSG1     SYSNEXA CLU2     - "
                            "DSGROUP NOT ONLINE"),
              2)
        << qeltest::traceDump();

    // With no group on line and no filter there is no group to name, so a different message is
    // expected.
    hub("UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE LIKE '%DSGROUP';");
    subhost::trace::clear();
    subhost::QueryResult r = run();
    EXPECT_EQ(r.endStatus, 62);
    EXPECT_EQ(countText("QELLOK22W UNABLE TO PROCESS Global Lock QUERY - NO DSGROUPS ONLINE"), 1)
        << qeltest::traceDump();
    subhost::trace::reset(0);
    subhost::trace::clear();
    run();
    EXPECT_FALSE(subhost::trace::contains("QELLOK22W"));
}

} // namespace
