/*
 * heartbeat.h - what every front end does around the status plug-in's
 * heartbeat request (a query of TXMSTATUS with IDNAME = '*NOFETCH'), so that
 * `qelhost heartbeat`, the dashboard's button and the statement in SQL
 * behave alike:
 *
 *   before   the agents whose real node can be reached check in
 *            (dataserver::checkIn), so that agents set off line while they could not
 *            be reached are found again;
 *   during   the heartbeat's own exit status and whether it took the path
 *            that sets every group node off line are watched in its trace;
 *   after    a heartbeat that set every group off line because the
 *            collection failed says so in one line naming the agent that
 *            failed, and a heartbeat whose result is not 0 is an error.
 */
#ifndef QEL_FRONT_SQL_HEARTBEAT_H
#define QEL_FRONT_SQL_HEARTBEAT_H

#include "dataserver.h"

#include <memory>
#include <string>
#include <vector>

namespace front::sql {

/* The status plug-in's module and its heartbeat routine. */
constexpr const char *kStatusModule = "QELFILTL";
constexpr const char *kHeartBeatRoutine = "QELHeartBeat";
constexpr const char *kHeartBeatValue = "*NOFETCH";

/* Watches one heartbeat request from its construction to finish(): the
 * routine's exit status and the path it took.  One at a time per process
 * (it holds the trace tap). */
class HeartbeatWatch {
  public:
    HeartbeatWatch();
    ~HeartbeatWatch();
    HeartbeatWatch(const HeartbeatWatch &) = delete;
    HeartbeatWatch &operator=(const HeartbeatWatch &) = delete;

    /* Ends the watch; then the values below hold. */
    void finish();

    bool ran = false;    /* the heartbeat routine ran */
    int  result = 0;     /* its exit status: 0, 3 (no table), 4 (hub not read) */
    bool allOff = false; /* it set every group node off line */

  private:
    bool active_ = false;
};

/* The last check-in that a heartbeat request (or qel_checkin()) made in
 * this process. */
struct CheckInReport {
    bool                ok = false;
    std::string         error;
    dataserver::CheckInResult   result;
};
CheckInReport checkInAgents();
CheckInReport lastCheckIn();

/* One heartbeat request, the same for `qelhost heartbeat`, the dashboard's
 * button and a query in SQL: begin() before the request runs (the agents
 * check in and the watch starts), end() after it (the watch's result, the
 * explanation of a heartbeat that set every group off line, and the
 * node-status writes that failed meanwhile).  The front end runs the
 * request its own way between the two and words the outcome for its user. */
class Heartbeat {
  public:
    void begin();
    void end();
    bool running() const { return watch_ != nullptr; }

    CheckInReport checkIn;       /* the check-in before the request */
    bool          ran = false;   /* the heartbeat routine ran */
    int           result = 0;    /* its exit status (heartbeatFailure) */
    bool          allOff = false;/* it set every group node off line */
    std::string   explanation;   /* why every group went off line ("" when none did) */
    int           failedWrites = 0; /* node-status writes that failed during the request */

  private:
    std::unique_ptr<HeartbeatWatch> watch_;
    int                             failedBefore_ = 0;
};

/* The hub's group nodes and the nodes under them, the group node first: one
 * read for a hub in a file or on a server; rows of NODE, ONLINE, PARENT. */
bool groupNodes(std::vector<std::vector<std::string>> *rows, std::string *error);

/* What a heartbeat's result says went wrong. */
const char *heartbeatFailure(int result);

/* The one line that explains a heartbeat that set every group node off
 * line, from the requests it made (the failed collection names the agent);
 * "" when it did not. */
std::string heartbeatExplanation(const HeartbeatWatch &watch, const std::vector<dataserver::Request> &requests);

/* The agent registered for a real node at the hub ("" when none). */
std::string agentOfRealNode(const std::string &realNode);


/* Check-ins made in this process so far (each one writes at the hub). */
unsigned long long checkIns();

} // namespace front::sql

#endif
