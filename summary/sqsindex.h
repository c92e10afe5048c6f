/*
 * sqsindex.h - the summary index of the shared-queue summary family: the
 * index beside the summary list (records' running values, the probe of a
 * row's key, write-back into the records), the ring of rows summarizeSQS
 * holds and prefetches, and the plain list index of the roll-up list.  When
 * an index cannot get memory it is dropped and the list is searched from the
 * front (the family's plain search) for the rest of the query.
 *
 * The family (sqsfamily.cpp) calls what is declared here.  What a merge
 * runs for every row (key hash and comparison, the probe, the running
 * values, the ring's prefetch) is inline here, so it is compiled into the
 * merge; the rest is in sqsindex.cpp.  It may call the family's row layouts
 * and descriptions (sqsfamily.h) and the runtime's heap and result lists.
 */
#ifndef SQSINDEX_H
#define SQSINDEX_H

#include "sqsfamily.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace qel::sqs {

constexpr int32_t kRingRows = 64;     /* rows summarizeSQS can hold (a power of 2) */
constexpr int32_t kPeekDelay = 16;    /* rows between fetching a row's slot and its record */
constexpr int32_t kMergeDelay = 40;   /* rows between a row's arrival and its merge */
static_assert(kPeekDelay < kMergeDelay && kMergeDelay < kRingRows && (kRingRows & (kRingRows - 1)) == 0);

/* The lists are searched from the front instead of through the indexes
 * (setLinearSearch). */
extern bool gLinear;

/* ---- row values ---- */

inline int32_t getInt(const char *p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void putInt(char *p, int32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

/* Times are texts of one format: byte order is time order.  Compared a word
 * at a time, the first differing word read most significant byte first. */
inline int textCmp(const char *p, const char *q, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, q + i, 8);
        if (x == y) continue;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
#endif
        return x < y ? -1 : 1;
    }
    return i == n ? 0 : std::memcmp(p + i, q + i, n - i);
}

/* ---- key comparison and the list index ---- */

inline uint64_t load64(const char *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t load32(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/* Byte equality of two fields of one width, a word at a time; the last word
 * of a field whose width is no multiple of 8 overlaps the one before. */
inline bool fieldEqual(const char *a, const char *b, size_t n)
{
    if (n >= 8) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8)
            if (load64(a + i) != load64(b + i)) return false;
        return i == n || load64(a + n - 8) == load64(b + n - 8);
    }
    if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

/* probe: the fields are read at their probe offsets, else at their record
 * offsets. */
inline bool keyEqual(const Key &k, const char *a, bool aProbe, const char *b, bool bProbe)
{
    for (int32_t i = 0; i < k.count; ++i) {
        const KeyField &f = k.fields[i];
        if (!fieldEqual(a + (aProbe ? f.probeOff : f.recOff), b + (bProbe ? f.probeOff : f.recOff),
                        static_cast<size_t>(f.width)))
            return false;
    }
    return true;
}

inline uint64_t mixWord(uint64_t h, uint64_t v)
{
    h = (h ^ v) * 0x9FB21C651E98DF25ull;
    return h ^ (h >> 29);
}

/* The key's bytes mixed into 32 bits, read as fieldEqual reads them (so equal
 * keys hash alike); the machine's byte order changes the slots, never which
 * record is found. */
inline uint32_t keyHash(const Key &k, const char *row, bool probe)
{
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int32_t i = 0; i < k.count; ++i) {
        const KeyField &f = k.fields[i];
        const char *p = row + (probe ? f.probeOff : f.recOff);
        size_t n = static_cast<size_t>(f.width);
        if (n >= 8) {
            size_t j = 0;
            for (; j + 8 <= n; j += 8) h = mixWord(h, load64(p + j));
            if (j != n) h = mixWord(h, load64(p + n - 8));
        } else if (n >= 4) {
            h = mixWord(h, load32(p) | static_cast<uint64_t>(load32(p + n - 4)) << 32);
        } else {
            uint64_t v = 0;
            for (size_t j = 0; j < n; ++j) v = (v << 8) | static_cast<unsigned char>(p[j]);
            h = mixWord(h, v);
        }
    }
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return static_cast<uint32_t>(h);
}

