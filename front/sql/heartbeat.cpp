/*
 * heartbeat.cpp - around the status plug-in's heartbeat request
 * (heartbeat.h).
 *
 * The plug-in ignores its heartbeat routine's result and writes no message
 * when a failed collection sends the routine down the path that sets every
 * node of the product off line; both show only in its trace.  The watch
 * turns on the routine's exit events and status lines for the one request
 * and reads them through the trace tap.
 */
#include "heartbeat.h"

#include "hubstate.h"
#include "subhost.h"

#include <hxtrace.h>

#include <algorithm>
#include <mutex>

namespace front::sql {

/* This layer drives the host services: plug-ins, filters, queries, the
 * trace, warnings and interrupts. */
using namespace subhost;

namespace {

/* The status line of the path that sets every node off line. */
constexpr const char *kAllOffLine = "No nodes online, disabling anything already registered";

struct TapState {
    bool ran = false;
    int  result = 0;
    bool allOff = false;
};

TapState g_tap;
int      g_savedLevel = 0;

void onLine(const TraceLine &l, void *)
{
    if (l.module != kStatusModule || l.func != kHeartBeatRoutine) return;
    if (l.kind == 2 && l.hasStatus) {
        g_tap.ran = true;
        g_tap.result = l.status;
    } else if (l.kind == 0 && l.text.rfind(kAllOffLine, 0) == 0) {
        g_tap.allOff = true;
    }
}

std::mutex &checkInMutex()
{
    static std::mutex m;
    return m;
}

unsigned long long &checkInCount()
{
    static unsigned long long count = 0;
    return count;
}

CheckInReport &lastReport()
{
    static CheckInReport r;
    return r;
}

std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

} // namespace

HeartbeatWatch::HeartbeatWatch()
{
    g_tap = TapState{};
    g_savedLevel = trace::level(kStatusModule, kHeartBeatRoutine);
    trace::setFunction(kStatusModule, kHeartBeatRoutine, g_savedLevel | TRK_ERROR | TRK_FLOW | TRK_STATUS);
    trace::setTap(onLine, nullptr);
    active_ = true;
}

HeartbeatWatch::~HeartbeatWatch()
{
    finish();
}

void HeartbeatWatch::finish()
{
    if (!active_) return;
    active_ = false;
    trace::setTap(nullptr, nullptr);
    trace::setFunction(kStatusModule, kHeartBeatRoutine, g_savedLevel | TRK_ERROR);
    ran = g_tap.ran;
    result = g_tap.result;
    allOff = g_tap.allOff;
}

const char *heartbeatFailure(int result)
{
    switch (result) {
    case 3: return "its origin node table could not be created";
    case 4: return "the hub's node list could not be read; no node was changed";
    default: return "unknown result";
    }
}

std::string agentOfRealNode(const std::string &realNode)
{
    std::vector<std::vector<std::string>> rows;
    std::string error;
    if (!hubRead("SELECT RTRIM(NODE) FROM Z9SRV.AGENTREG WHERE REALNODE = " + quoted(realNode) + " ORDER BY 1",
                 &rows, &error) ||
        rows.empty() || rows[0].empty())
        return "";
    return rows[0][0];
}

std::string heartbeatExplanation(const HeartbeatWatch &watch, const std::vector<dataserver::Request> &requests)
{
    if (!watch.allOff) return "";
    /* The first request to an agent that failed is where the collection
     * stopped. */
    for (const dataserver::Request &r : requests) {
        if (r.failures.empty() || r.target.empty() || r.target == "hub") continue;
        const dataserver::StepFailure &f = r.failures.front();
        std::string agent = agentOfRealNode(r.target);
        std::string who = agent.empty() ? "real node " + r.target : "agent " + agent + " (real node " + r.target + ")";
        return "the collection failed at " + who + ": " + f.reason +
               ", so every group node was set off line, and the agents' own nodes with them; the next heartbeat "
               "checks in the agents that can be reached and, asking only those, sets the groups on line again";
    }
    return "no group was found, so every group node was set off line";
}

CheckInReport checkInAgents()
{
    CheckInReport r;
    r.ok = dataserver::checkIn(&r.result, &r.error);
    std::lock_guard<std::mutex> lock(checkInMutex());
    lastReport() = r;
    ++checkInCount();
    return r;
}

CheckInReport lastCheckIn()
{
    std::lock_guard<std::mutex> lock(checkInMutex());
    return lastReport();
}

void Heartbeat::begin()
{
    checkIn = checkInAgents();
    dataserver::nodeStatusFailures(&failedBefore_);
    watch_ = std::make_unique<HeartbeatWatch>();
}

void Heartbeat::end()
{
    if (!watch_) return;
    watch_->finish();
    ran = watch_->ran;
    result = watch_->result;
    allOff = watch_->allOff;
    explanation = heartbeatExplanation(*watch_, dataserver::requests());
    int failedNow = 0;
    dataserver::nodeStatusFailures(&failedNow);
    failedWrites = failedNow - failedBefore_;
    watch_.reset();
}

bool groupNodes(std::vector<std::vector<std::string>> *rows, std::string *error)
{
    static const std::string kProduct = "TXMnexa:TXMnexa:Nexaview";
    if (!hubRead("SELECT RTRIM(NODE), RTRIM(Z9ONLINE), RTRIM(THRUNODE) FROM Z9SRV.INODESTS"
                 " WHERE NODE = '" + kProduct + "' OR THRUNODE = '" + kProduct + "'",
                 rows, error))
        return false;
    /* Sorted here, by bytes, so that both back ends give one order whatever
     * a server's collation: the product's node first. */
    std::sort(rows->begin(), rows->end(), [](const auto &a, const auto &b) {
        bool ap = !a.empty() && a[0] == kProduct, bp = !b.empty() && b[0] == kProduct;
        if (ap != bp) return ap;
        return a < b;
    });
    return true;
}

unsigned long long checkIns()
{
    std::lock_guard<std::mutex> lock(checkInMutex());
    return checkInCount();
}

} // namespace front::sql
