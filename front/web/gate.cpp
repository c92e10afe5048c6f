/*
 * gate.cpp - admission of connections to qelhost serve (gate.h).
 */
#include "gate.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <thread>

namespace front::web {

namespace {

// Set by install() and read by accept() at the end of this file. While it holds a gate, a
// connection passes from admit() to the pool's queue under an id, runs on a worker that reports
// through t_gate and t_id, and ends in finished(), which gives its counts back.
std::atomic<Gate *> g_installed{nullptr};

/* The worker's connection: set by the pool around each job. */
thread_local Gate         *t_gate = nullptr;
thread_local std::uint64_t t_id = 0;

/* The most a request line and headers take; beyond it, the worker answers
 * the request as too large. */
constexpr size_t kPeekMax = 16 * 1024;
constexpr int    kPollMillis = 100;
// Serves twice: a failure older than this no longer delays its address, and it may be dropped when
// the table is full.
constexpr auto   kForgetFailures = std::chrono::minutes(15);
constexpr size_t kMaxFailureAddresses = 4096;

std::string addressOf(const sockaddr_storage &ss)
{
    char buf[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(ss).sin_addr, buf, sizeof buf);
    } else if (ss.ss_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 &>(ss).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) inet_ntop(AF_INET, &a.s6_addr[12], buf, sizeof buf);
        else inet_ntop(AF_INET6, &a, buf, sizeof buf);
    }
    return buf;
}

/* The pool: threads started as jobs need them, up to a maximum; each job
 * is one connection, kept alive as long as cpp-httplib keeps it. */
class Pool : public httplib::TaskQueue {
  public:
    // The gate is kept by reference and used after each job, so it must outlive the pool.
    Pool(Gate &gate, int max) : gate_(gate), max_(static_cast<size_t>(max)) {}

    void enqueue(std::function<void()> fn) override
    {
        // The id must be taken here, on the thread that just returned from admit(), before the
        // next connection overwrites it. It is also taken before the pool's lock, so the two
        // mutexes are never held together.
        std::uint64_t               id = gate_.takeHanded();
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.emplace_back(id, std::move(fn));
        // idle_ still counts a notified thread until it has the lock again, so the queue length is
        // compared, not just idle_ with zero. With one idle thread and two jobs queued, 2 > 1
        // starts another thread, which finds its job without a notify. At the maximum, the job
        // waits for a worker.
        if (jobs_.size() > idle_ && threads_.size() < max_) threads_.emplace_back([this] { run(); });
        else cv_.notify_one();
    }

    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            down_ = true;
        }
        cv_.notify_all();
        // Joined without the lock, because the workers need it to leave. Jobs still queued are run
        // first, since run() returns only on an empty queue.
        for (std::thread &t : threads_) t.join();
        threads_.clear();
    }

  private:
    void run()
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++idle_;
            cv_.wait(lock, [this] { return down_ || !jobs_.empty(); });
            --idle_;
            // The wait ends with an empty queue only when the pool is going down.
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            t_gate = &gate_;
            t_id = job.first;
            job.second();
            t_gate = nullptr;
            t_id = 0;
            // Comes after the job has returned, so the connection counts against the limits for as
            // long as a worker is occupied with it.
            gate_.finished(job.first);
        }
    }

    Gate                                                      &gate_;
    size_t                                                     max_;
    std::mutex                                                 mutex_;
    std::condition_variable                                    cv_;
    std::deque<std::pair<std::uint64_t, std::function<void()>>> jobs_;
    std::vector<std::thread>                                   threads_;
    size_t                                                     idle_ = 0;
    bool                                                       down_ = false;
};

} // namespace

Gate::Gate(bool tls, GateLimits limits) : tls_(tls), limits_(limits) {}

// Uninstalls the gate only if it is still the installed one. No thread may be in admit() or
// running a pool job by now, since both use this object.
Gate::~Gate()
{
    Gate *self = this;
    g_installed.compare_exchange_strong(self, nullptr);
    for (Pending &p : pending_) close(p.fd);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &h : held_) close(h.second.dup);
}

