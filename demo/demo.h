/*
 * demo.h - a generated cluster: two clusters (SYSNEXA) of TXM subsystems in
 * shared-queue and data-sharing groups, one agent per subsystem, the hub's
 * agent nodes and group node lists, and agent tables with shared-queue
 * counts, queued messages, lock conflicts, CF structures and subsystem
 * status.  Deterministic for a seed; the size knobs make it as large as a
 * benchmark needs.
 *
 * The hub lists the agents' origin nodes (type HOS) on line, with each
 * agent's own registration for checking in again, and the node lists of the
 * group nodes; the group nodes themselves are put on line by the status
 * plug-in's heartbeat.
 */
#ifndef QEL_DEMO_H
#define QEL_DEMO_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace demo {

struct Options {
    uint32_t seed = 1;
    int      clusters = 2;     /* SYSNEXA clusters, 1 to 9 */
    int      subsystems = 4;   /* TXM subsystems per cluster, 1 to 999 */
    int      sqGroups = 2;     /* shared-queue groups per cluster, 1 to 9 */
    int      dsGroups = 2;     /* data-sharing groups per cluster, 1 to 9 */
    int      queues = 4;       /* queues per kind and group */
    int      messages = 3;     /* messages per detail queue */
    int      locks = 3;        /* lock conflicts per data-sharing group */
    int      structures = 3;   /* CF structures per group */
    int      unreachable = 1;  /* agents (the last ones) that cannot be reached */
    /* A hub on a PostgreSQL server: (pattern, server) pairs.  The agent of a
     * real node matching a pattern (GLOB: *, ?, [5-8]; "QELAGT:T00*") gets its database
     * on that server; the others on the hub's server. */
    std::vector<std::pair<std::string, std::string>> nodeServers;
};

struct Summary {
    std::vector<std::string> agents;      /* agent origin nodes */
    std::vector<std::string> realNodes;   /* their real nodes, in the same order */
    std::vector<std::string> groupNodes;  /* group node names with node lists */
    std::vector<std::string> unreachable; /* real nodes marked unreachable */
    long                     rows = 0;    /* agent-table rows written */
};

/* Checks the knobs; false with a message naming the bad one. */
bool validate(const Options &options, std::string *error);

/* Creates a new cluster at `dir` (which must not hold one) and fills it.
 * `dir` is a directory, or a PostgreSQL hub's connection string: then every
 * agent gets a database of its own on its server, and the data server's open
 * cluster is closed (the hub is opened to add the nodes).  With a directory
 * the data server's open cluster is left as it was. */
bool generate(const std::string &dir, const Options &options, Summary *summary, std::string *error);

} // namespace demo

#endif
