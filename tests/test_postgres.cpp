/*
 * test_postgres.cpp - the data server on PostgreSQL servers.
 *
 * Two throwaway servers run for the whole program, each in a temporary
 * folder on a Unix socket (no TCP port), started once and stopped at the end
 * whatever happens: each postmaster runs as a child of this process with
 * the parent-death signal set, so even a crashed or killed test run takes
 * them down.  As root they run as the user postgres.
 *
 * The same demo cluster is made twice: in a directory (SQLite) and with its
 * hub and the first agents on server A and the other agents on server B.
 * Every end-to-end scenario (summary, detail, lock, CF, status, heartbeat)
 * runs through qelhost on both and must give the same answer.  Then server
 * B goes away mid-run: its nodes' requests fail with a warning naming the
 * node and libpq's message, server A's rows still come, and once B is back
 * the kept connections are made again.
 */
#include "dataserver.h"
#include "fanout_diff.h"
#include "front.h"
#include "output.h"
#include "pgfixture.h"
#include "pgserver.h"
#include "sqlpath.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using qeltest::PgServer;
using qeltest::quote;
using qeltest::slurp;

/* Starts a server: up once it answers a ping. */
bool start(PgServer &s)
{
    return s.start([&] { return PQping(s.conninfo().c_str()) == PQPING_OK; });
}

class Servers : public ::testing::Environment {
  public:
    static Servers *it;
    std::string     root;
    PgServer        a, b;
    std::string     skip; /* why the servers could not be started */

    void SetUp() override
    {
        if (!qeltest::pgInstalled()) {
            skip = "PostgreSQL 15 is not installed (scripts/setup.sh installs it)";
            return;
        }
        char tmpl[] = "/tmp/qelpgXXXXXX";
        if (!mkdtemp(tmpl)) {
            skip = "no temporary folder";
            return;
        }
        root = tmpl;
        /* Before any server's program runs: each must reach its folder. */
        qeltest::handToPgUser(root);
        std::vector<pid_t> inits;
        for (PgServer *s : {&a, &b}) {
            if (!s->makeFolder(root + (s == &a ? "/a" : "/b"), &skip))
                return;
            inits.push_back(s->spawnInitdb());
        }
        for (pid_t p : inits)
            if (qeltest::pgWaitFor(p) != 0)
                skip = "initdb failed (see " + root + "/*/initdb.log)";
        if (skip.empty() && !(start(a) && start(b)))
            skip = "a server did not start (see " + root + "/*/server.log)";
    }
    void TearDown() override
    {
        dataserver::closeCluster();
        a.stop();
        b.stop();
        if (!root.empty() && skip.empty())
            fs::remove_all(root);
    }
};
Servers *Servers::it = nullptr;

/* One run of qelhost: its exit status, stdout and stderr. */
struct Outcome {
    int         status = -1;
    std::string out, err;
};

Outcome qelhost(const std::vector<std::string> &args)
{
    std::string cmd = QELHOST;
    for (const std::string &a : args)
        cmd += " " + quote(a);
    std::string out = Servers::it->root + "/run.out", err = Servers::it->root + "/run.err";
    cmd += " >" + out + " 2>" + err;
    Outcome r;
    int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

#define NEED_SERVERS()                                                                                               \
    do {                                                                                                             \
        if (!Servers::it->skip.empty())                                                                              \
            GTEST_SKIP() << Servers::it->skip;                                                                       \
    } while (0)

/* The two clusters, made once: the same demo in a directory and on the
 * servers (hub and agents T001-T004 on A, T005-T008 on B). */
struct Clusters {
    std::string dir, hub;
    bool        made = false;
    std::string failure;
};

Clusters &clusters()
{
    static Clusters c;
    if (c.made || !c.failure.empty())
        return c;
    Servers &s = *Servers::it;
    c.dir = s.root + "/sqlite-cluster";
    c.hub = s.a.conninfo("qelhub");
    PGconn *conn = PQconnectdb(s.a.conninfo().c_str());
    PGresult *res = PQexec(conn, "CREATE DATABASE qelhub");
    if (PQresultStatus(res) != PGRES_COMMAND_OK)
        c.failure = PQerrorMessage(conn);
    PQclear(res);
    PQfinish(conn);
    const std::vector<std::string> knobs = {"--seed", "7", "--locks", "4", "--structures", "2", "--unreachable", "1"};
    std::vector<std::string> onDir = {"demo", c.dir}, onServers = {"demo", "--postgres", c.hub, "--node-server",
                                                                   "QELAGT:T00[5-8]:*=" + s.b.conninfo()};
    onDir.insert(onDir.end(), knobs.begin(), knobs.end());
    onServers.insert(onServers.end(), knobs.begin(), knobs.end());
    for (const auto &args : {onDir, onServers}) {
        Outcome r = qelhost(args);
        if (c.failure.empty() && r.status != 0)
            c.failure = "qelhost demo: " + r.err;
    }
    c.made = c.failure.empty();
    return c;
}

} // namespace

