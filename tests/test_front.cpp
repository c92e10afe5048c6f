/*
 * test_front.cpp - the SQL front end: every plug-in table through SQLite on a
 * generated cluster, filters pushed down and re-checked, joins that rescan,
 * the plug-ins' own errors and warnings, bad input, and the output formats.
 */
#include "dataserver.h"
#include "demo.h"
#include "front.h"
#include "memfile.h"
#include "output.h"
#include "outtables.h"
#include "testutil.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

class FrontTest : public qeltest::HostTest {
  protected:
    std::string root, dir;
    sqlite3    *db = nullptr;
    demo::Summary demo;

    void SetUp() override
    {
        HostTest::SetUp();
        root = subhost::makeScratchDir("qelfront");
        ASSERT_NE(root, "");
        dir = root + "/cluster";
        demo::Options o;
        o.unreachable = 0;
        std::string err;
        ASSERT_TRUE(demo::generate(dir, o, &demo, &err)) << err;
        db = front::sql::openCluster(dir, {}, &err);
        ASSERT_NE(db, nullptr) << err;
        dataserver::clearStatements();
        /* The heartbeat puts the group nodes on line; its rows all fail
         * SQLite's own re-check of IDNAME. */
        ASSERT_EQ(query("SELECT count(*) FROM TXMSTATUS WHERE IDNAME = '*NOFETCH'"), (Rows{{"0"}}));
    }

    void TearDown() override
    {
        sqlite3_close(db);
        dataserver::closeCluster();
        std::error_code ec;
        fs::remove_all(root, ec);
        HostTest::TearDown();
    }

    /* Rows of a query as text ("NULL" for null); error text in `error`. */
    Rows query(const std::string &sql, std::string *error = nullptr)
    {
        Rows rows;
        sqlite3_stmt *st = nullptr;
        int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        while (rc == SQLITE_OK || rc == SQLITE_ROW) {
            if ((rc = sqlite3_step(st)) != SQLITE_ROW) break;
            std::vector<std::string> r;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char *t = sqlite3_column_text(st, i);
                r.push_back(t ? reinterpret_cast<const char *>(t) : "NULL");
            }
            rows.push_back(r);
        }
        std::string msg = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
        sqlite3_finalize(st);
        if (error)
            *error = msg;
        else
            EXPECT_EQ(msg, "") << sql;
        return rows;
    }

    bool sent(const std::string &needle)
    {
        for (const std::string &s : dataserver::statements())
            if (s.find(needle) != std::string::npos) return true;
        return false;
    }
};

TEST_F(FrontTest, EveryPluginTableAnswersOnTheDemoCluster)
{
    /* The generated cluster is the same for the same seed, so every table's
     * answer is known: its row count and sums over its counting columns.  The
     * roll-ups add up to their destinations (3044, 1200 and 871 messages;
     * 16 destinations each). */
    struct Case {
        const char *table, *columns, *where, *answer;
    };
    const Case cases[] = {
        {"SQCSMT", "count(*), sum(QCNT), sum(DESTCNT), min(OLDTIME), max(NEWTIME)", "",
         "16|3044|16|1250612000746000|1250612110219000"},
        {"SQCSUM", "count(*), sum(QCNT), count(DISTINCT QNAME)", "", "16|3044|4"},
        {"SQOSMT", "count(*), sum(QCNT), sum(TPIPECNT)", "", "8|1200|16"},
        {"SQOSUM", "count(*), sum(QCNT), count(DISTINCT TPIPE)", "", "16|1200|4"},
        {"SQASMT", "count(*), sum(QCNT), sum(TPCNT)", "", "8|871|16"},
        {"SQASUM", "count(*), sum(QCNT), count(DISTINCT TPNAME)", "", "16|871|4"},
        {"SQTSUM", "count(*), sum(QCNT), count(DISTINCT TRANNAME)", "", "16|48|4"},
        {"SQLSUM", "count(*), sum(QCNT), count(DISTINCT LTERM)", "", "16|48|4"},
        {"SQFSUM", "count(*), sum(QCNT), count(DISTINCT PSBNAME)", "", "16|48|4"},
        {"SQTDET", "count(*), sum(MSGLEN)", "WHERE ORIGINNODE = 'QSG1A:PLEX1:SQGROUP' AND QNAME = 'TRANQ1' AND QTYPE = 1",
         "3|7058"},
        {"SQLDET", "count(*), sum(MSGLEN)", "WHERE ORIGINNODE = 'QSG1A:PLEX1:SQGROUP' AND QNAME = 'LTRMQ1'", "3|10010"},
        {"SQFDET", "count(*), sum(MSGLEN)", "WHERE ORIGINNODE = 'QSG1A:PLEX1:SQGROUP' AND QNAME = 'FPPGQ1'", "3|4758"},
        {"LOCKCONFLICTS", "count(*), sum(LK_STATUS LIKE 'O%'), sum(OJOBNAME = 'UNKNOWN'), sum(LK_HELD)", "",
         "24|12|0|268"},
        {"CFGDATA", "count(*), sum(RECORDA), count(DISTINCT STRUCTN)", "", "39|212750|24"},
        {"TXMSTATUS", "count(*), sum(GRPCNT), sum(IDTYPE <> 'N/A'), sum(STATUS = 'ONLINE')", "", "16|19|8|8"},
    };
    ASSERT_EQ(subhost::outTables().size(), std::size(cases));
    for (const Case &c : cases) {
        ASSERT_NE(subhost::outTableByName(c.table), nullptr) << c.table;
        Rows r = query(std::string("SELECT ") + c.columns + " FROM " + c.table + " " + c.where);
        ASSERT_EQ(r.size(), 1u) << c.table;
        std::string got;
        for (const std::string &v : r[0]) got += (got.empty() ? "" : "|") + v;
        EXPECT_EQ(got, c.answer) << c.table;
        EXPECT_TRUE(front::sql::messages(db).empty()) << c.table << ": " << front::sql::messages(db)[0].text;
    }
}

/* LOCKCHAINS on the demo's lock conflicts: one row per waiter, the demo's
 * cycle and chains found, DSGROUP handed on to the lock table. */
TEST_F(FrontTest, LockChainsFollowTheDemosWaiters)
{
    EXPECT_EQ(query("SELECT count(*) FROM LOCKCHAINS"),
              query("SELECT count(*) FROM LOCKCONFLICTS WHERE LK_STATUS NOT LIKE 'O%'"));
    EXPECT_EQ(query("SELECT sum(CYCLE) > 0, sum(ROOT_JOBNAME IS NOT NULL) > 0, max(DEPTH) >= 2 FROM LOCKCHAINS"),
              (Rows{{"1", "1", "1"}}));
    std::string group = query("SELECT DSGROUP FROM LOCKCHAINS LIMIT 1").at(0).at(0);
    dataserver::clearStatements();
    EXPECT_EQ(query("SELECT count(DISTINCT DSGROUP) FROM LOCKCHAINS WHERE DSGROUP = '" + group + "'"), (Rows{{"1"}}));
    int asked = 0;
    for (const auto &s : dataserver::statements())
        if (s.find("LCLOCKCNFL") != std::string::npos) {
            ++asked;
            EXPECT_NE(s.find("'" + group), std::string::npos) << s;
        }
    EXPECT_GT(asked, 0);
}

