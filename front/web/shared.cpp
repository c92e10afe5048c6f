/*
 * shared.cpp - one read of the cluster for many viewers (shared.h).
 */
#include "shared.h"

#include <exception>
#include <utility>

namespace front::web {

SharedReads::SharedReads(std::chrono::milliseconds maxAge, size_t maxKept) : maxAge_(maxAge), maxKept_(maxKept)
{
}

/* Drops the answers older than maxAge that no read is running for, so that
 * statements asked once do not stay.  Called with the lock held. */
void SharedReads::prune(Clock::time_point now)
{
    // An answer exactly maxAge old stays: with 1000 ms, one that finished 1000 ms ago still serves
    // and one of 1001 ms goes. An entry with a running read is never erased here, because get()
    // must find its flight again.
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry &e = it->second;
        if (e.last && now - e.finished > maxAge_) e.last.reset();
        if (!e.flight && !e.last)
            it = entries_.erase(it);
        else
            ++it;
    }
}

SharedReads::Result SharedReads::get(const std::string &key, const std::function<Reply()> &read)
{
    std::unique_lock<std::mutex> lock(mutex_);
    prune(Clock::now());
    Entry &e = entries_[key];
    if (e.flight) {
        // This copy keeps the flight alive after the lock is released, when the reader resets the
        // entry or invalidate() clears the map.
        std::shared_ptr<Flight> f = e.flight;
        ++f->joined;
        lock.unlock();
        return {f->done.get(), f->number, true};
    }
    // No age test is needed, since prune() has just dropped any answer that was too old.
    if (e.last) return {e.last, e.lastNumber, true};

    std::promise<std::shared_ptr<const Reply>> promise;
    auto f = std::make_shared<Flight>();
    f->done = promise.get_future().share();
    f->number = ++reads_;
    f->generation = generation_;
    e.flight = f;
    // From here on `e` must not be used: invalidate() may erase the entry while read() runs.
    lock.unlock();

    std::shared_ptr<const Reply> reply;
    std::exception_ptr failed;
    try {
        reply = std::make_shared<const Reply>(read());
    } catch (...) {
        failed = std::current_exception();
    }

    lock.lock();
    /* The entry may be gone (invalidate) or hold a newer read. */
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.flight == f) {
        Entry &mine = it->second;
        mine.flight.reset();
        size_t kept = 0;
        // This entry holds no answer yet, as a read starts only without one, so the count covers
        // the other keys. With maxKept 64 and 64 others kept, this answer is not stored.
        for (const auto &[k, other] : entries_) kept += other.last ? 1 : 0;
        if (!failed && reply->reusable && f->generation == generation_ && maxAge_.count() > 0 && kept < maxKept_) {
            mine.last = reply;
            mine.lastNumber = f->number;
            mine.finished = Clock::now();
        }
        if (!mine.flight && !mine.last) entries_.erase(it);
    }
    lock.unlock();

    // The entry is settled before the waiters wake, and outside the lock; the exception goes to
    // them and to this caller.
    if (failed) {
        promise.set_exception(failed);
        std::rethrow_exception(failed);
    }
    promise.set_value(reply);
    return {reply, f->number, false};
}

void SharedReads::invalidate()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    entries_.clear();
}

unsigned long long SharedReads::reads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

size_t SharedReads::joined(const std::string &key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    // After invalidate() this is 0 even if requests still wait, because their flight has left the
    // map.
    return it == entries_.end() || !it->second.flight ? 0 : it->second.flight->joined;
}

} // namespace front::web