namespace {

/* Stdout with its lines sorted: the plug-ins merge their agents' answers in
 * the order the agents give them, which two databases need not share. */
std::string sortedLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    if (!lines.empty())
        std::sort(lines.begin() + 1, lines.end()); /* the header stays first */
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

struct Scenario {
    const char              *name;
    std::vector<std::string> args; /* "@" stands for the cluster */
};

const Scenario kScenarios[] = {
    /* The heartbeat first: it puts the group nodes on line for the others. */
    {"heartbeat", {"heartbeat", "@", "--format", "csv"}},
    {"checkin", {"checkin", "@"}},
    {"status", {"sql", "@", "SELECT * FROM TXMSTATUS", "--format", "csv"}},
    {"status of one cluster", {"sql", "@", "SELECT IDTYPE, IDNAME, STATUS, GRPCNT FROM TXMSTATUS WHERE NEXANAME = 'PLEX1'"}},
    {"summary per queue type", {"sql", "@", "SELECT * FROM SQCSMT", "--format", "csv"}},
    {"summary per queue name", {"sql", "@", "SELECT * FROM SQCSUM", "--format", "csv"}},
    {"summary per transaction", {"sql", "@", "SELECT * FROM SQTSUM", "--format", "csv"}},
    {"summary of one group", {"run", "@", "SQASMT", "IDNAME=QSG1A", "--format", "csv"}},
    {"detail", {"sql", "@", "SELECT * FROM SQTDET WHERE ORIGINNODE = 'QSG1A:PLEX1:SQGROUP' AND QNAME = 'TRANQ1'",
                "--format", "csv"}},
    {"detail without its node", {"sql", "@", "SELECT * FROM SQTDET WHERE QNAME = 'TRANQ1'"}},
    {"lock", {"sql", "@", "SELECT * FROM LOCKCONFLICTS", "--format", "csv"}},
    {"lock chains", {"sql", "@", "SELECT * FROM LOCKCHAINS", "--format", "csv"}},
    {"CF", {"sql", "@", "SELECT * FROM CFGDATA", "--format", "csv"}},
    {"CF of one group", {"sql", "@", "SELECT * FROM CFGDATA WHERE DSGROUP = 'DSG2A'", "--format", "json"}},
};

Outcome runOn(const Scenario &sc, const std::string &cluster)
{
    std::vector<std::string> args = sc.args;
    for (std::string &a : args)
        if (a == "@")
            a = cluster;
    return qelhost(args);
}

/* Every scenario gives the same answer, warnings and exit status on SQLite
 * and on the two servers. */
TEST(Postgres, ScenariosAnswerAsOnSqlite)
{
    NEED_SERVERS();
    Clusters &c = clusters();
    ASSERT_TRUE(c.made) << c.failure;
    for (const Scenario &sc : kScenarios) {
        Outcome lite = runOn(sc, c.dir), onServers = runOn(sc, c.hub);
        EXPECT_EQ(lite.status, onServers.status) << sc.name << "\n" << onServers.err;
        EXPECT_EQ(sortedLines(lite.out), sortedLines(onServers.out)) << sc.name;
        /* The two hubs noted their status changes at their own times. */
        const std::regex time("since [0-9-]+ [0-9:]+ UTC");
        EXPECT_EQ(std::regex_replace(lite.err, time, "since T"), std::regex_replace(onServers.err, time, "since T"))
            << sc.name;
        EXPECT_NE(lite.out + lite.err, "") << sc.name;
    }
}

/* The hub's own tables answer on a server as in a directory: qelhost sql,
 * the shell's .tables, the stock shell's extension and the dashboard. */
TEST(Postgres, HubTablesAndEveryFrontEndOnAServer)
{
    NEED_SERVERS();
    Clusters &c = clusters();
    ASSERT_TRUE(c.made) << c.failure;
    for (const char *sql : {"SELECT * FROM AGENTREG ORDER BY NODE, REALNODE",
                            "SELECT NODE, THRUNODE, Z9ONLINE, NODETYPE, PRODUCT FROM INODESTS ORDER BY NODE",
                            "SELECT * FROM TNODELST ORDER BY NODELIST, NODE", "SELECT * FROM UNREACHABLE",
                            "SELECT a.NODE, i.Z9ONLINE FROM AGENTREG a JOIN INODESTS i ON i.NODE = a.NODE "
                            "WHERE a.REALNODE LIKE '%T008%'"}) {
        Outcome lite = qelhost({"sql", c.dir, sql, "--format", "csv"}),
                onServer = qelhost({"sql", c.hub, sql, "--format", "csv"});
        EXPECT_EQ(onServer.status, 0) << sql << "\n" << onServer.err;
        EXPECT_EQ(lite.out, onServer.out) << sql;
        EXPECT_GT(std::count(onServer.out.begin(), onServer.out.end(), '\n'), 1) << sql;
    }
    /* The node servers, as the hub keeps them. */
    Outcome servers =
        qelhost({"sql", c.hub, "SELECT count(*) AS N FROM NODESERVER WHERE SERVER LIKE '%dbname=%'", "--format", "json"});
    EXPECT_NE(servers.out.find("{\"N\": 8}"), std::string::npos) << servers.out << servers.err;
    /* The shell lists them. */
    std::string script = Servers::it->root + "/tables.sql";
    std::ofstream(script) << ".tables INODE%\n.tables NODESE%\n.tables NODESI%\n";
    Outcome tables = qelhost({"sql", c.hub, "-f", script});
    EXPECT_EQ(tables.out, "INODESTS\nNODESERVER\nNODESINCE\n") << tables.err;

#ifdef QEL_SQLITE3
    /* The stock shell: qel_cluster() opens the hub on the server. */
    std::string ext = QEL_EXTENSION;
    if (ext.size() > 3 && ext.compare(ext.size() - 3, 3, ".so") == 0) ext.resize(ext.size() - 3);
    std::string cmd = std::string(QEL_SQLITE3) + " -batch :memory: " + quote(".load " + ext) + " " +
                      quote("SELECT qel_cluster('" + c.hub + "') IS NOT NULL;") + " " +
                      quote("SELECT count(*) FROM AGENTREG;") + " " +
                      quote("SELECT count(*) >= 0 FROM SQCSMT;") + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string shown;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) shown += buf;
    EXPECT_EQ(pclose(p), 0) << shown;
    EXPECT_EQ(shown, "1\n8\n1\n");
#endif

#ifdef QEL_HAVE_SERVE
    /* The dashboard on the server's cluster: its state names the groups. */
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(QELHOST, QELHOST, "serve", c.hub.c_str(), "--port", "0", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string banner;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (banner.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        char b[256];
        ssize_t n = read(out[0], b, sizeof b);
        if (n <= 0) break;
        banner.append(b, static_cast<size_t>(n));
    }
    close(out[0]);
    size_t at = banner.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << banner;
    int port = std::atoi(banner.c_str() + at + 17);
    auto get = [&](const std::string &path) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reply;
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
            std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
            if (write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
                char b[4096];
                ssize_t n;
                while ((n = read(fd, b, sizeof b)) > 0) reply.append(b, static_cast<size_t>(n));
            }
        }
        close(fd);
        return reply;
    };
    std::string state = get("/api/state");
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_NE(state.find("HTTP/1.1 200"), std::string::npos) << state.substr(0, 500);
    EXPECT_NE(state.find("\"status\":{\"ok\":true"), std::string::npos) << state.substr(0, 2000);
    EXPECT_NE(state.find("\"QSG1A\""), std::string::npos) << state.substr(0, 2000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}

