/*
 * What the host knows goes wrong at the hub is never hidden: node-status
 * writes that fail are reported with the node and the reason (and as the
 * front end's warnings, errors when strict); agents set off line while they
 * could not be reached check in again and the next heartbeat finds their
 * groups; a node name holding a zero byte is never cut into another node's
 * name; hub and node files that cannot be read or written are named with
 * SQLite's reason.
 */
#include "front.h"
#include "test_status.h"

#include "dsinternal.h"

#include <filesystem>
#include <fstream>

using namespace qeltest;
namespace ds = dataserver;
namespace fs = std::filesystem;

namespace {

Sys subsys(const char *txmid, const char *ds, const char *sq = "NONE")
{
    Sys s;
    s.txmid = txmid;
    s.ds = ds;
    s.sq = sq;
    return s;
}

/* A second connection to a database file that holds a lock on it. */
class Locker {
  public:
    Locker(const std::string &path, const char *sql)
    {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        char *msg = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "") << "\n" << sql;
        sqlite3_free(msg);
    }
    ~Locker()
    {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    Locker(const Locker &) = delete;
    Locker &operator=(const Locker &) = delete;

  private:
    sqlite3 *db_ = nullptr;
};

/* Writes `bytes` over a file at `offset`. */
void clobber(const std::string &path, std::streamoff offset, const std::string &bytes)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f) << path;
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class HubFailures : public StatusTest {
  protected:
    void SetUp() override
    {
        StatusTest::SetUp();
        ds::clearNodeStatusFailures();
        ds::setBusyTimeout(50); /* a lock held by another connection fails fast */
        watchHeartbeat();
    }
    void TearDown() override
    {
        ds::setBusyTimeout(5000);
        ds::clearNodeStatusFailures();
        StatusTest::TearDown();
    }

    std::string hubFile() const { return dir + "/" + ds::kHubFile; }

    /* An agent's own registration, as the agent would check in with it. */
    void registration(const std::string &origin, const std::string &realNode)
    {
        hub("INSERT INTO AGENTREG (NODE, NODETYPE, THRUNODE, PRODUCT, VERSION, AFFINITIES, REALNODE) VALUES (" +
            q(origin) + ", 'V', " + q(origin) + ", 'EL', '04.01.00', " + q(kHbAffinity) + ", " + q(realNode) + ");");
    }

    /* Node-status failures as "node on|off: reason". */
    std::vector<std::string> failures()
    {
        std::vector<std::string> out;
        for (const ds::NodeStatusFailure &f : ds::nodeStatusFailures())
            out.push_back(f.node + (f.online ? " on: " : " off: ") + f.reason);
        return out;
    }

    std::string online(const std::string &node)
    {
        auto all = hubNodes();
        return all.count(node) ? all[node].online : "(none)";
    }
};

/* ---- failed node-status writes ---- */

