/*
 * test_shell.cpp - qelhost's interactive shell driven through a
 * pseudo-terminal, as a person at a terminal uses it: line editing, history
 * across sessions, completion, Ctrl-C during a long statement and at the
 * prompt, and the dot-commands.  Results are computed values (6*7 answers
 * 42) so that the echo of the typed line never passes for the answer.
 */
#include "demo.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <pty.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/* One qelhost process on the slave side of a pseudo-terminal. */
class Terminal {
  public:
    Terminal(const std::vector<std::string> &args, const std::string &history)
    {
        struct winsize ws = {};
        ws.ws_row = 40;
        ws.ws_col = 200;
        pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", "xterm", 1);
            setenv("QEL_HISTORY", history.c_str(), 1);
            std::vector<char *> argv;
            std::string exe = QELHOST;
            argv.push_back(exe.data());
            std::vector<std::string> copy = args;
            for (std::string &a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Terminal()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool started() const { return pid_ > 0; }

    void send(const std::string &keys)
    {
        ssize_t n = ::write(fd_, keys.data(), keys.size());
        ASSERT_EQ(n, static_cast<ssize_t>(keys.size()));
    }

    /* Reads until `needle` shows up after the last thing expected; false
     * after `seconds`.  The output read so far is in seen(). */
    bool expect(const std::string &needle, double seconds = 30)
    {
        auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        for (;;) {
            size_t at = out_.find(needle, mark_);
            if (at != std::string::npos) {
                mark_ = at + needle.size();
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || !readSome(static_cast<int>(left))) return false;
        }
    }

    /* Waits for the process to end; its exit status, or -1. */
    int exitStatus(double seconds = 30)
    {
        auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < end) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            readSome(50);
        }
        return -1;
    }

    const std::string &seen() const { return out_; }

  private:
    /* Appends what the terminal shows within `ms`; false when nothing came. */
    bool readSome(int ms)
    {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        out_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t       pid_ = -1;
    int         fd_ = -1;
    bool        exited_ = false;
    std::string out_;
    size_t      mark_ = 0;
};

class Shell : public ::testing::Test {
  protected:
    static inline std::string root, cluster;

