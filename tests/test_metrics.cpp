/*
 * test_metrics.cpp - the Prometheus metrics on a demo cluster: qelhost
 * metrics checked by promtool and against the plug-in tables' rows, the
 * escaping of agent values in labels, the series cap, the output file, and
 * a real Prometheus server scraping qelhost serve.
 */
#include "demo.h"
#include "front.h"
#include "guard.h"
#include "metrics.h"

#include "dataserver.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the function can be used freely in
// failure messages.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs one or more statements on a connection of its own and closes it, so the change is committed
// before the next qelhost process or scrape reads the file. SQLite gives a handle even when the
// open fails, hence the close on both paths.
bool exec(const std::string &file, const std::string &sql)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

/* Runs a shell command; its exit status. */
int shell(const std::string &cmd)
{
    int rc = std::system(cmd.c_str());
    // 128 stands for a command that did not end by exiting, such as one killed by a signal, so it
    // cannot be mistaken for success.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

// Makes one shell word of any path. A single quote cannot be escaped within single quotes, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

/* A series as the text format writes it: labels in name order. */
std::string series(const std::string &name, const std::map<std::string, std::string> &labels)
{
    std::string s = name;
    if (labels.empty()) return s;
    s += "{";
    bool first = true;
    // The map iterates by key, which gives the name order whatever order the caller wrote the
    // labels in. Values go in as they are, without escaping, so a value with a quote or a
    // backslash needs its expected text written by hand, as the escaping test does.
    for (const auto &[k, v] : labels) s += (first ? "" : ",") + k + "=\"" + v + "\"", first = false;
    return s + "}";
}

/* The samples of a text-format exposition, by series. */
std::map<std::string, double> samples(const std::string &text)
{
    std::map<std::string, double> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The value follows the last space. Searching from the end keeps a label value that
        // contains spaces within the key.
        size_t sp = line.rfind(' ');
        out[line.substr(0, sp)] = std::strtod(line.c_str() + sp + 1, nullptr);
    }
    return out;
}

// Counts the series of one metric name, with or without labels. The brace is part of the compare,
// so a longer name that merely begins with this one is not counted.
size_t family(const std::map<std::string, double> &s, const std::string &name)
{
    size_t n = 0;
    for (const auto &kv : s)
        if (kv.first == name || kv.first.compare(0, name.size() + 1, name + "{") == 0) ++n;
    return n;
}

// The suite makes one demo cluster and shares it, since generating it for each test would repeat
// the work. Tests that change agent or hub data generate a cluster of their own under root_; the
// Prometheus test changes the shared one and puts it back.
class Metrics : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        // mkdtemp overwrites the X characters in place, so the path has to be a writable string,
        // and the final name is read from it afterwards.
        std::string tmpl = (fs::temp_directory_path() / "qelmetrics.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        dir_ = root_ + "/cluster";
        demo::Options o;
        // No unreachable agents in the shared cluster, because the tests expect every agent to
        // answer. Those that need a lost one add it themselves.
        o.unreachable = 0;
        std::string err;
        ASSERT_TRUE(demo::generate(dir_, o, &summary_, &err)) << err;
        /* The group nodes come on line at the hub with a heartbeat. */
        ASSERT_EQ(heartbeat(dir_), 0);
    }

    static int heartbeat(const std::string &dir)
    {
        return shell(std::string(QELHOST) + " heartbeat " + quote(dir) + " >/dev/null 2>&1");
    }

    static void TearDownTestSuite()
    {
        // The cluster is closed before its files are removed. The error_code form of remove_all
        // does not throw, so a failed cleanup cannot turn into a test failure.
        dataserver::closeCluster();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    /* qelhost metrics on `dir`, to `out`; the exit status, stderr in `err`. */
    static int metrics(const std::string &dir, const std::string &out, std::string *err)
    {
        // One stderr file for all runs: each run truncates it, and *err is replaced even when the
        // command succeeds.
        std::string errFile = root_ + "/metrics.err";
        int rc = shell(std::string(QELHOST) + " metrics " + quote(dir) + " --output " + quote(out) + " 2>" +
                       quote(errFile));
        *err = readFile(errFile);
        return rc;
    }

    static std::string         root_, dir_;
    static demo::Summary summary_;
};

std::string            Metrics::root_, Metrics::dir_;
demo::Summary Metrics::summary_;

/* Every series that the demo cluster gives for a few groups, written out
 * from what the demo generator puts in the agent tables. */
struct Expected {
    const char *name;
    std::map<std::string, std::string> labels;
    double value;
};

