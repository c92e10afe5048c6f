/*
 * console.cpp - the shell's terminal (console.h).
 *
 * POSIX.  The SIGINT handler counts the interrupt, calls sqlite3_interrupt
 * on the connection running a statement (SQLite allows it from a signal
 * handler) and wakes the wait for input through a pipe.  A running statement
 * then fails with "interrupted" at SQLite's next check, which comes between
 * the calls into a plug-in; the plug-in call that is running learns of it at
 * its next request to the data server (subhost::interrupts).
 *
 * Windows.  The console control handler runs on a thread of its own: it
 * interrupts the running statement the same way.  A wait for input is not
 * broken by it, so Ctrl-C at the prompt takes effect with the next line.
 */
#include "console.h"

#include "subhost.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace front::cli::console {

namespace {
std::atomic<sqlite3 *> g_running{nullptr}; /* the connection running a statement */
volatile std::sig_atomic_t g_interrupted = 0;
} // namespace

void setRunning(sqlite3 *db)
{
    g_running.store(db);
}

#if defined(_WIN32)

namespace {
BOOL WINAPI onControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    g_interrupted = 1;
    if (sqlite3 *db = g_running.load()) sqlite3_interrupt(db);
    subhost::interrupts::request();
    return TRUE;
}
} // namespace

InterruptScope::InterruptScope()
{
    SetConsoleCtrlHandler(onControl, TRUE);
}

InterruptScope::~InterruptScope()
{
    SetConsoleCtrlHandler(onControl, FALSE);
}

bool takeInterrupt()
{
    bool was = g_interrupted != 0;
    g_interrupted = 0;
    subhost::interrupts::clear();
    return was;
}

bool waitForInput()
{
    return g_interrupted == 0;
}

long readInput(void *buf, size_t size)
{
    return _read(0, buf, static_cast<unsigned>(size > 65536 ? 65536 : size));
}

bool isTerminal(int fd)
{
    return _isatty(fd) != 0;
}

void cpuTimes(double *user, double *sys)
{
    FILETIME created, exited, kernel, userTime;
    *user = *sys = 0;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &userTime)) return;
    auto secs = [](const FILETIME &t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    *user = secs(userTime);
    *sys = secs(kernel);
}

#else

namespace {
int              g_wake[2] = {-1, -1};
struct sigaction g_old = {};

extern "C" void onInterrupt(int)
{
    int saved = errno;
    g_interrupted = 1;
    if (sqlite3 *db = g_running.load()) sqlite3_interrupt(db);
    subhost::interrupts::request();
    if (g_wake[1] >= 0) {
        char c = 1;
        ssize_t n = ::write(g_wake[1], &c, 1);
        (void)n;
    }
    errno = saved;
}
} // namespace

InterruptScope::InterruptScope()
{
    if (pipe(g_wake) == 0) {
        for (int fd : g_wake) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        for (int fd : g_wake) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction sa = {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; /* no SA_RESTART: a wait for input ends */
    sigaction(SIGINT, &sa, &g_old);
}

InterruptScope::~InterruptScope()
{
    sigaction(SIGINT, &g_old, nullptr);
    for (int &fd : g_wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

bool takeInterrupt()
{
    char buf[64];
    if (g_wake[0] >= 0)
        while (::read(g_wake[0], buf, sizeof buf) > 0) {}
    bool was = g_interrupted != 0;
    g_interrupted = 0;
    subhost::interrupts::clear();
    return was;
}

bool waitForInput()
{
    for (;;) {
        if (g_interrupted) return false;
        struct pollfd p[2] = {{0, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
        int n = poll(p, g_wake[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR) return true; /* let the read report it */
        if (g_interrupted) return false;
        if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;
    }
}

long readInput(void *buf, size_t size)
{
    return static_cast<long>(::read(0, buf, size));
}

bool isTerminal(int fd)
{
    return isatty(fd) != 0;
}

void cpuTimes(double *user, double *sys)
{
    struct rusage r = {};
    getrusage(RUSAGE_SELF, &r);
    *user = static_cast<double>(r.ru_utime.tv_sec) + static_cast<double>(r.ru_utime.tv_usec) / 1e6;
    *sys = static_cast<double>(r.ru_stime.tv_sec) + static_cast<double>(r.ru_stime.tv_usec) / 1e6;
}

#endif

} // namespace front::cli::console
