/*
 * Faults below the host: SQLite's own allocations and file I/O, failed at
 * every call in turn, under the smallest scenarios that reach the hub, the
 * node files and the writes to the hub.
 *
 * For every scenario and fault (an allocation failed once or from the nth on;
 * SQLITE_BUSY, an I/O error or a full disk at the nth I/O call, on the hub
 * and on the node files) n goes up from 1 until a run no longer reaches the
 * fault.  Every run must end cleanly (no handle left, terminate 0) and give
 * the fault-free answer, or report the failure: a status, a plug-in message,
 * or a host warning that names the node or the hub and the reason.  A write
 * to the hub that fails leaves the hub as it was or is reported.  A second
 * run without the fault, on the connections the data server kept, must give
 * the fault-free answer again: a fault leaves nothing broken behind.  Under
 * AddressSanitizer each sweep is checked for leaks as a whole.
 *
 * A failing run prints its coordinates: scenario, fault, files and n.  The
 * environment variable QEL_SQLITE_FAULT=SCENARIO/FAULT/FILES/N runs that one
 * case alone (names as printed, e.g. "heartbeat/SQLITE_IOERR/hub/12").
 */
#include "front.h"
#include "sqlitefault.h"
#include "test_status.h"

#include "dsinternal.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>

using namespace qeltest;
namespace ds = dataserver;
namespace sf = qeltest::sqlfault;

namespace {

/* The shims go in before the first connection of the process. */
class InstallShims : public ::testing::Environment {
  public:
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(sf::install(&err)) << err;
    }
};
[[maybe_unused]] const ::testing::Environment *const kShims = ::testing::AddGlobalTestEnvironment(new InstallShims);

constexpr const char *kAgentA = "HVTXMA:SYS1:HOS";
constexpr const char *kAgentB = "HVTXMB:SYS2:HOS";

/* What one run of a scenario gave. */
struct Outcome {
    std::string              answer;  /* statuses and rows, comparable with the fault-free run */
    std::vector<std::string> reports; /* statuses, messages, warnings and errors that report a failure */
    std::string              wrong;   /* a rule the run broke, "" none */
};

/* A snapshot of the hub's tables, row by row. */
using HubRows = std::vector<std::string>;

struct Fault {
    sf::Kind  kind;
    sf::Files files;
};

const Fault kFaults[] = {
    {sf::Kind::Alloc, sf::Files::Any},   {sf::Kind::AllocPersistent, sf::Files::Any},
    {sf::Kind::Busy, sf::Files::Hub},    {sf::Kind::IoErr, sf::Files::Hub},
    {sf::Kind::Full, sf::Files::Hub},    {sf::Kind::Busy, sf::Files::Node},
    {sf::Kind::IoErr, sf::Files::Node},  {sf::Kind::Full, sf::Files::Node},
};

/* The short names used in coordinates. */
std::string shortKind(sf::Kind k)
{
    switch (k) {
    case sf::Kind::Alloc: return "alloc";
    case sf::Kind::AllocPersistent: return "alloc-persistent";
    case sf::Kind::Busy: return "SQLITE_BUSY";
    case sf::Kind::IoErr: return "SQLITE_IOERR";
    case sf::Kind::Full: return "SQLITE_FULL";
    }
    return "?";
}

std::string shortFiles(sf::Files f)
{
    switch (f) {
    case sf::Files::Any: return "any";
    case sf::Files::Hub: return "hub";
    case sf::Files::Node: return "node";
    }
    return "?";
}

/* No sweep of these scenarios comes near this many calls; a sweep that does
 * is not ending. */
constexpr int kSweepLimit = 100000;

#ifndef QEL_SWEEP_STRIDE
#define QEL_SWEEP_STRIDE 1
#endif
constexpr int kSweepStride = QEL_SWEEP_STRIDE;

