/*
 * sqsfamily.cpp - first-call work, collector and summarizers of the
 * shared-queue summary modules QELSQS01 to QELSQS09.
 *
 * The first process call reads the IDNAME and ORIGINNODE filters, creates the
 * tables, lists the origin nodes, selects the groups to ask, resolves them
 * into group and agent records, and has collectSHAREDQ ask the agents of
 * every group in turn until one has answered for it.  Every row is merged
 * into the summary list (summarizeSQS) or, for the name tables, stored as it
 * came; the roll-up modules roll the summary list up once more
 * (summarizeSQT).  The frame then hands the answer over row by row.
 *
 * The summary and roll-up lists are searched for the first record (newest
 * first) whose key fields equal the row's.  An index beside each list keeps
 * that search independent of the list's length: for every key kind it maps
 * the key bytes of every record to the NEWEST record with those bytes, which
 * is exactly the record the walk from the front would find.  Records are
 * only added, and never change their key fields, so the index stays right by
 * overwriting on every insert.  Where a list has several key kinds (the
 * cold-queue keys chosen by QTYPE) every record is entered under every kind,
 * because an APPC or OTMA row's key also matches records of other queue
 * types.  When the index cannot get memory it is dropped and the list is
 * searched from the front for the rest of the query.
 *
 * The summary list's index (SumIndex) also keeps each record's running
 * values (QCNT and the times a merge changes) in one dense entry, so that a
 * merge reads the record's key fields and writes that entry only; the
 * records take the running values over before the list is handed on
 * (summarizeFlush, at the end of every agent's rows).  summarizeSQS holds
 * the last rows it was given in a small ring and merges each a fixed number
 * of rows later, fetching its index slot and then its record's key fields
 * and running values into the cache meanwhile: with many destinations
 * nearly every merge would otherwise wait for memory twice, one row after
 * the other.  A traced merge, and the plain search,
 * take each row at once.
 */
#include "sqsfamily.h"

#include "qelask.h"
#include "qelorigin.h"

#include "qelfield.h"
#include "qelheap.h"
#include "qelmsql.h"

#include <climits>
#include <cstdio>
#include <cstring>


QEL_TRACE_UNIT("level200");