/* ---- the plain list index (the roll-up list) ---- */

/* One searchable list: its table, its index and what its keys are. */
struct List {
    RsltHeader *table;
    ListIndex *&index;
    int32_t    &indexOff;
    const Key  *keys;
    int32_t     keyCount;
};

/* The first record of the list whose `kind` key equals the probe's; `hash`
 * is the probe key's keyHash. */
const char *listFind(List &l, int32_t kind, const char *probe, uint32_t hash);
/* A new record (already linked at the front) goes into the index under every
 * key kind.  Without memory the index is given up for the rest of the query. */
void listAdded(List &l, const char *rec);
/* Frees a list index; null afterwards. */
void freeIndex(ListIndex *&ix);

/* ---- the summary list's index ---- */

/* The running values of one summary record: what a merge changes.  While
 * the index is kept, merges change these and not the record; the record
 * takes them over when the list is handed on (writeBack). */
struct SumState {
    int32_t qcnt;
    int32_t dirty;          /* 1: changed since last written into the record */
    char    oldTime[16];
    char    newTime[16];
    char    qnameTime[16];
    char    qnameTxmid[4];
    char    spare[4];
};
static_assert(sizeof(SumState) == 64, "one cache line per record");

constexpr bool fitsState(const SummaryRules &s)
{
    return s.oldTime.width <= 16 && s.newTime.width <= 16 && s.qnameTime.width <= 16 && s.qnameTxmid.width <= 4;
}
static_assert(fitsState(kColdSummary) && fitsState(kOtmaSummary) && fitsState(kAppcSummary));

/* The summary list's index.  Records are numbered in the order they are
 * added; beside the list it keeps, by number, each record's address and
 * running values (one cache line).  Finding and merging a row so reads the
 * record's key fields and changes the running values only.  The keys are
 * compared in the records themselves rather than in copies kept beside
 * them: with 100,000 destinations copies of every kind's keys would double
 * the memory of the index and the records, and a query's fresh memory costs
 * more than the cache misses the copies save.  Each kind's slots map a key
 * hash to the NEWEST record with those key bytes (the record the walk from
 * the front finds): slot = hash << 32 | number + 1, 0 empty; there are twice
 * as many slots as entries, so at most half are used. */
struct SumIndex {
    int32_t   kinds;
    uint32_t  count;        /* records */
    uint32_t  capacity;     /* entries the arrays hold */
    uint32_t  mask;         /* slots per kind - 1 */
    uint32_t  dirtyCount;
    uint64_t *slots[3];
    SumState *states;       /* running values, one cache line per record, in statesMem */
    void     *statesMem;
    char    **recs;
    uint32_t *dirty;        /* numbers of the records whose running values changed */
};

/* Rows handed to summarizeSQS and not merged yet, in arrival order: a ring
 * of copies with each row's key kind and hash.  A row passes three stages,
 * one per later call: on arrival its index slot is fetched into the cache,
 * kPeekDelay rows later the record that slot names, and kMergeDelay rows
 * later it is merged.  The cache misses of many rows so overlap instead of
 * following one another, while the rows are still merged one by one in the
 * order they came (what was fetched is only a hint: the merge looks the key
 * up again). */
struct SumBatch {
    int32_t  first;     /* ring position of the oldest row */
    int32_t  count;     /* rows held */
    int32_t  rowSize;
    uint32_t hash[kRingRows];
    int32_t  kind[kRingRows];
};

inline char *batchRow(SumBatch *b, int32_t i)
{
    return reinterpret_cast<char *>(b) + sizeof(SumBatch) + static_cast<size_t>(i) * static_cast<size_t>(b->rowSize);
}

inline SumState &stateOf(const SumIndex *ix, size_t id)
{
    return ix->states[id];
}

/* ---- the summary index's interface ---- */

/* A new, empty index for a list of `s`; null without memory. */
SumIndex *newSumIndex(const SummaryRules &s);
/* Frees an index; null afterwards. */
void freeSumIndex(SumIndex *&ix);
/* Doubles what the index holds.  False, with the index as it was, when the
 * memory cannot be had. */