// Zeros are listed on purpose, because a group with nothing to report must still have its series.
// DSG1A and DSG2B are opposites: the 3 waiters of DSG1A all run into a deadlock, so it has no root
// blocker, while the 3 of DSG2B have one root and no deadlock.
const Expected kExpected[] = {
    {"qel_queue_messages", {{"group", "QSG1A"}, {"kind", "cold"}, {"qtype", "1"}, {"sysplex", "PLEX1"}}, 12},
    {"qel_queue_messages", {{"group", "QSG1A"}, {"kind", "cold"}, {"qtype", "2"}, {"sysplex", "PLEX1"}}, 7},
    {"qel_queue_messages", {{"group", "QSG1A"}, {"kind", "cold"}, {"qtype", "3"}, {"sysplex", "PLEX1"}}, 17},
    {"qel_queue_messages", {{"group", "QSG1A"}, {"kind", "cold"}, {"qtype", "4"}, {"sysplex", "PLEX1"}}, 287},
    {"qel_subsystem_up", {{"hosid", "SY1D"}, {"sysplex", "PLEX1"}, {"txmid", "T004"}}, 0},
    {"qel_subsystem_up", {{"hosid", "SY1A"}, {"sysplex", "PLEX1"}, {"txmid", "T001"}}, 1},
    {"qel_subsystem_up", {{"hosid", "SY2D"}, {"sysplex", "PLEX2"}, {"txmid", "T008"}}, 1},
    {"qel_group_up", {{"group", "QSG1A"}, {"sysplex", "PLEX1"}, {"type", "SQGRP"}}, 1},
    {"qel_group_up", {{"group", "DSG2B"}, {"sysplex", "PLEX2"}, {"type", "DSGRP"}}, 1},
    {"qel_group_members", {{"group", "QSG1A"}, {"sysplex", "PLEX1"}, {"type", "SQGRP"}}, 2},
    {"qel_group_members", {{"group", "DSG1B"}, {"sysplex", "PLEX1"}, {"type", "DSGRP"}}, 1},
    {"qel_lock_waiters", {{"group", "DSG1A"}}, 3},
    {"qel_lock_waiters", {{"group", "DSG2B"}}, 3},
    {"qel_lock_root_blockers", {{"group", "DSG2B"}}, 1},
    {"qel_lock_root_blockers", {{"group", "DSG1A"}}, 0},
    {"qel_lock_deadlock_waiters", {{"group", "DSG1A"}}, 3},
    {"qel_lock_deadlock_waiters", {{"group", "DSG2B"}}, 0},
    {"qel_agent_answered", {{"node", "QELAGT:T001:SY1A"}}, 1},
    {"qel_agent_answered", {{"node", "QELAGT:T008:SY2D"}}, 1},
    {"qel_agent_failed_requests_total", {{"node", "QELAGT:T008:SY2D"}}, 0},
    {"qel_agent_hub_online", {{"node", "HVTXM004:SY1D:HOS"}}, 1},
    {"qel_scrape_ok", {}, 1},
    {"qel_scrape_series_dropped_total", {}, 0},
};