void Gate::install() { g_installed.store(this); }

// The caller owns the pool; cpp-httplib deletes its task queue itself.
httplib::TaskQueue *Gate::newPool() { return new Pool(*this, limits_.maxWorkers); }

void Gate::loginFailed(const std::string &address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Clock::time_point now = Clock::now();
    // Bounds the memory: at 4096 addresses the expired entries go first, and if that frees none,
    // the whole table is emptied.
    if (failures_.size() >= kMaxFailureAddresses) {
        for (auto it = failures_.begin(); it != failures_.end();)
            it = now - it->second.last > kForgetFailures ? failures_.erase(it) : std::next(it);
        if (failures_.size() >= kMaxFailureAddresses) failures_.clear();
    }
    Failures &f = failures_[address];
    // A failure after a long quiet spell starts again at one instead of adding to the old count.
    if (f.count && now - f.last > kForgetFailures) f.count = 0;
    ++f.count;
    f.last = now;
}

void Gate::loginPassed(const std::string &address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.erase(address);
}

// Time still to wait before a connection from this address may reach a worker, measured from its
// last failure. It locks the mutex itself, so it must not be called with the mutex held.
std::chrono::milliseconds Gate::penalty(const std::string &address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = failures_.find(address);
    if (it == failures_.end()) return std::chrono::milliseconds(0);
    Clock::time_point now = Clock::now();
    if (now - it->second.last > kForgetFailures) {
        failures_.erase(it);
        return std::chrono::milliseconds(0);
    }
    int n = it->second.count;
    if (n < 3) return std::chrono::milliseconds(0);
    // The third failure costs 1 second, the fourth 2, the eighth 32, and from the ninth on it is
    // 60. Testing n - 3 first also keeps the shift small however high the count goes.
    int seconds = n - 3 >= 6 ? 60 : std::min(60, 1 << (n - 3));
    auto until = it->second.last + std::chrono::seconds(seconds);
    return until > now ? std::chrono::duration_cast<std::chrono::milliseconds>(until - now)
                       : std::chrono::milliseconds(0);
}

// Undoes one admission in both counts; the caller holds the mutex. An address with no connections
// left loses its entry, so the map doesn't grow with past clients.
void Gate::release(const std::string &address)
{
    auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
    --total_;
}

void Gate::refuse(int fd, const char *answer)
{
    // A TLS client expects a handshake, so it gets no plain text answer, just the close. The send
    // neither blocks the listening thread nor raises SIGPIPE, and its result doesn't matter as the
    // socket is closed next.
    if (answer && !tls_) {
        ssize_t n = send(fd, answer, std::strlen(answer), MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)n;
    }
    close(fd);
}

// Removes entry i, so later entries move down one: a loop calling this must not advance its index,
// and references into pending_ are no longer valid.
void Gate::closePending(size_t i, const char *answer)
{
    refuse(pending_[i].fd, answer);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        release(pending_[i].address);
    }
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
}

/* Whether the request (or the first TLS record) has arrived; a connection
 * that ended or failed is marked by fd -1. */
bool Gate::peekReady(Pending &p)
{
    static thread_local char buf[kPeekMax];
    // Only peeks: the bytes stay in the socket for the worker to read from the start.
    ssize_t n = recv(p.fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close(p.fd);
        p.fd = -1;
        return false;
    }
    // Nothing has come yet; the connection stays pending until data or its deadline.
    if (n < 0) return false;
    size_t have = static_cast<size_t>(n), need;
    if (tls_) {
        /* A handshake record: type 22, version, a length of two bytes. */
        if (have < 5) need = 5;
        else if (static_cast<unsigned char>(buf[0]) != 22) return true; /* not TLS: the worker refuses it */
        else need = 5 + ((static_cast<size_t>(static_cast<unsigned char>(buf[3])) << 8) |
                         static_cast<unsigned char>(buf[4]));
        if (have >= need) return true;
    } else {
        if (have >= sizeof buf || memmem(buf, have, "\r\n\r\n", 4)) return true;
        // No blank line yet, so any further byte is worth another look: with 120 bytes there, the
        // mark becomes 121.
        need = have + 1;
    }
    /* poll() reports the socket readable only once more bytes than are
     * already there have come: no spinning on bytes left for the worker. */
    int lowat = static_cast<int>(std::min(need, sizeof buf));
    if (lowat != p.lowat && setsockopt(p.fd, SOL_SOCKET, SO_RCVLOWAT, &lowat, sizeof lowat) == 0) p.lowat = lowat;
    return false;
}