/* What only one back end does to a statement: a LIKE pattern's '%', '_'
 * and '\\' escaped for PostgreSQL (where they are wildcards or the escape),
 * and a padded CHAR value's trailing blanks trimmed before LIKE.  The same
 * rows on SQLite and on a server, the same statements through the data
 * server's handle interface: every case's answer would differ on the server
 * if an escape or a trim were missing. */
TEST(Postgres, LikeEscapesAndBlankTrimmingAnswerAsOnSqlite)
{
    NEED_SERVERS();
    Servers &s = *Servers::it;
    const std::string dir = s.root + "/like-cluster", hub = s.a.conninfo("qellike");
    PGconn *conn = PQconnectdb(s.a.conninfo().c_str());
    PQclear(PQexec(conn, "CREATE DATABASE qellike"));
    PQfinish(conn);
    const char *rows = "INSERT INTO QEL.SQACOLDS (ORIGINNODE, QTYPE, QNAME, IDNAME) VALUES"
                       " ('AGT1', 1, 'A%B_C', 'QSG1'), ('AGT1', 1, 'AXBYC', 'QSG1'), ('AGT1', 1, 'A\\B', 'QSG1'),"
                       " ('AGT1', 1, 'AB', 'QSG1'), ('AGT1', 1, 'PAYROLL', 'QSG1'), ('AGT1', 1, 'PAYROLLX', 'QSG1')";
    std::string err, conninfo;
    ASSERT_TRUE(dataserver::createCluster(dir, &err)) << err;
    ASSERT_TRUE(dataserver::createNode(dir, "RN01", &err)) << err;
    ASSERT_TRUE(dataserver::openCluster(dir, &err)) << err;
    ASSERT_TRUE(dataserver::execNode("RN01", std::string(rows).replace(12, 4, ""), &err)) << err;
    ASSERT_TRUE(dataserver::createCluster(hub, &err)) << err;
    ASSERT_TRUE(dataserver::openCluster(hub, &err)) << err;
    ASSERT_TRUE(dataserver::addNodeServer("RN01", s.b.conninfo(), &conninfo, &err)) << err;
    ASSERT_TRUE(dataserver::execNode("RN01", rows, &err)) << err;

    struct Case {
        const char *where, *expected;
    } cases[] = {
        {"QNAME LIKE 'A%B_C'", "A%B_C"},          /* '%' and '_' are themselves, not wildcards */
        {"QNAME LIKE 'A%*'", "A%B_C"},
        {"QNAME LIKE 'A_*'", ""},
        {"QNAME LIKE 'A\\B'", "A\\B"},           /* the escape character itself */
        {"QNAME LIKE 'A\\*'", "A\\B"},
        {"QNAME LIKE 'PAYROLL'", "PAYROLL"},       /* the padded value's blanks trimmed */
        {"QNAME LIKE 'PAY*L'", "PAYROLL"},
        {"QNAME LIKE 'PAYROLL*'", "PAYROLL,PAYROLLX"},
        {"QNAME LIKE 'AB' AND IDNAME LIKE 'QSG1'", "AB"},
        {"QNAME = 'PAYROLL   '", "PAYROLL"},
        {"QNAME NOT LIKE 'PAYROLL' AND QNAME LIKE 'PAY*'", "PAYROLLX"},
        {"SQACOLDS.QNAME LIKE 'PAYROLL'", "PAYROLL"},
        {"SQACOLDS.QNAME NOT LIKE 'PAYROLL' AND QNAME LIKE 'PAY*'", "PAYROLLX"},
        {"(QNAME) LIKE 'PAYROLL'", "PAYROLL"},
        {"UPPER(QNAME) LIKE 'PAYROLL'", "PAYROLL"},
    };
    const std::string select = "SELECT QNAME FROM QEL.SQACOLDS AT('RN01') WHERE ";
    std::vector<std::string> onServer;
    for (const Case &c : cases) {
        qeltest::PathAnswer a = qeltest::runPath(select + c.where + ";");
        EXPECT_EQ(a.status, 0) << c.where << " failed at " << a.failedAt;
        onServer.push_back(qeltest::firstColumn(a));
    }
    ASSERT_TRUE(dataserver::openCluster(dir, &err)) << err;
    for (size_t i = 0; i < std::size(cases); ++i) {
        qeltest::PathAnswer a = qeltest::runPath(select + cases[i].where + ";");
        EXPECT_EQ(a.status, 0) << cases[i].where << " failed at " << a.failedAt;
        EXPECT_EQ(qeltest::firstColumn(a), cases[i].expected) << "SQLite: " << cases[i].where;
        EXPECT_EQ(onServer[i], cases[i].expected) << "PostgreSQL: " << cases[i].where;
    }
    dataserver::closeCluster();
}

