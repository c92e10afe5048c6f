/*
 * test_linkdown.cpp - a node server whose network goes away.
 *
 * Two throwaway PostgreSQL servers: B on a Unix socket in this machine's
 * own network, N in a network namespace this test makes, reached over TCP
 * through a virtual ethernet pair whose two addresses (a /30 chosen from the
 * test's pid) exist only between the two namespaces.  The hub and most
 * agents are on B, two agents on N.  While a statement waits for N (its
 * tables locked by another session), N's end of the link goes down: nothing
 * sent to N is acknowledged any more and nothing is reset.  The kept
 * connections' keepalives and user timeout must end the wait within 15 s
 * with a warning naming the node, B's nodes must answer in full, and once
 * the link is back the next statement reaches N's nodes again.
 *
 * It needs root (namespaces, veth) and iproute2.  Where the machine cannot
 * make a namespace, QEL_NO_NETNS=1 says so and the test passes without
 * running; otherwise a namespace that cannot be made is a failure.
 */
#include "dataserver.h"
#include "front.h"
#include "output.h"
#include "pgfixture.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using qeltest::PgServer;
using qeltest::quote;
using qeltest::slurp;

bool noNetns()
{
    const char *v = std::getenv("QEL_NO_NETNS");
    return v && std::strcmp(v, "1") == 0;
}

/* Runs a shell command quietly; true when it exits 0. */
bool sh(const std::string &cmd)
{
    int st = std::system((cmd + " >/dev/null 2>&1").c_str());
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

/* The namespace and the veth pair, named after this process; removed in
 * every path (the destructor, and a later run for a process that died). */
struct Link {
    std::string ns, hostIf, nsIf, hostAddr, nsAddr, net, why;
    bool        made = false;

    Link()
    {
        const long pid = static_cast<long>(getpid());
        ns = "qelns" + std::to_string(pid);
        hostIf = "qelh" + std::to_string(pid);
        nsIf = "qeln" + std::to_string(pid);
        /* 10.213.0.0/16 in /30s: one per pid modulo 16384. */
        const long k = pid % 16384;
        const std::string base = "10.213." + std::to_string(k / 64) + ".";
        const long host = (k % 64) * 4;
        net = base + std::to_string(host) + "/30";
        hostAddr = base + std::to_string(host + 1);
        nsAddr = base + std::to_string(host + 2);
    }
    /* Namespaces left by runs that were killed. */
    static void sweep()
    {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator("/run/netns", ec)) {
            std::string name = e.path().filename().string();
            if (name.rfind("qelns", 0) != 0) continue;
            long pid = std::atol(name.c_str() + 5);
            if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) sh("ip netns del " + name);
        }
    }
    bool make()
    {
        sweep();
        const std::string in = "ip netns exec " + ns + " ";
        const std::vector<std::string> steps = {
            "ip netns add " + ns,
            "ip link add " + hostIf + " type veth peer name " + nsIf,
            "ip link set " + nsIf + " netns " + ns,
            "ip addr add " + hostAddr + "/30 dev " + hostIf,
            "ip link set " + hostIf + " up",
            in + "ip addr add " + nsAddr + "/30 dev " + nsIf,
            in + "ip link set " + nsIf + " up",
            in + "ip link set lo up",
        };
        for (const std::string &s : steps) {
            if (!sh(s)) {
                why = "cannot make the network namespace: \"" + s + "\" failed (it needs root and iproute2; "
                      "QEL_NO_NETNS=1 says the machine cannot)";
                remove();
                return false;
            }
        }
        made = true;
        return true;
    }
    /* N's end of the link: down, nothing reaches N and nothing comes back. */
    bool set(bool up) { return sh("ip netns exec " + ns + " ip link set " + nsIf + (up ? " up" : " down")); }
    void remove()
    {
        sh("ip link del " + hostIf); /* takes its peer with it */
        sh("ip netns del " + ns);
        made = false;
    }
    ~Link()
    {
        if (made) remove();
    }
};