// Runs on the listening thread and returns one connection whose request has begun to arrive, or -1
// with errno set. Each round cuts overdue held connections, hands over or expires pending ones,
// then polls and accepts at most one more. pending_ is used without the lock because only this
// thread touches it while serving; the counts and held_ are shared with the workers.
int Gate::admit(int lfd)
{
    /* listen() on a listening socket sets its queue anew. */
    if (!widened_) {
        widened_ = true;
        if (listen(lfd, limits_.backlog) != 0) return -1;
    }
    for (;;) {
        Clock::time_point now = Clock::now();
        /* Workers' connections past their deadline: shut down, which ends
         * the worker's read at once. */
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto &e : held_) {
                Held &h = e.second;
                // A connection whose request is being worked on is left alone, however long the
                // answer takes. The entry stays in held_ until finished() removes it.
                if (!h.busy && !h.shut && now >= h.deadline) {
                    shutdown(h.dup, SHUT_RDWR);
                    h.shut = true;
                }
            }
        }
        /* Connections that may go to a worker, and those past their time. */
        Clock::time_point wake = now + std::chrono::milliseconds(kPollMillis);
        for (size_t i = 0; i < pending_.size();) {
            Pending &p = pending_[i];
            if (p.ready && now >= p.notBefore) {
                int one = 1;
                // The raised low-water mark must go back to 1, or the worker could wait for more
                // bytes than the client will send.
                if (p.lowat != 1) setsockopt(p.fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
                // The second descriptor lets the gate shut the connection down even though the
                // worker owns and closes the first, whose number may by then belong to another
                // socket. finished() closes it.
                int fd = p.fd, dup = fcntl(p.fd, F_DUPFD_CLOEXEC, 0);
                std::lock_guard<std::mutex> lock(mutex_);
                std::uint64_t id = nextId_++;
                Held h;
                h.dup = dup;
                h.address = p.address;
                h.deadline = std::max(now, p.notBefore) + std::chrono::seconds(limits_.requestSeconds);
                held_.emplace(id, std::move(h));
                handed_ = id;
                // The counts are not released here: they pass with the connection to held_.
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
                return fd;
            }
            if (now >= p.deadline) {
                closePending(i, "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            // A ready connection is only waiting out its penalty; one that isn't ready can only
            // run out of time.
            wake = std::min(wake, p.ready ? p.notBefore : p.deadline);
            ++i;
        }

        std::vector<pollfd> fds;
        int                 total;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            total = total_;
        }
        // poll() ignores a descriptor of -1. At the connection limit the listening socket is left
        // out, so new clients wait in its queue until a place is free.
        fds.push_back({total < limits_.maxConnections ? lfd : -1, POLLIN, 0});
        // Entry i + 1 belongs to pending_[i]. Ready connections are left out, as their unread
        // bytes would make poll() return at once for the whole penalty.
        for (const Pending &p : pending_) fds.push_back({p.ready ? -1 : p.fd, POLLIN, 0});
        // The count is cut to whole milliseconds, so one is added: with 0.4 ms left, a timeout of
        // 0 would spin until the time came.
        int ms = static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1));
        int n = poll(fds.data(), fds.size(), std::min(ms, kPollMillis));
        if (n < 0 && errno != EINTR) return -1;
        if (n <= 0) continue;

        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Pending &p = pending_[i - 1];
            // Ended connections are only marked here and removed in the next loop, so that the
            // indexes of fds and pending_ keep matching.
            if (peekReady(p)) p.ready = true;
        }
        for (size_t i = 0; i < pending_.size();) {
            if (pending_[i].fd < 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                release(pending_[i].address);
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }

        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            errno = EINVAL;
            return -1; /* the server stops */
        }
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_storage ss{};
        socklen_t        len = sizeof ss;
        int              fd = accept4(lfd, reinterpret_cast<sockaddr *>(&ss), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern this one connection or a passing shortage, so the loop goes on;
            // others go back to the caller.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            return -1;
        }
        std::string address = addressOf(ss);
        std::chrono::milliseconds wait = penalty(address);
        bool over;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            int &count = perAddress_[address];
            // Checked before counting, then undone through release(): with a limit of 8 and 8
            // open, the count goes to 9 and back to 8. count must not be used after that, since
            // release() may erase its entry.
            over = count >= limits_.perAddress || total_ >= limits_.maxConnections;
            ++count;
            ++total_;
            if (over) release(address);
        }
        if (over) {
            refuse(fd, "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            continue;
        }
        Pending p;
        p.fd = fd;
        p.address = std::move(address);
        p.notBefore = now + wait;
        // The time allowed for the request starts after the penalty, so a delayed client gets as
        // long as any other.
        p.deadline = p.notBefore + std::chrono::seconds(limits_.requestSeconds);
        pending_.push_back(std::move(p));
        // The request may have come along with the connection; looking now saves a round of
        // poll().
        if (peekReady(pending_.back())) pending_.back().ready = true;
        else if (pending_.back().fd < 0) closePending(pending_.size() - 1, nullptr);
    }
}