TEST_F(Metrics, DemoOutputPassesPromtoolAndEqualsThePluginTables)
{
    // A missing promtool fails the test instead of skipping it, so the format check cannot drop
    // out unnoticed.
    ASSERT_NE(std::string(QEL_PROMTOOL), "") << "promtool is not installed (scripts/setup.sh installs prometheus)";
    std::string out = root_ + "/qel.prom", err;
    ASSERT_EQ(metrics(dir_, out, &err), 0) << err;
    // The .tmp file is the one written first, so none may be left after a successful run.
    EXPECT_FALSE(fs::exists(out + ".tmp"));
    EXPECT_EQ(shell(std::string(QEL_PROMTOOL) + " check metrics <" + quote(out) + " >" + quote(root_ + "/check.out") +
                    " 2>&1"),
              0)
        << readFile(root_ + "/check.out");
    std::string text = readFile(out);
    std::map<std::string, double> got = samples(text);

    for (const Expected &e : kExpected) {
        std::string s = series(e.name, e.labels);
        // Looked up with count before got[s] is used: operator[] would insert a missing series as
        // 0, which would satisfy an expected 0 and also upset the family counts below.
        ASSERT_TRUE(got.count(s)) << s << " missing from\n" << text;
        EXPECT_EQ(got[s], e.value) << s;
    }
    EXPECT_EQ(family(got, "qel_subsystem_up"), 8u);
    EXPECT_EQ(family(got, "qel_group_up"), 8u);
    EXPECT_EQ(family(got, "qel_agent_answered"), 8u);
    EXPECT_EQ(family(got, "qel_agent_hub_online"), 8u);
    EXPECT_EQ(family(got, "qel_lock_waiters"), 4u);
    EXPECT_EQ(family(got, "qel_queue_messages"), 24u); /* 4 groups: 4 cold-queue types, OTMA, APPC */
    EXPECT_GT(got["qel_scrape_duration_seconds"], 0);

    /* Every queue series and every CF ratio against the rows of the plug-in
     * tables, read here row by row. */
    std::string error;
    front::sql::Options fo;
    sqlite3 *db = front::sql::openCluster(dir_, fo, &error);
    ASSERT_NE(db, nullptr) << error;
    std::map<std::string, double> depth;
    for (const auto &[table, kind] : std::vector<std::pair<const char *, const char *>>{
             {"SQCSMT", "cold"}, {"SQOSMT", "otma"}, {"SQASMT", "appc"}}) {
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, (std::string("SELECT IDNAME, SNEXANM, QTYPE, QCNT FROM ") + table).c_str(),
                                     -1, &st, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(st) == SQLITE_ROW) {
            auto col = [&](int i) { return std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, i))); };
            // Adds up the rows that share group, sysplex, kind and type, because the metric has
            // one series for all of them.
            depth[series("qel_queue_messages",
                         {{"group", col(0)}, {"sysplex", col(1)}, {"kind", kind}, {"qtype", col(2)}})] +=
                sqlite3_column_int(st, 3);
        }
        sqlite3_finalize(st);
    }
    // Equal counts together with the value compare below show that the scrape has no queue series
    // beyond those in the tables.
    EXPECT_EQ(depth.size(), family(got, "qel_queue_messages"));
    for (const auto &[s, v] : depth) EXPECT_EQ(got[s], v) << s;

    struct Alloc {
        // elements starts at -1 so that the first row of a structure is taken even when it has 0
        // elements allocated.
        long long elements = -1, elementsUsed = 0, entries = 0, entriesUsed = 0, locks = 0, locksUsed = 0;
        std::string cf, type;
    };
    std::map<std::vector<std::string>, Alloc> cf;
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT DSGROUP, NEXANAME, STRUCTN, CFNAME, GROUPTYP, ELEMENTA, ELEMENTU, RECORDA,"
                                 " RECORDU, LOCKENTA, LOCKENTU FROM CFGDATA",
                                 -1, &st, nullptr),
              SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto col = [&](int i) { return std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, i))); };
        Alloc &a = cf[{col(0), col(1), col(2)}];
        // A tie keeps the row read first. All figures are taken from the one chosen row, so a used
        // count is never divided by the allocation of another connection.
        if (sqlite3_column_int64(st, 5) <= a.elements) continue; /* the connection with the largest allocation */
        a = Alloc{sqlite3_column_int64(st, 5), sqlite3_column_int64(st, 6), sqlite3_column_int64(st, 7),
                  sqlite3_column_int64(st, 8), sqlite3_column_int64(st, 9), sqlite3_column_int64(st, 10), col(3),
                  col(4)};
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    ASSERT_EQ(cf.size(), 24u);
    for (const auto &[key, a] : cf) {
        std::map<std::string, std::string> l{{"group", key[0]}, {"sysplex", key[1]}, {"structure", key[2]},
                                             {"cf", a.cf}, {"group_type", a.type}};
        struct R {
            const char *name;
            long long used, alloc;
        };
        for (const R &r : {R{"qel_cf_elements_used_ratio", a.elementsUsed, a.elements},
                           R{"qel_cf_entries_used_ratio", a.entriesUsed, a.entries},
                           R{"qel_cf_lock_entries_used_ratio", a.locksUsed, a.locks}}) {
            std::string s = series(r.name, l);
            // Nothing allocated means no ratio rather than a ratio of 0, and skipping here also
            // avoids dividing by zero. count is used because got[s] would create the series.
            if (r.alloc <= 0) {
                EXPECT_EQ(got.count(s), 0u) << s << ": nothing allocated, no ratio";
                continue;
            }
            ASSERT_TRUE(got.count(s)) << s;
            // A tolerance is used because the ratio has been through decimal text and back.
            EXPECT_NEAR(got[s], static_cast<double>(r.used) / static_cast<double>(r.alloc), 1e-12) << s;
        }
    }
}

/* The rows of `sql` on `db`: each column by its name, as text. */
std::vector<std::map<std::string, std::string>> rowsOf(sqlite3 *db, const std::string &sql)
{
    std::vector<std::map<std::string, std::string>> rows;
    sqlite3_stmt *st = nullptr;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. On a
    // bad statement st stays null and the result is empty.
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::map<std::string, std::string> r;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char *t = sqlite3_column_text(st, i);
            // NULL and empty text both become an empty string, so callers test for NULL with
            // empty().
            r[sqlite3_column_name(st, i)] = t ? reinterpret_cast<const char *>(t) : "";
        }
        rows.push_back(std::move(r));
    }
    sqlite3_finalize(st);
    return rows;
}

/* Every value of every family the scrape gives for the cluster, against
 * the plug-in table or hub rows it stands for, read and reckoned here row by
 * row: a family whose series are present and well formed but whose number
 * is wrong fails here.  (Queue depth and the CF ratios are compared in
 * DemoOutputPassesPromtoolAndEqualsThePluginTables.) */