TEST_F(FrontTest, CharactersTrimmedIntegersAsIntegers)
{
    Rows r = query("SELECT typeof(QCNT), ORIGINNODE, length(IDNAME), IDNAME = 'QSG1A   ' FROM SQCSMT"
                   " WHERE IDNAME = 'QSG1A' AND QTYPE = 1");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (std::vector<std::string>{"integer", "QSG1A:PLEX1:SQGROUP", "5", "1"}));
    /* A group row's ORIGINNODE ends at its zero byte. */
    EXPECT_EQ(query("SELECT ORIGINNODE FROM TXMSTATUS WHERE IDTYPE = 'DSGRP' AND IDNAME = 'DSG1A'"),
              (Rows{{"DSG1A:PLEX1:DSGROUP"}}));
}

TEST_F(FrontTest, EqualityFiltersArePushedDownAndEverythingIsRechecked)
{
    /* IDNAME reaches the plug-in: only the group's agents are asked. */
    Rows r = query("SELECT DISTINCT IDNAME FROM SQCSMT WHERE IDNAME = 'QSG2B'");
    EXPECT_EQ(r, (Rows{{"QSG2B"}}));
    EXPECT_TRUE(sent("IDNAME = 'QSG2B   '"));
    EXPECT_FALSE(sent("IDNAME = 'QSG1A   '"));

    /* The plug-in ignores SNEXANM and range predicates; SQLite re-checks them. */
    r = query("SELECT DISTINCT SNEXANM FROM SQCSMT WHERE SNEXANM = 'PLEX2'");
    EXPECT_EQ(r, (Rows{{"PLEX2"}}));
    r = query("SELECT count(*) FROM SQCSMT WHERE QCNT > 100000");
    EXPECT_EQ(r, (Rows{{"0"}}));
    /* An integer filter reaches the plug-in in machine form and is re-checked. */
    r = query("SELECT DISTINCT QTYPE FROM SQCSMT WHERE QTYPE = '3'");
    EXPECT_EQ(r, (Rows{{"3"}}));
    /* A collation looser than the plug-in's matching is not pushed down. */
    r = query("SELECT DISTINCT IDNAME FROM SQCSMT WHERE IDNAME = 'qsg1a' COLLATE NOCASE");
    EXPECT_EQ(r, (Rows{{"QSG1A"}}));
}

TEST_F(FrontTest, JoinRescansTheInnerTable)
{
    subhost::heap::clear();
    Rows r = query("SELECT s.QNAME, count(d.IQTIME) FROM SQTSUM s JOIN SQTDET d"
                   " ON d.ORIGINNODE = s.ORIGINNODE AND d.QNAME = s.QNAME"
                   " WHERE s.IDNAME = 'QSG1A' GROUP BY s.QNAME ORDER BY s.QNAME");
    ASSERT_EQ(r.size(), 4u);
    for (const auto &row : r) EXPECT_EQ(row[1], "3") << row[0];
    EXPECT_EQ(subhost::liveHandles(), 0);
}

TEST_F(FrontTest, RequiredFilterMissingGivesThePluginsMessage)
{
    std::string err;
    query("SELECT * FROM SQTDET WHERE ORIGINNODE = 'QSG1A:PLEX1:SQGROUP'", &err);
    EXPECT_NE(err.find("QELSHQ15E"), std::string::npos) << err;
    query("SELECT * FROM SQLDET WHERE QNAME = 'LTRMQ1'", &err);
    EXPECT_NE(err.find("QELSHQ14E"), std::string::npos) << err;
    /* The required filter comes from the join when it can. */
    Rows r = query("SELECT count(*) FROM SQFSUM s, SQFDET d WHERE d.ORIGINNODE = s.ORIGINNODE"
                   " AND d.QNAME = s.QNAME AND s.IDNAME = 'QSG2A'");
    EXPECT_EQ(r, (Rows{{"12"}}));
}

TEST_F(FrontTest, FailedAgentIsAWarningAndAnErrorWhenStrict)
{
    const std::string down = demo.realNodes.back();
    dataserver::setUnreachable(down, true);
    Rows r = query("SELECT count(*) FROM TXMSTATUS");
    EXPECT_GT(std::stoi(r[0][0]), 0);
    /* The data server's warning comes first, then the plug-in's own message;
     * the agent is on line at the hub, so the hub's word on it is only a
     * row of QEL_ABSENT: its requests were made and failed. */
    std::vector<front::sql::Message> m = front::sql::messages(db);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].table, "TXMSTATUS");
    EXPECT_EQ(m[0].severity, 'W');
    EXPECT_EQ(m[0].text, "the request to node " + down + " failed at open (status 8): node " + down +
                             " is unreachable");
    EXPECT_EQ(m[1].severity, 'E');
    EXPECT_EQ(query("SELECT AGENT, REALNODES, REASON FROM QEL_ABSENT"),
              (Rows{{demo.agents.back(), down, "real node " + down + " marked unreachable"}}));
    /* The lock plug-in drops its whole answer: not an empty answer but a warning. */
    r = query("SELECT count(*) FROM LOCKCONFLICTS");
    EXPECT_EQ(r, (Rows{{"0"}}));
    r = query("SELECT MODULE, SEVERITY, substr(MESSAGE, 1, 9) FROM QEL_MESSAGES WHERE SEVERITY = 'E'");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], (std::vector<std::string>{"QELLOKML", "E", "QELLOK57E"}));
    /* A statement without a plug-in table keeps the messages readable. */
    EXPECT_EQ(query("SELECT count(*) > 0 FROM QEL_MESSAGES"), (Rows{{"1"}}));

    EXPECT_EQ(query("SELECT qel_strict(1)"), (Rows{{"1"}}));
    std::string err;
    query("SELECT count(*) FROM LOCKCONFLICTS", &err);
    EXPECT_NE(err.find("LOCKCONFLICTS: QELLOK57E"), std::string::npos) << err;
    query("SELECT count(*) FROM SQCSMT WHERE IDNAME = 'QSG1A'", &err);
    EXPECT_EQ(err, "");
}

/* An agent the hub has off line is left out by every plug-in without a
 * word of theirs: the front end says so, once per statement. */