// Reading clears the id, so that one handover can't be claimed by two jobs.
std::uint64_t Gate::takeHanded()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t id = handed_;
    handed_ = 0;
    return id;
}

void Gate::finished(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(id);
    if (it == held_.end()) return;
    close(it->second.dup);
    release(it->second.address);
    held_.erase(it);
}

// From here until answered(), the deadline doesn't apply.
void Gate::arrived(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(id);
    if (it != held_.end()) it->second.busy = true;
}

void Gate::answered(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(id);
    if (it == held_.end()) return;
    Held &h = it->second;
    h.busy = false;
    // Covers both the idle wait for a next request and its arrival: with 5 and 10 seconds, the
    // connection is cut after 15 unless another request arrives.
    h.deadline = Clock::now() + std::chrono::seconds(limits_.keepAliveSeconds + limits_.requestSeconds);
    if (h.closeAfter && !h.shut) {
        shutdown(h.dup, SHUT_RDWR);
        h.shut = true;
    }
}

// Only sets a mark; answered() does the shutdown, so the answer under way still goes out.
void Gate::closeAfterAnswer(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(id);
    if (it != held_.end()) it->second.closeAfter = true;
}

// Like the two functions below, does nothing on a thread that isn't running a pool job.
void requestArrived()
{
    if (t_gate) t_gate->arrived(t_id);
}

void answerWritten()
{
    if (t_gate) t_gate->answered(t_id);
}

void closeAfterThisAnswer()
{
    if (t_gate) t_gate->closeAfterAnswer(t_id);
}

} // namespace front::web

/* cpp-httplib's listening thread takes connections here: through the gate
 * while one is installed (qelhost serve), else as the C library does. */
extern "C" __attribute__((visibility("default"))) int accept(int fd, sockaddr *__restrict addr,
                                                             socklen_t *__restrict len)
{
    front::web::Gate *gate = front::web::g_installed.load();
    if (gate) return gate->admit(fd);
    // Calls accept4() because accept() here would be this very function.
    return accept4(fd, addr, len, 0);
}
