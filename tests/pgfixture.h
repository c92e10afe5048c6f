/*
 * pgfixture.h - a throwaway PostgreSQL 15 server for the tests.
 *
 * A server lives in a folder of its own: initdb makes dir/data, the
 * postmaster listens on a Unix socket in dir (port 5432, so that several
 * servers in several folders never clash), on a TCP address only when one
 * is asked for, with fsync off, and logs into dir/server.log.  Every program
 * runs as a child of the test process with the parent-death signal set, so
 * that even a crashed or killed test run takes its servers down; as root it
 * runs as the user postgres, which then owns the folder.
 *
 * POSIX only: the server is started with fork and exec.  Nothing here needs
 * libpq; a test says how it knows the server takes connections.
 */
#ifndef QEL_PGFIXTURE_H
#define QEL_PGFIXTURE_H

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qeltest {

/* Debian's PostgreSQL 15 programs. */
inline const std::string kPgBin = "/usr/lib/postgresql/15/bin";

inline bool pgInstalled()
{
    return std::filesystem::exists(kPgBin + "/postgres");
}

/* The user the servers run as: postgres when we are root (null if there is
 * none), else null for ourselves. */
inline struct passwd *pgUser()
{
    return geteuid() == 0 ? getpwnam("postgres") : nullptr;
}

/* Gives `path` to the servers' user; true when done or nothing to do. */
inline bool handToPgUser(const std::string &path)
{
    struct passwd *pw = pgUser();
    return !pw || chown(path.c_str(), pw->pw_uid, pw->pw_gid) == 0;
}

/* Runs argv as the servers' user, in the network namespace `ns` (a name
 * under /run/netns) when one is given, stdout and stderr appended to `log`;
 * the child dies with this process.  Returns its pid, -1 when it cannot be
 * started (root without a user postgres).  A child that fails before its
 * program runs exits 123 (no log), 124 (no namespace), 125 (parent already
 * gone), 126 (no change of user) or 127 (no program). */
inline pid_t pgSpawn(const std::vector<std::string> &argv, const std::string &log, const std::string &ns = "")
{
    struct passwd *pw = pgUser();
    if (geteuid() == 0 && !pw)
        return -1;
    /* Everything that allocates is made before the fork: the test may run
     * threads, and the child only calls what is safe after a fork. */
    const std::string nsPath = ns.empty() ? "" : "/run/netns/" + ns;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (!nsPath.empty()) {
        int fd = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
            _exit(124);
        close(fd);
    }
    if (pw && (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0))
        _exit(126);
    /* Set after the change of user, which clears it. */
    prctl(PR_SET_PDEATHSIG, SIGQUIT);
    if (getppid() != parent)
        _exit(125);
    if (!std::freopen(log.c_str(), "a", stdout) || !std::freopen(log.c_str(), "a", stderr))
        _exit(123);
    /* The servers are Debian's programs, not ours: the sanitizer that the
     * test environment preloads for the stock shell is not theirs to carry
     * (under it, initdb's "postgres -V" never returns). */
    unsetenv("LD_PRELOAD");
    unsetenv("ASAN_OPTIONS");
    unsetenv("TSAN_OPTIONS");
    execv(args[0], args.data());
    _exit(127);
}

/* Waits for a child: its exit status, 128 + the signal that ended it, or
 * -1 when there is no such child. */
inline int pgWaitFor(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* One server.  Set ns, tcp and allow before start() where they are wanted;
 * the destructor stops a server still running. */
class PgServer {
  public:
    std::string dir;   /* its folder: the Unix socket, the logs, data/ */
    std::string data;  /* the data folder, dir/data */
    std::string ns;    /* the network namespace it runs in, "" for ours */
    std::string tcp;   /* the address it listens on over TCP, "" for none */
    std::string allow; /* a network trusted over TCP (a pg_hba.conf line), "" for none */
    pid_t       pid = -1;

    PgServer() = default;
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;
    ~PgServer() { stop(); }

    /* Makes `folder` as the server's and gives it to the servers' user. */
    bool makeFolder(const std::string &folder, std::string *why)
    {
        dir = folder;
        data = dir + "/data";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (!handToPgUser(dir)) {
            *why = "cannot hand " + dir + " to postgres";
            return false;
        }
        return true;
    }
    /* initdb into the folder, in the background: its pid for pgWaitFor()
     * (-1 when it cannot be started).  Its output goes to dir/initdb.log. */
    pid_t spawnInitdb() const
    {
        return pgSpawn({kPgBin + "/initdb", "-D", data, "-A", "trust", "-U", "postgres", "--no-sync", "-E", "SQL_ASCII",
                        "--locale=C"},
                       dir + "/initdb.log");
    }
    /* makeFolder() and initdb, waited for. */
    bool init(const std::string &folder, std::string *why)
    {
        if (!makeFolder(folder, why))
            return false;
        if (pgWaitFor(spawnInitdb()) != 0) {
            *why = "initdb failed (see " + dir + "/initdb.log)";
            return false;
        }
        return true;
    }
    /* Through its Unix socket: reachable from any network namespace. */
    std::string conninfo(const std::string &db = "postgres") const
    {
        return "host=" + dir + " port=5432 user=postgres dbname=" + db;
    }
    /* Starts the postmaster and asks ready() every 20 ms, at most `tries`
     * times, until it says yes: false when it never does. */
    bool start(const std::function<bool()> &ready, int tries = 300)
    {
        if (!allow.empty() && !allowed_) {
            std::ofstream(data + "/pg_hba.conf", std::ios::app) << "host all all " << allow << " trust\n";
            allowed_ = true;
        }
        pid = pgSpawn({kPgBin + "/postgres", "-D", data, "-k", dir, "-p", "5432", "-c", "listen_addresses=" + tcp,
                       "-c", "fsync=off", "-c", "full_page_writes=off"},
                      dir + "/server.log", ns);
        for (int i = 0; i < tries && pid > 0; ++i) {
            if (ready())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    /* Stops the server and waits for it.  SIGINT is the fast shutdown
     * (running sessions are ended, then it stops cleanly); SIGQUIT the
     * immediate one (no session is told, as pg_ctl stop -m immediate). */
    void stop(int sig = SIGINT)
    {
        if (pid > 0) {
            kill(pid, sig);
            pgWaitFor(pid);
        }
        pid = -1;
    }
    /* Stops it and removes its folder. */
    void remove()
    {
        stop();
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }

  private:
    bool allowed_ = false; /* the pg_hba.conf line is written */
};

/* A file's whole content, "" when it cannot be read. */
inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/* `s` as one word for the shell. */
inline std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char ch : s)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

} // namespace qeltest

#endif
