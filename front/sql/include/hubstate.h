/*
 * hubstate.h - what the hub says about the cluster's agents, read by the
 * front ends beside the plug-ins.
 *
 * The plug-ins ask only the agents that the hub has on line, so an agent
 * that the hub has off line (or whose real node it marks unreachable) is
 * missing from every answer without a word from them.  The front ends read
 * the hub's own tables after each statement that ran a plug-in and say so:
 * one warning per statement, a row per agent in QEL_ABSENT, a panel on the
 * dashboard.
 *
 * The hub is read through the data server when it is on a PostgreSQL
 * server, and on a read-only connection of its own when it is a file, so
 * that the same statement text serves both: tables are named "Z9SRV.T".
 */
#ifndef QEL_FRONT_SQL_HUBSTATE_H
#define QEL_FRONT_SQL_HUBSTATE_H

#include "dataserver.h"

#include <functional>
#include <string>
#include <vector>

struct sqlite3;

namespace front::sql {

/* An agent of the open cluster that the plug-ins leave out, or whose real
 * node cannot be reached. */
struct AbsentAgent {
    std::string              agent;       /* the agent's node (AGENTREG.NODE) */
    std::vector<std::string> realNodes;   /* its real nodes */
    bool                     offline = false;   /* the hub has it off line, or has no row for it */
    std::vector<std::string> unreachable; /* its real nodes the hub marks unreachable */
    std::string              since;       /* when the hub set it off line ("" when the hub does not say) */
    std::string              lastFailure; /* the last failed request to one of its real nodes that this
                                             process saw, with its time; "" when none */
};

/* The agents of the open cluster that are off line at the hub or whose real
 * nodes it marks unreachable, by agent name.  A hub without agent
 * registrations (table AGENTREG) names none.  False, with the reason, when
 * the hub cannot be read. */
bool absentAgents(std::vector<AbsentAgent> *out, std::string *error);

/* One line about those off line, which no plug-in asked: "the answer lacks
 * 1 agent off line at the hub: HVTXM008:SY2D:HOS (off line since 2026-12-14
 * 16:43:03 UTC; real node QELAGT:T008:SY2D unreachable)"; "" when there are
 * none. */
std::string absentWarning(const std::vector<AbsentAgent> &agents);

/* Why an agent is left out: "off line at the hub", "real node X marked
 * unreachable", or both joined by "; ". */
std::string absentReason(const AbsentAgent &agent);

/* Rows of a read on the open cluster's hub (values as text, NULL as "").
 * `sql` names the hub's tables "Z9SRV.TABLE" and is plain SQL that both
 * SQLite and PostgreSQL read alike. */
bool hubRead(const std::string &sql, std::vector<std::vector<std::string>> *rows, std::string *error);
/* Several reads on one connection: `next` gets each one's rows in turn and
 * answers whether to go on. */
bool hubReadEach(const std::vector<std::string> &sqls,
                 const std::function<bool(size_t, const std::vector<std::vector<std::string>> &)> &next,
                 std::string *error);

/* The hub's tables as read-only eponymous virtual tables of `db`
 * (INODESTS, TNODELST, UNREACHABLE, AGENTREG, NODESINCE, NODESERVER), each scan one
 * read of the open cluster's hub.  Tables of the connection's own schemas
 * come first in SQLite's name lookup, so where the hub is attached (or is
 * the main database) its real tables answer; these serve a hub on a
 * PostgreSQL server, and a connection that opened a cluster directory with
 * qel_cluster. */
bool registerHubTables(sqlite3 *db, std::string *error);
/* Their names, in the order the hub lists them. */
std::vector<std::string> hubTableNames();

/* Keeps, per real node, the last failure among `requests`, so that an agent
 * later found off line can be shown with it. */
void rememberFailures(const std::vector<dataserver::Request> &requests);

} // namespace front::sql

#endif
