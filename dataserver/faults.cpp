/*
 * faults.cpp - the faults the tests set and the operations take (faults.h):
 * counted down per operation, forgotten on clearFaults.  It may call the
 * node-status faults (dsinternal.h) and nothing else.
 */
#include "faults.h"
#include "dsinternal.h"

#include <algorithm>

namespace subhost::ds {

FaultState &faultState()
{
    static FaultState f;
    return f;
}

int takeFault(Op op)
{
    auto &f = faultState().faults;
    int status = 0;
    for (auto it = f.begin(); it != f.end();) {
        if (it->op == op && --it->remaining <= 0) {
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
    DS_GUARD;
    faultState().faults.push_back({op, std::max(nth, 1), status});
}

void describeColumns(int count)
{
    DS_GUARD;
    faultState().describe = count < 0 ? -1 : std::min(count, 1000);
}

void versionMismatch(Op op, int nth)
{
    DS_GUARD;
    if (op == Op::CreatePath || op == Op::CreatePlan || op == Op::CreateRequest)
        faultState().mismatches.push_back({static_cast<int>(op), std::max(nth, 1)});
}

void versionMismatchCursor(int nth)
{
    DS_GUARD;
    faultState().mismatches.push_back({kCursorTarget, std::max(nth, 1)});
}

size_t pendingFaults()
{
    DS_GUARD;
    return faultState().faults.size() + faultState().mismatches.size() + pendingNodeStatusFaults();
}

void clearFaults()
{
    DS_GUARD;
    faultState().faults.clear();
    faultState().mismatches.clear();
    faultState().describe = -1;
    clearNodeStatusFaults();
}

} // namespace subhost::ds