class SqliteFaults : public StatusTest {
  protected:
    void SetUp() override
    {
        StatusTest::SetUp();
        ASSERT_TRUE(sf::installed());
        /* A lock that stays busy fails quickly instead of waiting seconds. */
        ds::setBusyTimeout(20);
        world();
    }
    void TearDown() override
    {
        sf::disarm();
        if (front_) sqlite3_close(front_);
        front_ = nullptr;
        if (snap_) sqlite3_close(snap_);
        snap_ = nullptr;
        if (restore_) sqlite3_close(restore_);
        restore_ = nullptr;
        ds::setBusyTimeout(5000);
        ds::clearNodeStatusFailures();
        StatusTest::TearDown();
    }

    /* Two groups on RN01, two agents (A on RN01, B on RN02), and rows of
     * every family's agent table at both agents. */
    void world()
    {
        group("QSG1:CLU1:SQGROUP", {"RN01"});
        group("DSG1:CLU1:DSGROUP", {"RN01"});
        agent(kAgentA, "RN01");
        agent(kAgentB, "RN02");
        for (const char *a : {kAgentA, kAgentB}) {
            const std::string rn = a == kAgentA ? "RN01" : "RN02", id = a == kAgentA ? "A" : "B";
            node(rn, "INSERT INTO SQACOLDS (ORIGINNODE, IDNAME, SNEXANM, QTYPE, QNAME, QCNT) VALUES (" + q(a) +
                         ", 'QSG1', 'CLU1', 3, 'COLDQ" + id + "', 3);");
            node(rn, "INSERT INTO SQATRAND (ORIGINNODE, QNAME, QTYPE, ILTERM, IDNAME, SNEXANM) VALUES (" + q(a) +
                         ", 'PAYROLL', 1, '" + id + "', 'QSG1', 'CLU1');");
            node(rn, "INSERT INTO LCLOCKCNFL (ORIGINNODE, IDNAME, LK_STATUS, TOKEN, JOBNAME, OJOBNAME) VALUES (" +
                         q(a) + ", 'DSG1', '" + (id == "A" ? "OWNER" : "WAITER") + "', 'T1', 'JOB" + id + "', '');");
            node(rn, "INSERT INTO CF_GROUP (ORIGINNODE, STRUCTN, DSGROUP, GROUPTYP, NEXANAME) VALUES (" + q(a) +
                         ", 'STRUCT" + id + "', 'DSG1', 'DSG', 'CLU1');");
            Sys s;
            s.txmid = "T" + id;
            s.hosid = a == kAgentA ? "SYS1" : "SYS2";
            s.ds = "DSG1";
            s.sq = "QSG1";
            report(rn, a, s);
            /* The agent's own registration, for checking in. */
            hub("INSERT INTO AGENTREG (NODE, NODETYPE, THRUNODE, PRODUCT, VERSION, AFFINITIES, REALNODE) VALUES (" +
                q(a) + ", 'V', " + q(a) + ", 'EL', '04.01.00', " + q(qel::kAffinity) + ", " + q(rn) + ");");
        }
    }

    std::string hubFile() const { return dir + "/" + ds::kHubFile; }

    /* ---- the hub's tables ---- */

