/*
 * qelmsql.cpp - the SQL request layer on the host's path interface.
 */
#include "qelmsql.h"

#include "qeltrace.h"

#include <cstring>

// Carries one SQL statement through the host's path, plan, request and cursor handles, all kept in
// the caller's SqlRequest. qelsqlp creates the handles, qelsqli opens the request and gets the
// output descriptor, qelsqlf fetches with it, qelsqlc closes and qelsqld drops. The state field
// records a complete create and openFlag an open request; the close and drop routines test them.
// Failures are traced here and returned as a status, either the host's own or 64.
QEL_TRACE_UNIT("level200");

namespace qel {

namespace {

/* Calls through a reference make the version check first: a mismatch is
 * status 2 and no call. */
int dropHandle(HxRef h, int kind)
{
    if (!hxRefOk(h)) return HX_STATUS_VERSION;
    switch (kind) {
    case 0: return HX_SQL_OPS(HxPathOps, h)->drop(h);
    case 1: return HX_SQL_OPS(HxPlanOps, h)->drop(h);
    default: return HX_SQL_OPS(HxRequestOps, h)->drop(h);
    }
}
// The values must agree with the case numbers in dropHandle; kReq is reached through its default
// branch.
enum { kPath = 0, kPlan = 1, kReq = 2 };

int createPlan(SqlRequest *r)
{
    if (!hxRefOk(r->path)) return HX_STATUS_VERSION;
    return HX_SQL_OPS(HxPathOps, r->path)->createPlan(r->path, r->sql, &r->plan);
}

// cursorCount and cursorList must be set before this call, which passes them to the host together
// with the plan.
int createRequest(SqlRequest *r)
{
    if (!hxRefOk(r->path)) return HX_STATUS_VERSION;
    return HX_SQL_OPS(HxPathOps, r->path)->createRequest(r->path, &r->req, 0, 0, 0, 0, r->cursorCount, &r->plan,
                                                         &r->cursorList, 0);
}

int getInput(SqlRequest *r)
{
    if (!hxRefOk(r->req)) return HX_STATUS_VERSION;
    return HX_SQL_OPS(HxRequestOps, r->req)->getInputSqlda(r->req, &r->input);
}

int openRequest(SqlRequest *r)
{
    if (!hxRefOk(r->req)) return HX_STATUS_VERSION;
    return HX_SQL_OPS(HxRequestOps, r->req)->open(r->req, r->input);
}

} // namespace

QEL_TRACE_BLOCK(trk_qelsqlp, "qelsqlp");
QEL_TRACE_BLOCK(trk_qelsqli, "qelsqli");
QEL_TRACE_BLOCK(trk_qelsqlf, "qelsqlf");
QEL_TRACE_BLOCK(trk_qelsqlc, "qelsqlc");
QEL_TRACE_BLOCK(trk_qelsqld, "qelsqld");
QEL_TRACE_BLOCK(trk_qelsqlo, "qelsqlo");

// Each failure drops what was already created, newest first, and leaves state at 0, so the caller
// must not call qelsqld after it. A failed input descriptor returns 64; the earlier steps return
// the host's status.
int qelsqlp(SqlRequest *r)
{
    Trk t(trk_qelsqlp, __LINE__);
    std::memcpy(r->eye, "QELSQLAP", 8);
    r->state = 0;
    r->openFlag = 0;
    QTRC(t, TRK_SQL, "Creating path for SQL\n %s\n", r->sql);

    int rc = dsxpcrt("SRVR01", dsxpinit(), &r->path);
    if (rc != 0) {
        QMSG(t, TRK_ERROR, "Create Path failed with %d\n", rc);
        return t.ret(__LINE__, rc);
    }
    rc = createPlan(r);
    if (rc != 0) {
        QMSG(t, TRK_ERROR, "Create Access Plan failed with %d\n", rc);
        dropHandle(r->path, kPath);
        return t.ret(__LINE__, rc);
    }
    // One cursor: the list points at the request's own cursor field, which qelsqli and qelsqlf use
    // later.
    r->cursorCount = 1;
    r->cursorList = &r->cursor;
    rc = createRequest(r);
    if (rc != 0) {
        QMSG(t, TRK_ERROR, "Create Request failed with %d.\n", rc);
        dropHandle(r->plan, kPlan);
        dropHandle(r->path, kPath);
        return t.ret(__LINE__, rc);
    }
    rc = getInput(r);
    if (rc != 0) {
        QMSG(t, TRK_ERROR, " GetInputSQLDA failed with %d\n", rc);
        dropHandle(r->req, kReq);
        dropHandle(r->plan, kPlan);
        dropHandle(r->path, kPath);
        return t.ret(__LINE__, 64);
    }
    QTRC(t, TRK_DETAIL, "Create Request successful\n");
    // Set only when all four steps have succeeded; qelsqld refuses a request without it.
    r->state = 1;
    return t.ret(__LINE__, 0);
}

// Both failures return 64, so openFlag tells them apart: still 0 when the open failed, 1 when only
// the output descriptor could not be had and a close is due.
int qelsqli(SqlRequest *r)
{
    Trk t(trk_qelsqli, __LINE__);
    int rc = openRequest(r);
    if (rc != 0) {
        QMSG(t, TRK_ERROR, " OpenRequest returned with %d\n", rc);
        return t.ret(__LINE__, 64);
    }
    /* Opened: a close must reach the host before the drop. */
    r->openFlag = 1;
    // Cleared first so that no descriptor from an earlier open stays behind if the call below
    // fails.
    r->output = nullptr;
    rc = hxRefOk(r->cursor) ? HX_SQL_OPS(HxCursorOps, r->cursor)->getOutputSqlda(r->cursor, &r->output)
                            : HX_STATUS_VERSION;
    if (rc != 0) {
        QMSG(t, TRK_ERROR, " GetOutputSQLDA request returned with %d\n", rc);
        return t.ret(__LINE__, 64);
    }
    return t.ret(__LINE__, 0);
}

// Hands the host's status back unchanged; askRequest reads rows until the first non-zero one.
int qelsqlf(SqlRequest *r)
{
    Trk t(trk_qelsqlf, __LINE__);
    int rc = hxRefOk(r->cursor) ? HX_SQL_OPS(HxCursorOps, r->cursor)->fetch(r->cursor, r->output)
                                : HX_STATUS_VERSION;
    QTRC(t, TRK_DETAIL, "Fetch return status(%d)\n", rc);
    return t.ret(__LINE__, rc);
}

int qelsqlc(SqlRequest *r)
{
    Trk t(trk_qelsqlc, __LINE__);
    if (r->openFlag == 1) {
        // Cleared before the host call, so a failed close is not tried again; closing a request
        // that is not open returns 0.
        r->openFlag = 0;
        int rc = hxRefOk(r->req) ? HX_SQL_OPS(HxRequestOps, r->req)->close(r->req) : HX_STATUS_VERSION;
        if (rc != 0) {
            QMSG(t, TRK_ERROR, " CloseRequest returned with %d\n", rc);
            return t.ret(__LINE__, 64);
        }
    }
    return t.ret(__LINE__, 0);
}

int qelsqld(SqlRequest *r)
{
    Trk t(trk_qelsqld, __LINE__);
    if (r->state == 0) {
        QMSG(t, TRK_ERROR, "Drop request incorrectly called with closed path \n");
        return t.ret(__LINE__, 64);
    }
    // All three drops are tried even when one fails, in reverse order of creation. The first
    // non-zero status is returned: 0, 5 and 3 give 5.
    int rcReq = dropHandle(r->req, kReq);
    if (rcReq != 0) QMSG(t, TRK_ERROR, "Drop reqHdl failed with %d\n", rcReq);
    int rcPlan = dropHandle(r->plan, kPlan);
    if (rcPlan != 0) QMSG(t, TRK_ERROR, "Drop planHdl failed with %d\n", rcPlan);
    int rcPath = dropHandle(r->path, kPath);
    if (rcPath != 0) QMSG(t, TRK_ERROR, "Drop pathHdl failed with %d\n", rcPath);
    return t.ret(__LINE__, rcReq != 0 ? rcReq : rcPlan != 0 ? rcPlan : rcPath);
}

// Opens without asking for the output descriptor, so r->output keeps its value, and returns the
// host's status where qelsqli would return 64.
int qelsqlo(SqlRequest *r)
{
    Trk t(trk_qelsqlo, __LINE__);
    QTRC(t, TRK_SQL, "Opening SQL request for SQL\n %s\n", r->sql);
    int rc = openRequest(r);
    if (rc != 0) {
        QMSG(t, TRK_ERROR, "OpenRequest failed with %d\n", rc);
        return t.ret(__LINE__, rc);
    }
    r->openFlag = 1;
    return t.ret(__LINE__, 0);
}

} // namespace qel