/* Starts a server: up once it answers a ping on its Unix socket. */
bool start(PgServer &s)
{
    return s.start([&] { return PQping(s.conninfo().c_str()) == PQPING_OK; }, 500);
}

/* One statement in this process on the cluster: stdout, stderr. */
std::pair<std::string, std::string> sqlOn(sqlite3 *db, const std::string &text)
{
    char  *out = nullptr, *err = nullptr;
    size_t outLen = 0, errLen = 0;
    FILE  *o = open_memstream(&out, &outLen), *e = open_memstream(&err, &errLen);
    front::sql::runSql(db, text, front::sql::Format::Csv, o, e);
    std::fclose(o);
    std::fclose(e);
    std::pair<std::string, std::string> r{out, err};
    std::free(out);
    std::free(err);
    return r;
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

/* Sessions that hold every table of a node database locked, so that a
 * statement on it waits; they end (rolled back) when closed. */
struct Locks {
    std::vector<PGconn *> held;
    std::string           why;
    bool take(const std::string &conninfo)
    {
        PGconn *c = PQconnectdb(conninfo.c_str());
        held.push_back(c);
        PGresult *r = PQexec(c, "SELECT string_agg(format('%I.%I', schemaname, tablename), ', ') FROM pg_tables"
                                " WHERE schemaname NOT IN ('pg_catalog', 'information_schema')");
        std::string tables = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        if (tables.empty()) return why = "no tables to lock: " + std::string(PQerrorMessage(c)), false;
        r = PQexec(c, ("BEGIN; LOCK TABLE " + tables + " IN ACCESS EXCLUSIVE MODE").c_str());
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok) why = PQerrorMessage(c);
        PQclear(r);
        return ok;
    }
    void release()
    {
        for (PGconn *c : held) PQfinish(c);
        held.clear();
    }
    ~Locks() { release(); }
};

/* Sessions of this program waiting for a lock on the server. */
int waiting(const std::string &conninfo)
{
    PGconn *c = PQconnectdb(conninfo.c_str());
    PGresult *r = PQexec(c, "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'qelhost'"
                            " AND wait_event_type = 'Lock'");
    int n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    PQfinish(c);
    return n;
}