TEST_F(Metrics, EveryValueIsWhatItsTableSays)
{
    std::string out = root_ + "/values.prom", err;
    ASSERT_EQ(metrics(dir_, out, &err), 0) << err;
    std::map<std::string, double> got = samples(readFile(out));
    sqlite3 *db = front::sql::openCluster(dir_, front::sql::Options{}, &err);
    ASSERT_NE(db, nullptr) << err;
    // Filled from the tables first and compared at the end, so that one pass can check each value
    // and also the number of series per family.
    std::map<std::string, double> want; /* series -> value */
    auto expect = [&](const char *family, const std::map<std::string, std::string> &labels, double v) {
        want[series(family, labels)] = v;
    };

    /* Subsystems and groups: TXMSTATUS. */
    for (auto &r : rowsOf(db, "SELECT * FROM TXMSTATUS")) {
        // TXMSTATUS holds two kinds of row: with N/A as its type a row stands for a subsystem,
        // otherwise for a group with a member count.
        if (r["IDTYPE"] == "N/A") {
            expect("qel_subsystem_up", {{"txmid", r["TXMID"]}, {"hosid", r["HOSID"]}, {"sysplex", r["NEXANAME"]}},
                   r["MONSTAT"] == "O");
            continue;
        }
        std::map<std::string, std::string> l{{"group", r["IDNAME"]}, {"type", r["IDTYPE"]}, {"sysplex", r["NEXANAME"]}};
        expect("qel_group_up", l, r["STATUS"] == "ONLINE");
        expect("qel_group_members", l, std::stod(r["GRPCNT"]));
    }
    /* The hub's agent nodes: INODESTS. */
    for (auto &r : rowsOf(db, "SELECT NODE, Z9ONLINE FROM INODESTS WHERE NODE GLOB 'HVTXM*'"))
        expect("qel_agent_hub_online", {{"node", r["NODE"]}}, r["Z9ONLINE"] == "Y");
    /* Locks per data-sharing group: LOCKCHAINS, every group of TXMSTATUS
     * with zeros when nothing waits in it. */
    struct Lock {
        double waiters = 0, longest = 0, rootWait = 0, deadlocked = 0;
        std::set<std::string> roots;
    };
    std::map<std::string, Lock> locks;
    // Naming the key is enough to create a zero entry. Without this a group where nothing waits
    // would not be in the map, and its zero series would go unchecked.
    for (auto &r : rowsOf(db, "SELECT IDNAME FROM TXMSTATUS WHERE IDTYPE = 'DSGRP'")) locks[r["IDNAME"]];
    for (auto &r : rowsOf(db, "SELECT * FROM LOCKCHAINS")) {
        Lock &k = locks[r["DSGROUP"]];
        double wait = std::stod(r["MAX_WAIT"]);
        // Counts rows, not transactions: LOCKCHAINS has one row per wait, so a transaction waiting
        // for two locks counts twice.
        k.waiters += 1;
        k.longest = std::max(k.longest, wait);
        k.deadlocked += std::stod(r["CYCLE"]);
        // A chain ending at an unknown owner has CYCLE 0 but no root, so both conditions are
        // needed. The set counts a root once however many waiters it has.
        if (r["CYCLE"] == "0" && !r["ROOT_TXMID"].empty()) {
            k.roots.insert(r["ROOT_TXMID"] + ":" + r["ROOT_PSTNR"]);
            k.rootWait = std::max(k.rootWait, wait);
        }
    }
    double deadlocked = 0, rootWait = 0;
    for (const auto &[group, k] : locks) {
        expect("qel_lock_waiters", {{"group", group}}, k.waiters);
        expect("qel_lock_longest_wait_seconds", {{"group", group}}, k.longest);
        expect("qel_lock_root_blockers", {{"group", group}}, static_cast<double>(k.roots.size()));
        expect("qel_lock_root_blocker_wait_seconds", {{"group", group}}, k.rootWait);
        expect("qel_lock_deadlock_waiters", {{"group", group}}, k.deadlocked);
        deadlocked += k.deadlocked;
        rootWait += k.rootWait;
    }
    /* The demo has both a deadlock and a chain ending at a root blocker. */
    EXPECT_GT(deadlocked, 0);
    EXPECT_GT(rootWait, 0);

    /* The oldest message per queue group, kind and type: each row's time
     * read as UTC, the oldest of them (0 without one).  Reckoned after the
     * scrape: its ages may be younger by the seconds between. */
    std::map<std::string, double> ages;
    for (const auto &[table, kind] : std::vector<std::pair<const char *, const char *>>{
             {"SQCSMT", "cold"}, {"SQOSMT", "otma"}, {"SQASMT", "appc"}}) {
        for (auto &r : rowsOf(db, std::string("SELECT IDNAME, SNEXANM, QTYPE, "
                                              "(julianday('now') - julianday(qel_time(OLDTIME))) * 86400 AS AGE FROM ") +
                                      table)) {
            // Taking the reference creates the entry at 0, so a queue whose rows have no time
            // still needs its series, with age 0.
            double &a = ages[series("qel_queue_oldest_message_age_seconds",
                                    {{"group", r["IDNAME"]}, {"sysplex", r["SNEXANM"]}, {"kind", kind},
                                     {"qtype", r["QTYPE"]}})];
            if (!r["AGE"].empty()) a = std::max(a, std::stod(r["AGE"]));
        }
    }
    sqlite3_close(db);
    double oldest = 0;
    for (const auto &[s, age] : ages) {
        ASSERT_TRUE(got.count(s)) << s;
        // The scrape ran first, so its age can only be lower than the one reckoned here. The upper
        // bound allows for rounding and the lower one for up to 60 seconds between the two
        // readings.
        EXPECT_LE(got[s], age + 1e-3) << s;
        EXPECT_GE(got[s], age - 60) << s;
        oldest = std::max(oldest, age);
    }
    EXPECT_EQ(family(got, "qel_queue_oldest_message_age_seconds"), ages.size());
    EXPECT_GT(oldest, 0) << "the demo has queued messages with a time";

    std::map<std::string, size_t> families;
    for (const auto &[s, v] : want) {
        // The text before the brace is the family name, so qel_lock_waiters{group="DSG1A"} counts
        // towards qel_lock_waiters. The totals are compared below to catch series that no table
        // row accounts for.
        families[s.substr(0, s.find('{'))]++;
        ASSERT_TRUE(got.count(s)) << s << " missing";
        EXPECT_EQ(got[s], v) << s;
    }
    for (const auto &[f, n] : families) EXPECT_EQ(family(got, f), n) << f;
}

