/*
 * seqlog.h - a bounded log of numbered entries: the host's problem list and
 * its warnings.  Each entry added gets the next sequence number (1, 2, ...);
 * only the newest `Keep` are kept.  A reader takes a mark (the newest number
 * so far) and later asks for the entries after it, learning how many of
 * those are no longer kept.  Not locked: its owner holds its own lock.
 */
#ifndef HOSTDIAG_SEQLOG_H
#define HOSTDIAG_SEQLOG_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace hostdiag {

/* Entry must have a uint64_t member `seq`. */
template <class Entry, size_t Keep> class SeqLog {
  public:
    /* Numbers the entry and keeps it, letting the oldest go past Keep. */
    void add(Entry e)
    {
        e.seq = ++last_;
        kept_.push_back(std::move(e));
        while (kept_.size() > Keep) kept_.pop_front();
    }
    uint64_t mark() const { return last_; }
    /* Entries numbered after `mark`, oldest first; `missed` (when given)
     * counts those numbered after it that are no longer kept. */
    std::vector<Entry> since(uint64_t mark, uint64_t *missed = nullptr) const
    {
        /* The kept ones are numbered last_ - size + 1 to last_. */
        uint64_t first = last_ - kept_.size() + 1;
        std::vector<Entry> out;
        if (mark < last_)
            out.assign(kept_.begin() + static_cast<std::ptrdiff_t>(mark >= first ? mark - first + 1 : 0),
                       kept_.end());
        if (missed) *missed = mark + 1 < first ? first - mark - 1 : 0;
        return out;
    }

  private:
    uint64_t          last_ = 0;
    std::deque<Entry> kept_;
};

} // namespace hostdiag

#endif
