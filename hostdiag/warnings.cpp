/*
 * warnings.cpp - the failures the host's own services saw, kept as warnings
 * for the front ends, and the interrupt a front end requests (hostdiag.h).
 */
#include "hostdiag.h"
#include "seqlog.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace hostdiag {

namespace warnings {
namespace {
struct Store {
    std::mutex              m;
    SeqLog<Warning, kKeep>  log;
};

Store &store()
{
    static Store s;
    return s;
}
} // namespace

void report(const std::string &text)
{
    Warning w;
    w.module = trace::context();
    w.table = trace::tableContext();
    w.lane = trace::lane();
    w.thread = trace::threadTag();
    w.text = text;
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.m);
    s.log.add(std::move(w));
}

uint64_t mark()
{
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.m);
    return s.log.mark();
}

std::vector<Warning> since(uint64_t mark, uint64_t *missed, bool ownThread)
{
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.m);
    std::vector<Warning> out = s.log.since(mark, missed);
    if (ownThread)
        std::erase_if(out, [](const Warning &w) { return w.thread != trace::threadTag(); });
    return out;
}
} // namespace warnings

namespace interrupts {
namespace {
/* Set from a signal handler: a lock-free atomic is safe there. */
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
} // namespace

void request()
{
    g_requested.store(true, std::memory_order_relaxed);
}

void clear()
{
    g_requested.store(false, std::memory_order_relaxed);
}

bool requested()
{
    return g_requested.load(std::memory_order_relaxed);
}
} // namespace interrupts
} // namespace hostdiag