/* The agents the scrape asked: an agent the hub has on line but that cannot
 * be reached fails every request, counted per statement as the request log
 * says them; every other agent answered, with no failure. */
TEST_F(Metrics, AnAgentThatCannotBeReachedFailsItsRequests)
{
    std::string dir = root_ + "/unreachable", err;
    demo::Options o;
    o.unreachable = 0;
    demo::Summary s;
    ASSERT_TRUE(demo::generate(dir, o, &s, &err)) << err;
    ASSERT_EQ(heartbeat(dir), 0);
    const std::string lost = s.realNodes.at(2);
    // Inserted after the heartbeat, so the hub already has the node on line and the scrape does
    // ask it.
    ASSERT_TRUE(exec(dir + "/hub.db", "INSERT INTO UNREACHABLE (NODE) VALUES ('" + lost + "')"));
    std::string out = root_ + "/unreachable.prom";
    // One lost agent does not fail the command: it still exits with 0 and reports the loss in the
    // series.
    EXPECT_EQ(metrics(dir, out, &err), 0) << err;
    std::map<std::string, double> got = samples(readFile(out));

    /* The failed requests of each table the scrape reads, one by one. */
    sqlite3 *db = front::sql::openCluster(dir, front::sql::Options{}, &err);
    ASSERT_NE(db, nullptr) << err;
    std::map<std::string, double> failed;
    std::set<std::string> asked;
    for (const char *table : {"SQCSMT", "SQOSMT", "SQASMT", "CFGDATA", "TXMSTATUS", "LOCKCHAINS"}) {
        // Cleared before each table so that requests() holds this table's requests only and none
        // is counted twice.
        dataserver::clearStatements();
        rowsOf(db, std::string("SELECT count(*) FROM ") + table);
        for (const dataserver::Request &r : dataserver::requests()) {
            if (r.target.empty() || r.target == "hub") continue;
            asked.insert(r.target);
            // One per request, however many failures the request lists, as the metric counts
            // requests.
            if (!r.failures.empty()) failed[r.target] += 1;
        }
    }
    sqlite3_close(db);
    ASSERT_EQ(asked.size(), 8u);
    // Has to come before the loop below, where failed[node] inserts a zero for each agent that
    // answered.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_GT(failed[lost], 0);
    for (const std::string &node : asked) {
        EXPECT_EQ(got[series("qel_agent_answered", {{"node", node}})], node == lost ? 0 : 1) << node;
        EXPECT_EQ(got[series("qel_agent_failed_requests_total", {{"node", node}})], failed[node]) << node;
    }
    EXPECT_EQ(family(got, "qel_agent_answered"), 8u);
    EXPECT_EQ(family(got, "qel_agent_failed_requests_total"), 8u);
}

