/*
 * test_web_tls.cpp - qelhost serve beyond loopback: the web configuration
 * (a table of bad files), HTTPS with logins and client certificates, the
 * refusal to serve another address without them, slow and many clients,
 * the audit trail, and a real Prometheus server and headless Chromium over
 * HTTPS with a login.
 *
 * Certificates are made at test time with openssl (a CA, the server's for
 * 127.0.0.1, a client's, and a key of no certificate), the password hash
 * with libxcrypt.
 */
#include "audit.h"
#include "demo.h"
#include "logins.h"
#include "webconfig.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, not an error: the stream inserts nothing.
// Tests that search a log therefore fail on the missing text and print an empty log.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The temporary stream truncates what was there and is flushed and closed at the end of the
// statement, so a child started on the next line reads the whole file. A failed write is not
// reported.
void writeFile(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The braces group the command so that the redirection covers a whole chain joined with &&, not
// just its last part. A cd inside it changes only the shell's directory, never the test program's.
// True only when the shell ends with status 0.
bool run(const std::string &cmd)
{
    return std::system(("{ " + cmd + "; } >/dev/null 2>&1").c_str()) == 0;
}

/* A child process: stdout to a pipe (read for the banner), stderr to
 * `log`; killed when the test program ends, however it ends. */
struct Child {
    // Above 0 only while there is a child left to reap. wait() and stop() set it back to -1 once
    // the child is reaped, so a later stop() cannot signal a process that has been given the same
    // number since.
    pid_t pid = -1;
    // The read end of the child's stdout pipe, owned by this object; -1 before start() and after
    // stop().
    int   out = -1;

    Child() = default;
    // Not copyable: two copies would both close the descriptor and signal the same process.
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    // Ends the child also when a failed ASSERT returns from the test early. After an explicit
    // stop() it finds nothing left to do.
    ~Child() { stop(); }

    // True means that the fork succeeded, not that the program runs: a failed execv shows up
    // later, as exit status 127 from wait() or as an empty firstLine().
    bool start(const std::vector<std::string> &argv, const std::string &log)
    {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal is sent only for a parent that dies after prctl. If the parent
            // ended between fork and prctl, the child already has another parent, which this
            // comparison with the number taken before the fork detects.
            if (getppid() != parent) _exit(127);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, 2);
            dup2(fds[1], 1);
            close(fds[0]);
            // Descriptor 1 now refers to the pipe, so the originals are closed; a spare copy of
            // either end would otherwise stay open in the program that is started.
            close(fds[1]);
            // execv needs a null-terminated array of char pointers. They point into the caller's
            // strings, which outlive the call, and execv does not change them, so the cast away
            // from const is harmless.
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only if execv failed. _exit skips the exit handlers and the flush of stdio
            // buffers, both of which the child has copied from the test program.
            _exit(127);
        }
        // The parent must give up its write end, or read() would never report the end of the
        // stream when the child dies and firstLine() would wait out its whole time.
        close(fds[1]);
        out = fds[0];
        return pid > 0;
    }

    /* The first line of stdout, within `seconds`. */
    std::string firstLine(int seconds = 30)
    {
        // What is returned may hold bytes after the newline, if one read brought them, or no
        // newline at all when the child closed its stdout or the time ran out. Callers search the
        // text instead of comparing it.
        std::string line;
        auto until = Clock::now() + std::chrono::seconds(seconds);
        while (line.find('\n') == std::string::npos && Clock::now() < until) {
            pollfd p{out, POLLIN, 0};
            // Polling in steps of 200 ms lets the loop look at the deadline again; without it,
            // read() could block for as long as a silent child lives.
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[256];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        return line;
    }

    /* The exit status once it ends by itself, within `seconds` (-1 if not). */
    int wait(int seconds)
    {
        // Twenty tries a second, 50 ms apart: wait(30) makes up to 600 of them. WNOHANG keeps each
        // try from blocking, so a child that hangs costs the stated time and no more.
        for (int i = 0; i < seconds * 20; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                // A death by signal is reported the way shells do it, as 128 plus the signal
                // number: SIGKILL (9) gives 137. It can thus not be mistaken for the status 0 that
                // the tests expect of an orderly end.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    /* SIGTERM; the exit status (-1 when it had to be killed). */
    int stop()
    {
        if (out >= 0) close(out);
        out = -1;
        // This also keeps -1 away from kill(), where it would mean every process that the user may
        // signal. It is the way out for a child that never started or that wait() has already
        // reaped.
        if (pid <= 0) return -1;
        kill(pid, SIGTERM);
        // The child has 10 s to end by itself. Tests compare the result with 0, which checks that
        // the server leaves its loop and exits in order on SIGTERM.
        int rc = wait(10);
        if (rc < 0) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block without a limit; it reaps the child
            // so that no zombie stays behind. rc remains -1 and tells the caller that force was
            // needed.
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        return rc;
    }
};

// Binds to port 0, which makes the kernel choose a free port, and reads the choice back with
// getsockname. Nothing reserves the port once the socket is closed, so it is meant to be used at
// once. Returns 0 if either call fails.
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

/* A TCP connection to 127.0.0.1:port from the local address `from`. */
int connectFrom(const char *from, int port)
{
    // Close-on-exec keeps a child that is started later from inheriting the connection; its copy
    // would hold the connection open after the test has closed its own.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // The same structure now describes the destination. The port may be filled in only after the
    // bind, which would otherwise have claimed the server's port number on the local address.
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* The connections that the kernel holds for the listening socket on `port`
 * and the server has not taken yet (the rx_queue of /proc/net/tcp's
 * listening row); -1 where there is no such row. */
int notYetAccepted(int port)
{
    std::ifstream in("/proc/net/tcp");
    std::string   line;
    // The first row holds the column titles and is dropped.
    std::getline(in, line);
    while (std::getline(in, line)) {
        unsigned local = 0, state = 0, tx = 0, rx = 0;
        // Fields marked with * are skipped and not counted, so 4 means that all wanted ones were
        // read. Numbers in this table are hexadecimal: port 8080 stands there as 1F90. State 0A is
        // a listening socket, which tells its row from those of connections on the same port.
        if (std::sscanf(line.c_str(), " %*d: %*8x:%x %*8x:%*x %x %x:%x", &local, &state, &tx, &rx) == 4 &&
            local == static_cast<unsigned>(port) && state == 0x0A)
            return static_cast<int>(rx);
    }
    return -1;
}

/* Reads until the peer closes or `seconds` pass; what came, and whether
 * it closed. */
std::string readUntilClosed(int fd, int seconds, bool *closed)
{
    std::string got;
    *closed = false;
    // On timeout the bytes read so far are returned and closed stays false, so a caller can tell a
    // server that keeps the connection from one that answered and hung up.
    auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // 0 is an orderly close and a negative value an error such as a reset. Both count as
        // closed: a server that closes with unread input pending resets the connection, as it may
        // do to the slow clients below. Bytes received before are kept.
        if (n <= 0) {
            *closed = true;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

constexpr const char *kUser = "alice";
// The space matters: it has to survive the base 64 of the Authorization header and the Prometheus
// configuration, and it must be escaped in the URL given to Chromium.
constexpr const char *kPassword = "s3cret pass";

// The demo cluster, the certificates and web.yml are costly to make, so they are made once and
// shared by all tests of the suite through static members. Each test starts its own server
// processes on the same cluster directory, and a test that needs another configuration writes a
// file of its own into root_.
class WebTls : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        /* A server that refuses a client closes the connection under its
         * writes. */
        signal(SIGPIPE, SIG_IGN);
        // mkdtemp replaces the six X in place, hence the writable string and data().
        std::string tmpl = (fs::temp_directory_path() / "qeltls.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        dir_ = root_ + "/cluster";
        demo::Options o;
        o.unreachable = 0;
        demo::Summary s;
        std::string err;
        ASSERT_TRUE(demo::generate(dir_, o, &s, &err)) << err;

        /* A CA; the server's certificate for 127.0.0.1 and localhost and a
         * client's, both signed by it; a key that belongs to neither. */
        const std::string d = root_ + "/";
        ASSERT_TRUE(run("cd " + d +
                        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                        " -keyout ca.key -out ca.crt -days 2 -subj /CN=qel-test-ca"
                        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                        " -keyout server.key -out server.csr -subj /CN=127.0.0.1"
                        " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' >server.ext"
                        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
                        " -out server.crt -days 2 -extfile server.ext"
                        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                        " -keyout client.key -out client.csr -subj /CN=qel-test-client"
                        " && openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
                        " -out client.crt -days 2"
                        " && openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 -out other.key"))
            << "openssl could not make the test certificates";

        /* The password's bcrypt hash, at the least cost (the test's speed). */
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        // A bcrypt cost is an exponent: 4 means 2^4 = 16 rounds. The null pointer with length 0
        // lets the library draw the random salt itself.
        ASSERT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting), nullptr);
        // crypt_r requires this structure to be zeroed before its first use; the braces do that.
        crypt_data data{};
        const char *h = crypt_r(kPassword, setting, &data);
        // Failure can show as a null pointer or as a string beginning with '*', which is not a
        // hash. A usable bcrypt hash begins with '$', so both cases are caught here.
        ASSERT_TRUE(h && h[0] == '$');
        // Copied into a string because h points into data, which ends with this function.
        hash_ = h;
        config_ = d + "web.yml";
        writeFile(config_, "tls_server_config:\n  cert_file: " + d + "server.crt\n  key_file: " + d +
                               "server.key\nbasic_auth_users:\n  " + kUser + ": " + hash_ + "\n");
    }

    static void TearDownTestSuite()
    {
        // The form with an error code does not throw, so a directory that cannot be removed does
        // not turn into a test failure.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    /* Starts qelhost serve on the cluster with `extra`; its port, 0 if it
     * did not print its banner (`scheme` is http or https). */
    static int serve(Child &c, const std::vector<std::string> &extra, const std::string &scheme = "https")
    {
        // Port 0 makes the server choose a free port, which is then read from its banner; tests
        // thus never collide on a fixed number.
        std::vector<std::string> argv = {QELHOST, "serve", dir_, "--port", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // Each start gets a log of its own: serve1.log, serve2.log and so on. log_ names the one
        // started last, which is what a test reads after stopping its server.
        log_ = root_ + "/serve" + std::to_string(++serves_) + ".log";
        if (!c.start(argv, log_)) return 0;
        std::string line = c.firstLine();
        std::smatch m;
        // The scheme is part of the pattern, so a server that speaks http where https was expected
        // counts as a failed start. The banner is awaited first because the server's port is not
        // known before it.
        if (!std::regex_search(line, m, std::regex("at " + scheme + "://127\\.0\\.0\\.1:([0-9]+)/"))) {
            ADD_FAILURE() << "first line: " << line << "\nstderr: " << readFile(log_);
            return 0;
        }
        return std::stoi(m[1].str());
    }

    // A client that trusts only the test CA and verifies the server, so a request that succeeds
    // also shows that the server presents the certificate made above. With login false it sends no
    // Authorization header, and the caller may set other credentials.
    static std::unique_ptr<httplib::SSLClient> client(int port, bool login = true)
    {
        auto cli = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
        cli->set_ca_cert_path((root_ + "/ca.crt").c_str());
        cli->enable_server_certificate_verification(true);
        cli->set_read_timeout(30, 0);
        if (login) cli->set_basic_auth(kUser, kPassword);
        return cli;
    }

    // Static because SetUpTestSuite and serve() are static and the values have to outlive the
    // fixture object that is made anew for each test.
    static std::string root_, dir_, hash_, config_, log_;
    static int         serves_;
};

std::string WebTls::root_, WebTls::dir_, WebTls::hash_, WebTls::config_, WebTls::log_;
int         WebTls::serves_ = 0;

/* ---- the web configuration ---- */

TEST_F(WebTls, BadWebConfigurationsAreRefusedNamingFileLineAndFault)
{
    const std::string d = root_ + "/";
    const std::string cert = "  cert_file: " + d + "server.crt\n", key = "  key_file: " + d + "server.key\n";
    struct Case {
        const char *what;
        std::string text;
        std::string expect; /* after "FILE:" */
    } cases[] = {
        {"an unknown key", "tls_server_config:\n" + cert + key + "basic_auth_user:\n  x: y\n",
         "4: unknown key \"basic_auth_user\""},
        {"an unknown TLS key", "tls_server_config:\n" + cert + key + "  cert_files: x\n",
         "4: tls_server_config: unknown key \"cert_files\""},
        {"a key of the format not served", "tls_server_config:\n" + cert + key + "  cipher_suites: [x]\n",
         "4: tls_server_config: cipher_suites is not supported"},
        {"a certificate that cannot be read", "tls_server_config:\n  cert_file: " + d + "missing.crt\n" + key,
         "2: cannot read cert_file " + d + "missing.crt: No such file or directory"},
        {"a certificate file holding no certificate", "tls_server_config:\n  cert_file: " + d + "server.key\n" + key,
         "2: cert_file " + d + "server.key holds no usable certificate"},
        {"a key that does not match", "tls_server_config:\n" + cert + "  key_file: " + d + "other.key\n",
         "3: key_file " + d + "other.key is not the key of the certificate in " + d + "server.crt"},
        {"no key", "tls_server_config:\n" + cert, "2: tls_server_config needs both cert_file and key_file"},
        {"TLS 1.1", "tls_server_config:\n" + cert + key + "  min_version: TLS11\n",
         "4: min_version \"TLS11\" is not TLS12 or TLS13 (versions before TLS 1.2 are not served)"},
        {"an unknown client auth type", "tls_server_config:\n" + cert + key + "  client_auth_type: Always\n",
         "4: client_auth_type \"Always\" is none of"},
        {"verified clients without CAs",
         "tls_server_config:\n" + cert + key + "  client_auth_type: RequireAndVerifyClientCert\n",
         "2: client_auth_type RequireAndVerifyClientCert needs client_ca_file"},
        {"a password in the clear", "basic_auth_users:\n  alice: hunter2\n",
         "2: basic_auth_users: the hash of user alice is not a bcrypt hash"},
        {"an MD5 crypt hash", "basic_auth_users:\n  bob: $1$saltsalt$qjXMvbEw8oaL.CzflDugX/\n",
         "2: basic_auth_users: the hash of user bob is not a bcrypt hash"},
        {"a user name with a colon", "basic_auth_users:\n  \"a:b\": " + hash_ + "\n",
         "2: basic_auth_users: a user name must be non-empty and hold no ':'"},
        {"not YAML", "tls_server_config: [\n  cert_file\n", "3: "},
        {"not a map", "- a\n- b\n", "1: the file must be a map of keys"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = d + "bad.yml";
        writeFile(path, c.text);
        front::web::WebConfig config;
        std::string error;
        EXPECT_FALSE(front::web::loadWebConfig(path, &config, &error));
        // rfind with position 0 looks only at the start, so this is a prefix test. A case can
        // leave the end of the message open, as "3: " does for the YAML parser's own words.
        EXPECT_EQ(error.rfind(path + ":" + c.expect, 0), 0u) << error;
    }
    /* A file that cannot be read at all. */
    front::web::WebConfig config;
    std::string error;
    EXPECT_FALSE(front::web::loadWebConfig(d + "absent.yml", &config, &error));
    // No line number here: nothing was read, so the message names only the file and the system's
    // reason, and it is compared in full.
    EXPECT_EQ(error, d + "absent.yml: cannot read: No such file or directory");

    /* The good file reads, and serve stops on a bad one with the message. */
    ASSERT_TRUE(front::web::loadWebConfig(config_, &config, &error)) << error;
    EXPECT_TRUE(config.tls);
    EXPECT_EQ(config.users.size(), 1u);
    writeFile(d + "bad.yml", "tls_server_config:\n" + cert + "  key_file: " + d + "other.key\n");
    Child c;
    ASSERT_TRUE(c.start({QELHOST, "serve", dir_, "--port", "0", "--web-config", d + "bad.yml"}, d + "bad.log"));
    // wait() and not stop(): the server has to give up by itself with status 1. Had it gone on to
    // serve, the result would be -1 after 30 s.
    EXPECT_EQ(c.wait(30), 1);
    EXPECT_NE(readFile(d + "bad.log").find("qelhost: web configuration " + d + "bad.yml:3: key_file " + d +
                                           "other.key is not the key of the certificate"),
              std::string::npos)
        << readFile(d + "bad.log");
}

// The hash is made with the $2y$ prefix, while the fixture uses $2b$, so both spellings of bcrypt
// are covered between them.
TEST(WebLogins, BcryptHashesAndBasicCredentials)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_NE(crypt_gensalt_rn("$2y$", 4, nullptr, 0, setting, sizeof setting), nullptr);
    crypt_data data{};
    std::string hash = crypt_r("pw", setting, &data);
    // One object serves all rows, so what it remembers of an accepted login carries over and the
    // order of the rows matters. The row after the repeated good login has the same user with
    // another password and must still fail.
    front::web::Logins logins({{"bob", hash}});
    /* "bob:pw", "bob:px", "eve:pw", "bob" (no colon) in base 64. */
    struct {
        const char                   *header;
        front::web::Logins::Check   expect;
        const char                   *user;
    } cases[] = {
        {"", front::web::Logins::Check::Missing, ""},
        {"Bearer abc", front::web::Logins::Check::Missing, ""},
        {"Basic Ym9iOnB3", front::web::Logins::Check::Ok, "bob"},
        {"basic Ym9iOnB3", front::web::Logins::Check::Ok, "bob"},
        {"Basic Ym9iOnB3", front::web::Logins::Check::Ok, "bob"}, /* a second time: remembered */
        {"Basic Ym9iOnB4", front::web::Logins::Check::Failed, "bob"},
        {"Basic ZXZlOnB3", front::web::Logins::Check::Failed, "eve"},
        {"Basic Ym9i", front::web::Logins::Check::Failed, ""},
        {"Basic !!!", front::web::Logins::Check::Failed, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        // Empty for every row, so a name left from the row before cannot pass. A failed login
        // still reports the name that was tried ("eve"), while credentials without a colon or not
        // in base 64 report none.
        std::string user;
        EXPECT_EQ(logins.check(c.header, &user), c.expect);
        EXPECT_EQ(user, c.user);
    }
}

TEST(WebAudit, ValuesAreQuotedSoNoStatementForgesALine)
{
    using front::web::auditQuote;
    EXPECT_EQ(auditQuote("SELECT 1"), "\"SELECT 1\"");
    EXPECT_EQ(auditQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // The newline comes out as a backslash and an n, so the text after it cannot begin a log line
    // of its own. Control bytes without a short form are written in hexadecimal, as with 1b and
    // 7f.
    EXPECT_EQ(auditQuote("1\n<4>qelhost audit: forged\r\t\x1b\x7f"),
              "\"1\\n<4>qelhost audit: forged\\r\\t\\x1b\\x7f\"");
    /* Cut at a byte count, never inside a UTF-8 character. */
    EXPECT_EQ(auditQuote("abcdef", 4), "\"abcd\"");
    // The last character takes two bytes, c3 and a9, at offsets 2 and 3. A limit of 3 would split
    // it, so it is dropped whole and "ab" remains; a limit of 4 just fits it.
    EXPECT_EQ(auditQuote("ab\xc3\xa9", 3), "\"ab\"");
    EXPECT_EQ(auditQuote("ab\xc3\xa9", 4), "\"ab\xc3\xa9\"");
}

/* ---- serve ---- */

TEST_F(WebTls, AnotherAddressNeedsTlsAndLoginsOrInsecure)
{
    const std::string d = root_ + "/";
    writeFile(d + "tlsonly.yml", "tls_server_config:\n  cert_file: " + d + "server.crt\n  key_file: " + d +
                                     "server.key\n");
    struct {
        std::vector<std::string> extra;
        std::string              expect;
    } cases[] = {
        {{}, "qelhost: refusing to serve on 0.0.0.0 without TLS and logins: anyone who reaches it could read "
             "the cluster and run heartbeats; give --web-config FILE with tls_server_config and basic_auth_users, "
             "or --insecure to serve it as it is"},
        {{"--web-config", d + "tlsonly.yml"}, "(" + d + "tlsonly.yml lacks basic_auth_users)"},
    };
    // The first case has neither protection and gets the general message; the second has TLS only,
    // and its message must name the section that the given file lacks. Both must end with status 1
    // without serving.
    for (const auto &c : cases) {
        std::vector<std::string> argv = {QELHOST, "serve", dir_, "--port", "0", "--bind", "0.0.0.0"};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        Child child;
        ASSERT_TRUE(child.start(argv, d + "refuse.log"));
        EXPECT_EQ(child.wait(30), 1);
        EXPECT_NE(readFile(d + "refuse.log").find(c.expect), std::string::npos) << readFile(d + "refuse.log");
    }
}

// The same header checks run on the 200 and on the 401 answers, so the security headers may not
// depend on a login having succeeded.
TEST_F(WebTls, HttpsWithLoginsAndSecurityHeaders)
{
    Child c;
    int port = serve(c, {"--web-config", config_, "--audit-log", root_ + "/https-audit.log"});
    ASSERT_GT(port, 0);

    auto headersOk = [](const httplib::Result &r) {
        ASSERT_TRUE(r);
        // The policy has to begin with these directives; more may follow them.
        EXPECT_EQ(r->get_header_value("Content-Security-Policy").find("default-src 'none'; script-src 'self'; "
                                                                      "style-src 'self'"),
                  0u);
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
        EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY");
    };
    auto in = client(port);
    for (const char *path : {"/", "/app.js", "/app.css", "/api/state", "/metrics"}) {
        SCOPED_TRACE(path);
        httplib::Result r = in->Get(path);
        headersOk(r);
        EXPECT_EQ(r->status, 200) << r->body.substr(0, 300);
    }
    // The X-QEL-Dashboard header is needed for this request: a POST without it is refused, as the
    // test of the audit trail on stderr shows.
    httplib::Result sql = in->Post("/api/sql", {{"X-QEL-Dashboard", "1"}}, "SELECT 1 AS ONE", "text/plain");
    ASSERT_TRUE(sql);
    EXPECT_EQ(sql->status, 200) << sql->body;

    /* No login: 401 at once, with the realm; a wrong one: 401 too. */
    auto out = client(port, false);
    for (const char *path : {"/", "/api/state", "/metrics"}) {
        SCOPED_TRACE(path);
        httplib::Result r = out->Get(path);
        headersOk(r);
        EXPECT_EQ(r->status, 401);
        EXPECT_EQ(r->get_header_value("WWW-Authenticate"), "Basic realm=\"qelhost\", charset=\"UTF-8\"");
    }
    auto wrong = client(port, false);
    wrong->set_basic_auth(kUser, "not it");
    auto t0 = Clock::now();
    httplib::Result r = wrong->Get("/api/state");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    // Only a lower bound is checked, so a slow machine cannot fail it. The time also includes the
    // connection and its TLS handshake.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(450)) << "a failed login is answered after a delay";

    /* Plain HTTP on the TLS port gets nothing. */
    httplib::Client plain("127.0.0.1", port);
    plain.set_read_timeout(10, 0);
    httplib::Result p = plain.Get("/api/state");
    // No answer at all and an error status both pass; what must not happen is that the state is
    // served without TLS.
    EXPECT_TRUE(!p || p->status != 200);
    EXPECT_EQ(c.stop(), 0);
}

// The configuration has no basic_auth_users, so the client's certificate is the only credential
// here, and a 200 shows that it is enough by itself.
TEST_F(WebTls, ClientCertificatesAreVerified)
{
    const std::string d = root_ + "/";
    writeFile(d + "mtls.yml", "tls_server_config:\n  cert_file: " + d + "server.crt\n  key_file: " + d +
                                  "server.key\n  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + d +
                                  "ca.crt\n  min_version: TLS13\n");
    Child c;
    int port = serve(c, {"--web-config", d + "mtls.yml"});
    ASSERT_GT(port, 0);
    httplib::SSLClient with("127.0.0.1", port, d + "client.crt", d + "client.key");
    with.set_ca_cert_path((d + "ca.crt").c_str());
    with.enable_server_certificate_verification(true);
    with.set_read_timeout(30, 0);
    httplib::Result r = with.Get("/api/state");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
    /* Without a certificate, or with one the CA did not sign (the server's
     * own key signing for itself), no answer. */
    httplib::SSLClient without("127.0.0.1", port);
    without.set_ca_cert_path((d + "ca.crt").c_str());
    without.set_read_timeout(10, 0);
    httplib::Result none = without.Get("/api/state");
    // In TLS 1.3 a client finishes its side of the handshake before the server has judged its
    // certificate, so the refusal may appear only when the request is sent or the answer read. The
    // check is therefore on the result of the request.
    EXPECT_TRUE(!none || none->status != 200);
    ASSERT_TRUE(run("cd " + d + " && openssl req -x509 -key other.key -out self.crt -days 2 -subj /CN=self"));
    httplib::SSLClient self("127.0.0.1", port, d + "self.crt", d + "other.key");
    self.set_ca_cert_path((d + "ca.crt").c_str());
    self.set_read_timeout(10, 0);
    httplib::Result selfSigned = self.Get("/api/state");
    EXPECT_TRUE(!selfSigned || selfSigned->status != 200);
    /* TLS 1.2 is below this file's min_version. */
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    // The client offers nothing above TLS 1.2 while the server demands 1.3, so no common version
    // exists and the handshake must fail.
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    int fd = connectFrom("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    EXPECT_NE(SSL_connect(ssl), 1);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // SSL_set_fd does not hand the descriptor over, so SSL_free leaves it open and it is closed
    // here.
    close(fd);
    EXPECT_EQ(c.stop(), 0);
}

TEST_F(WebTls, RepeatedFailedLoginsFromOneAddressWaitLonger)
{
    /* Logins without TLS: allowed on loopback. */
    const std::string d = root_ + "/";
    writeFile(d + "logins.yml", "basic_auth_users:\n  " + std::string(kUser) + ": " + hash_ + "\n");
    Child c;
    int port = serve(c, {"--web-config", d + "logins.yml"}, "http");
    ASSERT_GT(port, 0);
    /* "alice:wrong" and "alice:s3cret pass" in base 64. */
    auto ask = [&](const char *from, const char *credentials) {
        // Each question opens a new connection, because the wait is applied when a connection is
        // taken up, before its request is served.
        int fd = connectFrom(from, port);
        EXPECT_GE(fd, 0);
        std::string req = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Basic " + credentials + "\r\nConnection: close\r\n\r\n";
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        bool closed = false;
        // Connection: close makes the server end the connection after its answer, which ends this
        // read; the 90 s leave room for waits that grow.
        std::string got = readUntilClosed(fd, 90, &closed);
        close(fd);
        // "HTTP/1.1 401" is 12 characters: 8 for the version, a space and 3 digits.
        return got.substr(0, 12);
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ask("127.0.6.1", "YWxpY2U6d3Jvbmc="), "HTTP/1.1 401");
    /* From the third failure on, a new connection from that address waits
     * (1 s, then 2 s, ...) before it is served, even with the right login;
     * another address does not. */
    auto t0 = Clock::now();
    EXPECT_EQ(ask("127.0.6.1", "YWxpY2U6czNjcmV0IHBhc3M="), "HTTP/1.1 200");
    // 900 ms leave some room below the stated first wait of 1 s. The answer is still 200, so the
    // address is delayed and not locked out.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(ask("127.0.6.2", "YWxpY2U6czNjcmV0IHBhc3M="), "HTTP/1.1 200");
    /* The good login ended the wait. */
    EXPECT_EQ(ask("127.0.6.1", "YWxpY2U6d3Jvbmc="), "HTTP/1.1 401");
    EXPECT_EQ(c.stop(), 0);
}

/* ---- slow and many clients ---- */

TEST_F(WebTls, SlowAndManyClientsDoNotHoldTheWorkers)
{
    Child c;
    int port = serve(c, {}, "http");
    ASSERT_GT(port, 0);
    /* 60 clients that send a request's first line and then a byte now and
     * then, from 12 addresses (five each, under the cap of one address). */
    std::vector<int> slow;
    for (int i = 0; i < 60; ++i) {
        std::string from = "127.0.1." + std::to_string(1 + i / 5);
        int fd = connectFrom(from.c_str(), port);
        ASSERT_GE(fd, 0);
        // The empty line that ends the headers is left out on purpose, so the request stays
        // incomplete and each X sent later only lengthens an unfinished header line.
        std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        slow.push_back(fd);
    }
    /* An ordinary request is answered meanwhile. */
    std::thread dribble([&] {
        // 20 rounds with 500 ms between them make the 10 s of trickling, twice the request
        // deadline. A server that measured only the silence between bytes would not cut these
        // clients in that time.
        for (int round = 0; round < 20; ++round) {
            for (int fd : slow) {
                // MSG_DONTWAIT keeps one full socket buffer from holding up the other clients, and
                // MSG_NOSIGNAL turns a connection that the server has closed into a plain error,
                // which is expected here and ignored.
                ssize_t n = send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                (void)n;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(30, 0);
    httplib::Result r = cli.Get("/api/state");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    /* The slow ones are answered 408 and closed at the request deadline
     * (5 s), not kept for as long as they trickle (10 s). */
    for (int fd : slow) {
        bool closed = false;
        std::string got = readUntilClosed(fd, 15, &closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(got.rfind("HTTP/1.1 408", 0), 0u) << got;
        close(fd);
    }
    dribble.join();
    EXPECT_EQ(c.stop(), 0);
}

/* One address holds at most 32 connections; the next is refused while
 * another address is served.  A server of its own, so that the clients of
 * the case before are all gone. */
TEST_F(WebTls, OneAddressIsCappedWhileAnotherIsServed)
{
    Child c;
    int port = serve(c, {}, "http");
    ASSERT_GT(port, 0);
    std::vector<int> idle;
    for (int i = 0; i < 32; ++i) {
        int fd = connectFrom("127.0.2.1", port);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    /* The gate has taken all 32 before the next comes. */
    auto until = Clock::now() + std::chrono::seconds(20);
    // connect() returns once the kernel has queued the connection, which can be before the server
    // accepts it and counts it. Waiting until the queue is empty makes the next connection surely
    // the 33rd that the server sees from this address.
    while (notYetAccepted(port) != 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Fails both when the queue did not drain in time and when no listening row was found, which
    // gives -1.
    ASSERT_EQ(notYetAccepted(port), 0);
    int over = connectFrom("127.0.2.1", port);
    ASSERT_GE(over, 0);
    bool closed = false;
    std::string got = readUntilClosed(over, 10, &closed);
    EXPECT_TRUE(closed);
    // This client has sent nothing, so the 503 answers the connection itself and not a request.
    EXPECT_EQ(got.rfind("HTTP/1.1 503", 0), 0u) << got;
    close(over);
    int other = connectFrom("127.0.2.2", port);
    ASSERT_GE(other, 0);
    std::string req = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(send(other, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    // readUntilClosed sets closed to false first, so reusing the variable carries nothing over
    // from the refused connection.
    got = readUntilClosed(other, 30, &closed);
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 200);
    close(other);
    for (int fd : idle) close(fd);
    EXPECT_EQ(c.stop(), 0);
}

// The slow-client test above uses plain HTTP; this one completes the TLS handshake first, so the
// deadline has to hold for the request inside the encrypted connection as well.
TEST_F(WebTls, ASlowClientAfterTheHandshakeIsCutAtTheDeadline)
{
    Child c;
    int port = serve(c, {"--web-config", config_});
    ASSERT_GT(port, 0);
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    int fd = connectFrom("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_connect(ssl), 1);
    auto start = Clock::now();
    std::string head = "GET /api/state HTTP/1.1\r\n";
    ASSERT_GT(SSL_write(ssl, head.data(), static_cast<int>(head.size())), 0);
    /* A byte every half second for up to 30 s: the server ends the
     * connection at the request deadline (5 s after it took it). */
    bool ended = false;
    while (!ended && Clock::now() - start < std::chrono::seconds(30)) {
        if (SSL_write(ssl, "X", 1) <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // Waiting for input doubles as the pause between two bytes: up to 500 ms when the server
        // says nothing.
        if (poll(&p, 1, 500) > 0) {
            char buf[256];
            // Bytes that arrive, such as an answer, leave ended false and the loop goes on; a
            // close or an error, reported as 0 or less, ends it.
            ended = SSL_read(ssl, buf, sizeof buf) <= 0;
        }
    }
    EXPECT_TRUE(ended) << "the connection outlived the request deadline";
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    EXPECT_EQ(c.stop(), 0);
}

/* ---- the audit trail ---- */

TEST_F(WebTls, TheAuditLogHoldsStatementsHeartbeatsAndFailedLogins)
{
    std::string audit = root_ + "/audit.log";
    Child c;
    int port = serve(c, {"--web-config", config_, "--audit-log", audit});
    ASSERT_GT(port, 0);
    auto in = client(port);
    // Fetching the page and its files must leave no trace in the audit log; the exact count of
    // lines below checks that.
    for (const char *path : {"/", "/app.js", "/app.css"}) ASSERT_TRUE(in->Get(path));
    httplib::Result sql =
        in->Post("/api/sql", {{"X-QEL-Dashboard", "1"}}, "SELECT 1 AS ONE\n-- \"quoted\"", "text/plain");
    ASSERT_TRUE(sql);
    httplib::Result bad = in->Post("/api/sql", {{"X-QEL-Dashboard", "1"}}, "DELETE FROM INODESTS", "text/plain");
    ASSERT_TRUE(bad);
    // The statement is refused with 400 but must still be logged, with the error as its outcome.
    EXPECT_EQ(bad->status, 400);
    httplib::Result hb = in->Post("/api/heartbeat", {{"X-QEL-Dashboard", "1"}}, "", "text/plain");
    ASSERT_TRUE(hb);
    EXPECT_EQ(hb->status, 200);
    auto wrong = client(port, false);
    // The user name tries to start a log line of its own with a newline and a priority prefix; the
    // last pattern below expects it escaped within a single line.
    wrong->set_basic_auth("mallory\n<4>forged", "guess");
    ASSERT_TRUE(wrong->Get("/api/state"));
    // The server is stopped before the file is read, so everything it was going to write is there.
    EXPECT_EQ(c.stop(), 0);

    std::vector<std::string> lines;
    std::istringstream in2(readFile(audit));
    for (std::string l; std::getline(in2, l);) lines.push_back(l);
    // Two statements, one heartbeat and one failed login, in the order in which they were sent.
    ASSERT_EQ(lines.size(), 4u) << readFile(audit);
    // The 12 characters after the T are a time with milliseconds, as in 09:30:15.123. regex_match
    // compares whole lines, so this pattern also shows that the file's lines carry no priority
    // prefix, unlike those on stderr.
    const std::string ts = "qelhost audit: time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z ";
    // The length counts the statement's own bytes, not the quoted form: 15 for the first line, 1
    // for the newline and 11 for the comment make 27. The backslashes are doubled twice, once for
    // C++ and once for the expression.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(ts + "event=sql user=\"alice\" client=\"127.0.0.1\" outcome=ok "
                                                           "statement=\"SELECT 1 AS ONE\\\\n-- \\\\\"quoted\\\\\"\" "
                                                           "length=27")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(ts + "event=sql user=\"alice\" client=\"127.0.0.1\" "
                                                           "outcome=\"error: .+\" statement=\"DELETE FROM INODESTS\" "
                                                           "length=20")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(ts + "event=heartbeat user=\"alice\" client=\"127.0.0.1\" "
                                                           "outcome=ok")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(ts + "event=login user=\"mallory\\\\n<4>forged\" "
                                                           "client=\"127.0.0.1\" outcome=\"failed\"")))
        << lines[3];
}

// Without --audit-log the trail goes to stderr, which Child sends to the file that log_ names.
TEST_F(WebTls, TheAuditTrailGoesToStderrForTheJournal)
{
    Child c;
    int port = serve(c, {}, "http");
    ASSERT_GT(port, 0);
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(30, 0);
    ASSERT_TRUE(cli.Post("/api/sql", {{"X-QEL-Dashboard", "1"}}, "SELECT 2", "text/plain"));
    ASSERT_TRUE(cli.Post("/api/sql", "SELECT 3", "text/plain")); /* without the page's header: refused */
    EXPECT_EQ(c.stop(), 0);
    std::string err = readFile(log_);
    // The number in angle brackets is a syslog priority that the journal takes from the start of a
    // line: 5 is a notice, used for what was done, and 4 a warning, used for the refused request
    // below.
    EXPECT_NE(err.find("<5>qelhost audit: time="), std::string::npos) << err;
    // user=- stands without quotes because this server has no logins. The newline at the end of
    // the searched text makes length=8 the last field of its line.
    EXPECT_NE(err.find(" event=sql user=- client=\"127.0.0.1\" outcome=ok statement=\"SELECT 2\" length=8\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("<4>qelhost audit: time="), std::string::npos) << err;
    EXPECT_NE(err.find(" outcome=\"refused: no X-QEL-Dashboard header\" statement=\"SELECT 3\""), std::string::npos)
        << err;
}

/* ---- Prometheus and Chromium over HTTPS ---- */

TEST_F(WebTls, APrometheusServerScrapesOverHttpsWithALogin)
{
    // A missing Prometheus fails the test and does not skip it, so the check cannot drop out
    // unnoticed.
    ASSERT_NE(std::string(QEL_PROMETHEUS), "") << "prometheus is not installed (scripts/setup.sh installs it)";
    Child c;
    int port = serve(c, {"--web-config", config_});
    ASSERT_GT(port, 0);
    /* A heartbeat brings the groups' queues in. */
    httplib::Result hb = client(port)->Post("/api/heartbeat", {{"X-QEL-Dashboard", "1"}}, "", "text/plain");
    ASSERT_TRUE(hb);
    ASSERT_EQ(hb->status, 200) << hb->body;
    // Unlike qelhost serve, which reports the port it got, Prometheus is told its port on the
    // command line, so one has to be found beforehand.
    int pport = freePort();
    ASSERT_GT(pport, 0);
    std::string pdir = root_ + "/prometheus";
    fs::create_directories(pdir + "/data");
    // Both jobs share the target and the TLS settings and differ only in basic_auth, so a scrape
    // that fails for nologin alone can be put down to the missing login.
    std::string target = "    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(port) + "']\n";
    std::string tls = "    scheme: https\n    tls_config:\n      ca_file: " + root_ + "/ca.crt\n";
    writeFile(pdir + "/prometheus.yml", "global:\n  scrape_interval: 1s\nscrape_configs:\n"
                                        "  - job_name: qel\n" + tls + "    basic_auth:\n      username: " + kUser +
                                            "\n      password: " + kPassword + "\n" + target +
                                            "  - job_name: nologin\n" + tls + target);
    Child prometheus;
    ASSERT_TRUE(prometheus.start({QEL_PROMETHEUS, "--config.file=" + pdir + "/prometheus.yml",
                                  "--storage.tsdb.path=" + pdir + "/data",
                                  "--web.listen-address=127.0.0.1:" + std::to_string(pport), "--log.level=warn"},
                                 pdir + "/prometheus.log"));
    httplib::Client prom("127.0.0.1", pport);
    prom.set_connection_timeout(2, 0);
    prom.set_read_timeout(10, 0);
    auto query = [&](const std::string &q) {
        httplib::Result a = prom.Get("/api/v1/query", httplib::Params{{"query", q}}, httplib::Headers{});
        // While Prometheus is still starting, the request fails or has another status; the empty
        // string matches none of the searched values, so the loop below simply tries again.
        return a && a->status == 200 ? a->body : std::string();
    };
    std::string up, down, depth, targets;
    auto deadline = Clock::now() + std::chrono::seconds(90);
    while (Clock::now() < deadline) {
        up = query("up{job=\"qel\"}");
        down = query("up{job=\"nologin\"}");
        depth = query("qel_queue_messages{job=\"qel\",group=\"QSG1A\",kind=\"cold\",qtype=\"4\"}");
        // An instant query gives each value as a pair of time and quoted number, so "1"] matches
        // its end. The loop stops as soon as all three hold in one round; the checks after it
        // repeat them one by one to show which was missing when the 90 s ran out.
        if (up.find("\"1\"]") != std::string::npos && down.find("\"0\"]") != std::string::npos &&
            depth.find("\"287\"]") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_NE(up.find("\"1\"]"), std::string::npos) << up << readFile(pdir + "/prometheus.log");
    EXPECT_NE(depth.find("\"287\"]"), std::string::npos) << depth;
    EXPECT_NE(down.find("\"0\"]"), std::string::npos) << down;
    httplib::Result t = prom.Get("/api/v1/targets");
    ASSERT_TRUE(t);
    // up is 0 for any failed scrape, a TLS error included. The 401 in the last error shows that
    // the connection was made and that the login was what was missing.
    EXPECT_TRUE(std::regex_search(t->body, std::regex("\"job\":\"nologin\".*\"lastError\":\"[^\"]*401")))
        << t->body.substr(0, 3000);
    prometheus.stop();
    EXPECT_EQ(c.stop(), 0);
}

TEST_F(WebTls, TheDashboardInChromiumOverHttpsWithALogin)
{
    ASSERT_NE(std::string(QEL_CHROMIUM), "") << "chromium is not installed (scripts/setup.sh installs it)";
    Child c;
    int port = serve(c, {"--web-config", config_});
    ASSERT_GT(port, 0);
    /* Chromium trusts the server's key alone (by its SPKI digest). */
    std::string spki = root_ + "/spki.txt";
    // Takes the public key from the certificate, encodes it as DER, hashes it with SHA-256 and
    // writes the digest in base 64, which is the form that Chromium's option expects.
    ASSERT_TRUE(run("openssl x509 -in " + root_ + "/server.crt -pubkey -noout | openssl pkey -pubin -outform der"
                    " | openssl dgst -sha256 -binary | openssl enc -base64 >" + spki));
    std::string pin = readFile(spki);
    // openssl ends the digest with a newline, which would break the command line that the value is
    // put into.
    pin.erase(pin.find_last_not_of("\n") + 1);
    /* The DOM once the page settled; the network log to NAME.json. */
    auto chromium = [&](const std::string &url, const std::string &name) {
        // The DOM, the network log and the profile directory all carry the name of the run.
        // Separate profiles matter: credentials or pages kept from the run with a login must not
        // help the one without.
        std::string out = root_ + "/" + name + ".html";
        std::string cmd = std::string("timeout 90 ") + QEL_CHROMIUM +
                          " --headless --no-sandbox --disable-gpu --no-proxy-server --no-first-run"
                          " --window-size=1400,2000 --virtual-time-budget=3000"
                          " --ignore-certificate-errors-spki-list=" + pin + " --log-net-log=" + root_ + "/" + name +
                          ".json --user-data-dir=" + root_ + "/chromium-" + name + " --dump-dom '" + url + "' >" +
                          out + " 2>/dev/null";
        // Fails also when the time limit ends a browser that hangs, since timeout then returns a
        // nonzero status.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return readFile(out);
    };
    std::string url = "https://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + std::to_string(port) + "/";
    // Turns "s3cret pass" into "s3cret%20pass", as a URL may not hold a space. The replacement
    // contains no space itself, so the loop comes to an end.
    for (size_t at; (at = url.find(' ')) != std::string::npos;) url.replace(at, 1, "%20");
    std::string dom = chromium(url, "login");
    EXPECT_NE(dom.find("data-state=\"ready\""), std::string::npos) << dom.substr(0, 2000);
    EXPECT_NE(dom.find("QSG1A"), std::string::npos) << "the panels are filled";
    /* Without the login: the server's 401, and no dashboard. */
    std::string none = chromium("https://127.0.0.1:" + std::to_string(port) + "/", "nologin");
    // The DOM does not show the status of the answer, so it is looked up in the network log, which
    // records the response headers. The next check makes sure that nothing in that run was
    // answered with 200.
    EXPECT_NE(readFile(root_ + "/nologin.json").find("HTTP/1.1 401 Unauthorized"), std::string::npos);
    EXPECT_EQ(readFile(root_ + "/nologin.json").find("HTTP/1.1 200"), std::string::npos);
    EXPECT_EQ(none.find("QSG1A"), std::string::npos);
    EXPECT_EQ(c.stop(), 0);
}

} // namespace
