/*
 * gate.h - admission of connections to qelhost serve: slow, idle and many
 * clients do not hold its workers.
 *
 * The gate sits between the listening socket and cpp-httplib's workers.  A
 * new connection waits in the gate, costing a descriptor and no thread,
 * until its request has arrived: for plain HTTP the request line and all
 * headers (seen with MSG_PEEK, the bytes stay for the worker), for TLS the
 * client's first handshake record.  Only then does a worker take it.
 *
 * Limits (GateLimits):
 *  - the request line, headers and body must arrive within requestSeconds
 *    of the connection's arrival (of the previous answer, plus the
 *    keep-alive time, on a kept connection): one deadline for the whole
 *    request, which a client sending a byte a second does not extend.  A
 *    connection past it is closed (plain HTTP waiting in the gate gets
 *    408 first); one in a worker is shut down, which frees the worker;
 *  - at most perAddress connections from one client address, and
 *    maxConnections in all; a connection over the cap is closed at once;
 *  - at most maxWorkers threads, started as connections need them;
 *  - an address whose logins failed repeatedly waits in the gate before
 *    each new connection is taken (1 s after the third failure, doubling to
 *    60 s; a successful login or 15 minutes without failure forgets them).
 *
 * On its first call the gate widens the listening socket's queue
 * (GateLimits::backlog): many clients that connect at once are then taken
 * in the order they came.
 *
 * cpp-httplib takes its connections with accept(); while a gate is
 * installed, this program's accept() is the gate's (gate.cpp defines it, and
 * the dynamic linker binds the library's calls to it).
 */
#ifndef QEL_FRONT_WEB_GATE_H
#define QEL_FRONT_WEB_GATE_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace httplib {
class TaskQueue;
}

namespace front::web {

struct GateLimits {
    int requestSeconds = 5;
    int keepAliveSeconds = 2;
    int perAddress = 32;
    int maxConnections = 1024;
    int maxWorkers = 256;
    /* The kernel's queue of connections not yet taken.  Debian's
     * cpp-httplib is a compiled library that listens with a queue of 5;
     * beyond it a client's handshake is dropped and retried a second or
     * more later, so that connections reach the gate out of order. */
    int backlog = 512;
};

class Gate {
  public:
    using Clock = std::chrono::steady_clock;

    Gate(bool tls, GateLimits limits);
    ~Gate();
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    /* Puts this gate in front of accept() until the gate is destroyed. */
    void install();

    /* The worker pool for cpp-httplib's new_task_queue. */
    httplib::TaskQueue *newPool();

    /* Login failures and successes of an address. */
    void loginFailed(const std::string &address);
    void loginPassed(const std::string &address);
    /* The wait imposed on new connections from `address` now. */
    std::chrono::milliseconds penalty(const std::string &address);

    /* The gate's accept() on the listening socket `fd`. */
    int admit(int fd);

    /* Called from the pool: the connection `id` handed over last, and the
     * end of a connection's job. */
    std::uint64_t takeHanded();
    void          finished(std::uint64_t id);

    /* For the worker's own connection (a thread-local of the pool). */
    void arrived(std::uint64_t id);
    void answered(std::uint64_t id);
    void closeAfterAnswer(std::uint64_t id);

    const GateLimits &limits() const { return limits_; }

  private:
    struct Pending {
        int               fd;
        std::string       address;
        Clock::time_point deadline, notBefore;
        bool              ready = false;
        int               lowat = 1;
    };
    struct Held {
        int               dup;     /* the gate's own descriptor of the socket */
        std::string       address;
        bool              busy = false;
        bool              shut = false;
        bool              closeAfter = false;
        Clock::time_point deadline;
    };
    struct Failures {
        int               count = 0;
        Clock::time_point last;
    };

    void release(const std::string &address); /* under mutex_ */
    void refuse(int fd, const char *answer);
    bool peekReady(Pending &p);
    void closePending(size_t i, const char *answer);

    bool                             tls_;
    GateLimits                       limits_;
    std::vector<Pending>             pending_; /* the listening thread's alone */
    bool                             widened_ = false; /* the listening thread's alone */
    std::uint64_t                    handed_ = 0;
    std::uint64_t                    nextId_ = 1;
    std::mutex                       mutex_;
    std::map<std::uint64_t, Held>    held_;
    std::map<std::string, int>       perAddress_;
    int                              total_ = 0;
    std::map<std::string, Failures>  failures_;
};

/* The current worker's connection (none outside a pool's job). */
void requestArrived();
void answerWritten();
void closeAfterThisAnswer();

} // namespace front::web

#endif
