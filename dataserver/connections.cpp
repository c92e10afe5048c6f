/*
 * connections.cpp - the connections the data server keeps for the session,
 * one per database, whichever back end made them: kept, found again, made
 * room for, forgotten when they broke, dropped with the cluster; the limits
 * on them; the round trips counted per thread.  It may call the back-end
 * interface only.
 *
 * Locking: the pool's lock (Connections::m) is held for its own updates
 * only.  A reference the pool lets go may be the last one and close its
 * connection, so it is released after the lock (the `dropped` vectors).
 * `perServer` counts the server connections kept and being made, per
 * server: the cap is checked against it.
 */
#include "backend.h"
#include "dsinternal.h"
#include "hostdiag.h"

#include <algorithm>
#include <chrono>

namespace dataserver {

uint64_t &roundTrips()
{
    thread_local uint64_t n = 0;
    return n;
}

Connections &connections()
{
    static Connections c;
    return c;
}

namespace {

struct LimitsState {
    std::mutex       m;
    ConnectionLimits now;
};

LimitsState &limitsState()
{
    static LimitsState l;
    return l;
}

} // namespace

ConnectionLimits limits()
{
    LimitsState &l = limitsState();
    std::lock_guard<std::mutex> lock(l.m);
    return l.now;
}

void setConnectionLimits(const ConnectionLimits &in)
{
    LimitsState &l = limitsState();
    {
        std::lock_guard<std::mutex> lock(l.m);
        l.now = in;
        l.now.perServer = std::max(l.now.perServer, 1);
        l.now.waitMillis = std::max(l.now.waitMillis, -1);
    }
    /* Requests waiting for a place see the new cap. */
    connections().cv.notify_all();
}

ConnectionLimits connectionLimits() { return limits(); }

int waitMillis()
{
    const int set = limits().waitMillis;
    return set >= 0 ? set : longestExchange();
}

std::shared_ptr<Conn> keptLocked(const std::string &key, bool isServer)
{
    Connections &sv = connections();
    auto it = std::find_if(sv.conns.begin(), sv.conns.end(),
                           [&](const auto &c) { return c->server == isServer && c->key == key; });
    return it == sv.conns.end() ? nullptr : *it;
}

void keepLocked(const std::shared_ptr<Conn> &c, std::vector<std::shared_ptr<Conn>> *dropped)
{
    Connections &sv = connections();
    c->used = ++sv.tick;
    if (sv.conns.size() >= kConnLimit) {
        auto oldest = std::min_element(sv.conns.begin(), sv.conns.end(),
                                       [](const auto &x, const auto &y) { return x->used < y->used; });
        forgetLocked(oldest->get(), dropped);
    }
    sv.conns.push_back(c);
}

void forgetLocked(const Conn *c, std::vector<std::shared_ptr<Conn>> *dropped)
{
    Connections &sv = connections();
    auto it = std::find_if(sv.conns.begin(), sv.conns.end(), [&](const auto &x) { return x.get() == c; });
    if (it != sv.conns.end()) {
        if ((*it)->server)
            placeFreed((*it)->serverKey);
        dropped->push_back(std::move(*it));
        sv.conns.erase(it);
    }
}

/* A connection that broke is no longer handed out; requests still running
 * on it keep it until they end. */
void forget(const Conn *c)
{
    std::vector<std::shared_ptr<Conn>> dropped;
    std::lock_guard<std::mutex> lock(connections().m);
    forgetLocked(c, &dropped);
    /* `dropped` outlives the lock: declared before it. */
}

namespace {

using Clock = std::chrono::steady_clock;

/* Waits on the pool a little (the lock let go meanwhile): a request that
 * ends frees its connection without telling the pool. */
void pause(std::unique_lock<std::mutex> &lock)
{
    connections().cv.wait_for(lock, std::chrono::milliseconds(10));
}

std::string millisText(int ms)
{
    return std::to_string(ms) + " ms";
}

} // namespace

std::shared_ptr<Conn> obtain(const Want &w, Failure *fail)
{
    Connections &sv = connections();
    const int wait = w.isServer ? waitMillis() : 5000;
    const auto until = Clock::now() + std::chrono::milliseconds(wait);
    std::vector<std::shared_ptr<Conn>> dropped; /* released after the lock */
    std::unique_lock<std::mutex> lock(sv.m);
    for (;;) {
        if (std::shared_ptr<Conn> c = keptLocked(w.key, w.isServer)) {
            if (w.good(*c)) {
                c->used = ++sv.tick;
                return c;
            }
            forgetLocked(c.get(), &dropped);
        }
        const bool late = Clock::now() >= until;
        if (hostdiag::interrupts::requested()) {
            *fail = {kStatusInterrupted, "interrupted"};
            return nullptr;
        }
        if (sv.making.count(w.key)) {
            /* Another request is making this very connection. */
            if (late) {
                *fail = {w.status, "the connection to " + w.who + " that another request is making was not ready within " +
                                       millisText(wait)};
                return nullptr;
            }
            pause(lock);
            continue;
        }
        if (w.isServer && sv.perServer[w.serverKey] >= limits().perServer) {
            /* The server's places are all taken: the idle connection used
             * longest ago (no plan or request holds it) gives its place up. */
            std::shared_ptr<Conn> idle;
            for (const auto &c : sv.conns)
                if (c->server && c->serverKey == w.serverKey && c.use_count() == 1 && (!idle || c->used < idle->used))
                    idle = c;
            if (idle) {
                forgetLocked(idle.get(), &dropped);
                idle.reset();
            } else if (late) {
                *fail = {w.status, "no connection to " + w.who + ": the " + std::to_string(limits().perServer) +
                                       " connections allowed to its server are all in use and none was freed within " +
                                       millisText(wait)};
                return nullptr;
            } else {
                pause(lock);
                continue;
            }
        }
        ++sv.making[w.key];
        if (w.isServer)
            ++sv.perServer[w.serverKey];
        lock.unlock();
        Failure f;
        std::shared_ptr<Conn> made;
        try {
            made = w.make(&f);
        } catch (...) {
            f = {kStatusInternal, "the data server failed inside"};
        }
        lock.lock();
        sv.making.erase(w.key);
        if (!made) {
            if (w.isServer)
                placeFreed(w.serverKey);
            sv.cv.notify_all();
            *fail = f;
            return nullptr;
        }
        made->serverKey = w.serverKey;
        keepLocked(made, &dropped);
        made->used = ++sv.tick;
        sv.cv.notify_all();
        return made;
    }
}

void placeFreed(const std::string &serverKey)
{
    Connections &sv = connections();
    auto it = sv.perServer.find(serverKey);
    if (it != sv.perServer.end() && --it->second <= 0)
        sv.perServer.erase(it);
    sv.cv.notify_all();
}

int roomAt(const std::string &serverKey)
{
    std::lock_guard<std::mutex> lock(connections().m);
    auto it = connections().perServer.find(serverKey);
    return limits().perServer - (it == connections().perServer.end() ? 0 : it->second);
}

bool isKept(const std::string &key, bool isServer)
{
    std::lock_guard<std::mutex> lock(connections().m);
    return keptLocked(key, isServer) != nullptr || connections().making.count(key) != 0;
}

void closeConnections()
{
    std::vector<std::shared_ptr<Conn>> dropped;
    std::lock_guard<std::mutex> lock(connections().m);
    dropped.swap(connections().conns);
    for (const auto &c : dropped)
        if (c->server)
            placeFreed(c->serverKey);
}

size_t openConnections()
{
    std::lock_guard<std::mutex> lock(connections().m);
    return connections().conns.size();
}

} // namespace dataserver
