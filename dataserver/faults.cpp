/*
 * faults.cpp - the faults the tests set and the operations take (faults.h):
 * counted down per operation, forgotten on clearFaults.  It may call the
 * node-status faults (dsinternal.h) and nothing else.
 */
#include "faults.h"
#include "dsinternal.h"

#include <algorithm>

namespace dataserver {

// Setters append countdown entries to one shared state; the take functions count down the entries
// that match a call, remove those that reach zero and report them. The functions that lock the
// state's mutex must not call one another while holding it, since it is not recursive. Node-status
// faults live elsewhere and are only counted and cleared from here.
FaultState &faultState()
{
    static FaultState f;
    return f;
}

int describedColumns()
{
    std::lock_guard<std::mutex> lock(faultState().m);
    return faultState().describe;
}

int takeFault(Op op)
{
    std::lock_guard<std::mutex> lock(faultState().m);
    auto &f = faultState().faults;
    int status = 0;
    for (auto it = f.begin(); it != f.end();) {
        // The count drops only when the operation matches. Faults set for calls 1 and 3 both count
        // down on the first call: one fires, the other is left at 2.
        if (it->op == op && --it->remaining <= 0) {
            // If several fall due together, all are erased and the first nonzero status, in
            // setting order, is returned.
            if (status == 0)
                status = it->status;
            it = f.erase(it);
        } else {
            ++it;
        }
    }
    return status;
}

bool takeMismatch(int target)
{
    std::lock_guard<std::mutex> lock(faultState().m);
    auto &m = faultState().mismatches;
    bool hit = false;
    for (auto it = m.begin(); it != m.end();) {
        if (it->target == target && --it->remaining <= 0) {
            hit = true;
            it = m.erase(it);
        } else {
            ++it;
        }
    }
    return hit;
}

/* ---- faults and observation ---- */

void failNth(Op op, int nth, int status)
{
    std::lock_guard<std::mutex> lock(faultState().m);
    // An nth of 0 or less means the next call.
    faultState().faults.push_back({op, std::max(nth, 1), status});
}

void describeColumns(int count)
{
    std::lock_guard<std::mutex> lock(faultState().m);
    faultState().describe = count < 0 ? -1 : std::min(count, 1000);
}

void versionMismatch(Op op, int nth)
{
    std::lock_guard<std::mutex> lock(faultState().m);
    // Op values start at 0, so they cannot collide with kCursorTarget, -1.
    if (op == Op::CreatePath || op == Op::CreatePlan || op == Op::CreateRequest)
        faultState().mismatches.push_back({static_cast<int>(op), std::max(nth, 1)});
}

void versionMismatchCursor(int nth)
{
    std::lock_guard<std::mutex> lock(faultState().m);
    faultState().mismatches.push_back({kCursorTarget, std::max(nth, 1)});
}

size_t pendingFaults()
{
    // Read before locking, so the two locks are never nested here.
    size_t nodeStatus = pendingNodeStatusFaults();
    std::lock_guard<std::mutex> lock(faultState().m);
    return faultState().faults.size() + faultState().mismatches.size() + nodeStatus;
}

void clearFaults()
{
    {
        std::lock_guard<std::mutex> lock(faultState().m);
        faultState().faults.clear();
        faultState().mismatches.clear();
        faultState().describe = -1;
    }
    clearNodeStatusFaults();
}

} // namespace dataserver
