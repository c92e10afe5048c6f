/*
 * handles.cpp - the registry of live handles: making them with their
 * operations block and version word, resolving references, dropping them.
 * It may call the back-end interface (through the states it frees).
 */
#include "handles.h"
#include "dsinternal.h"

#include <memory>

namespace subhost::ds {

Registry &registry()
{
    static Registry r;
    return r;
}

uint16_t newVersion()
{
    uint16_t &v = registry().nextVersion;
    if (++v == 0)
        ++v;
    return v;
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

void destroy(Handle *h)
{
    if (!registry().live.erase(h))
        return;
    if (h->kind == Kind::Request) {
        auto *rq = static_cast<RequestState *>(h->state);
        if (rq->cursor)
            destroy(rq->cursor);
    } else if (h->kind == Kind::Cursor) {
        auto *cs = static_cast<CursorState *>(h->state);
        if (cs->request && registry().live.count(cs->request))
            static_cast<RequestState *>(cs->request->state)->cursor = nullptr;
    }
    delete h->state;
    delete h;
}

Handle *makeHandle(Kind kind, State *state)
{
    std::unique_ptr<State> owned(state);
    auto h = std::make_unique<Handle>();
    h->hdr.word0 = 0;
    h->hdr.version = newVersion();
    h->hdr.spare = 0;
    switch (kind) {
    case Kind::Path: h->hdr.ops = &kPathBlock; break;
    case Kind::Plan: h->hdr.ops = &kPlanBlock; break;
    case Kind::Request: h->hdr.ops = &kRequestBlock; break;
    case Kind::Cursor: h->hdr.ops = &kCursorBlock; break;
    }
    h->kind = kind;
    h->state = owned.get();
    registry().live.insert(h.get());
    owned.release();
    return h.release();
}

int liveHandles()
{
    DS_GUARD;
    return static_cast<int>(registry().live.size());
}

int reclaimHandles()
{
    DS_GUARD;
    int n = static_cast<int>(registry().live.size());
    while (!registry().live.empty())
        destroy(*registry().live.begin());
    return n;
}

} // namespace subhost::ds