TEST_F(Metrics, AgentValuesInLabelsAreEscaped)
{
    /* A cluster of its own: an agent's structure name with a quote, a
     * backslash and a newline, a host id with a byte that is not UTF-8 and
     * another with a UTF-8 letter. */
    std::string dir = root_ + "/escape";
    demo::Options o;
    o.unreachable = 0;
    demo::Summary s;
    std::string err;
    ASSERT_TRUE(demo::generate(dir, o, &s, &err)) << err;
    std::string t001, t002;
    for (const std::string &n : s.realNodes) {
        if (n.find("T001") != std::string::npos) t001 = dir + "/" + dataserver::nodeFileName(n);
        if (n.find("T002") != std::string::npos) t002 = dir + "/" + dataserver::nodeFileName(n);
    }
    // The structure name becomes A, quote, B, backslash, C, newline, D. Casting X'E9' to text
    // stores that single byte, which is not valid UTF-8, whereas char(233) in the next update
    // stores the same letter as the two bytes C3 A9.
    ASSERT_TRUE(exec(t001, "UPDATE CF_GROUP SET STRUCTN = 'A\"B\\C' || char(10) || 'D' WHERE STRUCTN = 'DSG1A_LOCK1';"
                           "UPDATE LTXM_SYSS SET HOSID = 'S' || CAST(X'E9' AS TEXT) || 'Y' WHERE TXMID = 'T001'"));
    ASSERT_TRUE(exec(t002, "UPDATE LTXM_SYSS SET HOSID = 'S' || char(233) || 'Y' WHERE TXMID = 'T002'"));
    ASSERT_EQ(heartbeat(dir), 0);
    std::string out = root_ + "/escape.prom";
    ASSERT_EQ(metrics(dir, out, &err), 0) << err;
    std::string text = readFile(out);
    // In the exposition the quote and the backslash each gain a backslash, and the newline becomes
    // a backslash and an n, so the sample stays on one line.
    EXPECT_NE(text.find("structure=\"A\\\"B\\\\C\\nD\""), std::string::npos) << text;
    // The invalid byte comes out as a question mark, while the valid two-byte letter of T002
    // passes through unchanged.
    EXPECT_NE(text.find("hosid=\"S?Y\",sysplex=\"PLEX1\",txmid=\"T001\""), std::string::npos) << text;
    EXPECT_NE(text.find("hosid=\"S\xc3\xa9Y\",sysplex=\"PLEX1\",txmid=\"T002\""), std::string::npos) << text;
    EXPECT_EQ(shell(std::string(QEL_PROMTOOL) + " check metrics <" + quote(out) + " >/dev/null 2>&1"), 0);
}

TEST_F(Metrics, AnAgentOffLineAtTheHubIsASeriesOfItsOwn)
{
    /* The hub has the last agent off line: the plug-ins do not ask it. */
    std::string dir = root_ + "/offline", err;
    demo::Options o;
    o.unreachable = 0;
    demo::Summary s;
    ASSERT_TRUE(demo::generate(dir, o, &s, &err)) << err;
    ASSERT_EQ(heartbeat(dir), 0);
    // Comes after the heartbeat, which is what puts the nodes on line.
    ASSERT_TRUE(exec(dir + "/hub.db", "UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE = 'HVTXM008:SY2D:HOS'"));
    std::string out = root_ + "/offline.prom";
    ASSERT_EQ(metrics(dir, out, &err), 0) << err;
    std::map<std::string, double> got = samples(readFile(out));
    EXPECT_EQ(got[series("qel_agent_hub_online", {{"node", "HVTXM008:SY2D:HOS"}})], 0);
    EXPECT_EQ(got[series("qel_agent_hub_online", {{"node", "HVTXM001:SY1A:HOS"}})], 1);
    EXPECT_EQ(family(got, "qel_agent_hub_online"), 8u);
    // An agent that was not asked has no answered series at all, which differs from the 0 of one
    // that was asked and failed. That leaves 7 of the 8.
    EXPECT_EQ(got.count(series("qel_agent_answered", {{"node", s.realNodes.back()}})), 0u);
    EXPECT_EQ(family(got, "qel_agent_answered"), 7u);
}

TEST_F(Metrics, SeriesAreCappedAndTheDroppedCounted)
{
    std::string err;
    sqlite3 *db = front::web::openReadOnly(dir_, &err);
    ASSERT_NE(db, nullptr) << err;
    front::web::MetricsOptions o;
    o.maxSeries = 10;
    // The scraper runs in this process, and the same object serves both scrapes, because its
    // counters live as long as it does. A qelhost metrics command could not show them running on.
    front::web::Scraper scraper(o);
    bool ok = false;
    std::map<std::string, double> first = samples(scraper.scrape(db, &ok));
    EXPECT_TRUE(ok);
    /* The cluster's ten, then the scrape's own four. */
    EXPECT_EQ(first.size(), 14u);
    double dropped = first["qel_scrape_series_dropped_total"];
    EXPECT_GT(dropped, 100);
    EXPECT_EQ(first["qel_scrape_ok"], 1);
    /* The counter runs on over the scrapes. */
    std::map<std::string, double> second = samples(scraper.scrape(db, &ok));
    // The data has not changed, so the second scrape drops as many series as the first and the
    // running total doubles.
    EXPECT_EQ(second["qel_scrape_series_dropped_total"], 2 * dropped);
    EXPECT_EQ(second["qel_scrapes_total"], 2);
    sqlite3_close(db);
}

