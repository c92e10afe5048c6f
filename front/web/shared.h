/*
 * shared.h - one read of the cluster for many viewers.
 *
 * Every answer of the dashboard is a read of the whole cluster behind the
 * data server's one lock: without sharing, sixteen viewers that refresh at
 * the same time wait for sixteen reads one after another.  SharedReads
 * keeps, per key (the state, or one SQL statement's text), the read that is
 * running and the one that finished last:
 *
 * - a request that comes while a read of its key runs waits for that read
 *   and gets its answer (no second read starts);
 * - a request that comes at most `maxAge` after a read of its key finished
 *   gets that read's answer (0: only requests during a read share it);
 * - otherwise the request runs the read itself, and others join it.
 *
 * An answer that changed the cluster (a heartbeat) is given only to the
 * requests that shared its run; invalidate(), called after anything that
 * wrote, drops every answer kept so far and lets the reads running then
 * serve only the requests that already joined them.  At most `maxKept`
 * answers are kept at once (the others serve only their own run), so the
 * memory held is bounded by that many answers and the reads in flight.
 *
 * A read that throws hands the exception to every request that joined it
 * and is not kept.
 */
#ifndef QEL_FRONT_WEB_SHARED_H
#define QEL_FRONT_WEB_SHARED_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace front::web {

/* One answer of the dashboard: its JSON body and HTTP status. */
struct Reply {
    std::string body;
    int         status = 200;
    bool        reusable = true; /* false: it changed the cluster, served only to its own run */
};

class SharedReads {
  public:
    using Clock = std::chrono::steady_clock;

    explicit SharedReads(std::chrono::milliseconds maxAge, size_t maxKept = 64);

    struct Result {
        std::shared_ptr<const Reply> reply;
        unsigned long long           read = 0;     /* which read answered: 1 for the first run, and so on */
        bool                         shared = false; /* another request's read, running or kept */
    };

    /* The answer for `key`: shared as above, or from `read()` run on this
     * thread (never with this object's lock held). */
    Result get(const std::string &key, const std::function<Reply()> &read);

    /* Drops every kept answer; reads running now are not joined any more. */
    void invalidate();

    /* Reads run so far. */
    unsigned long long reads() const;

    /* Requests waiting for the read of `key` that runs now (0 when none). */
    size_t joined(const std::string &key) const;

  private:
    struct Flight {
        std::shared_future<std::shared_ptr<const Reply>> done;
        unsigned long long                               number = 0;
        unsigned long long                               generation = 0;
        size_t                                           joined = 0;
    };
    struct Entry {
        std::shared_ptr<Flight>      flight;
        std::shared_ptr<const Reply> last;
        unsigned long long           lastNumber = 0;
        Clock::time_point            finished;
    };

    void prune(Clock::time_point now);

    const std::chrono::milliseconds maxAge_;
    const size_t                    maxKept_;
    mutable std::mutex              mutex_;
    std::map<std::string, Entry>    entries_;
    unsigned long long              reads_ = 0;
    unsigned long long              generation_ = 0;
};

} // namespace front::web

#endif
