/*
 * lokmerge.cpp - QELLOKML's owner and waiter merge.
 *
 * An agent that did not know the owner of a contended resource writes
 * "UNKNOWN" into its waiter row's OJOBNAME.  The merge gives such a waiter
 * the owner fields of the owner row with the same TOKEN; where several owners
 * share a token the newest (the first in the owner list) wins.  The owners
 * are then appended to the waiter list, which is the list handed to the host.
 *
 * The owner of a waiter is found through a token index built once per merge
 * (linear in owners + waiters); when the index cannot be allocated the owner
 * list is searched for every waiter, which gives the same owners.  A slot
 * holds the owner fields a waiter takes, so a waiter costs one slot read;
 * building and joining fetch the slot of the element a few places further
 * down the list into the cache meanwhile, so that with many tokens the cache
 * misses overlap instead of following one another.
 */
#include "lokdata.h"

#include "qelfield.h"
#include "qelheap.h"

#include <cstdint>
#include <cstring>

QEL_TRACE_UNIT("level200");
QEL_TRACE_BLOCK(trk_mergeLKResourceData, "mergeLKResourceData");

namespace lok {

const RowField *fieldNamed(const char *name)
{
    for (const RowField &f : kFields)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

void traceFields(const qel::Trk &t, int line, const LockRow &row, const char *const *names)
{
    if (!t.on(TRK_DETAIL)) return;
    const char *bytes = reinterpret_cast<const char *>(&row);
    auto one = [&](const RowField &f) {
        if (f.type == 'I') {
            int32_t v;
            std::memcpy(&v, bytes + f.offset, sizeof v);
            TRK1_Printf(t.b, line, "%-10s=%i\n", f.name, static_cast<int>(v));
        } else {
            TRK1_Printf(t.b, line, "%-10s=%.*s\n", f.name, f.width, bytes + f.offset);
        }
    };
    if (!names) {
        for (const RowField &f : kFields) one(f);
        return;
    }
    for (; *names; ++names)
        if (const RowField *f = fieldNamed(*names)) one(*f);
}

namespace {

constexpr char kUnknown[7] = {'U', 'N', 'K', 'N', 'O', 'W', 'N'};

constexpr const char *kUpdatedFields[] = {"LK_STATUS", "TOKEN",    "DB_AREA",   "PSTNR",  "JOBNAME", "OJOBNAME",
                                          "OPSBNAME",  "OTRANCODE", "OTXMID", "OHOSID", "OPSTNR",  nullptr};
constexpr const char *kOwnerSegFields[] = {"SEGDSPNA", "SEGDSPID", nullptr};
constexpr const char *kAddedFields[] = {"LK_STATUS", "TOKEN",    "DB_AREA", "PSTNR",
                                        "JOBNAME",   "SEGDSPNA", "SEGDSPID", nullptr};

LockRow *rowOf(qel::RsltLink *e)
{
    return qel::rsltRec<LockRow>(e);
}

/* Mixes the 8 token bytes into a slot number; the byte order of the machine
 * changes the slots, never which owner is found. */
uint32_t tokenHash(const char (&token)[8])
{
    uint64_t x;
    std::memcpy(&x, token, sizeof x);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return static_cast<uint32_t>(x);
}

/* How many list elements ahead the index slot of an element is fetched into
 * the cache, so that the misses of several elements overlap. */
constexpr int kAhead = 12;

qel::RsltLink *stepAhead(const qel::RsltAnchor *a, qel::RsltLink *e, int n)
{
    for (; e && n > 0; --n) e = qel::rsltStep(a, e);
    return e;
}

/* Builds the token index over the owner list: each token's slot holds the
 * first owner of the list (the newest) with that token.  False when there
 * are too many owners or the slots cannot be allocated. */
bool buildTokenIndex(LokWork *w)
{
    freeTokenIndex(w);
    size_t owners = 0;
    for (qel::RsltLink *e = qel::rsltStep(w->ownerList, nullptr); e; e = qel::rsltStep(w->ownerList, e)) ++owners;
    /* At most half the slots in use keeps the probe runs short. */
    size_t slots = 16;
    while (slots < 2 * owners) {
        if (slots > (static_cast<size_t>(UINT32_MAX) >> 2) || slots > SIZE_MAX / (2 * sizeof(TokenSlot)))
            return false;
        slots *= 2;
    }
    void *mem = qel::heapAlloc(slots * sizeof(TokenSlot) + alignof(TokenSlot));
    if (!mem) return false;
    w->tokenMem = mem;
    w->tokenSlots = reinterpret_cast<TokenSlot *>((reinterpret_cast<uintptr_t>(mem) + alignof(TokenSlot) - 1) &
                                                  ~uintptr_t{alignof(TokenSlot) - 1});
    w->tokenMask = static_cast<uint32_t>(slots - 1);
    for (size_t i = 0; i < slots; ++i) w->tokenSlots[i].owner = nullptr;

    qel::RsltLink *ahead = stepAhead(w->ownerList, qel::rsltStep(w->ownerList, nullptr), kAhead);
    for (qel::RsltLink *e = qel::rsltStep(w->ownerList, nullptr); e; e = qel::rsltStep(w->ownerList, e)) {
        if (ahead) {
            __builtin_prefetch(&w->tokenSlots[tokenHash(rowOf(ahead)->token) & w->tokenMask], 1);
            ahead = qel::rsltStep(w->ownerList, ahead);
        }
        const LockRow *o = rowOf(e);
        uint32_t i = tokenHash(o->token) & w->tokenMask;
        TokenSlot *s = &w->tokenSlots[i];
        while (s->owner && !qel::sameField(s->token, o->token)) s = &w->tokenSlots[i = (i + 1) & w->tokenMask];
        if (s->owner) continue; /* an older owner of a token already held is not kept */
        std::memcpy(s->token, o->token, sizeof s->token);
        s->owner = o;
        std::memcpy(s->jobname, o->jobname, sizeof s->jobname);
        std::memcpy(s->psbname, o->psbname, sizeof s->psbname);
        std::memcpy(s->trancode, o->trancode, sizeof s->trancode);
        std::memcpy(s->txmid, o->txmid, sizeof s->txmid);
        std::memcpy(s->hosid, o->hosid, sizeof s->hosid);
        s->pstnr = o->pstnr;
    }
    return true;
}

const TokenSlot *indexedOwner(const LokWork *w, const LockRow &waiter)
{
    uint32_t i = tokenHash(waiter.token) & w->tokenMask;
    for (const TokenSlot *s = &w->tokenSlots[i]; s->owner; s = &w->tokenSlots[i = (i + 1) & w->tokenMask])
        if (qel::sameField(s->token, waiter.token)) return s;
    return nullptr;
}

/* The owner fields a waiter takes, from the owner row or its index slot. */
template <class Owner> void takeOwnerFields(LockRow *wr, const Owner &o)
{
    std::memcpy(wr->ojobname, o.jobname, sizeof wr->ojobname);
    std::memcpy(wr->opsbname, o.psbname, sizeof wr->opsbname);
    std::memcpy(wr->otrancode, o.trancode, sizeof wr->otrancode);
    std::memcpy(wr->otxmid, o.txmid, sizeof wr->otxmid);
    std::memcpy(wr->ohosid, o.hosid, sizeof wr->ohosid);
    wr->opstnr = o.pstnr;
}

const LockRow *listedOwner(const LokWork *w, const LockRow &waiter)
{
    for (qel::RsltLink *e = qel::rsltStep(w->ownerList, nullptr); e; e = qel::rsltStep(w->ownerList, e))
        if (qel::sameField(rowOf(e)->token, waiter.token)) return rowOf(e);
    return nullptr;
}

} // namespace

void freeTokenIndex(LokWork *w)
{
    if (w->tokenMem) qel::heapFree(w->tokenMem);
    w->tokenMem = nullptr;
    w->tokenSlots = nullptr;
    w->tokenMask = 0;
}

void mergeLKResourceData(LokWork *w, Join join)
{
    qel::Trk t(trk_mergeLKResourceData, __LINE__);
    bool indexed = join == Join::Index && buildTokenIndex(w);

    /* Join: the waiter list from its first element, the newest waiter first.
     * The slot of the waiter kAhead elements on is fetched meanwhile. */
    qel::RsltLink *ahead = indexed ? stepAhead(w->head.emitList, qel::rsltStep(w->head.emitList, nullptr), kAhead) : nullptr;
    for (qel::RsltLink *e = qel::rsltStep(w->head.emitList, nullptr); e; e = qel::rsltStep(w->head.emitList, e)) {
        if (ahead) {
            const LockRow *a = rowOf(ahead);
            if (std::memcmp(a->ojobname, kUnknown, sizeof kUnknown) == 0)
                __builtin_prefetch(&w->tokenSlots[tokenHash(a->token) & w->tokenMask]);
            ahead = qel::rsltStep(w->head.emitList, ahead);
        }
        LockRow *wr = rowOf(e);
        if (std::memcmp(wr->ojobname, kUnknown, sizeof kUnknown) != 0) continue;
        QTRC(t, TRK_DETAIL, "Finding Owner Row for following Waiter Row\n");
        traceFields(t, __LINE__, *wr);
        const TokenSlot *s = indexed ? indexedOwner(w, *wr) : nullptr;
        const LockRow *o = indexed ? (s ? s->owner : nullptr) : listedOwner(w, *wr);
        if (!o) continue; /* the waiter stays as its agent sent it */
        QTRC(t, TRK_DETAIL, "Owner has been found for the Waiter\n");
        if (s)
            takeOwnerFields(wr, *s);
        else
            takeOwnerFields(wr, *o);
        QTRC(t, TRK_DETAIL, "Waiter Row Updated with Owner Data\n");
        traceFields(t, __LINE__, *wr, kUpdatedFields);
        traceFields(t, __LINE__, *o, kOwnerSegFields);
    }

    /* Append: the owner list is newest first and each copy goes to the front,
     * so the oldest owner ends up first in the waiter list. */
    for (qel::RsltLink *e = qel::rsltStep(w->ownerList, nullptr); e; e = qel::rsltStep(w->ownerList, e)) {
        const LockRow *o = rowOf(e);
        QTRC(t, TRK_DETAIL, "Adding Owner row to result list\n");
        traceFields(t, __LINE__, *o, kAddedFields);
        LockRow *copy = qel::rsltAdd<LockRow>(w->waiters);
        if (!copy) {
            QMSG(t, TRK_ERROR, "QELLOK55E Unable to obtain lock result record ");
            continue;
        }
        std::memcpy(copy, o, sizeof *copy);
    }
    t.done(__LINE__);
}

} // namespace lok