TEST_F(FrontTest, AgentsOffLineAtTheHubAreOneWarningPerStatementAndStrictMakesThemAnError)
{
    const std::string agent = demo.agents.front(), other = demo.agents[1];
    const auto absentWarnings = [&] {
        return query("SELECT count(*) FROM QEL_MESSAGES WHERE MESSAGE LIKE '%off line at the hub%'")[0][0];
    };
    /* All on line: nothing said, QEL_ABSENT empty. */
    query("SELECT count(*) FROM SQCSMT");
    EXPECT_EQ(query("SELECT count(*) FROM QEL_MESSAGES"), (Rows{{"0"}}));
    EXPECT_EQ(query("SELECT count(*) FROM QEL_ABSENT"), (Rows{{"0"}}));

    std::string err;
    ASSERT_TRUE(dataserver::execHub("UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE IN ('" + agent + "', '" + other +
                                     "')", &err))
        << err;
    /* The hub has kept when each went off line; the first one's time set
     * here, the second's unknown (as on a hub made before it kept them). */
    ASSERT_TRUE(dataserver::execHub("UPDATE NODESINCE SET SINCE = CASE NODE WHEN '" + std::min(agent, other) +
                                         "' THEN '2026-01-02 03:04:05' END",
                                     &err))
        << err;
    /* A join scans two plug-in tables, the inner one many times: one warning. */
    query("SELECT count(*) FROM SQCSUM s, SQTDET d WHERE d.ORIGINNODE = s.ORIGINNODE AND d.QNAME = s.QNAME"
          " AND s.IDNAME = 'QSG1A'");
    EXPECT_EQ(absentWarnings(), "1");
    std::vector<front::sql::Message> m = front::sql::messages(db);
    ASSERT_FALSE(m.empty());
    const auto &[first, second] = std::minmax(agent, other);
    EXPECT_EQ(m[0].severity, 'W');
    EXPECT_EQ(m[0].text, "the answer lacks 2 agents off line at the hub: " + first +
                             " (off line since 2026-01-02 03:04:05 UTC), " + second + " (off line)");
    EXPECT_EQ(query("SELECT AGENT, REASON, SINCE, LAST_FAILURE IS NULL FROM QEL_ABSENT ORDER BY AGENT"),
              (Rows{{first, "off line at the hub", "2026-01-02 03:04:05 UTC", "1"},
                    {second, "off line at the hub", "NULL", "1"}}));
    /* Every statement that runs a plug-in says it again. */
    query("SELECT count(*) FROM CFGDATA");
    EXPECT_EQ(absentWarnings(), "1");
    /* Strict: the answer is incomplete, so the statement fails. */
    EXPECT_EQ(query("SELECT qel_strict(1)"), (Rows{{"1"}}));
    query("SELECT count(*) FROM SQCSMT", &err);
    EXPECT_EQ(err, "SQCSMT: the answer lacks 2 agents off line at the hub: " + first +
                       " (off line since 2026-01-02 03:04:05 UTC), " + second + " (off line)");
    EXPECT_EQ(query("SELECT qel_strict(0)"), (Rows{{"0"}}));
    /* Back on line (the heartbeat checks them in): nothing to say. */
    ASSERT_TRUE(dataserver::execHub("UPDATE INODESTS SET Z9ONLINE = 'Y'", &err)) << err;
    query("SELECT count(*) FROM SQCSMT");
    EXPECT_EQ(query("SELECT count(*) FROM QEL_MESSAGES"), (Rows{{"0"}}));
    EXPECT_EQ(query("SELECT count(*) FROM QEL_ABSENT"), (Rows{{"0"}}));
}

/* A heartbeat request in SQL does what qelhost heartbeat does around the
 * plug-in: the agents check in first, and a heartbeat that set every group
 * off line says why, naming the agent. */
TEST_F(FrontTest, AHeartbeatInSqlChecksAgentsInAndExplainsItself)
{
    const std::string heartbeat = "SELECT count(*) FROM TXMSTATUS WHERE IDNAME = '*NOFETCH'";
    const std::string agent = demo.agents.front(), lostAgent = demo.agents.back(), lost = demo.realNodes.back();
    const auto online = [&](const std::string &node) {
        return query("SELECT Z9ONLINE FROM INODESTS WHERE NODE = '" + node + "'")[0][0];
    };
    const auto groupsOnline = [&] {
        return query("SELECT count(*) FROM INODESTS WHERE NODE LIKE '%GROUP' AND Z9ONLINE = 'Y'")[0][0];
    };
    const auto explanations = [&] {
        return query("SELECT MESSAGE FROM QEL_MESSAGES WHERE MESSAGE LIKE 'heartbeat: %'");
    };
    std::string err;
    ASSERT_TRUE(dataserver::execHub("UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE = '" + agent + "'", &err)) << err;
    query(heartbeat);
    EXPECT_EQ(online(agent), "Y") << "checked in before the heartbeat";
    EXPECT_EQ(query("SELECT count(*) FROM QEL_MESSAGES"), (Rows{{"0"}}));

    /* An agent that cannot be reached: the collection fails, every group
     * goes off line, and one message says why. */
    dataserver::setUnreachable(lost, true);
    query(heartbeat);
    EXPECT_EQ(groupsOnline(), "0");
    EXPECT_EQ(explanations(),
              (Rows{{"heartbeat: the collection failed at agent " + lostAgent + " (real node " + lost + "): node " +
                     lost + " is unreachable, so every group node was set off line, and the agents' own nodes with "
                     "them; the next heartbeat checks in the agents that can be reached and, asking only those, "
                     "sets the groups on line again"}}));
    /* The next one checks the others in and, without that agent, finds the
     * groups again; the agent left out is said. */
    query(heartbeat);
    EXPECT_EQ(groupsOnline(), std::to_string(demo.groupNodes.size()));
    EXPECT_EQ(explanations(), Rows{});
    EXPECT_EQ(online(lostAgent), "N");
    EXPECT_EQ(query("SELECT AGENT FROM QEL_ABSENT"), (Rows{{lostAgent}}));

    /* qel_checkin(): the check-in alone. */
    ASSERT_TRUE(dataserver::execHub("UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE = '" + agent + "'", &err)) << err;
    EXPECT_EQ(query("SELECT qel_checkin()"), (Rows{{std::to_string(demo.agents.size() - 1)}}));
    EXPECT_EQ(online(agent), "Y");
    EXPECT_EQ(online(lostAgent), "N");
    dataserver::setUnreachable(lost, false);
    EXPECT_EQ(query("SELECT qel_checkin()"), (Rows{{std::to_string(demo.agents.size())}}));
    EXPECT_EQ(online(lostAgent), "Y");
}

