/*
 * faults.h - the test seam of the data server: faults and wrong version
 * words set by the tests (dataserver.h), taken by the operations they are
 * set for.  It calls nothing of the data server.
 *
 * Its own lock is held for each short update.  Calls on several threads
 * count down the same faults: "the nth call from now" is the nth to reach
 * the count, in the order the calls take that lock, which is the order of
 * the calls themselves when one thread makes them.
 */
#ifndef DATASERVER_FAULTS_H
#define DATASERVER_FAULTS_H

#include "dataserver.h"

#include <mutex>
#include <vector>

namespace dataserver {

struct Fault {
    Op  op;
    int remaining;
    int status;
};

/* Mismatch targets: the Op values that return a reference, and the cursor. */
constexpr int kCursorTarget = -1;
struct Mismatch {
    int target;
    int remaining;
};

struct FaultState {
    std::mutex            m;
    std::vector<Fault>    faults;
    std::vector<Mismatch> mismatches;
    int                   describe = -1; /* columns the output SQLDAs report; -1 the real count */
};
FaultState &faultState();

/* Columns the output SQLDAs report; -1 the real count. */
int  describedColumns();
/* The status of a fault set for this call of `op` (0: none). */
int  takeFault(Op op);
/* True when this reference of `target` is to carry a wrong version word. */
bool takeMismatch(int target);

} // namespace dataserver

#endif
