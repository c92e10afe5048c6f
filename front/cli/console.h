/*
 * console.h - the shell's view of its terminal: Ctrl-C, waiting for input,
 * reading standard input and the process's CPU times.  POSIX: a SIGINT
 * handler that wakes the wait through a pipe.  Windows: a console control
 * handler; the wait is the read itself.
 */
#ifndef QEL_FRONT_CLI_CONSOLE_H
#define QEL_FRONT_CLI_CONSOLE_H

#include <cstddef>

struct sqlite3;

namespace front::cli::console {

/* Catches Ctrl-C for its lifetime (one at a time: a shell session); the old
 * handling comes back after. */
class InterruptScope {
  public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope &) = delete;
    InterruptScope &operator=(const InterruptScope &) = delete;
};

/* The connection that Ctrl-C interrupts (sqlite3_interrupt), or null. */
void setRunning(sqlite3 *db);

/* True (once) when Ctrl-C came since the last call. */
bool takeInterrupt();

/* Waits until standard input is readable (true) or Ctrl-C comes (false). */
bool waitForInput();

/* Reads up to `size` bytes of standard input: the count, 0 at its end, -1
 * on an error (errno EINTR: Ctrl-C came during the read). */
long readInput(void *buf, size_t size);

/* True when standard input (fd 0) or output (fd 1) is a terminal. */
bool isTerminal(int fd);

/* The process's CPU time so far in seconds, user and system. */
void cpuTimes(double *user, double *sys);

} // namespace front::cli::console

#endif
