/*
 * handles.cpp - the registry of live handles: making them with their
 * operations block and version word, resolving and pinning references,
 * dropping them.  It may call the back-end interface (through the states it
 * frees).  States are freed after the registry's lock is let go: freeing a
 * request gives its statement back to its connection, which takes that
 * connection's own lock.
 */
#include "handles.h"
#include "dsinternal.h"

#include <memory>

namespace dataserver {

Registry &registry()
{
    static Registry r;
    return r;
}

namespace {

uint16_t newVersion()
{
    uint16_t &v = registry().nextVersion;
    if (++v == 0)
        ++v;
    return v;
}

/* Handles that are out of the registry and pinned by no call. */
using Dead = std::vector<Handle *>;

void freeAll(Dead &dead)
{
    for (Handle *h : dead) {
        delete h->state;
        delete h;
    }
    dead.clear();
}

/* Under the registry's lock. */
void dropLocked(Handle *h, Dead &dead)
{
    Registry &reg = registry();
    if (!reg.live.erase(h))
        return;
    if (h->kind == Kind::Request) {
        auto *rq = static_cast<RequestState *>(h->state);
        if (rq->cursor)
            dropLocked(rq->cursor, dead);
    } else if (h->kind == Kind::Cursor) {
        auto *cs = static_cast<CursorState *>(h->state);
        if (cs->request && reg.live.count(cs->request))
            static_cast<RequestState *>(cs->request->state)->cursor = nullptr;
    }
    h->dropped = true;
    if (h->pins == 0)
        dead.push_back(h);
}

} // namespace

Pins::~Pins()
{
    if (count_ == 0)
        return;
    Dead dead;
    {
        std::lock_guard<std::mutex> lock(registry().m);
        for (int i = 0; i < count_; ++i) {
            Handle *h = held_[i];
            if (--h->pins == 0 && h->dropped)
                dead.push_back(h);
        }
    }
    freeAll(dead);
}

void Pins::add(Handle *h)
{
    if (count_ == static_cast<int>(std::size(held_)))
        return; /* no call resolves more than a cursor, its request, a path and a plan */
    ++h->pins;
    held_[count_++] = h;
}

HxRef refOf(Handle *h, bool mismatch)
{
    HxRef r{};
    r.version = h->hdr.version;
    if (mismatch)
        r.version = static_cast<uint16_t>(r.version ^ 0x8001u);
    r.obj = h;
    return r;
}

State *resolveState(HxRef r, Kind kind, int *status, Pins *pins)
{
    Handle *h = static_cast<Handle *>(r.obj);
    Registry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.m);
    if (!h || !reg.live.count(h) || h->kind != kind) {
        *status = kStatusBadHandle;
        return nullptr;
    }
    if (h->hdr.version != r.version) {
        *status = kStatusVersion;
        return nullptr;
    }
    *status = 0;
    pins->add(h);
    if (kind == Kind::Cursor) {
        Handle *rq = static_cast<CursorState *>(h->state)->request;
        if (rq)
            pins->add(rq);
    }
    return h->state;
}

void destroy(Handle *h)
{
    Dead dead;
    {
        std::lock_guard<std::mutex> lock(registry().m);
        dropLocked(h, dead);
    }
    freeAll(dead);
}

Handle *makeHandle(Kind kind, State *state)
{
    std::unique_ptr<State> owned(state);
    auto h = std::make_unique<Handle>();
    h->hdr.word0 = 0;
    h->hdr.spare = 0;
    switch (kind) {
    case Kind::Path: h->hdr.ops = &kPathBlock; break;
    case Kind::Plan: h->hdr.ops = &kPlanBlock; break;
    case Kind::Request: h->hdr.ops = &kRequestBlock; break;
    case Kind::Cursor: h->hdr.ops = &kCursorBlock; break;
    }
    h->kind = kind;
    h->state = owned.get();
    h->pins = 0;
    h->dropped = false;
    std::lock_guard<std::mutex> lock(registry().m);
    h->hdr.version = newVersion();
    registry().live.insert(h.get());
    owned.release();
    return h.release();
}

int liveHandles()
{
    std::lock_guard<std::mutex> lock(registry().m);
    return static_cast<int>(registry().live.size());
}

int reclaimHandles()
{
    Dead dead;
    int n;
    {
        std::lock_guard<std::mutex> lock(registry().m);
        Registry &reg = registry();
        n = static_cast<int>(reg.live.size());
        while (!reg.live.empty())
            dropLocked(*reg.live.begin(), dead);
    }
    freeAll(dead);
    return n;
}

} // namespace dataserver
