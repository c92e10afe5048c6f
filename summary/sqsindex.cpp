/*
 * sqsindex.cpp - the summary family's list indexes (sqsindex.h): making and
 * growing them, entering records, the running values written back into the
 * records, and giving an index up when it cannot get memory.  It may call
 * the family's descriptions (sqsfamily.h) and the runtime's heap and result
 * lists, nothing of the family's collection.
 */
#include "sqsindex.h"

#include "qelheap.h"

namespace qel::sqs {

bool gLinear = false;

namespace {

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

} // namespace

void freeIndex(ListIndex *&ix)
{
    if (!ix) return;
    for (int32_t i = 0; i < ix->count; ++i) heapFree(ix->kinds[i].slots);
    heapFree(ix);
    ix = nullptr;
}

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

void setLinearSearch(bool on)
{
    gLinear = on;
}

} // namespace qel::sqs