/* A query in this process on the servers' cluster: stdout, stderr. */
struct InProcess {
    sqlite3 *db = nullptr;
    ~InProcess() { sqlite3_close(db); }
    std::pair<std::string, std::string> sql(const std::string &text)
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
};

const dataserver::Request *failedRequestTo(const std::vector<dataserver::Request> &log, const std::string &prefix)
{
    for (const dataserver::Request &r : log)
        if (r.target.rfind(prefix, 0) == 0 && !r.failures.empty())
            return &r;
    return nullptr;
}

/* Server B goes away while its connections are kept, stays away, and comes
 * back: its nodes fail with a warning naming the node and libpq's message,
 * server A's rows still come, and the connections are made again. */
TEST(Postgres, ServerGoesAwayAndComesBack)
{
    NEED_SERVERS();
    Clusters &c = clusters();
    ASSERT_TRUE(c.made) << c.failure;
    std::string err;
    InProcess q;
    q.db = front::sql::openCluster(c.hub, front::sql::Options{}, &err);
    ASSERT_NE(q.db, nullptr) << err;
    const std::string query = "SELECT TXMID, NEXANAME, STATUS FROM TXMSTATUS WHERE IDTYPE = 'N/A'";
    auto before = q.sql(query);
    ASSERT_NE(before.first.find("T005"), std::string::npos) << before.first << before.second;
    /* One per node asked (seven on line); the hub's tables come through
     * the hub's own connection. */
    size_t kept = dataserver::openConnections();
    EXPECT_GE(kept, 7u);

    Servers::it->b.stop();
    struct Case {
        const char *name;
        const char *libpq; /* a piece of libpq's message */
    };
    for (const Case &k : {Case{"kept connection broken", "server closed the connection"},
                          Case{"server down", "cannot connect to the server of node QELAGT:T00"}}) {
        dataserver::clearStatements();
        auto down = q.sql(query);
        EXPECT_NE(down.first.find("T001"), std::string::npos) << k.name << ": server A's rows\n" << down.first;
        EXPECT_EQ(down.first.find("T005"), std::string::npos) << k.name << "\n" << down.first;
        EXPECT_NE(down.second.find("warning: TXMSTATUS: the request to node QELAGT:T00"), std::string::npos)
            << k.name << "\n" << down.second;
        const std::vector<dataserver::Request> log = dataserver::requests();
        const dataserver::Request *r = failedRequestTo(log, "QELAGT:T00");
        ASSERT_NE(r, nullptr) << k.name;
        EXPECT_TRUE(r->target >= "QELAGT:T005") << k.name << ": " << r->target;
        EXPECT_NE(r->failures.front().reason.find(k.libpq), std::string::npos)
            << k.name << ": " << r->failures.front().reason;
        EXPECT_NE(down.second.find(k.libpq), std::string::npos) << k.name << "\n" << down.second;
    }
    EXPECT_EQ(dataserver::liveHandles(), 0);

    ASSERT_TRUE(start(Servers::it->b));
    dataserver::clearStatements();
    auto after = q.sql(query);
    EXPECT_EQ(sortedLines(after.first), sortedLines(before.first));
    EXPECT_EQ(after.second, before.second);
    EXPECT_LE(dataserver::openConnections(), kept);
    dataserver::closeCluster();
}

/* A statement past statement_timeout, and a server that never answers a
 * connection (a socket nobody accepts on) past connect_timeout: both fail
 * as a down server does, within their bounds. */