TEST_F(Metrics, ATableNotReadWholeMakesTheScrapeNotOk)
{
    std::string err;
    sqlite3 *db = front::web::openReadOnly(dir_, &err);
    ASSERT_NE(db, nullptr) << err;
    front::web::MetricsOptions o;
    // With a limit of one row the queue tables cannot be read to their end. ok starts as true
    // below, so the test sees that the scrape really sets it to false.
    o.limits.rows = 1;
    front::web::Scraper scraper(o);
    bool ok = true;
    std::string problems;
    std::map<std::string, double> got = samples(scraper.scrape(db, &ok, &problems));
    sqlite3_close(db);
    EXPECT_FALSE(ok);
    EXPECT_EQ(got["qel_scrape_ok"], 0);
    EXPECT_NE(problems.find("error: queues: more rows than the limit"), std::string::npos) << problems;
}

TEST_F(Metrics, TheOutputFileIsReplacedWholeOrNotAtAll)
{
    std::string out = root_ + "/replace.prom", err;
    { std::ofstream(out) << "old\n"; }
    ASSERT_EQ(metrics(dir_, out, &err), 0) << err;
    std::string text = readFile(out);
    EXPECT_NE(text.substr(0, 4), "old\n");
    EXPECT_NE(text.find("qel_scrape_ok 1"), std::string::npos);
    EXPECT_FALSE(fs::exists(out + ".tmp"));

    // The error names the .tmp path, since that is the file the command tries to open first.
    EXPECT_EQ(metrics(dir_, root_ + "/no/such/folder/qel.prom", &err), 1);
    EXPECT_NE(err.find("cannot write " + root_ + "/no/such/folder/qel.prom.tmp"), std::string::npos) << err;
    EXPECT_EQ(metrics(root_ + "/nothing-here", out, &err), 1);
    EXPECT_EQ(readFile(out), text) << "a failed scrape leaves the last file alone";
    // Without a cluster folder the command is used wrongly and exits with 2, apart from the 1 of a
    // run that failed.
    EXPECT_EQ(shell(std::string(QELHOST) + " metrics >/dev/null 2>&1"), 2);
}

/* ---- a real Prometheus server ---- */

/* Starts `argv` with stdout to a pipe (when `out`) and stderr to `log`; the
 * child is killed when this process ends, however it ends. */
pid_t start(const std::vector<std::string> &argv, int *out, const std::string &log)
{
    int fds[2] = {-1, -1};
    if (out && pipe(fds) != 0) return -1;
    // Taken before the fork for the check in the child. The death signal only covers a parent that
    // ends after prctl; if it ended earlier, getppid no longer matches and the child leaves by
    // itself.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
        if (out) dup2(fds[1], 1);
        else if (fd >= 0) dup2(fd, 1);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] has to be a path to the program. If it fails, the
        // child ends with 127 through _exit, which skips the exit handlers and stream buffers
        // copied from the test process. The caller still gets a valid pid.
        execv(args[0], args.data());
        _exit(127);
    }
    if (out) {
        // The parent gives up its write end, otherwise a read would never see end of file after
        // the child has ended.
        close(fds[1]);
        *out = fds[0];
    }
    return pid;
}