TEST_F(HubFailures, FailedNodeStatusWritesAreReportedWithNodeAndReason)
{
    struct Case {
        const char *name;
        const char *setup;    /* SQL on the hub before the heartbeat ("" none) */
        bool        lockHub;  /* another connection holds the hub's write lock */
        bool        readOnly; /* the hub cannot be written */
        const char *reason;   /* SQLite's message */
    };
    const Case cases[] = {
        {"hub locked", "", true, false, "database is locked"},
        {"trigger refuses", "CREATE TRIGGER frozen BEFORE INSERT ON INODESTS BEGIN SELECT RAISE(ABORT, "
                            "'node status is frozen'); END;",
         false, false, "node status is frozen"},
        {"hub read-only", "", false, true, "attempt to write a readonly database"},
    };
    oneAgent({subsys("TA01", "DSG1")});
    for (const Case &c : cases) {
        hub("DROP TRIGGER IF EXISTS frozen;");
        if (*c.setup) hub(c.setup);
        auto before = hubNodes();
        ds::clearNodeStatusFailures();
        subhost::trace::clear();
        {
            std::unique_ptr<Locker> lock;
            if (c.lockHub) lock = std::make_unique<Locker>(hubFile(), "BEGIN IMMEDIATE");
            if (c.readOnly) sqlite3_exec(ds::hubConnection(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
            subhost::QueryResult r = heartbeat();
            sqlite3_exec(ds::hubConnection(), "PRAGMA query_only = 0", nullptr, nullptr, nullptr);
            EXPECT_EQ(r.rows.size(), 2u) << c.name << ": the rows are answered all the same";
        }
        const std::string why = "cannot write " + hubFile() + ": " + c.reason;
        EXPECT_EQ(failures(), (std::vector<std::string>{kClusterNode + std::string(" on: ") + why,
                                                        "DSG1:CLU1:DSGROUP on: " + why}))
            << c.name << "\n" << traceDump();
        EXPECT_EQ(countText("hxnodestat: Unable to set node DSG1:CLU1:DSGROUP on line: " + why), 1) << c.name << traceDump();
        EXPECT_EQ(hubNodes().size(), before.size()) << c.name;
        EXPECT_EQ(online("DSG1:CLU1:DSGROUP"), "(none)") << c.name;
    }

    /* Written again, the same heartbeat succeeds and records nothing. */
    ds::clearNodeStatusFailures();
    heartbeat();
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(online("DSG1:CLU1:DSGROUP"), "Y");
}

TEST_F(HubFailures, FrontEndWarnsOfFailedWritesAndStrictMakesThemAnError)
{
    oneAgent({subsys("TA01", "DSG1")});
    hub("CREATE TRIGGER frozen BEFORE INSERT ON INODESTS BEGIN SELECT RAISE(ABORT, 'node status is frozen'); END;");
    std::string err;
    sqlite3 *db = front::sql::openCluster(dir, {}, &err);
    ASSERT_NE(db, nullptr) << err;
    auto run = [&](const char *sql) {
        sqlite3_stmt *st = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        if (rc == SQLITE_OK)
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {}
        std::string msg = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return msg;
    };
    const std::string heartbeatSql = "SELECT * FROM TXMSTATUS WHERE IDNAME = '*NOFETCH'";
    EXPECT_EQ(run(heartbeatSql.c_str()), "");
    std::vector<std::string> texts;
    for (const front::sql::Message &m : front::sql::messages(db)) texts.push_back(m.text);
    const std::string why = "cannot write " + hubFile() + ": node status is frozen";
    EXPECT_EQ(texts, (std::vector<std::string>{"Unable to set node " + std::string(kClusterNode) + " on line: " + why,
                                               "Unable to set node DSG1:CLU1:DSGROUP on line: " + why}));

    EXPECT_EQ(run("SELECT qel_strict(1)"), "");
    EXPECT_EQ(run(heartbeatSql.c_str()), "TXMSTATUS: Unable to set node DSG1:CLU1:DSGROUP on line: " + why);
    sqlite3_close(db);
}

/* ---- agents check in ---- */

TEST_F(HubFailures, AgentThatComesBackChecksInAndTheNextHeartbeatFindsItsGroups)
{
    addAgent("HVTXM:AG1:TXM", "RN1");
    addAgent("HVTXM:AG2:TXM", "RN2");
    registration("HVTXM:AG1:TXM", "RN1");
    registration("HVTXM:AG2:TXM", "RN2");
    report("RN1", "HVTXM:AG1:TXM", subsys("TA01", "DSG1", "QSG1"));
    report("RN2", "HVTXM:AG2:TXM", subsys("TA02", "DSG1", "QSG1"));
    heartbeat();
    EXPECT_EQ(online("QSG1:CLU1:SQGROUP"), "Y");

    /* One agent cannot be reached: the collection fails and the heartbeat
     * sets every node off line, the agents' own nodes included, with the
     * cluster node as parent. */
    ds::setUnreachable("RN2", true);
    heartbeat();
    for (const char *n : {"HVTXM:AG1:TXM", "HVTXM:AG2:TXM", "QSG1:CLU1:SQGROUP", "DSG1:CLU1:DSGROUP"}) {
        EXPECT_EQ(online(n), "N") << n;
        EXPECT_EQ(hubNodes()[n].parent, kClusterNode) << n;
    }

    /* Without checking in, nothing brings them back. */
    ds::setUnreachable("RN2", false);
    EXPECT_TRUE(heartbeat().rows.empty());
    EXPECT_EQ(online("QSG1:CLU1:SQGROUP"), "N");

    /* The reachable agent checks in; the other stays as it is.  The next
     * heartbeat asks the agent that is back and finds the groups again. */
    ds::setUnreachable("RN2", true);
    ds::CheckInResult in;
    std::string err;
    ASSERT_TRUE(ds::checkIn(&in, &err)) << err;
    EXPECT_EQ(in.agents, std::vector<std::string>{"HVTXM:AG1:TXM"});
    EXPECT_EQ(in.unreachable, std::vector<std::string>{"HVTXM:AG2:TXM"});
    EXPECT_EQ(online("HVTXM:AG1:TXM"), "Y");
    EXPECT_EQ(online("HVTXM:AG2:TXM"), "N");
    EXPECT_EQ(heartbeat().rows.size(), 3u);
    EXPECT_EQ(online("QSG1:CLU1:SQGROUP"), "Y");

    /* The other one is back, with its node list lost meanwhile: it checks
     * in with its own values and list, and the next heartbeat asks it. */
    ds::setUnreachable("RN2", false);
    hub("DELETE FROM TNODELST WHERE NODELIST = 'HVTXM:AG2:TXM';");
    ASSERT_TRUE(ds::checkIn(&in, &err)) << err;
    EXPECT_EQ(in.agents, (std::vector<std::string>{"HVTXM:AG1:TXM", "HVTXM:AG2:TXM"}));
    EXPECT_TRUE(in.unreachable.empty());
    for (const char *n : {"HVTXM:AG1:TXM", "HVTXM:AG2:TXM"}) {
        const HubNode node = hubNodes()[n];
        EXPECT_EQ(node.online, "Y") << n;
        EXPECT_EQ(node.parent, n) << n;
        EXPECT_EQ(node.product, "EL") << n;
        EXPECT_EQ(node.affinity, kHbAffinity) << n;
    }
    subhost::trace::clear();
    subhost::QueryResult r = heartbeat();
    EXPECT_EQ(r.rows.size(), 4u) << traceDump();
    EXPECT_EQ(online(kClusterNode), "Y");
    EXPECT_EQ(online("QSG1:CLU1:SQGROUP"), "Y");
    EXPECT_EQ(online("DSG1:CLU1:DSGROUP"), "Y");

    /* Checking in twice changes nothing more. */
    auto before = hubNodes();
    ASSERT_TRUE(ds::checkIn(&in, &err)) << err;
    EXPECT_EQ(hubNodes().size(), before.size());
}

TEST_F(HubFailures, CheckInFailsWholeAndNamesTheHub)
{
    addAgent("HVTXM:AG1:TXM", "RN1");
    registration("HVTXM:AG1:TXM", "RN1");
    hub("UPDATE INODESTS SET Z9ONLINE = 'N';");
    ds::CheckInResult in;
    std::string err;
    {
        Locker lock(hubFile(), "BEGIN IMMEDIATE");
        EXPECT_FALSE(ds::checkIn(&in, &err));
    }
    EXPECT_EQ(err, hubFile() + ": database is locked");
    EXPECT_TRUE(in.agents.empty());
    EXPECT_EQ(online("HVTXM:AG1:TXM"), "N");

    hub("CREATE TRIGGER frozen BEFORE UPDATE ON INODESTS BEGIN SELECT RAISE(ABORT, 'frozen'); END;");
    EXPECT_FALSE(ds::checkIn(&in, &err));
    EXPECT_EQ(err, "cannot check in agents at " + hubFile() + ": frozen");
    EXPECT_EQ(online("HVTXM:AG1:TXM"), "N");

    /* A hub made before agents checked in has none to check in. */
    hub("DROP TRIGGER frozen; DROP TABLE AGENTREG;");
    EXPECT_TRUE(ds::checkIn(&in, &err)) << err;
    EXPECT_FALSE(in.registrations);
    EXPECT_TRUE(in.agents.empty());
}

/* ---- names with a zero byte ---- */

TEST_F(HubFailures, ANameWithAZeroByteIsNeverCutIntoAnotherNodesName)
{
    const std::string twin = std::string("QSG1:CLU1:SQGROUP") + '\0' + "X";
    oneAgent({subsys("TA01", "DSG1", "QSG1")});
    hub("INSERT INTO INODESTS (NODE, NODETYPE, Z9ONLINE, AFFINITIES) VALUES ('QSG1:CLU1:SQGROUP' || char(0) || 'X', "
        "'V', 'Y', " + q(kHbAffinity) + ");");
    member("QSG1:CLU1:SQGROUP", "RN1");

    /* The heartbeat finds QSG1 and sets it on line; setting the vanished
     * node with the zero byte off line arrives as QSG1's name and is
     * refused, so QSG1 stays on line. */
    heartbeat();
    EXPECT_EQ(online("QSG1:CLU1:SQGROUP"), "Y") << traceDump();
    const std::string why = "the name is refused: " + hubFile() +
                            " lists node 'QSG1:CLU1:SQGROUP\\0X', whose name holds a zero byte and would be cut to "
                            "this one";
    EXPECT_EQ(failures(), std::vector<std::string>{"QSG1:CLU1:SQGROUP off: " + why}) << traceDump();
    EXPECT_EQ(countText("hxnodestat: Unable to set node QSG1:CLU1:SQGROUP off line: " + why), 1);

    /* Called directly: the real name as the heartbeat passes it (blank
     * padded) is taken, the cut one refused. */
    const char *aff = kHbAffinity;
    EXPECT_EQ(hxnodestat(pad("QSG1:CLU1:SQGROUP", 32).c_str(), kClusterNode, "Y", "V", "EL", "04.01.00", aff, "10"), 0);
    EXPECT_NE(hxnodestat(twin.c_str(), kClusterNode, "N", "V", "EL", "04.01.00", aff, "10"), 0);
    EXPECT_EQ(online("QSG1:CLU1:SQGROUP"), "Y");

    /* The node lists take the name as it is: no list has it, and the real
     * group's list is asked for once. */
    ds::clearStatements();
    subhost::trace::clear();
    subhost::runQuery(plugin("QELSQS05"), 112);
    EXPECT_EQ(countText("QELUTL06E ERROR IN NODE LIST TABLE - NODE QSG1:CLU1:SQGROUP\\0X NOT FOUND"), 1)
        << traceDump();
    int asked = 0;
    for (const std::string &s : ds::statements())
        if (s.find("NODELIST = 'QSG1:CLU1:SQGROUP") != std::string::npos) ++asked;
    EXPECT_EQ(asked, 1);
}

/* ---- files that cannot be read ---- */

TEST_F(HubFailures, AnUnreadableHubIsNamedWithSQLitesReason)
{
    struct Case {
        const char *name;
        void (*spoil)(const std::string &hub);
        const char *lockSql; /* another connection holds this lock ("" none) */
        const char *reason;
    };
    const Case cases[] = {
        {"not a database", [](const std::string &h) { std::ofstream(h, std::ios::trunc) << std::string(4096, 'x'); },
         "", "file is not a database"},
        {"schema page corrupt", [](const std::string &h) { clobber(h, 100, std::string(200, '\xff')); }, "",
         "database disk image is malformed"},
        {"locked", nullptr, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT * FROM INODESTS;",
         "database is locked"},
    };
    for (const Case &c : cases) {
        const std::string other = (fs::path(dir).parent_path() / c.name).generic_string();
        std::string err;
        ASSERT_TRUE(ds::createCluster(other, &err)) << err;
        const std::string h = other + "/" + ds::kHubFile;
        if (c.spoil) c.spoil(h);
        std::unique_ptr<Locker> lock;
        if (*c.lockSql) lock = std::make_unique<Locker>(h, c.lockSql);
        EXPECT_FALSE(ds::openCluster(other, &err)) << c.name;
        EXPECT_EQ(err, "cannot read " + h + ": " + c.reason) << c.name;
        EXPECT_EQ(ds::clusterDir(), "") << c.name;
    }
}

TEST_F(HubFailures, AnUnreadableNodeFileIsNamedWithSQLitesReason)
{
    oneAgent({subsys("TA01", "DSG1")});
    const std::string file = dir + "/" + ds::nodeFileName("RN1");
    {
        Locker lock(file, "BEGIN EXCLUSIVE");
        subhost::trace::clear();
        heartbeat();
        EXPECT_TRUE(subhost::trace::contains(file + ": database is locked")) << traceDump();
    }
    hub("UPDATE INODESTS SET Z9ONLINE = 'Y' WHERE NODE = 'HVTXM:AG1:TXM';");
    clobber(file, 0, std::string(100, 'x'));
    subhost::trace::clear();
    heartbeat();
    EXPECT_TRUE(subhost::trace::contains(file + ": file is not a database")) << traceDump();
}

} // namespace