TEST(Postgres, TimeoutsBoundSlowServers)
{
    NEED_SERVERS();
    Clusters &c = clusters();
    ASSERT_TRUE(c.made) << c.failure;
    std::string err;
    const std::string slowNode = "QELAGT:T002:SY1B", deafNode = "QELAGT:T003:SY1C";

    /* A socket that takes connections into its backlog and never answers. */
    std::string deafDir = Servers::it->root + "/deaf";
    fs::create_directories(deafDir);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = deafDir + "/.s.PGSQL.5432";
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 8), 0);

    ASSERT_TRUE(dataserver::openCluster(c.hub, &err)) << err;
    ASSERT_TRUE(dataserver::execNode(slowNode,
                                      "ALTER TABLE QEL.LTXM_SYSS RENAME TO LTXM_SYSS_DATA;"
                                      " CREATE VIEW QEL.LTXM_SYSS AS SELECT d.* FROM QEL.LTXM_SYSS_DATA d"
                                      " CROSS JOIN LATERAL pg_sleep(2) s;",
                                      &err))
        << err;
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(dataserver::hubRows("SELECT SERVER FROM Z9SRV.NODESERVER WHERE NODE = '" + deafNode + "'", &rows, &err));
    ASSERT_EQ(rows.size(), 1u);
    const std::string deafServer = rows[0][0];
    ASSERT_TRUE(dataserver::execHub("UPDATE Z9SRV.NODESERVER SET SERVER = 'host=" + deafDir +
                                         " port=5432 user=postgres dbname=x' WHERE NODE = '" + deafNode + "'",
                                     &err))
        << err;
    dataserver::pg::setTimeouts(2, 300);
    dataserver::closeCluster(); /* the node servers and timeouts are taken when the cluster opens */
    InProcess q;
    q.db = front::sql::openCluster(c.hub, front::sql::Options{}, &err);
    ASSERT_NE(q.db, nullptr) << err;
    dataserver::clearStatements();
    auto start = std::chrono::steady_clock::now();
    auto r = q.sql("SELECT TXMID FROM TXMSTATUS WHERE IDTYPE = 'N/A'");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dataserver::pg::setTimeouts(5, 30000);
    EXPECT_LT(seconds, 5.0);
    EXPECT_NE(r.second.find("node " + slowNode), std::string::npos) << r.second;
    EXPECT_NE(r.second.find("canceling statement due to statement timeout"), std::string::npos) << r.second;
    EXPECT_NE(r.second.find("node " + deafNode), std::string::npos) << r.second;
    EXPECT_NE(r.second.find("timeout expired"), std::string::npos) << r.second;
    EXPECT_NE(r.first.find("T001"), std::string::npos) << r.first;

    EXPECT_TRUE(dataserver::execNode(slowNode,
                                      "DROP VIEW QEL.LTXM_SYSS; ALTER TABLE QEL.LTXM_SYSS_DATA RENAME TO LTXM_SYSS;",
                                      &err))
        << err;
    EXPECT_TRUE(dataserver::execHub("UPDATE Z9SRV.NODESERVER SET SERVER = '" + deafServer + "' WHERE NODE = '" +
                                         deafNode + "'",
                                     &err))
        << err;
    dataserver::closeCluster();
    close(fd);
}

/* The request log counts the round trips each request took: on a kept
 * connection with its statement prepared a node's request takes one, and
 * the hub's node tables and unreachable marks are read once per statement
 * (one round trip for the lot), not once per request.  A cluster of files
 * takes none. */
TEST(Postgres, RoundTripsPerRequest)
{
    NEED_SERVERS();
    Clusters &c = clusters();
    ASSERT_TRUE(c.made) << c.failure;
    std::string err;
    InProcess q;
    const std::string query = "SELECT * FROM TXMSTATUS";
    const std::string tally = "SELECT TARGET = 'hub', count(*), sum(ROUND_TRIPS), max(ROUND_TRIPS) FROM QEL_REQUESTS"
                              " WHERE OUTCOME = 'ok' GROUP BY 1 ORDER BY 1";
    q.db = front::sql::openCluster(c.hub, front::sql::Options{}, &err);
    ASSERT_NE(q.db, nullptr) << err;
    /* Nodes first (0), then the hub (1): "flag,requests,trips,max". */
    auto tallied = [&](const std::string &out) {
        std::string text = out.substr(out.rfind("count(*)"));
        std::vector<std::vector<long>> rows;
        for (size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size(); at = text.find('\n', at + 1)) {
            std::vector<long> row;
            for (const char *p = text.c_str() + at + 1; *p && *p != '\n';) {
                char *end = nullptr;
                row.push_back(std::strtol(p, &end, 10));
                p = *end == ',' ? end + 1 : end;
                if (*p == '\r') ++p;
            }
            rows.push_back(row);
        }
        return rows;
    };
    /* The first statement connects (connection, session settings) and
     * prepares each statement with its description in one round trip. */
    auto first = q.sql(query + "; " + tally);
    std::vector<std::vector<long>> rows = tallied(first.first);
    ASSERT_EQ(rows.size(), 2u) << first.first << first.second;
    EXPECT_LE(rows[0][3], 4) << "connect, settings, prepare, run\n" << first.first;
    auto again = q.sql(query + "; " + tally);
    rows = tallied(again.first);
    ASSERT_EQ(rows.size(), 2u) << again.first << again.second;
    EXPECT_GT(rows[0][1], 1) << "node requests";
    EXPECT_EQ(rows[0][2], rows[0][1]) << "one round trip per node request\n" << again.first;
    EXPECT_GT(rows[1][1], 1) << "hub requests";
    EXPECT_EQ(rows[1][2], 1) << "the hub read once for the statement\n" << again.first;

    /* The --requests line says them; a cluster of files has none. */
    Outcome onServers = qelhost({"sql", c.hub, query, "--requests"});
    EXPECT_NE(onServers.out.find("TXMSTATUS: "), std::string::npos) << onServers.out;
    EXPECT_NE(onServers.out.find(" round trips, "), std::string::npos) << onServers.out;
    Outcome lite = qelhost({"sql", c.dir, query + "; SELECT sum(ROUND_TRIPS) FROM QEL_REQUESTS", "--requests",
                            "--format", "csv"});
    EXPECT_EQ(lite.out.find("round trip"), std::string::npos) << lite.out;
    EXPECT_NE(lite.out.find("sum(ROUND_TRIPS)"), std::string::npos) << lite.out;
    EXPECT_NE(lite.out.find("sum(ROUND_TRIPS)\r\n0\r\n"), std::string::npos) << lite.out;

    /* A mark made during the session is seen by the next statement. */
    const std::string node = "QELAGT:T006:SY2B";
    dataserver::setUnreachable(node, true);
    auto marked = q.sql("SELECT TXMID FROM TXMSTATUS WHERE IDTYPE = 'N/A'");
    dataserver::setUnreachable(node, false);
    EXPECT_NE(marked.second.find("node " + node + " is unreachable"), std::string::npos) << marked.second;
    auto unmarked = q.sql("SELECT TXMID FROM TXMSTATUS WHERE IDTYPE = 'N/A'");
    EXPECT_EQ(unmarked.second.find("node " + node + " is unreachable"), std::string::npos) << unmarked.second;
    dataserver::closeCluster();
}

