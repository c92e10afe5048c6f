/*
 * call.h - one call into the data server: the request it serves, where that
 * request goes and why it failed; serve() runs an operation, turns an
 * exception into kStatusInternal, writes a failed step into the request's
 * log entry and reports the request's first failure as a host warning.  It
 * may call the handles, the request log, the faults and the host trace.
 *
 * Locking: serve() holds no lock of its own.  Calls run side by side on any
 * number of threads; each part they touch has its own lock, held for its
 * own short update and never while a server is waited for or a SQLite
 * statement steps: the handle registry (handles.h), the statement's request
 * log (requestlog.h), the faults (faults.h), the pool of connections and a
 * connection's state (backend.h), the open cluster's settings (dsMutex, in
 * dsinternal.h, taken first when several are).  What a call sees as its own
 * stays its own: the round trips it made (counted per thread), its
 * request's log entry, its warning (reported with its thread's module and
 * table), its trace lines.
 */
#ifndef DATASERVER_CALL_H
#define DATASERVER_CALL_H

#include "ahead.h"
#include "dataserver.h"
#include "dsinternal.h"
#include "faults.h"
#include "handles.h"
#include "requestlog.h"
#include "hostdiag.h"

#include <new>

namespace dataserver {

constexpr const char *kServerName = "SRVR01";

/* One call into the data server: the request it serves, where that request
 * goes, and why the call failed.  Filled by the operation, read by serve(). */
struct Call {
    Op          op;
    LogPtr      log;
    uint64_t    logId = 0;
    Pins        pins;
    std::string target;
    std::string reason;
    /* Takes the log id and target of the handle state the call works on. */
    void serves(const State *st, const Compiled *c);
    /* Writes the failure's reason to the host trace and keeps it. */
    void report(const std::string &why, const std::string &sql)
    {
        reason = why;
        hostdiag::trace::hostWrite(std::string(kServerName) + ": " + why + " - SQL: " + sql);
    }
};

/* Runs one operation.  The body returns a status; an exception becomes
 * kStatusInternal.  A failure is written into the request log (and reported
 * as a warning) here, once for every entry. */
template <class Body> int serve(Op op, Body &&body) noexcept
{
    Call call{op};
    int status;
    const uint64_t trips = roundTrips();
    try {
        status = body(call);
    } catch (const std::bad_alloc &) {
        status = kStatusInternal;
        call.reason = "the data server ran out of memory";
    } catch (...) {
        status = kStatusInternal;
        call.reason = "the data server failed inside";
    }
    try {
        if (status != 0 && !(op == Op::Fetch && status == kStatusNoRow))
            logFailure(call, status);
        logTouch(call.log, call.logId, roundTrips() - trips);
    } catch (...) {
        /* The log is an observer: its own failure leaves the status alone. */
    }
    return status;
}

/* Resolves a reference for a call: on success the call serves the handle's
 * request; on failure the reason says why the reference was refused. */
template <class T> T *resolveFor(Call &call, HxRef r, Kind kind, int *status)
{
    T *st = resolve<T>(r, kind, status, &call.pins);
    if (st)
        call.serves(st, nullptr);
    else
        call.reason = *status == kStatusVersion ? "the reference's version word does not match its handle"
                                                : "not a live handle of the expected kind";
    return st;
}

/* An injected fault of `op`: its status, with the reason noted. */
inline int injected(Call &call, Op op)
{
    if (recordingAhead())
        return 0; /* a worker asking ahead leaves the faults to the call it warms */
    int f = takeFault(op);
    if (f)
        call.reason = "injected fault";
    return f;
}

} // namespace dataserver

#endif