    HubRows hubRows()
    {
        HubRows out;
        if (!snap_) {
            EXPECT_EQ(sqlite3_open_v2(hubFile().c_str(), &snap_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        }
        sqlite3 *db = snap_;
        for (const char *t : {"INODESTS", "TNODELST", "AGENTREG", "UNREACHABLE"}) {
            sqlite3_stmt *st = nullptr;
            std::string sql = std::string("SELECT * FROM ") + t + " ORDER BY rowid";
            EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            while (st && sqlite3_step(st) == SQLITE_ROW) {
                std::string row = std::string(t) + ":";
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    const unsigned char *v = sqlite3_column_text(st, i);
                    row += v ? "'" + std::string(reinterpret_cast<const char *>(v)) + "'" : "NULL";
                    row += i + 1 < sqlite3_column_count(st) ? "," : "";
                }
                out.push_back(row);
            }
            sqlite3_finalize(st);
        }
        return out;
    }

    /* The hub's tables as they were at `rows`. */
    void restoreHub(const HubRows &rows)
    {
        if (hubRows() == rows) return;
        std::string sql = "BEGIN; DELETE FROM INODESTS; DELETE FROM TNODELST; DELETE FROM AGENTREG; "
                          "DELETE FROM UNREACHABLE;";
        for (const std::string &r : rows) {
            size_t colon = r.find(':');
            sql += "INSERT INTO " + r.substr(0, colon) + " VALUES (" + r.substr(colon + 1) + ");";
        }
        /* A connection of its own, without waiting for the disk: the runs
         * under test keep the hub's own settings. */
        if (!restore_) {
            EXPECT_EQ(sqlite3_open_v2(hubFile().c_str(), &restore_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            sqlite3_exec(restore_, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
        }
        char *msg = nullptr;
        EXPECT_EQ(sqlite3_exec(restore_, (sql + "COMMIT;").c_str(), nullptr, nullptr, &msg), SQLITE_OK)
            << (msg ? msg : "");
        sqlite3_free(msg);
    }

    std::string integrity(const std::string &file)
    {
        sqlite3 *db = nullptr;
        std::string out = "cannot open";
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                out = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }

    /* ---- running one plug-in query ---- */

    /* A query with what it reports: the plug-in's E and W messages (error
     * tracing on, as the SQL front end runs them), its statuses and the
     * host's warnings.  Every warning must say where and why. */
    Outcome query(const std::string &module, size_t rowSize, const std::vector<subhost::Filter> &filters)
    {
        Outcome o;
        uint64_t mark = subhost::warnings::mark();
        subhost::trace::clear();
        subhost::trace::reset(TRK_ERROR);
        ds::clearStatements();
        subhost::QueryResult r = subhost::runQuery(plugin(module), rowSize, filters);
        subhost::trace::reset(0);
        std::ostringstream a;
        a << "start " << r.startStatus << " end " << r.endStatus << " rows " << r.rows.size();
        for (const std::string &row : r.rows) a << "\n" << row;
        o.answer = a.str();
        if (r.startStatus != 0 || r.endStatus != 62)
            o.reports.push_back("status " + std::to_string(r.startStatus) + "/" + std::to_string(r.endStatus));
        for (const std::string &p : subhost::trace::problems()) o.reports.push_back(p);
        noteWarnings(mark, &o);
        if (r.terminateStatus != 0) o.wrong = "terminate returned " + std::to_string(r.terminateStatus);
        if (subhost::liveHandles() != 0)
            o.wrong = std::to_string(subhost::liveHandles()) + " host handles left open";
        return o;
    }

    void noteWarnings(uint64_t mark, Outcome *o)
    {
        for (const subhost::warnings::Warning &w : subhost::warnings::since(mark)) {
            o->reports.push_back("warning: " + w.text);
            bool where = w.text.find("hub") != std::string::npos || w.text.find("node ") != std::string::npos;
            bool why = w.text.find("no reason given") == std::string::npos && w.text.find(": ") != std::string::npos;
            if (!where || !why) o->wrong = "a warning that does not say where and why: " + w.text;
        }
    }

    /* ---- scenarios ---- */

    struct Scenario {
        const char *name;
        /* One run; `clean` is the fault-free outcome (null while it is taken). */
        std::function<Outcome(const Outcome *clean)> run;
        /* Puts back what a run may have changed, before the next run. */
        std::function<void()> reset;
        /* Every run starts without the connections the data server keeps,
         * so that opening them is swept as well. */
        bool cold = false;
        /* Allocations failed: every one (1), or every nth where a sweep of
         * each would take minutes (opening and rewriting whole schemas). */
        int allocStride = 1;
    };

    Scenario plugin_(const char *name, const char *module, size_t rowSize, std::vector<subhost::Filter> filters)
    {
        return {name, [=, this](const Outcome *) { return query(module, rowSize, filters); }, [] {}, false};
    }

    /* The heartbeat: reads the hub and the node files and writes node status
     * into the hub.  Unreported, the hub must end as the fault-free run left
     * it; reported, it must still be sound (every write is one statement). */
    Scenario heartbeatScenario()
    {
        HubRows before = hubRows();
        auto after = std::make_shared<HubRows>();
        return {"heartbeat",
                [=, this](const Outcome *clean) {
                    Outcome o = query("QELFILTL", kRowSize, {subhost::Filter::text("IDNAME", "*NOFETCH")});
                    sf::disarm();
                    HubRows now = hubRows();
                    if (!clean) *after = now;
                    else if (o.reports.empty() && now != *after)
                        o.wrong = "the hub differs from the fault-free heartbeat's and nothing was reported";
                    else if (integrity(hubFile()) != "ok")
                        o.wrong = "the hub is damaged: " + integrity(hubFile());
                    return o;
                },
                [=, this] { restoreHub(before); }};
    }

    /* Agents check in: all of them or none, and a failure names the hub. */
    Scenario checkInScenario()
    {
        hub("UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE LIKE 'HVTXM%'; DELETE FROM TNODELST WHERE NODELIST = " +
            q(kAgentB) + ";");
        HubRows before = hubRows();
        auto after = std::make_shared<HubRows>();
        return {"checkin",
                [=, this](const Outcome *clean) {
                    Outcome o;
                    ds::CheckInResult in;
                    std::string err;
                    uint64_t mark = subhost::warnings::mark();
                    bool ok = ds::checkIn(&in, &err);
                    sf::disarm();
                    HubRows now = hubRows();
                    std::ostringstream a;
                    a << "ok " << ok;
                    for (const std::string &n : in.agents) a << " " << n;
                    o.answer = a.str();
                    noteWarnings(mark, &o);
                    if (!clean) *after = now;
                    if (!ok) {
                        o.reports.push_back("checkIn: " + err);
                        if (err.find(hubFile()) == std::string::npos)
                            o.wrong = "the failure does not name the hub: " + err;
                        else if (now != before)
                            o.wrong = "a failed check-in changed the hub";
                    } else if (clean && now != *after) {
                        o.wrong = "the check-in left the hub other than the fault-free one";
                    }
                    return o;
                },
                [=, this] { restoreHub(before); }};
    }

    /* Opening the cluster reads the hub (and brings an older cluster's node
     * files up to date); a cluster that opens answers as before. */
    Scenario openScenario()
    {
        return {"open",
                [this](const Outcome *) {
                    Outcome o;
                    ds::closeCluster();
                    std::string err;
                    bool ok = ds::openCluster(dir, &err);
                    sf::disarm();
                    o.answer = ok ? "open" : "closed";
                    if (!ok) {
                        o.reports.push_back("openCluster: " + err);
                        if (err.find(hubFile()) == std::string::npos)
                            o.wrong = "the failure does not name the hub: " + err;
                        EXPECT_TRUE(ds::openCluster(dir, &err)) << err;
                    }
                    return o;
                },
                [] {}};
    }

    /* The filter indexes added to the node files: each file gets all of its
     * indexes or none, and a failure names the file. */
    Scenario upgradeScenario()
    {
        auto dropIndexes = [this] {
            for (const char *rn : {"RN01", "RN02"}) {
                std::string sql;
                for (const ds::TableDef *t : ds::catalog())
                    if (std::string(t->schema) == "QEL") sql += std::string("DROP INDEX IF EXISTS ") + t->name + "_FILTER;";
                node(rn, sql);
            }
        };
        dropIndexes();
        auto indexes = [this](const char *rn) {
            sqlite3 *db = nullptr;
            int n = -1;
            std::string file = dir + "/" + ds::nodeFileName(rn);
            if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
                sqlite3_stmt *st = nullptr;
                if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name GLOB '*_FILTER'",
                                       -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                    n = sqlite3_column_int(st, 0);
                sqlite3_finalize(st);
            }
            sqlite3_close(db);
            return n;
        };
        return {"upgrade",
                [=, this](const Outcome *) {
                    Outcome o;
                    int upgraded = 0;
                    std::string err;
                    bool ok = ds::upgradeCluster(dir, &upgraded, &err);
                    sf::disarm();
                    const int all = static_cast<int>(std::count_if(ds::catalog().begin(), ds::catalog().end(),
                        [](const ds::TableDef *t) { return std::string(t->schema) == "QEL"; }));
                    std::ostringstream a;
                    a << "ok " << ok << " upgraded " << upgraded;
                    o.answer = a.str();
                    if (!ok) {
                        o.reports.push_back("upgradeCluster: " + err);
                        if (err.find("node-RN0") == std::string::npos)
                            o.wrong = "the failure does not name the node file: " + err;
                    }
                    for (const char *rn : {"RN01", "RN02"}) {
                        int n = indexes(rn);
                        if (n != 0 && n != all)
                            o.wrong = std::string(rn) + " has " + std::to_string(n) + " of its " + std::to_string(all) +
                                      " filter indexes";
                        else if (ok && n != all)
                            o.wrong = std::string(rn) + " lacks its filter indexes after a successful upgrade";
                    }
                    return o;
                },
                dropIndexes, false, 16};
    }

    /* The SQL front end: a plug-in table read by a statement. */
    Scenario frontScenario()
    {
        std::string err;
        front_ = front::sql::openCluster(dir, {}, &err);
        EXPECT_NE(front_, nullptr) << err;
        return {"front end",
                [this](const Outcome *) {
                    Outcome o;
                    uint64_t mark = subhost::warnings::mark();
                    sqlite3_stmt *st = nullptr;
                    const char *sql = "SELECT * FROM SQCSMT WHERE ORIGINNODE = 'QSG1:CLU1:SQGROUP'";
                    int rc = sqlite3_prepare_v2(front_, sql, -1, &st, nullptr);
                    std::ostringstream a;
                    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
                        if ((rc = sqlite3_step(st)) != SQLITE_ROW) break;
                        for (int i = 0; i < sqlite3_column_count(st); ++i) {
                            const unsigned char *t = sqlite3_column_text(st, i);
                            a << (t ? reinterpret_cast<const char *>(t) : "NULL") << "|";
                        }
                        a << "\n";
                    }
                    if (rc != SQLITE_DONE) o.reports.push_back(std::string("error: ") + sqlite3_errmsg(front_));
                    sqlite3_finalize(st);
                    sf::disarm();
                    o.answer = a.str();
                    for (const front::sql::Message &m : front::sql::messages(front_))
                        o.reports.push_back("message: " + m.text);
                    noteWarnings(mark, &o);
                    if (subhost::liveHandles() != 0)
                        o.wrong = std::to_string(subhost::liveHandles()) + " host handles left open";
                    return o;
                },
                [] {}};
    }

    /* ---- the sweep ---- */

    struct Tally {
        int cases = 0, reached = 0, reported = 0;
    };

    /* Runs a scenario fault-free, then sweeps every fault over it. */
    void sweep(const Scenario &s)
    {
        const char *only = std::getenv("QEL_SQLITE_FAULT");
        auto start = std::chrono::steady_clock::now();
        ds::closeConnections();
        Outcome clean = s.run(nullptr);
        ASSERT_EQ(clean.wrong, "") << s.name << ": fault-free run";
        ASSERT_TRUE(clean.reports.empty()) << s.name << ": fault-free run reports " << clean.reports.front();
        s.reset();
        Tally all;
        for (const Fault &f : kFaults) {
            const std::string group = std::string(s.name) + "/" + shortKind(f.kind) + "/" + shortFiles(f.files);
            /* QEL_SQLITE_FAULT names one case: only that one runs. */
            int wanted = 0;
            if (only) {
                if (std::string(only).rfind(group + "/", 0) != 0) continue;
                wanted = std::atoi(only + group.size() + 1);
            }
            /* The emulated builds run some ten times slower: there every
             * kSweepStride-th call is failed. */
            int stride = kSweepStride;
            if (f.kind == sf::Kind::Alloc || f.kind == sf::Kind::AllocPersistent) stride *= s.allocStride;
            for (int n = std::max(wanted, 1);; n += wanted ? 1 : stride) {
                const std::string where = group + "/" + std::to_string(n);
                if (s.cold) ds::closeConnections();
                Outcome o;
                {
                    sf::Armed armed(f.kind, n, f.files);
                    o = s.run(&clean);
                }
                const bool reached = sf::injected() > 0;
                if (std::getenv("QEL_SQLITE_FAULT_VERBOSE") && std::string(std::getenv("QEL_SQLITE_FAULT_VERBOSE")) == "2")
                    std::printf("%s: counted %ld\n", where.c_str(), sf::counted());
                ++all.cases;
                all.reached += reached;
                all.reported += !o.reports.empty();
                std::string reports;
                for (const std::string &r : o.reports) reports += "\n  " + r;
                EXPECT_EQ(o.wrong, "") << where << reports;
                if (o.reports.empty()) {
                    EXPECT_EQ(o.answer, clean.answer) << where << ": the answer changed and nothing reported it";
                }
                /* Nothing broken is left behind: the same run again, on the
                 * connections kept, answers as the fault-free one. */
                s.reset();
                Outcome again = s.run(&clean);
                std::string againReports;
                for (const std::string &r : again.reports) againReports += "\n  " + r;
                EXPECT_TRUE(again.reports.empty() && again.wrong.empty() && again.answer == clean.answer)
                    << where << ": the run after the fault differs: " << again.wrong << againReports << "\n"
                    << again.answer << "\nthe run with the fault:" << reports;
                s.reset();
                if (wanted) break;
                if (!reached || n >= kSweepLimit) {
                    EXPECT_LT(n, kSweepLimit) << group << ": the sweep does not end";
                    break;
                }
                if (::testing::Test::HasFailure() && !only) {
                    ADD_FAILURE() << "stopped at the first failing case; replay it with QEL_SQLITE_FAULT=" << where;
                    return;
                }
            }
            if (std::getenv("QEL_SQLITE_FAULT_VERBOSE"))
                std::printf("%s: %.1f s\n", group.c_str(),
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (sf::canCheckLeaks()) {
                EXPECT_FALSE(sf::leaked()) << group << ": leaks (see the report above)";
            }
        }
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %d cases, %d reached the fault, %d reported it; %.1f s\n", s.name, all.cases, all.reached,
                    all.reported, secs);
    }

    sqlite3 *front_ = nullptr;
    sqlite3 *snap_ = nullptr;    /* reads the hub's tables */
    sqlite3 *restore_ = nullptr; /* writes them back */
};

const std::vector<subhost::Filter> kQsg = {subhost::Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP")};
const std::vector<subhost::Filter> kDsg = {subhost::Filter::text("ORIGINNODE", "DSG1:CLU1:DSGROUP")};

TEST_F(SqliteFaults, Summary)
{
    sweep(plugin_("summary", "QELSQS05", 112, kQsg));
}

/* The same query from connections not yet open: the hub's and the node
 * files' schemas are read under every fault as well. */
TEST_F(SqliteFaults, SummaryFromClosedConnections)
{
    Scenario s = plugin_("summary, connections closed", "QELSQS05", 112, kQsg);
    s.cold = true;
    sweep(s);
}

TEST_F(SqliteFaults, Detail)
{
    sweep(plugin_("detail", "QELSQD01", 164,
                  {subhost::Filter::text("ORIGINNODE", "QSG1:CLU1:SQGROUP"), subhost::Filter::text("QNAME", "PAYROLL"),
                   subhost::Filter::integer("QTYPE", 1)}));
}

TEST_F(SqliteFaults, Lock)
{
    sweep(plugin_("lock", "QELLOKML", 320, kDsg));
}

TEST_F(SqliteFaults, CfStructure)
{
    sweep(plugin_("CF structure", "QELCFGML", 216, kDsg));
}

TEST_F(SqliteFaults, Status)
{
    sweep(plugin_("status", "QELFILTL", kRowSize, {}));
}

TEST_F(SqliteFaults, Heartbeat)
{
    sweep(heartbeatScenario());
}

TEST_F(SqliteFaults, CheckIn)
{
    sweep(checkInScenario());
}

TEST_F(SqliteFaults, OpenCluster)
{
    sweep(openScenario());
}

TEST_F(SqliteFaults, Upgrade)
{
    sweep(upgradeScenario());
}

TEST_F(SqliteFaults, FrontEnd)
{
    sweep(frontScenario());
}

} // namespace