/* A TCP relay to server A that can stop relaying while keeping both sides
 * open: to the client it is a server whose system still acknowledges what
 * it is sent (so TCP keepalives are answered) but whose process says
 * nothing more. */
class Relay {
  public:
    explicit Relay(std::string unixPath) : target_(std::move(unixPath))
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(listen_, 16) == 0 &&
            getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~Relay()
    {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) close(fd);
        close(listen_);
    }
    int  port() const { return port_; }
    void silence() { silent_ = true; }

  private:
    void loop()
    {
        while (!stop_) {
            std::vector<pollfd> p{{listen_, POLLIN, 0}};
            if (!silent_)
                for (int fd : fds_) p.push_back({fd, POLLIN, 0});
            if (poll(p.data(), p.size(), 50) <= 0) continue;
            if (p[0].revents & POLLIN) {
                int client = accept(listen_, nullptr, nullptr);
                int server = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un u{};
                u.sun_family = AF_UNIX;
                std::snprintf(u.sun_path, sizeof u.sun_path, "%s", target_.c_str());
                if (client >= 0 && connect(server, reinterpret_cast<sockaddr *>(&u), sizeof u) == 0) {
                    fds_.push_back(client);
                    fds_.push_back(server);
                } else {
                    close(client);
                    close(server);
                }
            }
            for (size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[65536];
                ssize_t n = read(p[i].fd, buf, sizeof buf);
                size_t k = i - 1;
                int peer = fds_[k ^ 1];
                if (n > 0) {
                    (void)!write(peer, buf, static_cast<size_t>(n));
                } else {
                    close(fds_[k]);
                    close(peer);
                    fds_[k] = fds_[k ^ 1] = -1; /* poll passes over them */
                }
            }
        }
    }
    std::string       target_;
    int               listen_ = -1, port_ = 0;
    std::vector<int>  fds_; /* client, server, client, server, ... */
    std::atomic<bool> stop_{false}, silent_{false};
    std::thread       thread_;
};

/* A server that was answering and then says nothing: the request fails
 * within the statement timeout and the connect timeout beyond it, with a
 * warning naming the node, while the other nodes answer.  Its connection
 * is TCP with keepalives set; they alone would not end this wait, since the
 * relay's system acknowledges their probes (a host or network that is gone
 * does not, which cannot be made here without changing the machine's
 * network). */
TEST(Postgres, ServerThatGoesSilentFailsTheRequest)
{
    NEED_SERVERS();
    Clusters &c = clusters();
    ASSERT_TRUE(c.made) << c.failure;
    const std::string node = "QELAGT:T002:SY1B";
    Relay relay(Servers::it->a.dir + "/.s.PGSQL.5432");
    ASSERT_GT(relay.port(), 0);
    std::string err;
    ASSERT_TRUE(dataserver::openCluster(c.hub, &err)) << err;
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(dataserver::hubRows("SELECT SERVER FROM Z9SRV.NODESERVER WHERE NODE = '" + node + "'", &rows, &err));
    ASSERT_EQ(rows.size(), 1u);
    const std::string was = rows[0][0];
    const std::string db = was.substr(was.find("dbname=") + 7);
    const std::string viaRelay =
        "host=127.0.0.1 port=" + std::to_string(relay.port()) + " user=postgres dbname=" + db.substr(0, db.find(' '));

    /* The keepalive settings of a TCP connection. */
    dataserver::pg::ConnPtr tcp = dataserver::pg::connect(viaRelay, false, &err);
    ASSERT_TRUE(tcp) << err;
    int fd = PQsocket(tcp.get()), on = 0, idle = 0, interval = 0, count = 0;
    unsigned int user = 0;
    socklen_t len = sizeof on;
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
    len = sizeof idle;
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, &len);
    len = sizeof user;
    getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user, &len);
    EXPECT_EQ(std::vector<int>({on, idle, interval, count, static_cast<int>(user)}),
              std::vector<int>({1, 5, 2, 3, 10000}));
    tcp.reset();

    ASSERT_TRUE(dataserver::execHub("UPDATE Z9SRV.NODESERVER SET SERVER = '" + viaRelay + "' WHERE NODE = '" + node +
                                         "'",
                                     &err))
        << err;
    dataserver::pg::setTimeouts(1, 500);
    dataserver::closeCluster(); /* the node servers are taken when the cluster opens */
    InProcess q;
    q.db = front::sql::openCluster(c.hub, front::sql::Options{}, &err);
    ASSERT_NE(q.db, nullptr) << err;
    const std::string query = "SELECT TXMID FROM TXMSTATUS WHERE IDTYPE = 'N/A'";
    auto working = q.sql(query);
    EXPECT_NE(working.first.find("T002"), std::string::npos) << working.first << working.second;

    relay.silence();
    auto start = std::chrono::steady_clock::now();
    auto silent = q.sql(query);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dataserver::pg::setTimeouts(5, 30000);
    EXPECT_LT(seconds, 20.0); /* about 1.5 s; generous on a busy machine */
    EXPECT_NE(silent.second.find("the request to node " + node), std::string::npos) << silent.second;
    EXPECT_NE(silent.second.find("no answer from the server within 2 s"), std::string::npos) << silent.second;
    EXPECT_EQ(silent.first.find("T002"), std::string::npos) << silent.first;
    EXPECT_NE(silent.first.find("T001"), std::string::npos) << silent.first;

    EXPECT_TRUE(dataserver::execHub("UPDATE Z9SRV.NODESERVER SET SERVER = '" + was + "' WHERE NODE = '" + node + "'",
                                     &err))
        << err;
    dataserver::closeCluster();
}

