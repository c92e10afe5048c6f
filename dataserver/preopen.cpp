/*
 * preopen.cpp - the connections a statement will need, opened side by side
 * when it starts (dataserver.h: preopenConnections).  Built with the
 * PostgreSQL back end; backend_none.cpp answers 0 elsewhere.  It may call
 * the cluster's settings, the hub's marks and the connections kept.
 */
#include "backend.h"
#include "dsinternal.h"
#include "pgserver.h"

#include <atomic>
#include <map>
#include <thread>

namespace dataserver {

size_t preopenConnections(int maxParallel, const std::vector<std::string> *nodes)
{
    std::vector<std::pair<std::string, std::string>> all = nodeServers(), wanted;
    if (nodes) {
        for (const std::string &n : *nodes) {
            std::string name;
            if (!normalNodeName(n, &name))
                continue;
            auto it = std::lower_bound(all.begin(), all.end(), std::make_pair(name, std::string()));
            if (it != all.end() && it->first == name)
                wanted.push_back(*it);
        }
    } else {
        wanted = std::move(all);
    }
    /* Not those open already or marked unreachable, and no more at a
     * server than it has places for: opening never closes a connection. */
    std::map<std::string, int> room;
    std::vector<std::pair<std::string, std::string>> todo;
    for (const auto &[node, conninfo] : wanted) {
        if (isKept(conninfo, true))
            continue;
        std::string why;
        if (nodeUnreachable(node, &why) || !why.empty())
            continue;
        const std::string server = pg::serverOf(conninfo);
        auto r = room.find(server);
        if (r == room.end())
            r = room.emplace(server, roomAt(server)).first;
        if (r->second <= 0)
            continue;
        --r->second;
        todo.emplace_back(node, conninfo);
    }
    if (todo.empty())
        return 0;
    std::atomic<size_t> next{0}, made{0};
    auto work = [&] {
        for (size_t i; (i = next++) < todo.size();) {
            Failure fail;
            if (serverConnection(todo[i].second, "node " + todo[i].first, kStatusUnreachable, &fail))
                ++made;
        }
    };
    const size_t threads = std::min(todo.size(), static_cast<size_t>(std::max(maxParallel, 1)));
    std::vector<std::thread> pool;
    try {
        for (size_t t = 1; t < threads; ++t)
            pool.emplace_back(work);
    } catch (...) {
        /* Fewer threads than asked: the ones started and this one do it. */
    }
    work();
    for (std::thread &t : pool)
        t.join();
    return made;
}

} // namespace dataserver