TEST_F(FrontTest, WarningsReachQelMessagesAndStderrUntilTurnedOff)
{
    /* A group that is not on line: the plug-in's W message, no rows. */
    const std::string sql = "SELECT count(*) FROM SQCSMT WHERE ORIGINNODE = 'QSGX:PLEX1:SQGROUP'";
    const std::string warning =
        "QELSHQ09W UNABLE TO PROCESS COLD QUERY FOR SQGROUP QSGX     SYSNEXA PLEX1    - SQGROUP NOT ONLINE";
    /* stderr of the statements, through a file in place of descriptor 2 */
    auto stderrOf = [&](const std::string &statement) {
        std::string path = root + "/stderr.txt";
        std::fflush(stderr);
        int saved = dup(2);
        FILE *f = std::fopen(path.c_str(), "w");
        dup2(fileno(f), 2);
        Rows r = query(statement);
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::fclose(f);
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(r, (Rows{{"0"}})) << statement;
        return ss.str();
    };
    EXPECT_EQ(stderrOf(sql), "") << "off unless asked for";
    Rows m = query("SELECT TABLENAME, MODULE, SEVERITY, MESSAGE FROM QEL_MESSAGES");
    EXPECT_EQ(m, (Rows{{"SQCSMT", "QELSQS05", "W", warning}}));

    EXPECT_EQ(query("SELECT qel_warnings(1)"), (Rows{{"1"}}));
    EXPECT_EQ(stderrOf(sql), "warning: SQCSMT: " + warning + "\n");
    EXPECT_EQ(query("SELECT qel_warnings(0)"), (Rows{{"0"}}));
    EXPECT_EQ(stderrOf(sql), "");
    EXPECT_EQ(query("SELECT qel_warnings()"), (Rows{{"0"}}));
    /* The messages are kept whether or not they are shown. */
    EXPECT_EQ(query("SELECT SEVERITY, MESSAGE FROM QEL_MESSAGES"), (Rows{{"W", warning}}));
    /* A statement without a message empties them. */
    query("SELECT count(*) FROM SQCSMT WHERE IDNAME = 'QSG1A'");
    EXPECT_EQ(query("SELECT count(*) FROM QEL_MESSAGES"), (Rows{{"0"}}));
}

TEST_F(FrontTest, TwoConnectionsInTwoThreads)
{
    std::string err;
    sqlite3 *other = front::sql::openCluster(dir, {}, &err);
    ASSERT_NE(other, nullptr) << err;
    /* Small answers, so that many requests of the two threads overlap. */
    const std::string tran = "SELECT count(*), sum(MSGLEN) FROM SQTDET WHERE ORIGINNODE = 'QSG1A:PLEX1:SQGROUP'"
                             " AND QNAME = 'TRANQ1' AND QTYPE = 1";
    const std::string ltrm = "SELECT count(*), sum(MSGLEN) FROM SQLDET WHERE ORIGINNODE = 'QSG1A:PLEX1:SQGROUP'"
                             " AND QNAME = 'LTRMQ1'";
    const std::string cold = "SELECT count(*), sum(QCNT) FROM SQCSMT WHERE IDNAME = 'QSG2B'";
    const Rows tranAnswer{{"3", "7058"}}, ltrmAnswer{{"3", "10010"}}, coldAnswer{{"4", "1158"}};

    constexpr size_t kPasses = 60;
    /* Each thread runs its statements in turn; the first pass asks both for
     * the same table, the second for different ones. */
    auto worker = [](sqlite3 *conn, std::vector<std::string> statements, std::vector<Rows> *answers) {
        for (size_t pass = 0; pass < kPasses; ++pass)
            for (const std::string &sql : statements) {
                Rows rows;
                sqlite3_stmt *st = nullptr;
                if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
                    while (sqlite3_step(st) == SQLITE_ROW) {
                        std::vector<std::string> r;
                        for (int i = 0; i < sqlite3_column_count(st); ++i) {
                            const unsigned char *t = sqlite3_column_text(st, i);
                            r.push_back(t ? reinterpret_cast<const char *>(t) : "NULL");
                        }
                        rows.push_back(r);
                    }
                sqlite3_finalize(st);
                answers->push_back(rows);
            }
    };
    struct Case {
        const char              *name;
        std::vector<std::string> first, second;
        std::vector<Rows>        firstAnswers, secondAnswers;
    };
    const Case cases[] = {
        {"same table", {tran}, {tran}, {tranAnswer}, {tranAnswer}},
        {"different tables", {tran, cold}, {ltrm, tran}, {tranAnswer, coldAnswer}, {ltrmAnswer, tranAnswer}},
    };
    for (const Case &c : cases) {
        std::vector<Rows> a, b;
        std::thread t1(worker, db, c.first, &a);
        std::thread t2(worker, other, c.second, &b);
        t1.join();
        t2.join();
        ASSERT_EQ(a.size(), kPasses * c.first.size()) << c.name;
        ASSERT_EQ(b.size(), kPasses * c.second.size()) << c.name;
        for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], c.firstAnswers[i % c.first.size()]) << c.name << " " << i;
        for (size_t i = 0; i < b.size(); ++i)
            EXPECT_EQ(b[i], c.secondAnswers[i % c.second.size()]) << c.name << " " << i;
        EXPECT_TRUE(front::sql::messages(db).empty()) << c.name;
        EXPECT_TRUE(front::sql::messages(other).empty()) << c.name;
        EXPECT_EQ(subhost::liveHandles(), 0) << c.name;
    }
    sqlite3_close(other);
}

TEST_F(FrontTest, BadInputIsRefusedOrAnsweredCorrectly)
{
    struct Case {
        const char *sql, *error; /* error: part of the message, "" for none */
        const char *count;
        const char *sent = nullptr; /* part of a statement the plug-in sent */
    };
    const Case cases[] = {
        {"SELECT count(*) FROM NOSUCHTABLE", "no such table", ""},
        {"SELECT NOSUCHCOL FROM SQCSMT", "no such column", ""},
        /* Longer than the 8-byte field: no row can hold it. */
        {"SELECT count(*) FROM SQCSMT WHERE IDNAME = 'QSG1AXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX'", "", "0"},
        /* Trailing blanks beyond the field do not count. */
        {"SELECT count(*) FROM SQCSMT WHERE IDNAME = 'QSG1A                        '", "", "4"},
        {"SELECT count(*) FROM SQCSMT WHERE IDNAME = 'QSG''1A'", "", "0"},
        {"SELECT count(*) FROM SQTDET WHERE ORIGINNODE = 'QSG''1:PLEX1:SQGROUP' AND QNAME = 'TRAN''Q1'", "", "0"},
        {"SELECT count(*) FROM SQTDET WHERE ORIGINNODE = 'QSG1A:PLEX1:SQGROUP' AND QNAME = 'TRANQ1''--'", "", "0",
         "'TRANQ1''--"},
        {"SELECT count(*) FROM SQCSMT WHERE QTYPE = 99999999999", "", "0"},
        {"SELECT count(*) FROM SQCSMT WHERE QTYPE = 1.5", "", "0"},
        {"SELECT count(*) FROM SQCSMT WHERE IDNAME = NULL", "", "0"},
        {"SELECT count(*) FROM SQCSMT WHERE IDNAME = x'51534731410051'", "", "0"},
    };
    for (const Case &c : cases) {
        std::string err;
        Rows r = query(c.sql, &err);
        if (*c.error) {
            EXPECT_NE(err.find(c.error), std::string::npos) << c.sql << ": " << err;
        } else {
            EXPECT_EQ(err, "") << c.sql;
            EXPECT_EQ(r, (Rows{{c.count}})) << c.sql;
        }
        if (c.sent) {
            EXPECT_TRUE(sent(c.sent)) << c.sql;
        }
    }
    EXPECT_EQ(subhost::liveHandles(), 0);
}