/* No password reaches an answer, a warning, the request log or the trace:
 * a connection string with one is refused before it is used or kept, and
 * one from the environment is never shown. */
TEST(Postgres, NoPasswordIsShown)
{
    NEED_SERVERS();
    Clusters &c = clusters();
    ASSERT_TRUE(c.made) << c.failure;
    const std::string secret = "Sekr1tPw";
    struct Case {
        const char              *name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"hub with a password", {"sql", c.hub + " password=" + secret, "SELECT * FROM SQCSMT"}},
        {"hub URI with a password", {"sql", "postgresql://postgres:" + secret + "@localhost/qelhub", "SELECT 1"}},
        {"node server with a password",
         {"demo", "--postgres", Servers::it->a.conninfo("nohub"), "--node-server", "*=host=/nowhere password=" + secret}},
        {"unreachable hub with a password", {"heartbeat", "host=/nowhere port=1 password=" + secret}},
        /* libpq's reason would quote the piece after the password. */
        {"unparsable with a password", {"checkin", "host=/nowhere password=x " + secret}},
    };
    for (const Case &k : cases) {
        Outcome r = qelhost(k.args);
        EXPECT_EQ(r.status, 1) << k.name;
        EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << k.name << "\n" << r.out << r.err;
        EXPECT_TRUE(r.err.find("password") != std::string::npos || r.err.find("cannot parse") != std::string::npos)
            << k.name << "\n" << r.err;
    }
    EXPECT_EQ(dataserver::pg::shown("host=/x password=" + secret + " dbname=y"), "dbname=y host=/x");
    EXPECT_EQ(dataserver::pg::shown("postgresql://u:" + secret + "@h/d").find(secret), std::string::npos);

    /* From the environment: used by libpq, never printed, even traced. */
    setenv("PGPASSWORD", secret.c_str(), 1);
    Outcome r = qelhost({"sql", c.hub, "SELECT * FROM SQCSMT", "--requests", "--trace", "0xFF"});
    unsetenv("PGPASSWORD");
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos);
}

/* A hub on a server records when each node's status last changed, as a
 * hub file does: a change gets the time, a write that keeps the status
 * keeps it.  A hub made before the record gets it when it is opened, with
 * no time for what came before.  (Last: it leaves the hub without times.) */
TEST(Postgres, TheHubOnAServerKeepsWhenEachNodeLastChangedStatus)
{
    NEED_SERVERS();
    Clusters &c = clusters();
    ASSERT_TRUE(c.made) << c.failure;
    std::string err;
    ASSERT_TRUE(dataserver::openCluster(c.hub, &err)) << err;
    EXPECT_TRUE(dataserver::hubKeepsSince());
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(dataserver::hubRows("SELECT RTRIM(NODE), Z9ONLINE FROM Z9SRV.INODESTS WHERE NODE LIKE 'HVTXM%'"
                                     " ORDER BY NODE LIMIT 1",
                                     &rows, &err))
        << err;
    ASSERT_EQ(rows.size(), 1u);
    const std::string node = rows[0][0], was = rows[0][1], other = was == "Y" ? "N" : "Y";
    auto since = [&] {
        std::vector<std::vector<std::string>> r;
        EXPECT_TRUE(dataserver::hubRows("SELECT Z9ONLINE, COALESCE(SINCE, 'null') FROM Z9SRV.NODESINCE"
                                         " WHERE NODE = '" + node + "'",
                                         &r, &err))
            << err;
        if (r.empty()) return std::string("none");
        return r[0][0] + " " + (r[0][1] == "2000-01-01 00:00:00" ? "mark" : r[0][1] == "null" ? "null" : "new");
    };
    auto exec = [&](const std::string &sql) { EXPECT_TRUE(dataserver::execHub(sql, &err)) << err << "\n" << sql; };
    const std::string mark = "UPDATE Z9SRV.NODESINCE SET SINCE = '2000-01-01 00:00:00'";
    const struct {
        std::string sql, expected;
    } steps[] = {
        {"UPDATE Z9SRV.INODESTS SET PRODUCT = PRODUCT WHERE NODE = '" + node + "'", was + " mark"},
        {"UPDATE Z9SRV.INODESTS SET Z9ONLINE = '" + other + "' WHERE NODE = '" + node + "'", other + " new"},
        {"UPDATE Z9SRV.INODESTS SET Z9ONLINE = '" + was + "' WHERE NODE = '" + node + "'", was + " new"},
    };
    for (const auto &st : steps) {
        exec(mark);
        exec(st.sql);
        EXPECT_EQ(since(), st.expected) << st.sql;
    }

    exec("DROP TABLE Z9SRV.NODESINCE; DROP FUNCTION Z9SRV.NODESINCE_KEEP() CASCADE");
    dataserver::closeCluster();
    ASSERT_TRUE(dataserver::openCluster(c.hub, &err)) << err;
    EXPECT_TRUE(dataserver::hubKeepsSince());
    EXPECT_EQ(since(), was + " null");
    exec("UPDATE Z9SRV.INODESTS SET Z9ONLINE = '" + was + "' WHERE NODE = '" + node + "'");
    EXPECT_EQ(since(), was + " null");
    dataserver::closeCluster();
}