namespace qel::sqs {

QEL_TRACE_BLOCK(trk_collectSHAREDQ, "collectSHAREDQ");
QEL_TRACE_BLOCK(trk_summarizeSQS, "summarizeSQS");
QEL_TRACE_BLOCK(trk_summarizeSQT, "summarizeSQT");

namespace {

constexpr int32_t kRowPrimary = 50;   /* answer rows per result-table block */
constexpr size_t  kSqlSize = 1000;
constexpr int32_t kRingRows = 64;     /* rows summarizeSQS can hold (a power of 2) */
constexpr int32_t kPeekDelay = 16;    /* rows between fetching a row's slot and its record */
constexpr int32_t kMergeDelay = 40;   /* rows between a row's arrival and its merge */
static_assert(kPeekDelay < kMergeDelay && kMergeDelay < kRingRows && (kRingRows & (kRingRows - 1)) == 0);

bool gLinear = false;

int32_t getInt(const char *p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void putInt(char *p, int32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

/* Counts are 32-bit: a sum beyond either end is held at that end. */
void addSaturated(char *p, int32_t add)
{
    int64_t s = static_cast<int64_t>(getInt(p)) + add;
    if (s > INT32_MAX) s = INT32_MAX;
    if (s < INT32_MIN) s = INT32_MIN;
    putInt(p, static_cast<int32_t>(s));
}

/* Times are texts of one format: byte order is time order.  Compared a word
 * at a time, the first differing word read most significant byte first. */
int textCmp(const char *p, const char *q, size_t n)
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

int timeCmp(const char *a, const char *b, Span s)
{
    return textCmp(a + s.off, b + s.off, static_cast<size_t>(s.width));
}

void traceFields(const Trk &t, const TraceField *f, int32_t n, const char *row)
{
    if (!t.on(TRK_DETAIL)) return;
    for (int32_t i = 0; i < n; ++i) {
        const char *p = row + f[i].span.off;
        if (f[i].type == 'I')
            TRK1_Printf(t.b, __LINE__, f[i].format, getInt(p));
        else if (f[i].type == '1')
            TRK1_Printf(t.b, __LINE__, f[i].format, *p);
        else
            TRK1_Printf(t.b, __LINE__, f[i].format, p);
    }
}

/* ---- key comparison and the list index ---- */

uint64_t load64(const char *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t load32(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/* Byte equality of two fields of one width, a word at a time; the last word
 * of a field whose width is no multiple of 8 overlaps the one before. */
bool fieldEqual(const char *a, const char *b, size_t n)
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
bool keyEqual(const Key &k, const char *a, bool aProbe, const char *b, bool bProbe)
{
    for (int32_t i = 0; i < k.count; ++i) {
        const KeyField &f = k.fields[i];
        if (!fieldEqual(a + (aProbe ? f.probeOff : f.recOff), b + (bProbe ? f.probeOff : f.recOff),
                        static_cast<size_t>(f.width)))
            return false;
    }
    return true;
}

uint64_t mixWord(uint64_t h, uint64_t v)
{
    h = (h ^ v) * 0x9FB21C651E98DF25ull;
    return h ^ (h >> 29);
}

/* The key's bytes mixed into 32 bits, read as fieldEqual reads them (so equal
 * keys hash alike); the machine's byte order changes the slots, never which
 * record is found. */
uint32_t keyHash(const Key &k, const char *row, bool probe)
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

struct Slot {
    const char *rec;    /* null: empty */
    uint32_t    hash;
};

struct KindIndex {
    Slot    *slots;
    uint32_t mask;      /* slot count - 1 */
    uint32_t used;
};

} // namespace

struct ListIndex {
    KindIndex kinds[3];
    int32_t   count;
};

namespace {

constexpr uint32_t kFirstSlots = 64;

Slot *newSlots(uint32_t n)
{
    void *p = heapAlloc(sizeof(Slot) * n);
    if (p) std::memset(p, 0, sizeof(Slot) * n);
    return static_cast<Slot *>(p);
}

void freeIndex(ListIndex *&ix)
{
    if (!ix) return;
    for (int32_t i = 0; i < ix->count; ++i) heapFree(ix->kinds[i].slots);
    heapFree(ix);
    ix = nullptr;
}

ListIndex *newIndex(int32_t kinds)
{
    auto *ix = static_cast<ListIndex *>(heapAlloc(sizeof(ListIndex)));
    if (!ix) return nullptr;
    std::memset(ix, 0, sizeof *ix);
    for (int32_t i = 0; i < kinds; ++i) {
        ix->kinds[i].slots = newSlots(kFirstSlots);
        if (!ix->kinds[i].slots) {
            freeIndex(ix);
            return nullptr;
        }
        ix->kinds[i].mask = kFirstSlots - 1;
        ix->count = i + 1;
    }
    return ix;
}

const char *indexFind(const KindIndex &ki, const Key &k, const char *probe, uint32_t h)
{
    for (uint32_t i = h & ki.mask;; i = (i + 1) & ki.mask) {
        const Slot &s = ki.slots[i];
        if (!s.rec) return nullptr;
        if (s.hash == h && keyEqual(k, probe, true, s.rec, false)) return s.rec;
    }
}

bool grow(KindIndex &ki)
{
    uint32_t n = (ki.mask + 1) * 2;
    if (n == 0 || n > (UINT32_MAX / 2) || n > SIZE_MAX / sizeof(Slot)) return false;
    Slot *slots = newSlots(n);
    if (!slots) return false;
    for (uint32_t i = 0; i <= ki.mask; ++i) {
        const Slot &s = ki.slots[i];
        if (!s.rec) continue;
        uint32_t j = s.hash & (n - 1);
        while (slots[j].rec) j = (j + 1) & (n - 1);
        slots[j] = s;
    }
    heapFree(ki.slots);
    ki.slots = slots;
    ki.mask = n - 1;
    return true;
}

/* Enters a new record under its key; it replaces an older record with the
 * same key bytes, because the newer one comes first in the list.  False when
 * the index cannot grow. */
bool indexAdd(KindIndex &ki, const Key &k, const char *rec)
{
    if ((ki.used + 1) * 2 > ki.mask + 1 && !grow(ki)) return false;
    uint32_t h = keyHash(k, rec, false);
    for (uint32_t i = h & ki.mask;; i = (i + 1) & ki.mask) {
        Slot &s = ki.slots[i];
        if (!s.rec) {
            s.rec = rec;
            s.hash = h;
            ++ki.used;
            return true;
        }
        if (s.hash == h && keyEqual(k, rec, false, s.rec, false)) {
            s.rec = rec;
            return true;
        }
    }
}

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
const char *listFind(List &l, int32_t kind, const char *probe, uint32_t hash)
{
    const Key &k = l.keys[kind];
    if (!gLinear && !l.indexOff && l.index) return indexFind(l.index->kinds[kind], k, probe, hash);
    const RsltAnchor *a = &l.table->anchor;
    for (RsltLink *e = rsltStep(a, nullptr); e; e = rsltStep(a, e)) {
        const char *rec = static_cast<const char *>(rsltRow(e));
        if (keyEqual(k, probe, true, rec, false)) return rec;
    }
    return nullptr;
}

/* A new record (already linked at the front) goes into the index under every
 * key kind.  Without memory the index is given up for the rest of the query. */
void listAdded(List &l, const char *rec)
{
    if (gLinear || l.indexOff) return;
    if (!l.index) l.index = newIndex(l.keyCount);
    bool ok = l.index != nullptr;
    for (int32_t i = 0; ok && i < l.keyCount; ++i) ok = indexAdd(l.index->kinds[i], l.keys[i], rec);
    if (!ok) {
        freeIndex(l.index);
        l.indexOff = 1;
    }
}

/* A new element of the table, linked at the front of its list; null when
 * none can be obtained. */
char *newRecord(RsltHeader *table)
{
    void *e = nullptr;
    if (RSLTget(table, &e) != 0) return nullptr;
    rsltLink(&table->anchor, static_cast<RsltLink *>(e));
    return static_cast<char *>(rsltRow(static_cast<RsltLink *>(e)));
}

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

} // namespace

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

namespace {

char *batchRow(SumBatch *b, int32_t i)
{
    return reinterpret_cast<char *>(b) + sizeof(SumBatch) + static_cast<size_t>(i) * static_cast<size_t>(b->rowSize);
}

SumState &stateOf(const SumIndex *ix, size_t id)
{
    return ix->states[id];
}


/* The arrays of an index, as growSumIndex allocates them. */
struct SumArrays {
    uint64_t *slots[3] = {};
    void     *statesMem = nullptr;
    char    **recs = nullptr;
    uint32_t *dirty = nullptr;
};

void freeSumArrays(SumArrays &a)
{
    for (int32_t k = 0; k < 3; ++k) heapFree(a.slots[k]);
    heapFree(a.statesMem);
    heapFree(a.recs);
    heapFree(a.dirty);
    a = SumArrays{};
}

SumArrays arraysOf(const SumIndex *ix)
{
    SumArrays a;
    for (int32_t k = 0; k < 3; ++k) a.slots[k] = ix->slots[k];
    a.statesMem = ix->statesMem;
    a.recs = ix->recs;
    a.dirty = ix->dirty;
    return a;
}

void freeSumIndex(SumIndex *&ix)
{
    if (!ix) return;
    SumArrays a = arraysOf(ix);
    freeSumArrays(a);
    heapFree(ix);
    ix = nullptr;
}

SumIndex *newSumIndex(const SummaryRules &s)
{
    auto *ix = static_cast<SumIndex *>(heapAlloc(sizeof(SumIndex)));
    if (!ix) return nullptr;
    std::memset(ix, 0, sizeof *ix);
    ix->kinds = s.keyCount;
    return ix;
}

/* Doubles what the index holds.  False, with the index as it was, when the
 * memory cannot be had. */
bool growSumIndex(SumIndex *ix)
{
    uint32_t cap = ix->capacity ? ix->capacity * 2 : 64;
    if (cap > (1u << 26) || cap < ix->capacity) return false;
    const size_t n = cap;
    if (n > (SIZE_MAX - 64) / sizeof(SumState) || n > SIZE_MAX / (2 * sizeof(uint64_t))) return false;
    SumArrays a;
    a.statesMem = heapAlloc(n * sizeof(SumState) + 64);
    auto *states = reinterpret_cast<SumState *>((reinterpret_cast<uintptr_t>(a.statesMem) + 63) & ~uintptr_t{63});
    a.recs = static_cast<char **>(heapAlloc(n * sizeof(char *)));
    a.dirty = static_cast<uint32_t *>(heapAlloc(n * sizeof(uint32_t)));
    bool ok = a.statesMem && a.recs && a.dirty;
    for (int32_t k = 0; ok && k < ix->kinds; ++k)
        ok = (a.slots[k] = static_cast<uint64_t *>(heapAlloc(2 * n * sizeof(uint64_t)))) != nullptr;
    if (!ok) {
        freeSumArrays(a);
        return false;
    }
    const uint32_t mask = 2 * cap - 1;
    for (int32_t k = 0; k < ix->kinds; ++k) {
        std::memset(a.slots[k], 0, 2 * n * sizeof(uint64_t));
        for (uint32_t i = 0; ix->capacity && i <= ix->mask; ++i) {
            uint64_t e = ix->slots[k][i];
            if (!e) continue;
            uint32_t j = static_cast<uint32_t>(e >> 32) & mask;
            while (a.slots[k][j]) j = (j + 1) & mask;
            a.slots[k][j] = e;
        }
    }
    if (ix->count) {
        std::memcpy(states, ix->states, ix->count * sizeof(SumState));
        std::memcpy(a.recs, ix->recs, ix->count * sizeof(char *));
    }
    if (ix->dirtyCount) std::memcpy(a.dirty, ix->dirty, ix->dirtyCount * sizeof(uint32_t));
    SumArrays old = arraysOf(ix);
    freeSumArrays(old);
    for (int32_t k = 0; k < 3; ++k) ix->slots[k] = a.slots[k];
    ix->states = states;
    ix->statesMem = a.statesMem;
    ix->recs = a.recs;
    ix->dirty = a.dirty;
    ix->capacity = cap;
    ix->mask = mask;
    return true;
}

/* Number of the newest record whose `kind` key equals the row's; -1 when
 * there is none.  `h` is the row key's keyHash. */
int64_t sumFind(const SumIndex *ix, const Key &k, int32_t kind, const char *row, uint32_t h)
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
void sumAdd(SumIndex *ix, const SummaryRules &s, char *rec, int32_t kind, uint32_t h)
{
    const uint32_t id = ix->count++;
    ix->recs[id] = rec;
    SumState &st = stateOf(ix, id);
    std::memset(&st, 0, sizeof st);
    st.qcnt = getInt(rec + s.qcnt);
    std::memcpy(st.oldTime, rec + s.oldTime.off, static_cast<size_t>(s.oldTime.width));
    std::memcpy(st.newTime, rec + s.newTime.off, static_cast<size_t>(s.newTime.width));
    std::memcpy(st.qnameTime, rec + s.qnameTime.off, static_cast<size_t>(s.qnameTime.width));
    std::memcpy(st.qnameTxmid, rec + s.qnameTxmid.off, static_cast<size_t>(s.qnameTxmid.width));
    for (int32_t k = 0; k < ix->kinds; ++k) {
        const Key &key = s.keys[k];
        uint32_t hk = k == kind ? h : keyHash(key, rec, false);
        uint64_t *slots = ix->slots[k];
        for (uint32_t i = hk & ix->mask;; i = (i + 1) & ix->mask) {
            uint64_t e = slots[i];
            if (!e || (static_cast<uint32_t>(e >> 32) == hk &&
                       keyEqual(key, ix->recs[static_cast<uint32_t>(e) - 1], false, rec, false))) {
                slots[i] = static_cast<uint64_t>(hk) << 32 | (id + 1);
                break;
            }
        }
    }
}

void writeBack(SumIndex *ix, const SummaryRules &s, uint32_t id)
{
    SumState &st = stateOf(ix, id);
    char *rec = ix->recs[id];
    putInt(rec + s.qcnt, st.qcnt);
    std::memcpy(rec + s.oldTime.off, st.oldTime, static_cast<size_t>(s.oldTime.width));
    std::memcpy(rec + s.newTime.off, st.newTime, static_cast<size_t>(s.newTime.width));
    std::memcpy(rec + s.qnameTime.off, st.qnameTime, static_cast<size_t>(s.qnameTime.width));
    std::memcpy(rec + s.qnameTxmid.off, st.qnameTxmid, static_cast<size_t>(s.qnameTxmid.width));
    st.dirty = 0;
}

/* Every record takes over its changed running values. */
void writeBackAll(SumIndex *ix, const SummaryRules &s)
{
    if (ix->dirtyCount > ix->count / 4) {
        /* Many changed: in number order, which is the order of the records' memory. */
        for (uint32_t id = 0; id < ix->count; ++id)
            if (stateOf(ix, id).dirty) writeBack(ix, s, id);
    } else {
        for (uint32_t i = 0; i < ix->dirtyCount; ++i) {
            if (i + 8 < ix->dirtyCount) __builtin_prefetch(ix->recs[ix->dirty[i + 8]] + s.qcnt, 1);
            writeBack(ix, s, ix->dirty[i]);
        }
    }
    ix->dirtyCount = 0;
}

/* Gives the index up for the rest of the query: the records take over their
 * running values first, and the list is searched from then on. */
void dropSumIndex(SqsWork *w, const SummaryRules &s)
{
    if (w->sumIndex) writeBackAll(w->sumIndex, s);
    freeSumIndex(w->sumIndex);
    w->sumIndexOff = 1;
}

/* ---- collection ---- */

/* Copies column i (0-based) of the fetched row into its field: the described
 * length, cut to the field, the rest blank; nothing beyond the described
 * columns is read. */
void copyColumn(const SqlRequest *r, int i, const ColumnMap &c, char *row)
{
    char *dst = row + c.span.off;
    if (c.type == 'I') {
        int32_t v;
        sqlCol(r, i, v);
        putInt(dst, v);
        return;
    }
    size_t width = static_cast<size_t>(c.span.width);
    size_t n = 0;
    const HxSqlda *d = r->output;
    if (d && i >= 0 && i < d->count && d->var[i].data && d->var[i].len > 0) {
        n = static_cast<size_t>(d->var[i].len);
        if (n > width) n = width;
        std::memcpy(dst, d->var[i].data, n);
    }
    std::memset(dst + n, ' ', width - n);
}

/* Builds the statement for one agent and one group. Every literal has its
 * single quotes doubled. */
void buildStatement(const AgentTable &at, const RealNode &g, const AgentNode &a, char (&sql)[kSqlSize])
{
    std::memset(sql, 0, sizeof sql);
    sqlAppend(sql, sizeof sql, at.select);
    sqlAppend(sql, sizeof sql, at.from);
    sqlAppend(sql, sizeof sql, " AT('");
    sqlAppendLiteral(sql, sizeof sql, a.realNode, trimmedLen(a.realNode, sizeof a.realNode));
    sqlAppend(sql, sizeof sql, "')");
    sqlAppend(sql, sizeof sql, at.agent);
    sqlAppendLiteral(sql, sizeof sql, a.agentOrigin, trimmedLen(a.agentOrigin, sizeof a.agentOrigin));
    sqlAppend(sql, sizeof sql, "'");
    sqlAppend(sql, sizeof sql, at.group);
    sqlAppendLiteral(sql, sizeof sql, g.group, boundedLen(g.group, sizeof g.group));
    sqlAppend(sql, sizeof sql, "'");
    sqlAppend(sql, sizeof sql, ";");
}

/* Stores a name-table row as it came, in front of the rows stored before. */
int storeRow(const Module &m, SqsWork *w, const Trk &t, const char *row)
{
    char *rec = newRecord(w->sumTable);
    if (!rec) {
        QMSG(t, TRK_ERROR, "QELSHQ01E UNABLE TO OBTAIN GROUP RESULT RECORD FOR %.4s QUERY", m.queryWord);
        return 0;
    }
    std::memcpy(rec, row, static_cast<size_t>(m.table->rowSize));
    QTRC(t, TRK_DETAIL, "Adding row to result list\n");
    traceFields(t, m.table->fields, m.table->fieldCount, rec);
    return 1;
}

/* Asks one agent for the rows of one group.  1 when every step succeeded. */
int askAgent(const Module &m, SqsWork *w, const Trk &t, RealNode &g, const AgentNode &a)
{
    const AgentTable &at = *m.table;
    char sql[kSqlSize];
    buildStatement(at, g, a, sql);
    QTRC(t, TRK_DETAIL, "SQL=%s\n", sql);

    const AskMessages msgs = {
        .create = "QELSHQ05E UNABLE TO CREATE REQUEST FOR %.4s QUERY - STATUS=%d",
        .open = "QELSHQ03E UNABLE TO OPEN REQUEST FOR %.4s QUERY - STATUS=%d",
        .close = "QELSHQ02E UNABLE TO CLOSE REQUEST FOR %.4s QUERY - STATUS=%d",
        .drop = "QELSHQ04E UNABLE TO DROP REQUEST FOR %.4s QUERY - STATUS=%d",
        .word = m.queryWord,
    };
    int result = 1;
    char *row = rowBuffer(w);
    if (!qel::askAgent(t, sql, msgs, [&](const SqlRequest &req) {
            std::memcpy(row, w->noOriginFlag ? g.originNode : w->originText, 32);
            for (int32_t i = 1; i < at.columns; ++i) copyColumn(&req, i, at.map[i - 1], row);
            /* A row of the group's own cluster ends the asking for the group,
             * also when its column count refuses it below. */
            if (std::memcmp(row + at.snexanm, g.cluster, sizeof g.cluster) == 0) g.gotData = 1;
            int described = sqlColumns(&req);
            if (!at.summary) {
                QTRC(t, TRK_DETAIL, "Row returned from agent\n");
                traceFields(t, at.fields, at.fieldCount, row);
            }
            if (described != at.columns) {
                QMSG_ALWAYS(t, "QELSHQ12E COLUMN COUNT OF %d DOES NOT EQUAL SQLDA COLUMNS OF %d", at.columns,
                            described);
                return;
            }
            if (at.summary) {
                QTRC(t, TRK_DETAIL, "Detail Row Passed to summarizeSQS\n");
                traceFields(t, at.fields, at.fieldCount, row);
                if (!summarizeSQS(m, w, row)) result = 0;
            } else if (!storeRow(m, w, t, row)) {
                result = 0;
            }
        }))
        result = 0;
    /* The agent's last rows are merged before the next agent is asked. */
    if (at.summary && !summarizeFlush(m, w)) result = 0;
    return result;
}

/* ---- filters ---- */

/* Takes the group, and the cluster when it has one, from an ORIGINNODE text
 * of the form group:cluster:SQGROUP or group:SQGROUP; any other text names
 * no group.  Nothing beyond the 32 characters is read. */
void parseOriginNode(SqsWork *w)
{
    GroupNodeParts p = splitGroupNode(w->originText);
    if (!isGroupKind(p, "SQGROUP")) return;
    setPadded(w->group, p.group, p.groupLen);
    w->groupFlag = 1;
    if (p.hasCluster) {
        setPadded(w->cluster, p.cluster, p.clusterLen);
        w->clusterFlag = 1;
    }
}

/* Reads the index filters in the order the host hands them over.  A later
 * value replaces what an earlier filter set, cut to its field. */
void readFilters(SqsWork *w, const Call &c)
{
    const Trk &t = c.trk;
    while (const HxIndexFilter *f = nextFilter(c.rh)) {
        const size_t len = filterValueLen(f);
        const char *value = static_cast<const char *>(f->value);
        char col[HX_FILTER_COLNAME_LEN + 1];
        size_t colLen = boundedLen(f->colName, HX_FILTER_COLNAME_LEN);
        std::memcpy(col, f->colName, colLen);
        col[colLen] = '\0';
        char text[256];
        size_t textLen = len < sizeof text - 1 ? len : sizeof text - 1;
        if (textLen) std::memcpy(text, value, textLen);
        text[textLen] = '\0';
        QTRC(t, TRK_DETAIL, "Index Filter Op %d Col %s Value %s Length %d\n", f->op, col, text, f->valueLen);
        if (f->op != HX_OP_EQUAL) continue;
        if (filterIs(f, "IDNAME")) {
            QTRC(t, TRK_DETAIL, "IDNAME match Index Filter %d %s %s \n", f->op, col, text);
            setFromFilter(w->group, f);
            w->groupFlag = 1;
        } else if (filterIs(f, "ORIGINNODE")) {
            QTRC(t, TRK_DETAIL, "ORIGINNODE = Index Filter %d %s %s \n", f->op, col, text);
            w->noOriginFlag = 0;
            setFromFilter(w->originText, f);
            parseOriginNode(w);
        }
    }
}

/* Marks the group origin nodes to resolve (and every host-system node, whose
 * agents buildNodeList2 lists); returns how many groups are selected. */
int selectGroups(SqsWork *w)
{
    GroupSelect sel{};
    sel.types = "SQG";
    sel.byGroup = w->groupFlag != 0;
    std::memcpy(sel.group, w->group, sizeof sel.group);
    sel.byCluster = w->clusterFlag != 0;
    std::memcpy(sel.cluster, w->cluster, sizeof sel.cluster);
    return selectGroupNodes(&w->origins->anchor, sel);
}

int createTable(const Trk &t, RsltHeader **h, size_t recSize, int32_t primary, const char *name)
{
    if (RSLTinit(h, static_cast<int32_t>(sizeof(RsltLink) + recSize), primary) != 0) {
        QMSG_ALWAYS(t, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - %s", name);
        return 0;
    }
    return 1;
}

/* ---- merging a row into the summary list ---- */

/* The key kind of a row: by QTYPE where the table has several keys. */
int32_t rowKind(const SummaryRules &s, const char *row)
{
    if (!s.byQtype) return 0;
    int32_t qtype = getInt(row + s.qtype);
    return qtype == 7 ? 0 : qtype == 9 ? 1 : 2;
}

bool isDestination(const SummaryRules &s, int32_t kind)
{
    return !s.byQtype || kind != 2;  /* an APPC or OTMA destination row */
}

void mergeIntoRecord(const SummaryRules &s, char *rec, const char *row, bool destination)
{
    addSaturated(rec + s.qcnt, getInt(row + s.qcnt));
    if ((s.everyQnameTime || destination) && timeCmp(rec, row, s.qnameTime) > 0) {
        std::memcpy(rec + s.qnameTime.off, row + s.qnameTime.off, static_cast<size_t>(s.qnameTime.width));
        std::memcpy(rec + s.qnameTxmid.off, row + s.qnameTxmid.off, static_cast<size_t>(s.qnameTxmid.width));
    }
    if (timeCmp(rec, row, s.oldTime) > 0)
        std::memcpy(rec + s.oldTime.off, row + s.oldTime.off, static_cast<size_t>(s.oldTime.width));
    if (timeCmp(rec, row, s.newTime) < 0)
        std::memcpy(rec + s.newTime.off, row + s.newTime.off, static_cast<size_t>(s.newTime.width));
}

void mergeIntoState(const SummaryRules &s, SumState &st, const char *row, bool destination)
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

/* A new record for the row at the front of the summary list; null (and the
 * message) when none can be obtained. */
char *addRecord(const Module &m, SqsWork *w, const Trk &t, const char *row)
{
    QTRC(t, TRK_DETAIL, "Adding New Record\n");
    char *rec = newRecord(w->sumTable);
    if (!rec) {
        QMSG(t, TRK_ERROR, "QELSHQ01E UNABLE TO OBTAIN GROUP RESULT RECORD FOR %.4s QUERY", m.queryWord);
        return nullptr;
    }
    std::memcpy(rec, row, static_cast<size_t>(m.table->rowSize));
    return rec;
}

/* Merges one row by searching the list from the front. */
int mergeSearched(const Module &m, SqsWork *w, const Trk &t, const char *row, int32_t kind)
{
    const SummaryRules &s = *m.table->summary;
    QTRC(t, TRK_DETAIL, "%s", s.keys[kind].trace);
    const RsltAnchor *a = &w->sumTable->anchor;
    for (RsltLink *e = rsltStep(a, nullptr); e; e = rsltStep(a, e)) {
        char *rec = static_cast<char *>(rsltRow(e));
        if (!keyEqual(s.keys[kind], row, true, rec, false)) continue;
        QTRC(t, TRK_DETAIL, "Group Record Found\n");
        traceFields(t, m.table->fields, m.table->fieldCount, rec);
        mergeIntoRecord(s, rec, row, isDestination(s, kind));
        QTRC(t, TRK_DETAIL, "Group Record Updates\n");
        traceFields(t, m.table->fields, m.table->fieldCount, rec);
        return 1;
    }
    char *rec = addRecord(m, w, t, row);
    if (!rec) return 0;
    QTRC(t, TRK_DETAIL, "New Record Values\n");
    traceFields(t, m.table->fields, m.table->fieldCount, rec);
    return 1;
}

/* Merges one row through the index (made on the first row): into the running
 * values of the record of its key, or into a new record.  `hash` is the row
 * key's keyHash.  With `now` the record takes its new values at once (a
 * traced merge shows them); else it is marked for writeBackAll.  When the
 * index cannot be made or grow it is given up and the row is merged by the
 * search.  1, or 0 when a new record could not be obtained (the row is lost). */
int mergeIndexed(const Module &m, SqsWork *w, const Trk &t, const char *row, int32_t kind, uint32_t hash, bool now)
{
    const SummaryRules &s = *m.table->summary;
    if (!w->sumIndex && !(w->sumIndex = newSumIndex(s))) {
        dropSumIndex(w, s);
        return mergeSearched(m, w, t, row, kind);
    }
    SumIndex *ix = w->sumIndex;
    int64_t id = sumFind(ix, s.keys[kind], kind, row, hash);
    if (id >= 0) {
        QTRC(t, TRK_DETAIL, "%s", s.keys[kind].trace);
        SumState &st = stateOf(ix, static_cast<size_t>(id));
        if (now) {
            /* Only here is the record itself read: the trace shows it. */
            QTRC(t, TRK_DETAIL, "Group Record Found\n");
            traceFields(t, m.table->fields, m.table->fieldCount, ix->recs[id]);
            mergeIntoState(s, st, row, isDestination(s, kind));
            writeBack(ix, s, static_cast<uint32_t>(id));
            QTRC(t, TRK_DETAIL, "Group Record Updates\n");
            traceFields(t, m.table->fields, m.table->fieldCount, ix->recs[id]);
            return 1;
        }
        mergeIntoState(s, st, row, isDestination(s, kind));
        if (!st.dirty) {
            st.dirty = 1;
            ix->dirty[ix->dirtyCount++] = static_cast<uint32_t>(id);
        }
        return 1;
    }
    if (ix->count == ix->capacity && !growSumIndex(ix)) {
        dropSumIndex(w, s);
        return mergeSearched(m, w, t, row, kind);
    }
    QTRC(t, TRK_DETAIL, "%s", s.keys[kind].trace);
    char *rec = addRecord(m, w, t, row);
    if (!rec) return 0;
    sumAdd(ix, s, rec, kind, hash);
    QTRC(t, TRK_DETAIL, "New Record Values\n");
    traceFields(t, m.table->fields, m.table->fieldCount, rec);
    return 1;
}

void prefetchSpan(const char *p, size_t width)
{
    __builtin_prefetch(p);
    __builtin_prefetch(p + width - 1);
}

/* Ring position of the row that came `back` rows before the newest one. */
int32_t ringAt(const SumBatch *b, int32_t back)
{
    return (b->first + b->count - 1 - back) & (kRingRows - 1);
}

/* Second stage: the key fields and running values of the record the row's
 * slot names, if the slot holds the row's hash, are fetched. */
void peekRecord(const SumIndex *ix, const SummaryRules &s, const SumBatch *b, int32_t at)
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

/* Third stage: the oldest row held is merged and leaves the ring. */
int mergeOldest(const Module &m, SqsWork *w, const Trk &t)
{
    SumBatch *b = w->sumBatch;
    int32_t at = b->first;
    b->first = (b->first + 1) & (kRingRows - 1);
    --b->count;
    if (w->sumIndexOff) return mergeSearched(m, w, t, batchRow(b, at), b->kind[at]);
    return mergeIndexed(m, w, t, batchRow(b, at), b->kind[at], b->hash[at], false);
}

} // namespace

void setLinearSearch(bool on)
{
    gLinear = on;
}

/* ---- summarizers ---- */

int summarizeSQS(const Module &m, SqsWork *w, const char *row)
{
    Trk t(trk_summarizeSQS, __LINE__);
    const SummaryRules &s = *m.table->summary;
    const int32_t rowSize = m.table->rowSize;
    /* Rows are held in the ring only while the index is kept and nothing of
     * the merge is traced, so that a trace shows every row merged as it came. */
    bool ring = !gLinear && !w->sumIndexOff && !w->sumBatchOff && !t.on(TRK_DETAIL | TRK_FLOW);
    if (ring && !w->sumBatch) {
        void *mem = heapAlloc(sizeof(SumBatch) + static_cast<size_t>(kRingRows) * static_cast<size_t>(rowSize));
        if (mem) {
            w->sumBatch = static_cast<SumBatch *>(mem);
            w->sumBatch->first = w->sumBatch->count = 0;
            w->sumBatch->rowSize = rowSize;
        } else {
            w->sumBatchOff = 1;
            ring = false;
        }
    }
    const int32_t kind = rowKind(s, row);
    if (!ring) {
        int result = summarizeFlush(m, w);
        if (gLinear && w->sumIndex) dropSumIndex(w, s);
        if (w->sumIndexOff || gLinear) {
            if (!mergeSearched(m, w, t, row, kind)) result = 0;
        } else if (!mergeIndexed(m, w, t, row, kind, keyHash(s.keys[kind], row, true), true)) {
            result = 0;
        }
        return t.ret(__LINE__, result);
    }
    SumBatch *b = w->sumBatch;
    int32_t at = (b->first + b->count) & (kRingRows - 1);
    ++b->count;
    std::memcpy(batchRow(b, at), row, static_cast<size_t>(rowSize));
    b->kind[at] = kind;
    uint32_t h = b->hash[at] = keyHash(s.keys[kind], row, true);
    if (const SumIndex *ix = w->sumIndex; ix && ix->capacity) {
        __builtin_prefetch(&ix->slots[kind][h & ix->mask]);
        if (b->count > kPeekDelay) peekRecord(ix, s, b, ringAt(b, kPeekDelay));
    }
    int result = b->count > kMergeDelay ? mergeOldest(m, w, t) : 1;
    return t.ret(__LINE__, result);
}

int summarizeFlush(const Module &m, SqsWork *w)
{
    SumBatch *b = w->sumBatch;
    bool rows = b && b->count > 0;
    if (!rows && !(w->sumIndex && w->sumIndex->dirtyCount)) return 1;
    Trk t(trk_summarizeSQS, __LINE__);
    int result = 1;
    while (b && b->count > 0)
        if (!mergeOldest(m, w, t)) result = 0;
    if (w->sumIndex) writeBackAll(w->sumIndex, *m.table->summary);
    return t.ret(__LINE__, result);
}

int summarizeSQT(const Module &m, SqsWork *w)
{
    Trk t(trk_summarizeSQT, __LINE__);
    const SummaryRules &s = *m.table->summary;
    const RollRules &r = *m.table->roll;
    QTRC(t, TRK_DETAIL, "%s", r.key.trace);

    List list{w->rollTable, w->rollIndex, w->rollIndexOff, &r.key, 1};
    int result = summarizeFlush(m, w);
    w->sumCursor = nullptr;
    while (RsltLink *e = rsltStep(w->sumList, w->sumCursor)) {
        w->sumCursor = e;
        const char *sum = static_cast<const char *>(rsltRow(e));
        QTRC(t, TRK_DETAIL, "Record to be Summarized\n");
        traceFields(t, m.table->fields, m.table->fieldCount, sum);

        char *rec = const_cast<char *>(listFind(list, 0, sum, keyHash(r.key, sum, true)));
        if (rec) {
            QTRC(t, TRK_DETAIL, "Summarizing Row into Group Record\n");
            addSaturated(rec + r.qcnt, getInt(sum + s.qcnt));
            addSaturated(rec + r.counter, 1);
            if (std::memcmp(rec + r.oldTime.off, sum + s.oldTime.off, static_cast<size_t>(r.oldTime.width)) > 0)
                std::memcpy(rec + r.oldTime.off, sum + s.oldTime.off, static_cast<size_t>(r.oldTime.width));
            if (std::memcmp(rec + r.newTime.off, sum + s.newTime.off, static_cast<size_t>(r.newTime.width)) < 0)
                std::memcpy(rec + r.newTime.off, sum + s.newTime.off, static_cast<size_t>(r.newTime.width));
            QTRC(t, TRK_DETAIL, "Group Record Updates\n");
            traceFields(t, r.fields, r.fieldCount, rec);
            continue;
        }

        QTRC(t, TRK_DETAIL, "Adding New Record\n");
        rec = newRecord(w->rollTable);
        if (!rec) {
            QMSG(t, TRK_ERROR, "QELSHQ01E UNABLE TO OBTAIN GROUP RESULT RECORD FOR %.4s QUERY", m.queryWord);
            result = 0;
            break;
        }
        std::memset(rec, 0, static_cast<size_t>(r.rowSize));
        for (int32_t i = 0; i < r.copyCount; ++i)
            std::memcpy(rec + r.copy[i].to, sum + r.copy[i].from, static_cast<size_t>(r.copy[i].width));
        putInt(rec + r.counter, 1);
        listAdded(list, rec);
        QTRC(t, TRK_DETAIL, "New Record Values\n");
        traceFields(t, r.fields, r.fieldCount, rec);
    }
    w->sumCursor = nullptr;
    return t.ret(__LINE__, result);
}

/* ---- collector ---- */

int collectSHAREDQ(const Module &m, SqsWork *w, NodeListBlock *nl)
{
    Trk t(trk_collectSHAREDQ, __LINE__);
    int result = 1;
    int agents = 0;
    for (nl->agentCursor = rsltStep(nl->agentList, nullptr); nl->agentCursor;
         nl->agentCursor = rsltStep(nl->agentList, nl->agentCursor))
        ++agents;

    for (nl->groupCursor = rsltStep(nl->groupList, nullptr); nl->groupCursor;
         nl->groupCursor = rsltStep(nl->groupList, nl->groupCursor)) {
        RealNode &g = *rsltRec<RealNode>(nl->groupCursor);
        QTRC(t, TRK_DETAIL, "Processing SQGROUP %.8s SYSNEXA %.8s\n", g.group, g.cluster);
        if (agents == 0) {
            result = 0;
            QMSG(t, TRK_ERROR, "QELSHQ08W UNABLE TO PROCESS %.4s QUERY FOR SQGROUP %.8s SYSNEXA %.8s - NO AGENTS ONLINE",
                 m.queryWord, g.group, g.cluster);
            continue;
        }
        for (nl->agentCursor = rsltStep(nl->agentList, nullptr); nl->agentCursor;
             nl->agentCursor = rsltStep(nl->agentList, nl->agentCursor)) {
            const AgentNode &a = *rsltRec<AgentNode>(nl->agentCursor);
            if (g.gotData) {
                QTRC(t, TRK_DETAIL,
                     "Got data for SQGROUP %.8s SYSNEXA %.8s - Not distributing query to AgentNode %.32s at RealNode "
                     "%.32s\n",
                     g.group, g.cluster, a.agentOrigin, a.realNode);
                continue;
            }
            QTRC(t, TRK_DETAIL, "Distributing query for SQGROUP %.8s SYSNEXA %.8s to AgentNode %.32s at RealNode %.32s\n",
                 g.group, g.cluster, a.agentOrigin, a.realNode);
            if (!askAgent(m, w, t, g, a)) result = 0;
        }
    }

    for (const RealNode &g : rsltRecords<RealNode>(nl->groupList))
        if (!g.gotData)
            QMSG(t, TRK_ERROR, "QELSHQ11I NO %.4s QUEUE DATA AVAILABLE FOR SQGROUP %.8s SYSNEXA %.8s", m.queryWord,
                 g.group, g.cluster);
    return t.ret(__LINE__, result);
}

/* ---- first call and clean-up ---- */

int firstCall(const Module &m, const Call &c)
{
    const Trk &t = c.trk;
    SqsWork *w = reinterpret_cast<SqsWork *>(c.work);

    w->sumList = w->rollList = nullptr;
    w->sumCursor = nullptr;
    w->sumIndexOff = w->rollIndexOff = 0;
    w->sumBatch = nullptr;
    w->sumBatchOff = 0;
    w->groupFlag = 0;
    blankFill(w->group);
    w->clusterFlag = 0;
    blankFill(w->cluster);
    w->noOriginFlag = 1;
    blankFill(w->originText);
    std::memset(rowBuffer(w), 0, static_cast<size_t>(m.table->rowSize));

    readFilters(w, c);
    if (w->groupFlag)
        QTRC(t, TRK_DETAIL, "Data is being collected for SQGROUP %.8s SYSNEXA %.8s\n", w->group, w->cluster);
    else
        QTRC(t, TRK_DETAIL, "Data is being collected for all SQGROUPs\n");

    if (!createTable(t, &w->sumTable, static_cast<size_t>(m.table->rowSize), kRowPrimary, m.sumName))
        return kNoStorage;
    w->sumList = &w->sumTable->anchor;

    NodeListBlock nl;
    std::memset(&nl, 0, sizeof nl);
    if (const char *failed = initNodeTables(nl, "SQSNODEAPI", w->origins, w->atnodes, w->agents)) {
        QMSG_ALWAYS(t, "QELSHQ13E UNABLE TO ALLOCATE STORAGE FOR RESULT LIST - %s", failed);
        return kNoStorage;
    }

    if (!buildOrigList(&nl)) {
        QTRC(t, TRK_DETAIL, "buildOrigList returned no data\n");
        return kEndOfData;
    }
    if (selectGroups(w) == 0) {
        if (w->groupFlag)
            QMSG(t, TRK_ERROR,
                 "QELSHQ09W UNABLE TO PROCESS %.4s QUERY FOR SQGROUP %.8s SYSNEXA %.8s - SQGROUP NOT ONLINE",
                 m.queryWord, w->group, w->cluster);
        else
            QMSG(t, TRK_ERROR, "QELSHQ10W UNABLE TO PROCESS %.4s QUERY - NO SQGROUPS ONLINE", m.queryWord);
        return kEndOfData;
    }
    if (!buildNodeList2(&nl)) {
        QTRC(t, TRK_DETAIL, "buildNodeList2 returned no data\n");
        return kEndOfData;
    }
    if (!collectSHAREDQ(m, w, &nl)) {
        QTRC(t, TRK_DETAIL, "collectSHAREDQ returned FALSE, EOD no data\n");
        return kEndOfData;
    }

    if (m.shape == Shape::RollUp) {
        if (!createTable(t, &w->rollTable, static_cast<size_t>(m.table->roll->rowSize), kRowPrimary, m.rollName))
            return kNoStorage;
        w->rollList = &w->rollTable->anchor;
        if (!summarizeSQT(m, w)) {
            QTRC(t, TRK_DETAIL, "summarizeSQT returned FALSE, EOD no data\n");
            return kEndOfData;
        }
        w->head.emitList = w->rollList;
    } else {
        w->head.emitList = w->sumList;
    }
    return kOk;
}

void destroy(WorkHead *head)
{
    SqsWork *w = reinterpret_cast<SqsWork *>(head);
    freeIndex(w->rollIndex);
    freeSumIndex(w->sumIndex);
    heapFree(w->sumBatch);
    w->sumBatch = nullptr;
    destroyTable(w->rollTable);
    destroyTable(w->sumTable);
    destroyTable(w->atnodes);
    destroyTable(w->origins);
    destroyTable(w->agents);
    w->sumList = w->rollList = nullptr;
    w->sumCursor = nullptr;
}

} // namespace qel::sqs
