/*
 * fanout.h - a scan of a plug-in table as one plug-in call per group, side
 * by side.
 *
 * Where a table's answer is the union of its answers per group, a scan that
 * names no group runs one query of the plug-in per group, each narrowed to
 * its group by the filter the plug-in reads for it, on up to maxParallel()
 * worker threads.  The answers are put together in the order the one query
 * over every group gives: the groups in the order the plug-in asks them
 * (the hub's order of the on-line group nodes), each group's rows as they
 * came.  The tables that fan out and how:
 *
 *   SQCSMT SQOSMT SQASMT        IDNAME per shared-queue group; a roll-up
 *                               lists its groups in the order asked
 *   SQCSUM SQOSUM SQASUM        IDNAME per shared-queue group; the summary
 *   SQTSUM SQLSUM SQFSUM        and name lists hold the group asked last
 *                               first
 *   CFGDATA                     ORIGINNODE per data-sharing or shared-queue
 *                               group node; the group asked last first
 *
 * LOCKCONFLICTS runs as one query, because it joins waiters to owners of
 * every group by their token and hands over all waiters before all owners;
 * where its agents are on servers, its queries per group (ORIGINNODE per
 * data-sharing group node) first run side by side only to ask the agents
 * ahead, and the one query is answered from what they read
 * (dataserver::AheadReplay).
 *
 * Every other table runs as one query: a detail table answers for one group
 * anyway; the status table is
 * collected per agent, builds its group rows from every member, and its
 * heartbeat writes node status at the hub.
 *
 * A collection that fails anywhere gives no rows at all, as the one query
 * does: when a group's query had a request fail before its fetch (create,
 * open, close), the whole answer is empty.  The group order is read from the
 * hub with the statement the plug-ins use, on the statement's own copy of
 * the hub where there is one, and it is not logged as a request of the
 * statement.  Messages come in the order the one query writes them: the
 * host's warnings first, then the plug-ins' messages, each group in the
 * order asked; a warning or message about the hub that every group's query
 * repeats is kept once.
 */
#ifndef QEL_FRONT_SQL_FANOUT_H
#define QEL_FRONT_SQL_FANOUT_H

#include "dataserver.h"
#include "front.h"
#include "subhost.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace front::sql {

constexpr int kDefaultMaxParallel = 8;
constexpr int kMostParallel = 256;

/* Workers of one fanned-out scan at most, for the whole process; 1 runs
 * every scan as one plug-in query. */
int  maxParallel();
/* Sets it (1 to kMostParallel); false for any other value. */
bool setMaxParallel(int n);
/* Whether the open cluster's calls are asked side by side: maxParallel()
 * above 1 and its agents on PostgreSQL servers.  On a cluster of files a
 * request waits for no network: asking side by side only adds the per-group
 * queries' own reads of the hub and the threads' contention for the shared
 * files (a 256-agent scrape took 2.3 s instead of 1.0), so every scan runs
 * as the one query and the dashboard reads its views one after another.
 * askFilesSideBySide(true) asks side by side on files too (the tests that
 * compare the two ways on files). */
bool sideBySideHere();
void askFilesSideBySide(bool on);

/* The whole answer of a fanned-out scan. */
struct FanScan {
    int                      status = 62; /* 62: the rows below; other: the failing call's status */
    std::vector<std::string> rows;
    std::vector<Message>     messages;
    size_t                   next = 0;   /* rows handed over so far */
    size_t                   groups = 0; /* plug-in queries it ran */
    /* Set when the groups' queries only asked ahead: run the one query,
     * answered from these (rows and messages above are empty). */
    dataserver::Ahead        ahead;
};

/* Runs the scan of `table` with `filters` one query per group when the
 * table fans out, the filters name no group, maxParallel() is above 1 and
 * the hub has at least two groups to ask; null otherwise (run the one
 * query). */
std::unique_ptr<FanScan> fanOut(const subhost::Plugin &plugin, const subhost::OutTable &table,
                                const std::vector<subhost::Filter> &filters);

/* True for a table whose scans may fan out or ask ahead. */
bool fansOut(const subhost::OutTable &table);

/* qel_max_parallel([N]) on a connection: sets the workers when given, and
 * answers the number in force. */
bool registerFanOutFunctions(sqlite3 *db);

} // namespace front::sql

#endif