/* Every table asked one query per group side by side answers as the one
 * query on the servers too, with an agent unreachable and one off line. */
TEST(Postgres, FanOutAnswersAsTheOneQuery)
{
    NEED_SERVERS();
    Clusters &c = clusters();
    ASSERT_TRUE(c.made) << c.failure;
    std::string err;
    InProcess q;
    /* Two heartbeats: the first sets the unreachable agent off line (and,
     * its collection having failed, the groups too), the second puts the
     * group nodes on line. */
    ASSERT_EQ(qelhost({"heartbeat", c.hub}).status, 0);
    ASSERT_EQ(qelhost({"heartbeat", c.hub}).status, 0);
    q.db = front::sql::openCluster(c.hub, front::sql::Options{}, &err);
    ASSERT_NE(q.db, nullptr) << err;
    for (const std::string &sql : qeltest::everyTableQuery(q.db))
        qeltest::expectSameAnswer(q.db, sql, 8, "servers", qeltest::fannedTable(sql));
    /* The lock conflicts, one query, asked their agents ahead side by side:
     * every agent request of the one query was answered from that. */
    const uint64_t aheadBefore = dataserver::requestsAnsweredAhead();
    ASSERT_FALSE(qeltest::queryRows(q.db, "SELECT * FROM LOCKCONFLICTS").empty());
    size_t agentRequests = 0;
    for (const dataserver::Request &r : dataserver::requests())
        if (r.target != "hub") ++agentRequests;
    EXPECT_GT(agentRequests, 0u);
    EXPECT_EQ(dataserver::requestsAnsweredAhead() - aheadBefore, agentRequests);
    /* An agent of server B unreachable, one of server A off line. */
    dataserver::setUnreachable("QELAGT:T006:SY2B", true);
    ASSERT_TRUE(dataserver::execHub("UPDATE Z9SRV.INODESTS SET Z9ONLINE = 'N' WHERE NODE = 'HVTXM002:SY1B:HOS'", &err))
        << err;
    for (const std::string &sql : qeltest::everyTableQuery(q.db))
        qeltest::expectSameAnswer(q.db, sql, 8, "servers, agents away", qeltest::fannedTable(sql));
    dataserver::setUnreachable("QELAGT:T006:SY2B", false);
    dataserver::closeCluster();
    EXPECT_EQ(qelhost({"heartbeat", c.hub}).status, 0);
}

/* Server B stopped at once (as pg_ctl stop -m immediate does) while
 * fanned-out statements run against it: every statement ends, each of B's
 * nodes that failed is named in a warning, and once B is back the next
 * statement reconnects and answers as before. */
TEST(Postgres, ServerStoppedUnderFanOut)
{
    NEED_SERVERS();
    Clusters &c = clusters();
    ASSERT_TRUE(c.made) << c.failure;
    std::string err;
    InProcess q;
    ASSERT_EQ(qelhost({"heartbeat", c.hub}).status, 0);
    ASSERT_EQ(qelhost({"heartbeat", c.hub}).status, 0);
    q.db = front::sql::openCluster(c.hub, front::sql::Options{}, &err);
    ASSERT_NE(q.db, nullptr) << err;
    /* A table asked one query per group, and one whose groups' queries
     * only ask ahead for the one query. */
    for (const std::string query : {"SELECT * FROM CFGDATA", "SELECT * FROM LOCKCONFLICTS"}) {
        SCOPED_TRACE(query);
        const qeltest::Rows before = qeltest::queryRows(q.db, query);
        ASSERT_FALSE(before.empty());

        std::atomic<bool> stop{false};
        std::atomic<int>  statements{0};
        auto loop = std::async(std::launch::async, [&] {
            while (!stop) {
                qeltest::queryRows(q.db, query);
                ++statements;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        PgServer &b = Servers::it->b;
        b.stop(SIGQUIT); /* immediate: no session is told */
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
        ASSERT_EQ(loop.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a statement did not end";
        loop.get();
        EXPECT_GT(statements.load(), 0);

        /* A statement with B down: each of its nodes asked is named. */
        qeltest::Rows down = qeltest::queryRows(q.db, query);
        std::string warnings;
        for (const std::string &m : qeltest::queryRows(q.db, "SELECT MESSAGE FROM QEL_MESSAGES")) warnings += m + "\n";
        int failedOnB = 0;
        for (const dataserver::Request &r : dataserver::requests())
            if (!r.failures.empty() && r.target >= "QELAGT:T005") {
                ++failedOnB;
                EXPECT_NE(warnings.find("node " + r.target), std::string::npos) << r.target << "\n" << warnings;
            }
        EXPECT_GT(failedOnB, 0) << warnings;
        /* Server A's agents still answer the status table. */
        qeltest::Rows status = qeltest::queryRows(q.db, "SELECT TXMID FROM TXMSTATUS WHERE IDTYPE = 'N/A'");
        EXPECT_NE(std::find(status.begin(), status.end(), "T001"), status.end());

        ASSERT_TRUE(start(b));
        EXPECT_EQ(qeltest::queryRows(q.db, query), before);
    }
    dataserver::closeCluster();
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Servers::it = new Servers;
    ::testing::AddGlobalTestEnvironment(Servers::it);
    return RUN_ALL_TESTS();
}