/* A fetch that fails ends the agent's rows early.  Whatever the plug-in makes
 * of it, the statement carries a warning naming the table, the node and the
 * reason, and strict mode makes it an error. */
TEST_F(FrontTest, AFetchThatFailsIsAWarningNamingTableNodeAndReason)
{
    struct Case {
        const char *table, *agentTable, *column;
    };
    const Case cases[] = {
        {"LOCKCONFLICTS", "LCLOCKCNFL", "LK_ET"},
        {"CFGDATA", "CF_GROUP", "RECORDA"},
        {"TXMSTATUS", "LTXM_SYSS", "GRPCNT"},
    };
    const std::string bad = demo.realNodes[5];
    for (const Case &c : cases) {
        const std::string count = std::string("SELECT count(*) FROM ") + c.table;
        const std::string row = std::string(" WHERE rowid = (SELECT max(rowid) FROM ") + c.agentTable + ")";
        int whole = std::stoi(query(count)[0][0]);
        ASSERT_TRUE(front::sql::messages(db).empty()) << c.table;
        std::string err;
        ASSERT_TRUE(dataserver::execNode(bad, std::string("UPDATE ") + c.agentTable + " SET " + c.column + " = " +
                                                   c.column + " + 1099511627776" + row, &err)) << err;
        EXPECT_LT(std::stoi(query(count)[0][0]), whole) << c.table << ": the rows ended early";
        Rows w = query("SELECT TABLENAME, MODULE, SEVERITY, MESSAGE FROM QEL_MESSAGES WHERE SEVERITY = 'W'");
        ASSERT_FALSE(w.empty()) << c.table;
        EXPECT_EQ(w[0][0], c.table);
        EXPECT_EQ(w[0][1], subhost::outTableByName(c.table)->module) << c.table;
        const std::string text = "the request to node " + bad + " ended its rows early after ";
        EXPECT_EQ(w[0][3].rfind(text, 0), 0u) << c.table << ": " << w[0][3];
        EXPECT_NE(w[0][3].find(std::string(" of ") + c.column + " does not fit a 32-bit integer"), std::string::npos)
            << c.table << ": " << w[0][3];

        query("SELECT qel_strict(1)");
        query(count, &err);
        EXPECT_EQ(err.rfind(std::string(c.table) + ": ", 0), 0u) << c.table << ": " << err;
        EXPECT_NE(err.find("does not fit a 32-bit integer"), std::string::npos) << c.table << ": " << err;
        query("SELECT qel_strict(0)");

        ASSERT_TRUE(dataserver::execNode(bad, std::string("UPDATE ") + c.agentTable + " SET " + c.column + " = " +
                                                   c.column + " - 1099511627776" + row, &err)) << err;
    }
}

/* A node whose database is missing cannot be asked: the request fails at its
 * access plan, and the subsystem's absence is not silent. */
TEST_F(FrontTest, AMissingNodeDatabaseIsAWarning)
{
    const std::string gone = demo.realNodes[5];
    int whole = std::stoi(query("SELECT count(*) FROM TXMSTATUS")[0][0]);
    const fs::path file = fs::path(dir) / dataserver::nodeFileName(gone);
    fs::rename(file, file.string() + ".away");
    EXPECT_LT(std::stoi(query("SELECT count(*) FROM TXMSTATUS")[0][0]), whole);
    Rows w = query("SELECT TABLENAME, MESSAGE FROM QEL_MESSAGES WHERE SEVERITY = 'W'");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0][0], "TXMSTATUS");
    EXPECT_EQ(w[0][1].rfind("the request to node " + gone + " failed at access plan (status 7): node " + gone +
                                " is not a node of cluster",
                            0),
              0u)
        << w[0][1];
    EXPECT_EQ(query("SELECT TARGET, OUTCOME, STEP, STATUS FROM QEL_REQUESTS WHERE OUTCOME <> 'ok'"),
              (Rows{{gone, "failed", "access plan", "7"}}));
    query("SELECT qel_strict(1)");
    std::string err;
    query("SELECT count(*) FROM TXMSTATUS", &err);
    EXPECT_NE(err.find("TXMSTATUS: "), std::string::npos) << err;
    fs::rename(file.string() + ".away", file);
}

/* The request log of a statement that asked every agent, one of them down. */
TEST_F(FrontTest, QelRequestsListsEveryAgentAskedAndTheOneThatFailed)
{
    const std::string down = demo.realNodes.back();
    dataserver::setUnreachable(down, true);
    query("SELECT count(*) FROM CFGDATA");
    /* Every agent is asked once per selected group; only the one down fails. */
    Rows r = query("SELECT TARGET, count(*), sum(OUTCOME = 'ok'), sum(ROWS), min(STEP), min(STATUS), min(REASON)"
                   " FROM QEL_REQUESTS WHERE TARGET <> 'hub' GROUP BY TARGET ORDER BY TARGET");
    ASSERT_EQ(r.size(), demo.realNodes.size());
    int groups = std::stoi(r[0][1]);
    EXPECT_GT(groups, 1);
    for (const auto &row : r) {
        EXPECT_EQ(row[1], std::to_string(groups)) << row[0];
        if (row[0] == down) {
            EXPECT_EQ(row, (std::vector<std::string>{down, std::to_string(groups), "0", "0", "open", "8",
                                                     "node " + down + " is unreachable"}));
        } else {
            EXPECT_EQ(row[2], row[1]) << row[0];
            EXPECT_EQ(row[4], "NULL") << row[0];
        }
    }
    /* Every row names the table and module, numbers the requests from 1, and
     * keeps the statement as sent. */
    EXPECT_EQ(query("SELECT count(*) = max(SEQ), min(SEQ), count(DISTINCT TABLENAME || MODULE), min(TABLENAME),"
                    " min(MODULE), sum(STATEMENT LIKE 'SELECT %'), count(*) FROM QEL_REQUESTS")[0],
              (std::vector<std::string>{"1", "1", "1", "CFGDATA", "QELCFGML",
                                        query("SELECT count(*) FROM QEL_REQUESTS")[0][0],
                                        query("SELECT count(*) FROM QEL_REQUESTS")[0][0]}));
    EXPECT_EQ(query("SELECT count(*) FROM QEL_MESSAGES WHERE SEVERITY = 'W' AND MESSAGE LIKE 'the request to node %'"),
              (Rows{{std::to_string(groups)}}));

    /* The summary line of qelhost sql --requests. */
    std::vector<std::string> summary = front::sql::requestSummary();
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].rfind("CFGDATA: " + query("SELECT count(*) FROM QEL_REQUESTS")[0][0] +
                                   " requests to the hub and " + std::to_string(demo.realNodes.size()) + " nodes, " +
                                   std::to_string(groups) + " failed (" + down + " unreachable, " +
                                   std::to_string(groups) + " times)",
                               0),
              0u)
        << summary[0];
}

