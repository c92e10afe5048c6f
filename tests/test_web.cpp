/*
 * test_web.cpp - the dashboard: JSON strings and the lock graph on tables of
 * cases, then qelhost serve on a demo cluster, asked over HTTP and loaded in
 * headless Chromium.  An agent row carries "<script>" in a job name and a
 * structure name; it must reach the page as text.
 */
#include "dashboard.h"
#include "demo.h"
#include "fanout.h"
#include "front.h"
#include "guard.h"

#include "dataserver.h"
#include "subhost.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using front::web::jsonString;
using front::web::LockEdge;
using front::web::LockRoot;

TEST(WebJson, StringsAreEscapedForAnyBytes)
{
    struct Case {
        const char *name;
        std::string in, want;
    };
    const Case cases[] = {
        {"plain", "QSG1A", "\"QSG1A\""},
        {"markup", "<script>alert(1)</script>", "\"\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
        {"quotes and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"control bytes", std::string("a\nb\tc\x01\x7f", 7), "\"a\\nb\\tc\\u0001\\u007f\""},
        {"ampersand", "a&b", "\"a\\u0026b\""},
        {"utf-8 kept", "\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
        {"stray byte", "a\xff" "b", "\"a\\ufffdb\""},
        {"cut sequence", "a\xc3", "\"a\\ufffd\""},
        {"overlong", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
    };
    for (const Case &c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.name;
}

LockEdge wait(const char *group, const char *txmid, int pst, const char *job, const char *token, const char *otxmid,
              int opst, const char *ojob)
{
    LockEdge e;
    e.group = group;
    e.txmid = txmid;
    e.pst = pst;
    e.job = job;
    e.token = token;
    e.wait = 10;
    e.otxmid = otxmid;
    e.opst = opst;
    e.ojob = ojob;
    e.ownerKnown = std::string(ojob).compare(0, 7, "UNKNOWN") != 0;
    return e;
}

/* The classes Graphviz wrote for the node labelled `job`. */
std::string nodeClass(const std::string &svg, const std::string &job)
{
    std::smatch m;
    std::regex node("<g id=\"tx[0-9]+\" class=\"([^\"]*)\">\\s*<title>[^<]*</title>"
                    "(?:(?!</g>)[\\s\\S])*?>" + job + "<");
    return std::regex_search(svg, m, node) ? m[1].str() : "(no node " + job + ")";
}

TEST(WebLockGraph, RootsAndCyclesStandOut)
{
    struct Case {
        const char                             *name;
        std::vector<LockEdge>                   edges;
        std::vector<LockRoot>                   roots;
        size_t                                  nodes, rootCount, cycleNodes;
        std::vector<std::pair<const char *, const char *>> classes; /* job, classes */
    };
    const Case cases[] = {
        {"chain of three to a root",
         {wait("G", "T1", 1, "JA", "K1", "T1", 2, "JB"), wait("G", "T1", 2, "JB", "K2", "T1", 3, "JC")},
         {{"G", "T1", 3, 2}},
         3, 1, 0,
         {{"JA", "node lock"}, {"JB", "node lock"}, {"JC", "node lock root"}}},
        {"two waiters behind one root",
         {wait("G", "T1", 1, "JA", "K1", "T2", 9, "JR"), wait("G", "T1", 2, "JB", "K1", "T2", 9, "JR")},
         {},
         3, 1, 0,
         {{"JR", "node lock root"}}},
        {"cycle of two with a tail",
         {wait("G", "T1", 1, "JA", "K1", "T2", 1, "JB"), wait("G", "T2", 1, "JB", "K2", "T1", 1, "JA"),
          wait("G", "T3", 1, "JT", "K3", "T1", 1, "JA")},
         {},
         3, 0, 2,
         {{"JA", "node lock cycle"}, {"JB", "node lock cycle"}, {"JT", "node lock"}}},
        {"cycle of three",
         {wait("G", "T1", 1, "JA", "K1", "T2", 1, "JB"), wait("G", "T2", 1, "JB", "K2", "T3", 1, "JC"),
          wait("G", "T3", 1, "JC", "K3", "T1", 1, "JA")},
         {},
         3, 0, 3,
         {{"JA", "node lock cycle"}, {"JC", "node lock cycle"}}},
        {"owner the agent did not know",
         {wait("G", "T1", 1, "JA", "K1", "", 0, "UNKNOWN")},
         {},
         2, 0, 0,
         {{"JA", "node lock"}, {"owner unknown", "node lock unknown"}}},
        {"two groups apart",
         {wait("G1", "T1", 1, "JA", "K1", "T2", 1, "JR"), wait("G2", "T1", 1, "JA", "K1", "T2", 1, "JR")},
         {},
         4, 2, 0,
         {}},
        {"agent text is escaped",
         {wait("G", "T1", 1, "<script>", "K1&\"", "T2", 1, "a\\nb")},
         {},
         2, 1, 0,
         {{"&lt;script&gt;", "node lock"}}},
    };
    for (const Case &c : cases) {
        front::web::LockGraph g = front::web::lockGraph(c.edges, c.roots);
        ASSERT_EQ(g.error, "") << c.name;
        EXPECT_EQ(g.nodes, c.nodes) << c.name;
        EXPECT_EQ(g.roots, c.rootCount) << c.name;
        EXPECT_EQ(g.cycleNodes, c.cycleNodes) << c.name;
        EXPECT_EQ(g.edges, c.edges.size()) << c.name;
        EXPECT_EQ(g.svg.find("<script"), std::string::npos) << c.name;
        for (const auto &[job, cls] : c.classes) EXPECT_EQ(nodeClass(g.svg, job), cls) << c.name << ": " << job;
        /* The page parses the SVG as XML: it must be well formed. */
        EXPECT_NE(g.svg.find("</svg>"), std::string::npos) << c.name;
    }
    EXPECT_EQ(front::web::lockGraph({}, {}).svg, "");
}

TEST(WebLockGraph, DrawsAtMostItsLimit)
{
    std::vector<LockEdge> edges;
    for (size_t i = 0; i < front::web::kMaxGraphEdges + 5; ++i)
        edges.push_back(wait("G", "T1", static_cast<int>(i), "W", "K", "T2", 0, "R"));
    front::web::LockGraph g = front::web::lockGraph(edges, {});
    EXPECT_EQ(g.edges, front::web::kMaxGraphEdges);
    EXPECT_EQ(g.omitted, 5u);
}

/* ---- one refresh ---- */

/* The views read side by side, each on a connection of its own, answer as
 * the same views read one after another on one connection: rows, warnings
 * (an unreachable agent and an agent whose tables are gone), request lines
 * and failed agents, all in the views' order. */
TEST(WebState, ViewsReadSideBySideAnswerAsOneAfterAnother)
{
    std::string root = subhost::makeScratchDir("qelstate"), err;
    ASSERT_FALSE(root.empty());
    std::string dir = root + "/cluster";
    demo::Options o;
    o.unreachable = 1;
    demo::Summary s;
    ASSERT_TRUE(demo::generate(dir, o, &s, &err)) << err;
    sqlite3 *rw = front::sql::openCluster(dir, {}, &err);
    ASSERT_NE(rw, nullptr) << err;
    ASSERT_EQ(sqlite3_exec(rw, "SELECT * FROM TXMSTATUS WHERE IDNAME = '*NOFETCH'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(rw);
    ASSERT_TRUE(dataserver::execNode(s.realNodes.at(1), "DROP TABLE SQACOLDS; DROP TABLE CF_GROUP;", &err)) << err;

    std::vector<sqlite3 *> dbs;
    for (size_t i = 0; i < front::web::viewCount(); ++i) {
        dbs.push_back(front::web::openReadOnly(dir, &err));
        ASSERT_NE(dbs.back(), nullptr) << err;
    }
    /* What differs between two reads of the same cluster: when and how long. */
    /* A cluster of files: its views are read side by side only when asked to. */
    front::sql::askFilesSideBySide(true);
    auto state = [&](int workers) {
        EXPECT_TRUE(front::sql::setMaxParallel(workers));
        std::string json = front::web::stateJson(dbs, front::web::Limits{});
        json = std::regex_replace(json, std::regex("\"ms\":[0-9.e+-]+"), "\"ms\":0");
        return std::regex_replace(json, std::regex("\"generated\":\"[^\"]*\""), "\"generated\":\"\"");
    };
    std::string one = state(1), side = state(8);
    front::sql::askFilesSideBySide(false);
    front::sql::setMaxParallel(front::sql::kDefaultMaxParallel);
    EXPECT_EQ(side, one);
    EXPECT_NE(one.find("\"warnings\":[{"), std::string::npos) << one.substr(0, 400);
    EXPECT_NE(one.find(s.realNodes.at(1)), std::string::npos) << "the failing agent is not named";
    for (sqlite3 *db : dbs) sqlite3_close(db);
    dataserver::closeCluster();
    std::filesystem::remove_all(root);
}

/* ---- the server on a demo cluster ---- */

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

bool exec(const std::string &file, const std::string &sql)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

/* Starts `qelhost serve DIR --port 0` with `extra` arguments; its process
 * and the port it prints once it listens (0 when it did not). */
int startServe(const std::string &dir, const std::vector<std::string> &extra, pid_t *pid)
{
    int out[2];
    if (pipe(out) != 0) return 0;
    *pid = fork();
    if (*pid < 0) return 0;
    if (*pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::string exe = QELHOST;
        std::vector<std::string> args = {exe, "serve", dir, "--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    /* The first line names the address, once the server listens. */
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    std::smatch m;
    std::regex banner("^qelhost: dashboard of .* at http://127\\.0\\.0\\.1:([0-9]+)/");
    if (!std::regex_search(line, m, banner)) {
        ADD_FAILURE() << "first line: " << line;
        return 0;
    }
    return std::stoi(m[1].str());
}

class WebServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qelweb.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        dir_ = root_ + "/cluster";
        demo::Options o;
        o.unreachable = 0;
        demo::Summary s;
        std::string err;
        ASSERT_TRUE(demo::generate(dir_, o, &s, &err)) << err;
        /* Agent data is outside input: markup in a job name (the root
         * blocker of DSG2B, in T006's rows) and in a structure name. */
        std::string t006, t001;
        for (const std::string &n : s.realNodes) {
            if (n.find("T006") != std::string::npos) t006 = dir_ + "/" + dataserver::nodeFileName(n);
            if (n.find("T001") != std::string::npos) t001 = dir_ + "/" + dataserver::nodeFileName(n);
            if (n.find("T008") != std::string::npos) lost_ = n;
        }
        ASSERT_TRUE(exec(t006, "UPDATE LCLOCKCNFL SET JOBNAME = '<script>' WHERE JOBNAME = 'OJOB0000';"
                               "UPDATE LCLOCKCNFL SET OJOBNAME = '<script>' WHERE OJOBNAME = 'OJOB0000';"));
        ASSERT_TRUE(exec(t001, "UPDATE CF_GROUP SET STRUCTN = '<script>alert(1)' WHERE STRUCTN = 'DSG1A_LOCK1'"));

        /* Every request reads the cluster anew: the test changes the hub
         * under the server and looks at the next answer. */
        port_ = startServe(dir_, {"--max-age", "0"}, &pid_);
        ASSERT_GT(port_, 0);
    }

    static void TearDownTestSuite()
    {
        /* The server still running ends cleanly (a sanitizer that found a
         * fault makes its exit status other than 0). */
        if (pid_ > 0) {
            EXPECT_EQ(stop(), 0) << "exit status of qelhost serve";
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    /* Stops the server as a person would; its exit status, or -1 when it
     * has not ended within five seconds. */
    static int stop()
    {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    static httplib::Result post(const char *path, const std::string &body, bool fromPage = true)
    {
        httplib::Client cli("127.0.0.1", port_);
        cli.set_read_timeout(30, 0);
        httplib::Headers h;
        if (fromPage) h.emplace("X-QEL-Dashboard", "1");
        return cli.Post(path, h, body, "text/plain");
    }

    /* Chromium, headless, on `url`: the DOM once the page has settled, and
     * a screenshot to `shot`. */
    static std::string chromium(const std::string &url, const std::string &shot, int width = 1400)
    {
        std::string profile = root_ + "/chromium", out = root_ + "/chromium.out";
        std::string cmd = std::string("timeout 90 ") + QEL_CHROMIUM +
                          " --headless --no-sandbox --disable-gpu --no-proxy-server --no-first-run"
                          " --hide-scrollbars --window-size=" + std::to_string(width) +
                          ",2000 --virtual-time-budget=3000"
                          " --user-data-dir=" + profile + " --screenshot=" + shot + " --dump-dom '" + url + "' >" +
                          out + " 2>/dev/null";
        int rc = std::system(cmd.c_str());
        EXPECT_EQ(rc, 0) << cmd;
        return readFile(out);
    }

    static std::string root_, dir_, lost_;
    static pid_t       pid_;
    static int         port_;
};

std::string WebServer::root_, WebServer::dir_, WebServer::lost_;
pid_t       WebServer::pid_ = -1;
int         WebServer::port_ = 0;

/* At every width from 1000 to 1600 px each panel is as wide as its content:
 * the page notes per panel whether its content runs past it (data-fits) and
 * by how much. */
TEST_F(WebServer, EveryPanelFitsItsWidthFrom1000To1600)
{
    ASSERT_NE(std::string(QEL_CHROMIUM), "") << "chromium is not installed (scripts/setup.sh installs it)";
    httplib::Result hb = post("/api/heartbeat", "");
    ASSERT_TRUE(hb && hb->status == 200);
    std::filesystem::create_directories(QEL_WEB_OUT);
    const std::regex panel("<section id=\"([a-z-]+)\" data-fits=\"(yes|no)\" data-overflow=\"([0-9]+)\" "
                           "data-width=\"([0-9]+)\"");
    for (int width : {1000, 1100, 1200, 1400, 1600}) {
        std::string shot = std::string(QEL_WEB_OUT) + "/dashboard-" + std::to_string(width) + ".png";
        std::string dom = chromium("http://127.0.0.1:" + std::to_string(port_) + "/", shot, width);
        ASSERT_NE(dom.find("data-state=\"ready\""), std::string::npos) << width;
        size_t panels = 0;
        for (auto it = std::sregex_iterator(dom.begin(), dom.end(), panel); it != std::sregex_iterator(); ++it) {
            ++panels;
            EXPECT_EQ((*it)[2].str(), "yes") << width << " px: panel " << (*it)[1] << " is " << (*it)[4]
                                             << " px wide and its content runs " << (*it)[3] << " px past it";
        }
        EXPECT_EQ(panels, 8u) << width << " px";
    }
}

/* Viewers that ask together share one read of the cluster: the answers
 * carry the number of the read (X-QEL-Read), equal for a shared one.  With a
 * long --max-age every state request after the first shares its read, the
 * same statement shares one, another statement reads anew, and a heartbeat
 * (the button's or one in SQL) drops what was kept. */
TEST_F(WebServer, ViewersAskingTogetherShareOneRead)
{
    pid_t pid = -1;
    int port = startServe(dir_, {"--max-age", "600000"}, &pid);
    ASSERT_GT(port, 0);
    auto readOf = [](const httplib::Result &r) {
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body.substr(0, 300) : "no answer");
        return r ? r->get_header_value("X-QEL-Read") : std::string("none");
    };
    auto state = [&] {
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(60, 0);
        return readOf(cli.Get("/api/state"));
    };
    auto sql = [&](const std::string &statement) {
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(60, 0);
        return readOf(cli.Post("/api/sql", {{"X-QEL-Dashboard", "1"}}, statement, "text/plain"));
    };

    constexpr int kViewers = 8;
    std::vector<std::string> reads(kViewers);
    std::vector<std::thread> viewers;
    for (int i = 0; i < kViewers; ++i) viewers.emplace_back([&, i] { reads[i] = state(); });
    for (std::thread &t : viewers) t.join();
    for (int i = 0; i < kViewers; ++i) EXPECT_EQ(reads[i], "1") << "viewer " << i;

    const std::string count = "SELECT count(*) AS N FROM SQCSMT";
    std::string first = sql(count);
    EXPECT_EQ(first, "2");
    EXPECT_EQ(sql(count), first);
    EXPECT_EQ(sql("SELECT count(*) AS N FROM CFGDATA"), "3");
    EXPECT_EQ(state(), "1");

    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(60, 0);
    httplib::Result hb = cli.Post("/api/heartbeat", {{"X-QEL-Dashboard", "1"}}, "", "text/plain");
    ASSERT_TRUE(hb && hb->status == 200);
    EXPECT_EQ(state(), "4");
    EXPECT_EQ(sql(count), "5");

    /* A heartbeat in SQL is run each time it is asked, and drops the rest. */
    const std::string heartbeat = "SELECT count(*) AS N FROM TXMSTATUS WHERE IDNAME = '*NOFETCH'";
    EXPECT_EQ(sql(heartbeat), "6");
    EXPECT_EQ(sql(heartbeat), "7");
    EXPECT_EQ(state(), "8");

    kill(pid, SIGTERM);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(WebServer, ServesThePageInChromiumAndStopsCleanly)
{
    ASSERT_NE(std::string(QEL_CHROMIUM), "") << "chromium is not installed (scripts/setup.sh installs it)";

    /* The heartbeat button's request puts the group nodes on line. */
    httplib::Result hb = post("/api/heartbeat", "");
    ASSERT_TRUE(hb) << "no answer from the server";
    EXPECT_EQ(hb->status, 200) << hb->body;
    EXPECT_NE(hb->body.find("\"ok\":true"), std::string::npos) << hb->body;

    /* The views as JSON. */
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(30, 0);
    httplib::Result st = cli.Get("/api/state");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->status, 200);
    EXPECT_EQ(st->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_NE(st->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    EXPECT_NE(st->body.find("\"failedAgents\":[]"), std::string::npos) << st->body.substr(0, 2000);
    EXPECT_EQ(st->body.find("<script"), std::string::npos);
    EXPECT_NE(st->body.find("\\u003cscript\\u003e"), std::string::npos);

    /* The SQL endpoint: reads answer, writes are refused, and so is a
     * request that does not come from the page. */
    httplib::Result r = post("/api/sql", "SELECT count(*) AS N FROM INODESTS");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_NE(r->body.find("\"columns\":[\"N\"]"), std::string::npos) << r->body;
    r = post("/api/sql", "DELETE FROM INODESTS");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("\"error\":\"not authorized\""), std::string::npos) << r->body;
    r = post("/api/sql", "SELECT 1", false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    /* A name other than this machine's (DNS rebinding) gets nothing. */
    httplib::Result other = cli.Get("/api/state", {{"Host", "rebound.example:" + std::to_string(port_)}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 403);
    EXPECT_EQ(other->body.find("views"), std::string::npos);

    /* The page in a browser, with a write statement in its SQL box, and a
     * screenshot for people to look at. */
    std::string shot = std::string(QEL_WEB_OUT) + "/dashboard.png";
    std::filesystem::create_directories(QEL_WEB_OUT);
    std::filesystem::remove(shot);
    auto started = std::chrono::steady_clock::now();
    std::string url =
        "http://127.0.0.1:" + std::to_string(port_) + "/#sql=UPDATE%20INODESTS%20SET%20Z9ONLINE%3D%27N%27";
    std::string dom = chromium(url, shot);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("chromium_dump_seconds", std::to_string(seconds));
    ASSERT_NE(dom.find("data-state=\"ready\""), std::string::npos) << dom.substr(0, 3000);
    for (const char *group : {"QSG1A", "QSG1B", "DSG1A", "DSG1B", "QSG2A", "QSG2B", "DSG2A", "DSG2B"})
        EXPECT_NE(dom.find(std::string("class=\"group\" data-name=\"") + group + "\""), std::string::npos) << group;
    EXPECT_EQ(count(dom, "class=\"subsystem"), 8u);
    EXPECT_NE(dom.find("class=\"subsystem offline\" data-name=\"T004\""), std::string::npos); /* off line first */
    EXPECT_EQ(count(dom, "class=\"barrow qbar\""), 24u); /* 4 groups: 4 cold-queue types, OTMA, APPC */
    EXPECT_NE(dom.find("data-group=\"QSG1A\" data-kind=\"COLD\" data-qtype=\"4\" data-depth=\"287\""),
              std::string::npos);
    EXPECT_GE(count(dom, "<div class=\"cfbar"), 24u * 2);
    EXPECT_EQ(count(dom, "class=\"node lock root\""), 1u);
    EXPECT_EQ(count(dom, "class=\"node lock cycle\""), 6u);
    EXPECT_EQ(count(dom, "class=\"edge wait cycle\""), 6u);
    /* The agent's markup is text on the page, in the graph and in the bars. */
    EXPECT_EQ(dom.find("<script>alert"), std::string::npos);
    EXPECT_EQ(count(dom, "<script"), 1u) << "only the page's own script element";
    EXPECT_NE(dom.find(">&lt;script&gt;alert(1)<"), std::string::npos);
    EXPECT_NE(dom.find(">&lt;script&gt;<"), std::string::npos); /* the root's label in the graph */
    /* The write statement of the SQL box was refused. */
    std::smatch m;
    EXPECT_TRUE(std::regex_search(dom, m, std::regex("<div id=\"sql-error\"><p class=\"error\">not authorized</p>")))
        << dom.substr(dom.find("sql-view"), 800);

    EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0, 10000u) << shot;

    /* An agent that cannot be reached is named, with the warnings. */
    ASSERT_TRUE(exec(dir_ + "/hub.db", "INSERT INTO UNREACHABLE(NODE) VALUES ('" + lost_ + "')"));
    st = cli.Get("/api/state");
    ASSERT_TRUE(st);
    EXPECT_NE(st->body.find("\"failedAgents\":[" + jsonString(lost_) + "]"), std::string::npos)
        << st->body.substr(st->body.find("\"warnings\""));
    EXPECT_NE(st->body.find("is unreachable"), std::string::npos);
    EXPECT_NE(st->body.find("\"absent\":[{\"agent\":"), std::string::npos) << st->body.substr(st->body.find("\"absent\""));

    /* Once the hub has that agent off line the views leave it out without a
     * failed request: the warning and the panel of absent agents say so,
     * with the failure this dashboard saw at its real node. */
    ASSERT_TRUE(exec(dir_ + "/hub.db", "UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE = (SELECT NODE FROM AGENTREG"
                                       " WHERE REALNODE = '" + lost_ + "')"));
    st = cli.Get("/api/state");
    ASSERT_TRUE(st);
    EXPECT_NE(st->body.find("\"failedAgents\":[]"), std::string::npos) << st->body.substr(st->body.find("\"warnings\""));
    EXPECT_NE(st->body.find("the answer lacks 1 agent off line at the hub: "), std::string::npos);
    std::smatch absent;
    ASSERT_TRUE(std::regex_search(st->body, absent,
                                  std::regex("\"absent\":\\[\\{\"agent\":\"[^\"]+\",\"realNodes\":\\[\"" + lost_ +
                                             "\"\\],\"reason\":\"off line at the hub; real node " + lost_ +
                                             " marked unreachable\",\"since\":\"[^\"]*\",\"lastFailure\":\"([^\"]*)\"\\}\\]")))
        << st->body.substr(st->body.find("\"absent\""), 600);
    EXPECT_NE(absent[1].str().find(": open failed (status 8): node " + lost_ + " is unreachable"), std::string::npos)
        << absent[1];

    /* SIGTERM ends it at once with status 0. */
    EXPECT_EQ(stop(), 0);
}

} // namespace