/* SIGTERM, then SIGKILL after five seconds. */
void stop(pid_t pid)
{
    // Covers both a server that was never started and a failed fork. A kill with -1 would signal
    // every process the user may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // 100 tries of 50 ms make the five seconds. waitpid also reaps the child, so no zombie is
    // left.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Binds to port 0 on the loopback address, so that the kernel picks a free port, and reads the
// number back. Returns 0 when that fails. The port is not held after the close, so it is meant to
// be used at once.
int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Stops the servers on any way out of the test, including a failed ASSERT, which returns early.
// Prometheus goes first, so it does not scrape a server that is already gone. A pid of -1 is
// skipped.
struct Servers {
    pid_t serve = -1, prometheus = -1;
    ~Servers()
    {
        stop(prometheus);
        stop(serve);
    }
};

TEST_F(Metrics, APrometheusServerScrapesTheDashboard)
{
    ASSERT_NE(std::string(QEL_PROMETHEUS), "") << "prometheus is not installed (scripts/setup.sh installs it)";
    // One limit for both waits below: time spent on starting the dashboard is taken from the time
    // Prometheus has to scrape it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    Servers servers; /* both stop when the test ends, whatever happens */

    int out = -1;
    servers.serve = start({QELHOST, "serve", dir_, "--port", "0"}, &out, root_ + "/serve.log");
    ASSERT_GT(servers.serve, 0);
    std::string line;
    // The dashboard picks its own port and prints it in its first line. The 200 ms poll lets the
    // deadline be checked while nothing arrives, and a read of 0 means the server has ended, in
    // which case the search below fails and shows the log.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(out);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex("at http://127\\.0\\.0\\.1:([0-9]+)/")))
        << line << readFile(root_ + "/serve.log");
    int port = std::stoi(m[1].str());

    /* The server's own answer. */
    httplib::Client qel("127.0.0.1", port);
    qel.set_read_timeout(30, 0);
    httplib::Result r = qel.Get("/metrics");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_NE(r->body.find("qel_scrape_ok 1"), std::string::npos) << r->body;

    int pport = freePort();
    ASSERT_GT(pport, 0);
    std::string pdir = root_ + "/prometheus";
    fs::create_directories(pdir + "/data");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Prometheus starts and reads it.
    std::ofstream(pdir + "/prometheus.yml")
        << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
        << "rule_files:\n  - " << QEL_ALERT_RULES << "\n"
        << "scrape_configs:\n  - job_name: qel\n    static_configs:\n      - targets: ['127.0.0.1:" << port << "']\n";
    servers.prometheus = start({QEL_PROMETHEUS, "--config.file=" + pdir + "/prometheus.yml",
                                "--storage.tsdb.path=" + pdir + "/data", "--web.listen-address=127.0.0.1:" +
                                std::to_string(pport), "--log.level=warn"},
                               nullptr, pdir + "/prometheus.log");
    ASSERT_GT(servers.prometheus, 0);

    httplib::Client prom("127.0.0.1", pport);
    prom.set_connection_timeout(2, 0);
    prom.set_read_timeout(10, 0);
    // Gives an empty string while Prometheus is not yet listening or refuses the query, so the
    // loop below simply tries again.
    auto query = [&](const std::string &q) {
        httplib::Result a = prom.Get("/api/v1/query", httplib::Params{{"query", q}}, httplib::Headers{});
        return a && a->status == 200 ? a->body : std::string();
    };
    // A query answers with a pair of timestamp and quoted value. 287 is the depth of QSG1A type 4
    // listed in kExpected.
    const std::regex depth("\"value\":\\[[0-9.]+,\"287\"\\]");
    const std::regex down("\"txmid\":\"T004\"");
    std::string depthAnswer, downAnswer;
    while (std::chrono::steady_clock::now() < deadline) {
        depthAnswer = query("qel_queue_messages{job=\"qel\",group=\"QSG1A\",kind=\"cold\",qtype=\"4\"}");
        downAnswer = query("qel_subsystem_up == 0");
        if (std::regex_search(depthAnswer, depth) && std::regex_search(downAnswer, down)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(std::regex_search(depthAnswer, depth)) << depthAnswer << readFile(pdir + "/prometheus.log");
    ASSERT_TRUE(std::regex_search(downAnswer, down)) << downAnswer;
    /* T004 is the only subsystem down. */
    EXPECT_EQ(std::regex_search(downAnswer, std::regex("\"txmid\":\"T00[^4]\"")), false) << downAnswer;
    EXPECT_NE(query("up{job=\"qel\"}").find("\"1\"]"), std::string::npos);
    httplib::Result rules = prom.Get("/api/v1/rules");
    ASSERT_TRUE(rules);
    EXPECT_NE(rules->body.find("\"QelDeadlock\""), std::string::npos) << rules->body.substr(0, 500);

    /* An agent that cannot be reached: named as not answering, and its
     * failed requests counted on over the scrapes (Prometheus stopped first,
     * so that these two are the only scrapes). */
    stop(servers.prometheus);
    // The pid has been reaped, so the destructor must not signal it again: the number may belong
    // to another process by then.
    servers.prometheus = -1;
    std::string lost = summary_.realNodes.back();
    ASSERT_TRUE(exec(dir_ + "/hub.db", "INSERT INTO UNREACHABLE(NODE) VALUES ('" + lost + "')"));
    std::map<std::string, double> a = samples(qel.Get("/metrics")->body);
    std::map<std::string, double> b = samples(qel.Get("/metrics")->body);
    // Put back before the checks, so that a failed one does not leave the shared cluster with a
    // lost agent.
    EXPECT_TRUE(exec(dir_ + "/hub.db", "DELETE FROM UNREACHABLE"));
    std::string answered = series("qel_agent_answered", {{"node", lost}});
    std::string failed = series("qel_agent_failed_requests_total", {{"node", lost}});
    EXPECT_EQ(a[answered], 0);
    EXPECT_GT(a[failed], 0);
    EXPECT_GT(b[failed], a[failed]);
    // The counter was 0 for this agent until now, so a is the first scrape's failures and b - a
    // the second's. If each fails 6, a is 6 and b is 12.
    EXPECT_GE(a[failed], b[failed] - a[failed]) << "the first scrape failed as many requests as the second";
    EXPECT_EQ(b[series("qel_agent_answered", {{"node", summary_.realNodes.front()}})], 1);
    // A lost agent does not make the scrape itself not ok. That is kept for tables not read whole.
    EXPECT_EQ(b["qel_scrape_ok"], 1);
}

} // namespace