/* A long session: the data server keeps the last statement's requests only,
 * and what the front end keeps per statement stays the same size. */
TEST_F(FrontTest, FiveHundredQueriesKeepOneStatementsWorth)
{
    dataserver::setUnreachable(demo.realNodes.back(), true);
    const char *sql = "SELECT count(*) FROM SQCSMT WHERE IDNAME = 'QSG2A'";
    query(sql);
    const size_t requests = dataserver::requests().size();
    const size_t messages = front::sql::messages(db).size();
    const size_t traceLines = subhost::trace::lines().size();
    ASSERT_GT(requests, 0u);
    for (int i = 1; i < 500; ++i) {
        query(sql);
        ASSERT_EQ(dataserver::requests().size(), requests) << "query " << i + 1;
        ASSERT_EQ(dataserver::statements().size(), requests) << "query " << i + 1;
        ASSERT_EQ(front::sql::messages(db).size(), messages) << "query " << i + 1;
        ASSERT_EQ(subhost::trace::lines().size(), traceLines) << "query " << i + 1;
    }
    EXPECT_LE(subhost::warnings::since(0).size(), subhost::warnings::kKeep);
    EXPECT_EQ(subhost::liveHandles(), 0);
}

TEST_F(FrontTest, MissingClusterIsNamedAndNothingIsCreated)
{
    std::string missing = root + "/nowhere", err;
    EXPECT_FALSE(front::sql::useCluster(missing, &err));
    EXPECT_NE(err.find(missing), std::string::npos) << err;
    EXPECT_EQ(front::sql::openCluster(missing, {}, &err), nullptr);
    EXPECT_NE(err.find(missing), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(missing));
    /* No cluster open: the tables say so. */
    dataserver::closeCluster();
    query("SELECT * FROM SQCSMT", &err);
    EXPECT_NE(err.find("no cluster is open"), std::string::npos) << err;
    Rows r = query("SELECT qel_cluster('" + dir + "') IS NOT NULL");
    EXPECT_EQ(r, (Rows{{"1"}}));
    query("SELECT qel_cluster('" + missing + "')", &err);
    EXPECT_NE(err.find(missing), std::string::npos) << err;
}

/* What a piece of work wrote to descriptor 2, through a file in its place. */
template <class Work> std::string stderrOf(const std::string &path, Work work)
{
    std::fflush(stderr);
    int saved = dup(2);
    FILE *f = std::fopen(path.c_str(), "w");
    dup2(fileno(f), 2);
    work();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(f);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(FrontTest, ATraceLevelWithoutModuleReachesEveryModuleWithErrorTracingOnTop)
{
    /* Registering the tables gave every module error tracing of its own. */
    EXPECT_EQ(subhost::trace::level("QELSQS05", "elsqs5pr"), TRK_ERROR);
    std::string err;
    ASSERT_TRUE(front::sql::applyTrace("0x08", &err)) << err;
    for (const char *m : {"QELSQS05", "QELLOKML", "QELFILTL", "QELSQD01"})
        EXPECT_EQ(subhost::trace::level(m, "any"), 0x08 | TRK_ERROR) << m;
    ASSERT_TRUE(front::sql::applyTrace("QELLOKML=0x01", &err)) << err;
    EXPECT_EQ(subhost::trace::level("QELLOKML", "any"), 0x01 | TRK_ERROR);
    EXPECT_EQ(subhost::trace::level("QELSQS05", "any"), 0x08 | TRK_ERROR);
    /* The SQL texts of a plug-in that no setting named are traced. */
    subhost::trace::clear();
    query("SELECT count(*) FROM SQCSMT WHERE IDNAME = 'QSG1A'");
    bool sqlTraced = false;
    for (const auto &l : subhost::trace::lines())
        sqlTraced = sqlTraced || (l.module == "QELSQS05" && l.text.find("Creating path for SQL") == 0);
    EXPECT_TRUE(sqlTraced) << qeltest::traceDump();
    /* A level of 0 for all leaves error tracing on. */
    ASSERT_TRUE(front::sql::applyTrace("0", &err)) << err;
    EXPECT_EQ(subhost::trace::level("QELLOKML", "any"), TRK_ERROR);
}

TEST_F(FrontTest, QelTraceWritesToStderrUnlessATraceFileIsSet)
{
    const std::string sql = "SELECT count(*) FROM SQCSMT WHERE IDNAME = 'QSG1A'";
    const std::string line = "QELSQS05 qelsqlp: Creating path for SQL";
    EXPECT_EQ(query("SELECT qel_trace('QELSQS05=0x08')"), (Rows{{"QELSQS05=0x08"}}));
    std::string out = stderrOf(root + "/stderr.txt", [&] { query(sql); });
    EXPECT_NE(out.find(line), std::string::npos) << out;

    std::string err, file = root + "/trace.txt";
    ASSERT_TRUE(subhost::trace::toFile(file, &err)) << err;
    subhost::trace::toStderr(false);
    EXPECT_EQ(query("SELECT qel_trace('QELSQS05=0x08')"), (Rows{{"QELSQS05=0x08"}}));
    out = stderrOf(root + "/stderr.txt", [&] { query(sql); });
    subhost::trace::closeFile();
    EXPECT_EQ(out, "");
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find(line), std::string::npos) << ss.str();

    query("SELECT qel_trace('QELSQS05=x')", &err);
    EXPECT_EQ(err, "bad trace level 'x' (a number such as 0x80 or 193)");
}

