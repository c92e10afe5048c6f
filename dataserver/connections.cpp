/*
 * connections.cpp - the connections the data server keeps for the session,
 * one per database, whichever back end made them: kept, found again, made
 * room for, forgotten when they broke, dropped with the cluster.  It may
 * call the back-end interface only.
 */
#include "backend.h"
#include "dsinternal.h"

#include <algorithm>

namespace subhost::ds {

std::atomic<uint64_t> &roundTrips()
{
    static std::atomic<uint64_t> n{0};
    return n;
}

Connections &connections()
{
    static Connections c;
    return c;
}

/* Keeps a new connection, making room for it. */
void keep(const std::shared_ptr<Conn> &c)
{
    Connections &sv = connections();
    c->used = ++sv.tick;
    if (sv.conns.size() >= kConnLimit)
        sv.conns.erase(std::min_element(sv.conns.begin(), sv.conns.end(),
                                        [](const auto &x, const auto &y) { return x->used < y->used; }));
    sv.conns.push_back(c);
}

/* The kept connection to `key` of the back end asked for, or the end. */
std::vector<std::shared_ptr<Conn>>::iterator kept(const std::string &key, bool isServer)
{
    Connections &sv = connections();
    return std::find_if(sv.conns.begin(), sv.conns.end(),
                        [&](const auto &c) { return c->server == isServer && c->key == key; });
}

/* A connection that broke is no longer handed out; requests still running
 * on it keep it until they end. */
void forget(const Conn *c)
{
    Connections &sv = connections();
    auto it = std::find_if(sv.conns.begin(), sv.conns.end(), [&](const auto &x) { return x.get() == c; });
    if (it != sv.conns.end())
        sv.conns.erase(it);
}

void closeConnections()
{
    DS_GUARD;
    connections().conns.clear();
}

size_t openConnections()
{
    DS_GUARD;
    return connections().conns.size();
}

} // namespace subhost::ds