    static void SetUpTestSuite()
    {
        std::string tmpl = (fs::temp_directory_path() / "qelshellXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        cluster = root + "/c";
        demo::Options o;
        o.unreachable = 0;
        demo::Summary s;
        std::string err;
        ASSERT_TRUE(demo::generate(cluster, o, &s, &err)) << err;
        ASSERT_EQ(std::system((std::string(QELHOST) + " heartbeat " + cluster + " >/dev/null 2>&1").c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string history() const
    {
        return root + "/history-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
};

constexpr const char *kPrompt = "qel> ";
constexpr const char *kLeft = "\x1b[D";
constexpr const char *kUp = "\x1b[A";

TEST_F(Shell, EditingCompletionAndHistoryAcrossSessions)
{
    if (!QEL_SHELL_EDITING) GTEST_SKIP() << "built without a line-editing library";
    {
        Terminal t({"sql", cluster}, history());
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
        /* The cursor moves back over the ';' and the name goes in before it. */
        t.send(std::string("SELECT 6*7 AS ;") + kLeft + "x\r");
        ASSERT_TRUE(t.expect("42")) << t.seen();
        ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
        /* Ctrl-A: to the start of the line. */
        t.send("ELECT 5*5 AS y;\x01S\r");
        ASSERT_TRUE(t.expect("25")) << t.seen();
        ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
        /* Tab completes a table and a column name. */
        t.send("SELECT 1000 + count(*) FROM SQCSM\tWHERE IDNA\t= 'QSG1A';\r");
        ASSERT_TRUE(t.expect("1004")) << t.seen();
        ASSERT_TRUE(t.expect(kPrompt));
        t.send(".quit\r");
        EXPECT_EQ(t.exitStatus(), 0) << t.seen();
    }
    std::ifstream in(history());
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("SQCSMT"), std::string::npos) << "the completed line is in the history: " << ss.str();
    {
        /* A new session: Up twice (past .quit) brings the query back. */
        Terminal t({"sql", cluster}, history());
        ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
        t.send(std::string(kUp) + kUp + "\r");
        ASSERT_TRUE(t.expect("1004")) << t.seen();
        ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
        t.send("\x04"); /* Ctrl-D leaves */
        EXPECT_EQ(t.exitStatus(), 0) << t.seen();
    }
}

/* True when the shell is still running `ms` after the last thing it showed. */
bool stays(Terminal &t, int ms = 600)
{
    return t.exitStatus(ms / 1000.0) == -1;
}

TEST_F(Shell, CtrlCInterruptsTheStatementAndTwiceAtAnEmptyPromptLeaves)
{
    Terminal t({"sql", cluster}, history());
    ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
    /* A statement that would run for ever: a plug-in table joined with an
     * endless series. */
    t.send("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
           "SELECT count(*) FROM c, SQCSMT WHERE SQCSMT.IDNAME = 'QSG1A';\r");
    ASSERT_TRUE(t.expect("\n")) << t.seen();
    usleep(500 * 1000);
    auto sent = Clock::now();
    t.send("\x03");
    ASSERT_TRUE(t.expect("error: interrupted", 20)) << t.seen();
    double latency = std::chrono::duration<double>(Clock::now() - sent).count();
    RecordProperty("interrupt_latency_ms", static_cast<int>(latency * 1000));
    ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
    /* The Ctrl-C was the statement's: the first one at the prompt after it
     * only says how to leave. */
    t.send("\x03");
    ASSERT_TRUE(t.expect("Ctrl-C again")) << t.seen();
    ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
    ASSERT_TRUE(stays(t)) << t.seen();
    /* A line typed between: the count starts again. */
    t.send("SELECT 6*7 AS x;\r");
    ASSERT_TRUE(t.expect("42")) << t.seen();
    ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
    /* One Ctrl-C at an empty prompt says how to leave, the second leaves. */
    t.send("\x03");
    ASSERT_TRUE(t.expect("Ctrl-C again")) << t.seen();
    ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
    ASSERT_TRUE(stays(t)) << t.seen();
    t.send("\x03");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

/* A long first plug-in call: every agent's node file is locked, so each of
 * its requests waits out the busy timeout (5 s), and the summary plug-in
 * asks agent after agent for every group.  Ctrl-C reaches it at its next
 * request, which the data server fails, and the statement ends there
 * rather than after a hundred more. */
TEST_F(Shell, CtrlCReachesALongPluginCallBetweenItsAgentRequests)
{
    std::vector<sqlite3 *> locks;
    for (const auto &e : fs::directory_iterator(cluster)) {
        if (e.path().filename().string().rfind("node-", 0) != 0) continue;
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(e.path().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << e.path();
        locks.push_back(db);
    }
    ASSERT_FALSE(locks.empty());
    Terminal t({"sql", cluster}, history());
    ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
    t.send("SELECT count(*) FROM SQCSMT;\r");
    ASSERT_TRUE(t.expect("\n")) << t.seen();
    usleep(1000 * 1000);
    auto sent = Clock::now();
    t.send("\x03");
    bool ended = t.expect("error: interrupted", 20);
    double latency = std::chrono::duration<double>(Clock::now() - sent).count();
    for (sqlite3 *db : locks) sqlite3_close(db);
    ASSERT_TRUE(ended) << t.seen();
    RecordProperty("interrupt_latency_ms", static_cast<int>(latency * 1000));
    ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
    /* The next statement runs as always. */
    t.send("SELECT count(*) > 0 AS n FROM SQCSMT;\r");
    ASSERT_TRUE(t.expect("(1 row)")) << t.seen();
    ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
    t.send(".quit\r");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

TEST_F(Shell, CtrlCWithALineBeingTypedClearsItAndStays)
{
    Terminal t({"sql", cluster}, history());
    ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
    /* Without a line-editing library the terminal holds the unfinished line
     * and drops it itself; the shell sees only finished lines. */
    struct Case {
        const char *name, *typed;
        bool        editing;
    } cases[] = {
        {"half a line", "SELECT 6*", true},
        {"a statement over two lines", "SELECT 6*\r", false},
        {"a line typed and rubbed out", "x\x7f", true},
    };
    for (const Case &c : cases) {
        if (c.editing && !QEL_SHELL_EDITING) continue;
        /* Ctrl-C twice: the first drops what was typed and says nothing,
         * the second is at an empty prompt and only says how to leave. */
        t.send(c.typed);
        usleep(200 * 1000);
        t.send("\x03");
        ASSERT_TRUE(t.expect(kPrompt)) << c.name << "\n" << t.seen();
        ASSERT_TRUE(stays(t)) << c.name << "\n" << t.seen();
        t.send("\x03");
        ASSERT_TRUE(t.expect("Ctrl-C again")) << c.name << "\n" << t.seen();
        ASSERT_TRUE(t.expect(kPrompt)) << c.name << "\n" << t.seen();
        ASSERT_TRUE(stays(t)) << c.name << "\n" << t.seen();
        /* The dropped text is gone: the next statement runs on its own. */
        t.send("SELECT 5*5 AS y;\r");
        ASSERT_TRUE(t.expect("25")) << c.name << "\n" << t.seen();
        ASSERT_TRUE(t.expect("(1 row)")) << c.name << "\n" << t.seen();
        ASSERT_TRUE(t.expect(kPrompt)) << c.name << "\n" << t.seen();
    }
    EXPECT_EQ(t.seen().find("error:"), std::string::npos) << t.seen();
    t.send(".quit\r");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

TEST_F(Shell, DotCommands)
{
    Terminal t({"sql", cluster}, history());
    ASSERT_TRUE(t.expect(kPrompt)) << t.seen();
    struct Step {
        const char *name, *keys, *shows;
    } steps[] = {
        {".help", ".help\r", ".timer on|off"},
        {".mode csv", ".mode csv\r", kPrompt},
        {"csv rows", "SELECT 6*7 AS x, 'a,b' AS y;\r", "42,\"a,b\""},
        {".mode line", ".mode line\r", kPrompt},
        {"line rows", "SELECT 6*7 AS x;\r", "x = 42"},
        {".mode json", ".mode json\r", kPrompt},
        {"json rows", "SELECT 6*7 AS x;\r", "{\"x\": 42}"},
        {".mode table", ".mode table\r", kPrompt},
        {"table rows", "SELECT 6*7 AS x;\r", "(1 row)"},
        {".timer on", ".timer on\r", kPrompt},
        {"timed", "SELECT 6*7 AS x;\r", "Run Time: real "},
        {".timer off", ".timer off\r", kPrompt},
        {".tables", ".tables\r", "SQCSMT"},
        {".tables hub's", ".tables INODE%\r", "INODESTS"},
        {".schema plug-in", ".schema sqtdet\r", "CREATE TABLE SQTDET(  -- plug-in QELSQD01; required filters: "},
        {".schema columns", "", "  IQTIME TEXT,"},

        {".schema hub", ".schema AGENTREG\r", "CREATE TABLE AGENTREG"},
        {"unknown dot-command", ".frobnicate\r", "error: unknown command .frobnicate (.help lists the commands)"},
        {"bad mode", ".mode xml\r", "error: usage: .mode table|csv|json|line"},
        {"after the errors", "SELECT 5*5 AS y;\r", "25"},
    };
    for (const Step &s : steps) {
        t.send(s.keys);
        ASSERT_TRUE(t.expect(s.shows)) << s.name << "\n" << t.seen();
        if (s.shows != kPrompt && std::strcmp(s.name, ".schema plug-in") != 0) {
            ASSERT_TRUE(t.expect(kPrompt)) << s.name << "\n" << t.seen();
        }
    }
    std::string script = root + "/read.sql";
    std::ofstream(script) << ".mode csv\nSELECT 3*3 AS nine;\n";
    t.send(".read " + script + "\r");
    ASSERT_TRUE(t.expect("nine")) << t.seen();
    ASSERT_TRUE(t.expect("9")) << t.seen();
    t.send(".quit\r");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen();
    /* The banner came once, at the start. */
    size_t banners = 0;
    for (size_t at = 0; (at = t.seen().find("qelhost V130 on", at)) != std::string::npos; ++at) ++banners;
    EXPECT_EQ(banners, 1u) << t.seen();
}

} // namespace