TEST_F(FrontTest, QelTimeReadsTheTimeFields)
{
    struct Case {
        const char *name, *input, *iso; /* iso nullptr: NULL */
    } cases[] = {
        {"2025 noon", "1250612120007000", "2025-06-12 12:00:07.000"},
        {"milliseconds", "1250612005335002", "2025-06-12 00:53:35.002"},
        {"19xx", "0991231235959999", "1999-12-31 23:59:59.999"},
        {"leap day", "1240229000000000", "2024-02-29 00:00:00.000"},
        {"2000 is a leap year", "1000229000000000", "2000-02-29 00:00:00.000"},
        {"trailing blanks", "1250612120007000  ", "2025-06-12 12:00:07.000"},
        {"no leap day", "1250229000000000", nullptr},
        {"1900 is no leap year", "0000229000000000", nullptr},
        {"month 13", "1251312120007000", nullptr},
        {"month 0", "1250012120007000", nullptr},
        {"day 0", "1250600120007000", nullptr},
        {"day 31 of June", "1250631120007000", nullptr},
        {"hour 24", "1250612240007000", nullptr},
        {"minute 60", "1250612126007000", nullptr},
        {"second 60", "1250612120060000", nullptr},
        {"too short", "125061212000700", nullptr},
        {"too long", "12506121200070001", nullptr},
        {"letter", "125061212000700X", nullptr},
        {"blank inside", "1250612 20007000", nullptr},
        {"leading blank", " 250612120007000", nullptr},
        {"empty", "", nullptr},
        {"sign", "+250612120007000", nullptr},
    };
    for (const Case &c : cases) {
        std::string lit = c.input;
        Rows r = query("SELECT qel_time('" + lit + "')");
        EXPECT_EQ(r, (Rows{{c.iso ? c.iso : "NULL"}})) << c.name;
    }
    EXPECT_EQ(query("SELECT qel_time(NULL), qel_time(1250612120007000), qel_time(X'31')"),
              (Rows{{"NULL", "2025-06-12 12:00:07.000", "NULL"}}));
    /* On a plug-in table: every time field of the demo reads as a time. */
    EXPECT_EQ(query("SELECT count(*) > 0, count(*) = count(qel_time(OLDTIME)), count(*) = count(qel_time(TIMESTAMP))"
                    " FROM SQCSMT WHERE IDNAME = 'QSG1A'"),
              (Rows{{"1", "1", "1"}}));
}

TEST(TraceSetting, ParsedOrRefused)
{
    struct Case {
        const char *text;
        bool        ok;
        const char *module, *func;
        int         level;
    } cases[] = {
        {"0x08", true, "", "", 0x08},
        {"193", true, "", "", 193},
        {"QELLOKML=0x01", true, "QELLOKML", "", 0x01},
        {"QELSQS05.elsqs5pr=0xC1", true, "QELSQS05", "elsqs5pr", 0xC1},
        {".qelsqlp=8", false, "", "", 0},
        {"", false, "", "", 0},
        {"x", false, "", "", 0},
        {"=1", false, "", "", 0},
        {"QELLOKML=", false, "", "", 0},
        {"QELLOKML.=1", false, "", "", 0},
        {"0x10000", false, "", "", 0},
        {"-1", false, "", "", 0},
        {" 1", false, "", "", 0},
        {"1 ", false, "", "", 0},
        {"99999999999999999999", false, "", "", 0},
    };
    for (const Case &c : cases) {
        subhost::trace::Setting s;
        std::string err;
        bool ok = subhost::trace::parseSetting(c.text, &s, &err);
        EXPECT_EQ(ok, c.ok) << "'" << c.text << "' " << err;
        if (!c.ok) {
            EXPECT_FALSE(err.empty()) << "'" << c.text << "': refused without a reason";
        }
        if (!ok || !c.ok) continue;
        EXPECT_EQ(s.module, c.module) << c.text;
        EXPECT_EQ(s.func, c.func) << c.text;
        EXPECT_EQ(s.level, c.level) << c.text;
    }
}

TEST(TraceCapture, BoundedAndFailuresKeptWithoutIt)
{
    subhost::trace::clear();
    subhost::trace::capture(3);
    for (int i = 1; i <= 5; ++i) subhost::trace::hostWrite("line " + std::to_string(i));
    ASSERT_EQ(subhost::trace::lines().size(), 3u);
    EXPECT_EQ(subhost::trace::lines().front().text, "line 3");
    EXPECT_EQ(subhost::trace::lines().back().text, "line 5");
    EXPECT_EQ(subhost::trace::dropped(), 2u);

    /* Capture off: nothing is kept, but the failures still are. */
    subhost::trace::capture(0);
    uint64_t mark = subhost::trace::problemMark();
    subhost::trace::hostWrite("just a line");
    subhost::trace::hostWrite("QELUTL09E RSLT DESTROY FAILED VERIFY");
    EXPECT_TRUE(subhost::trace::lines().empty());
    auto p = subhost::trace::problemsSince(mark);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].severity, 'E');
    EXPECT_EQ(p[0].text, "QELUTL09E RSLT DESTROY FAILED VERIFY");

    /* Only the newest are kept; the rest are counted. */
    for (size_t i = 0; i < subhost::trace::kProblemsKept + 5; ++i) subhost::trace::hostWrite("QELSHQ09W lost?");
    uint64_t missed = 0;
    EXPECT_EQ(subhost::trace::problemsSince(mark, &missed).size(), subhost::trace::kProblemsKept);
    EXPECT_EQ(missed, 6u);
    subhost::trace::keep(true);
    subhost::trace::clear();
}

std::string render(sqlite3 *db, const char *sql, front::sql::Format f)
{
    qeltest::MemFile out;
    front::sql::runSql(db, sql, f, out.get(), stderr);
    return out.text();
}

TEST(FrontMessages, PlainFailureTextsAreProblemsOnlyOfTheirModule)
{
    struct Case {
        const char *module;
        const char *text;
        char        severity; /* 0: not a problem */
    };
    const Case cases[] = {
        {"QELSQS05", "QELSHQ12E COLUMN COUNT OF 18 DOES NOT EQUAL SQLDA COLUMNS OF 17", 'E'},
        {"QELLOKML", "QELLOK20W UNABLE TO PROCESS Global Lock QUERY", 'W'},
        {"QELLOKML", "Count of colums (37) are not equal to SQLDA columns (36)", 'E'},
        {"QELFILTL", "Count of colums (16) are not equal to SQLDA columns (15)", 'E'},
        {"QELFILTL", "Unable to allocate Storage for AtNode result", 'E'},
        {"QELLOKML", "Unable to allocate Storage for AtNode result", 0},
        {"QELSQS05", "Count of colums (16) are not equal to SQLDA columns (15)", 0},
        {"QELSQS05", "QELSHQ11I SOMETHING", 0},
    };
    for (const Case &c : cases) {
        char severity = 0;
        EXPECT_EQ(front::sql::isProblem(c.module, c.text, &severity), c.severity != 0) << c.module << " " << c.text;
        if (c.severity) {
            EXPECT_EQ(severity, c.severity) << c.module << " " << c.text;
        }
    }
}