bool growSumIndex(SumIndex *ix);

/* Number of the newest record whose `kind` key equals the row's; -1 when
 * there is none.  `h` is the row key's keyHash. */
inline int64_t sumFind(const SumIndex *ix, const Key &k, int32_t kind, const char *row, uint32_t h)
{
    if (!ix->capacity) return -1;
    const uint64_t *slots = ix->slots[kind];
    for (uint32_t i = h & ix->mask;; i = (i + 1) & ix->mask) {
        uint64_t e = slots[i];
        if (!e) return -1;
        if (static_cast<uint32_t>(e >> 32) != h) continue;
        uint32_t id = static_cast<uint32_t>(e) - 1;
        if (keyEqual(k, row, true, ix->recs[id], false)) return id;
    }
}

/* Enters a new record (a copy of the row, already linked at the front of
 * the list) under every key kind; it replaces an older record with the same
 * key bytes.  The index has room (capacity > count).  `h` is the keyHash of
 * the row's own kind `kind`. */
void sumAdd(SumIndex *ix, const SummaryRules &s, char *rec, int32_t kind, uint32_t h);
/* Record `id` takes over its running values. */
void writeBack(SumIndex *ix, const SummaryRules &s, uint32_t id);
/* Every record takes over its changed running values. */
void writeBackAll(SumIndex *ix, const SummaryRules &s);
/* Gives the index up for the rest of the query: the records take over their
 * running values first, and the list is searched from then on. */
void dropSumIndex(SqsWork *w, const SummaryRules &s);

/* A row's merge into the running values of its record. */
inline void mergeIntoState(const SummaryRules &s, SumState &st, const char *row, bool destination)
{
    int64_t sum = static_cast<int64_t>(st.qcnt) + getInt(row + s.qcnt);
    st.qcnt = static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : sum);
    if ((s.everyQnameTime || destination) &&
        textCmp(st.qnameTime, row + s.qnameTime.off, static_cast<size_t>(s.qnameTime.width)) > 0) {
        std::memcpy(st.qnameTime, row + s.qnameTime.off, static_cast<size_t>(s.qnameTime.width));
        std::memcpy(st.qnameTxmid, row + s.qnameTxmid.off, static_cast<size_t>(s.qnameTxmid.width));
    }
    if (textCmp(st.oldTime, row + s.oldTime.off, static_cast<size_t>(s.oldTime.width)) > 0)
        std::memcpy(st.oldTime, row + s.oldTime.off, static_cast<size_t>(s.oldTime.width));
    if (textCmp(st.newTime, row + s.newTime.off, static_cast<size_t>(s.newTime.width)) < 0)
        std::memcpy(st.newTime, row + s.newTime.off, static_cast<size_t>(s.newTime.width));
}

/* ---- the ring's prefetch ---- */

inline void prefetchSpan(const char *p, size_t width)
{
    __builtin_prefetch(p);
    __builtin_prefetch(p + width - 1);
}

/* Ring position of the row that came `back` rows before the newest one. */
inline int32_t ringAt(const SumBatch *b, int32_t back)
{
    return (b->first + b->count - 1 - back) & (kRingRows - 1);
}

/* Second stage: the key fields and running values of the record the row's
 * slot names, if the slot holds the row's hash, are fetched. */
inline void peekRecord(const SumIndex *ix, const SummaryRules &s, const SumBatch *b, int32_t at)
{
    const int32_t kind = b->kind[at];
    const uint64_t e = ix->slots[kind][b->hash[at] & ix->mask];
    if (!e || static_cast<uint32_t>(e >> 32) != b->hash[at]) return;
    const size_t id = static_cast<uint32_t>(e) - 1;
    __builtin_prefetch(&stateOf(ix, id), 1);
    const char *rec = ix->recs[id];
    const Key &k = s.keys[kind];
    for (int32_t f = 0; f < k.count; ++f) prefetchSpan(rec + k.fields[f].recOff, static_cast<size_t>(k.fields[f].width));
}

} // namespace qel::sqs

#endif