TEST(LinkDown, WaitingRequestEndsAndTheOtherServerAnswers)
{
    if (noNetns()) {
        std::printf("QEL_NO_NETNS=1: this machine cannot make a network namespace; not run\n");
        return;
    }
    ASSERT_TRUE(qeltest::pgInstalled()) << "PostgreSQL 15 is not installed (scripts/setup.sh)";
    ASSERT_EQ(geteuid(), 0u) << "a network namespace needs root (QEL_NO_NETNS=1 says the machine cannot)";
    Link link;
    ASSERT_TRUE(link.make()) << link.why;

    char tmpl[] = "/tmp/qellinkXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    ASSERT_TRUE(qeltest::handToPgUser(root));
    PgServer b, n;
    std::string why;
    ASSERT_TRUE(b.init(root + "/b", &why)) << why;
    ASSERT_TRUE(n.init(root + "/n", &why)) << why;
    n.ns = link.ns;
    n.tcp = link.nsAddr;
    n.allow = link.net;
    struct Stop {
        PgServer   &b, &n;
        std::string root;
        ~Stop()
        {
            dataserver::closeCluster();
            b.stop();
            n.stop();
            if (!::testing::Test::HasFailure()) fs::remove_all(root); /* else its logs stay */
        }
    } stop{b, n, root};
    ASSERT_TRUE(start(b)) << slurp(b.dir + "/server.log");
    ASSERT_TRUE(start(n)) << slurp(n.dir + "/server.log");

    /* The hub and agents T003-T008 on B, T001 and T002 on N over the link. */
    PGconn *admin = PQconnectdb(b.conninfo().c_str());
    PGresult *res = PQexec(admin, "CREATE DATABASE qelhub");
    ASSERT_EQ(PQresultStatus(res), PGRES_COMMAND_OK) << PQerrorMessage(admin);
    PQclear(res);
    PQfinish(admin);
    const std::string hub = b.conninfo("qelhub"), overLink = "host=" + link.nsAddr + " port=5432 user=postgres";
    std::string cmd = std::string(QELHOST) + " demo --postgres " + quote(hub) + " --node-server " +
                      quote("QELAGT:T00[12]:*=" + overLink) + " --seed 7 --unreachable 0 >" + root +
                      "/demo.out 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(root + "/demo.out");

    std::string err;
    ASSERT_TRUE(dataserver::openCluster(hub, &err)) << err;
    std::vector<std::vector<std::string>> onN;
    ASSERT_TRUE(dataserver::hubRows("SELECT RTRIM(NODE), SERVER FROM Z9SRV.NODESERVER WHERE SERVER LIKE '%" +
                                         link.nsAddr + "%' ORDER BY 1",
                                     &onN, &err))
        << err;
    ASSERT_EQ(onN.size(), 2u);
    dataserver::closeCluster();

    sqlite3 *db = front::sql::openCluster(hub, front::sql::Options{}, &err);
    ASSERT_NE(db, nullptr) << err;
    struct Closer {
        sqlite3 *db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};
    const std::string query = "SELECT TXMID FROM TXMSTATUS WHERE IDTYPE = 'N/A'";
    auto working = sqlOn(db, query);
    for (const char *agent : {"T001", "T002", "T003", "T008"})
        EXPECT_NE(working.first.find(agent), std::string::npos) << agent << "\n" << working.first << working.second;
    EXPECT_EQ(working.second, "");

    /* The statement waits on N's locked tables; then the link goes down. */
    Locks locks;
    for (const auto &row : onN) {
        std::string dbname = row[1].substr(row[1].find("dbname=") + 7);
        ASSERT_TRUE(locks.take(n.conninfo(dbname.substr(0, dbname.find(' '))))) << locks.why;
    }
    auto pending = std::async(std::launch::async, [&] { return sqlOn(db, query); });
    for (int i = 0; i < 1000 && waiting(n.conninfo()) < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(waiting(n.conninfo()), 1) << "the statement never waited on N";
    ASSERT_TRUE(link.set(false));
    const auto down = std::chrono::steady_clock::now();
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        /* It hangs: let it end so that the test can report it. */
        link.set(true);
        locks.release();
        pending.wait();
        FAIL() << "the statement still waited 60 s after the link went down";
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - down).count();
    auto lost = pending.get();
    EXPECT_LT(seconds, 15.0) << lost.second;
    std::printf("the waiting statement ended %.1f s after the link went down\n", seconds);
    /* Each node on N is named, with what happened. */
    for (const auto &row : onN) {
        const std::string warning = "the request to node " + row[0];
        size_t at = lost.second.find(warning);
        ASSERT_NE(at, std::string::npos) << warning << "\n" << lost.second;
        std::string line = lost.second.substr(at, lost.second.find('\n', at) - at);
        EXPECT_NE(line.find("the server stopped answering"), std::string::npos) << line;
        std::printf("%s\n", line.c_str());
    }
    /* B's nodes answer in full: every row of theirs is there, N's are not. */
    for (const std::string &l : linesOf(working.first)) {
        bool fromN = l.find("T001") != std::string::npos || l.find("T002") != std::string::npos;
        EXPECT_EQ(lost.first.find(l) != std::string::npos, !fromN) << l << "\n" << lost.first;
    }

    /* The link back: the next statement reaches N's nodes again. */
    ASSERT_TRUE(link.set(true));
    locks.release();
    auto back = sqlOn(db, query);
    EXPECT_EQ(back.first, working.first) << back.second;
    EXPECT_EQ(back.second, "");
}

} // namespace