TEST(FrontOutput, TableCsvJson)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    const char *sql = "SELECT 'a,b' AS X, 12 AS N, NULL AS Z, 'q\"x' AS Q UNION ALL SELECT 'c', 3, 1.5, 'line\nnext';";
    using front::sql::Format;
    EXPECT_EQ(render(db, sql, Format::Table), "X    N   Z    Q\n"
                                              "---  --  ---  ---------\n"
                                              "a,b  12       q\"x\n"
                                              "c     3  1.5  line?next\n"
                                              "(2 rows)\n");
    EXPECT_EQ(render(db, sql, Format::Csv), "X,N,Z,Q\r\n\"a,b\",12,,\"q\"\"x\"\r\nc,3,1.5,\"line\nnext\"\r\n");
    EXPECT_EQ(render(db, sql, Format::Json), "[\n {\"X\": \"a,b\", \"N\": 12, \"Z\": null, \"Q\": \"q\\\"x\"},\n"
                                             " {\"X\": \"c\", \"N\": 3, \"Z\": 1.5, \"Q\": \"line\\nnext\"}\n]\n");
    EXPECT_EQ(render(db, "SELECT 1 AS A WHERE 0;", Format::Json), "[]\n");
    sqlite3_close(db);
}

/* CSV and JSON carry a real with the digits that read back as the same
 * double; the table shows 15 significant digits. */
TEST(FrontOutput, RealsReadBackExactlyFromCsvAndJson)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    const char *sql = "SELECT 0.1 + 0.2 AS R, 0.5 AS H;";
    using front::sql::Format;
    EXPECT_EQ(render(db, sql, Format::Csv), "R,H\r\n0.30000000000000004,0.5\r\n");
    EXPECT_EQ(render(db, sql, Format::Json), "[\n {\"R\": 0.30000000000000004, \"H\": 0.5}\n]\n");
    EXPECT_EQ(render(db, sql, Format::Table), "R    H\n---  ---\n0.3  0.5\n(1 row)\n");
    sqlite3_close(db);
}

/* Every row of every table of a database file, as text, tables by name
 * (without the times of status changes the hub noted). */
std::string databaseText(const std::string &file)
{
    sqlite3 *db = nullptr;
    std::string out;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open " + file;
    }
    std::vector<std::string> tables;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) tables.push_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const std::string &t : tables) {
        sqlite3_prepare_v2(db, ("SELECT * FROM \"" + t + "\" ORDER BY rowid").c_str(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            out += t;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                /* The times the hub noted status changes at are the clock's. */
                if (t == "NODESINCE" && std::string(sqlite3_column_name(st, i)) == "SINCE") continue;
                const unsigned char *v = sqlite3_column_text(st, i);
                out += "|" + std::string(v ? reinterpret_cast<const char *>(v) : "NULL");
            }
            out += "\n";
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

/* The same rows gathered into a ResultSet first and written at once. */
std::string renderBuffered(sqlite3 *db, const std::string &sql, front::sql::Format f)
{
    using front::sql::Value;
    front::sql::ResultSet rs;
    sqlite3_stmt *st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    for (int i = 0; i < sqlite3_column_count(st); ++i) rs.columns.push_back(sqlite3_column_name(st, i));
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<Value> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            Value v;
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER: v.kind = Value::Integer; v.i = sqlite3_column_int64(st, i); break;
            case SQLITE_FLOAT: v.kind = Value::Real; v.d = sqlite3_column_double(st, i); break;
            case SQLITE_TEXT:
                v.kind = Value::Text;
                v.s.assign(reinterpret_cast<const char *>(sqlite3_column_text(st, i)),
                           static_cast<size_t>(sqlite3_column_bytes(st, i)));
                break;
            case SQLITE_BLOB:
                v.kind = Value::Blob;
                v.s.assign(static_cast<const char *>(sqlite3_column_blob(st, i)),
                           static_cast<size_t>(sqlite3_column_bytes(st, i)));
                break;
            default: break;
            }
            row.push_back(std::move(v));
        }
        rs.rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    qeltest::MemFile out;
    front::sql::write(out.get(), rs, f);
    return out.text();
}

/* runSql writes rows as it steps them (the table sizes its columns on the
 * first rows); for every format the bytes are those of the whole result
 * written at once, across the writer's buffer flushes and the table's
 * window. */
TEST(FrontOutput, StreamedEqualsBuffered)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    using front::sql::Format;
    const struct {
        const char *name;
        int         rows;
    } cases[] = {{"no rows", 0}, {"one row", 1}, {"past the table window and the flush size", 5000}};
    const struct {
        const char *name;
        Format      f;
    } formats[] = {{"table", Format::Table}, {"csv", Format::Csv}, {"json", Format::Json}};
    for (const auto &c : cases)
        for (const auto &f : formats) {
            std::string sql = "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
                              std::to_string(c.rows) +
                              ") SELECT i % 7 AS N, printf('%05d,\"x\"', i) AS T, CASE WHEN i % 3 = 0 THEN NULL"
                              " ELSE i % 97 / 4.0 END AS R, X'00ff' AS B, 'h\u00e9' AS U,"
                              " 'a' || char(9) || '\\' || char(1, 13, 10, 127) AS C FROM s WHERE i <= " +
                              std::to_string(c.rows) + ";";
            std::string streamed = render(db, sql.c_str(), f.f), buffered = renderBuffered(db, sql, f.f);
            size_t at = 0;
            while (at < streamed.size() && at < buffered.size() && streamed[at] == buffered[at]) ++at;
            EXPECT_TRUE(streamed == buffered) << c.name << ", " << f.name << ": first difference at byte " << at
                                              << " of " << streamed.size() << " and " << buffered.size();
        }
    sqlite3_close(db);
}

TEST(FrontDemo, KnobsAreCheckedAndTheClusterIsDeterministic)
{
    demo::Options o;
    std::string err;
    o.clusters = 0;
    EXPECT_FALSE(demo::validate(o, &err));
    EXPECT_NE(err.find("clusters"), std::string::npos);
    o = {};
    o.unreachable = 99;
    EXPECT_FALSE(demo::validate(o, &err));
    o = {};
    std::string base = (fs::temp_directory_path() / ("qeldemo" + std::to_string(getpid()))).string();
    demo::Summary a, b;
    ASSERT_TRUE(demo::generate(base + "/a", o, &a, &err)) << err;
    ASSERT_TRUE(demo::generate(base + "/b", o, &b, &err)) << err;
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.agents, b.agents);
    /* The same files, and in each the same rows of every table. */
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(base + "/a")) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files.size(), 1 + a.realNodes.size());
    for (const std::string &f : files) {
        EXPECT_TRUE(fs::exists(base + "/b/" + f)) << f;
        EXPECT_EQ(databaseText(base + "/a/" + f), databaseText(base + "/b/" + f)) << f;
    }
    EXPECT_NE(databaseText(base + "/a/hub.db").find("INODESTS|"), std::string::npos);
    EXPECT_EQ(a.groupNodes.size(), 8u);
    EXPECT_EQ(a.unreachable.size(), 1u);
    EXPECT_FALSE(demo::generate(base + "/a", o, &a, &err)); /* never over an existing cluster */
    fs::remove_all(base);
}

} // namespace
