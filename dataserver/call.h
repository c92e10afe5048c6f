/*
 * call.h - one call into the data server: the request it serves, where that
 * request goes and why it failed; serve() runs an operation under the lock,
 * turns an exception into kStatusInternal, writes a failed step into the
 * request's log entry and reports the request's first failure as a host
 * warning.  It may call the handles, the request log, the faults and the
 * host trace.
 */
#ifndef DATASERVER_CALL_H
#define DATASERVER_CALL_H

#include "dataserver.h"
#include "dsinternal.h"
#include "faults.h"
#include "handles.h"
#include "requestlog.h"
#include "hostdiag.h"

#include <mutex>
#include <new>

namespace subhost::ds {

constexpr const char *kServerName = "SRVR01";

/* One call into the data server: the request it serves, where that request
 * goes, and why the call failed.  Filled by the operation, read by serve(). */
struct Call {
    Op          op;
    uint64_t    logId = 0;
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

/* Runs one operation under the data server's lock.  The body returns a
 * status; an exception becomes kStatusInternal.  A failure is written into
 * the request log (and reported as a warning) here, once for every entry. */
template <class Body> int serve(Op op, Body &&body) noexcept
{
    std::unique_lock<std::recursive_mutex> lock(dsMutex(), std::defer_lock);
    Call call{op};
    int status;
    uint64_t trips = 0;
    try {
        lock.lock();
        trips = roundTrips().load(std::memory_order_relaxed);
        status = body(call);
    } catch (const std::bad_alloc &) {
        status = kStatusInternal;
        call.reason = "the data server ran out of memory";
    } catch (...) {
        status = kStatusInternal;
        call.reason = "the data server failed inside";
    }
    if (!lock.owns_lock())
        return status;
    try {
        if (status != 0 && !(op == Op::Fetch && status == kStatusNoRow))
            logFailure(call, status);
        logTouch(call.logId, roundTrips().load(std::memory_order_relaxed) - trips);
    } catch (...) {
        /* The log is an observer: its own failure leaves the status alone. */
    }
    return status;
}

/* Resolves a reference for a call: on success the call serves the handle's
 * request; on failure the reason says why the reference was refused. */
template <class T> T *resolveFor(Call &call, HxRef r, Kind kind, int *status)
{
    T *st = resolve<T>(r, kind, status);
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
    int f = takeFault(op);
    if (f)
        call.reason = "injected fault";
    return f;
}

} // namespace subhost::ds

#endif
