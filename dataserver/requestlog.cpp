/*
 * requestlog.cpp - the request log (requestlog.h) and its observers in
 * dataserver.h.  It may call the host's trace context and warnings.
 */
#include "requestlog.h"
#include "call.h"
#include "dsinternal.h"
#include "pgserver.h"
#include "hostdiag.h"

namespace subhost::ds {

RequestLog &requestLog()
{
    static RequestLog l;
    return l;
}

LogEntry *logEntry(uint64_t id)
{
    RequestLog &l = requestLog();
    if (id < l.firstId || id - l.firstId >= l.entries.size())
        return nullptr;
    return &l.entries[id - l.firstId];
}

/* A new request: its path is being made. */
uint64_t logBegin()
{
    RequestLog &l = requestLog();
    uint64_t id = l.nextId++;
    if (l.entries.size() >= kLogLimit) {
        ++l.notKept;
        return id;
    }
    LogEntry e;
    e.r.seq = id - l.firstId + 1;
    e.r.module = hostdiag::trace::context();
    e.r.table = hostdiag::trace::tableContext();
    e.start = std::chrono::steady_clock::now();
    l.entries.push_back(std::move(e));
    return id;
}

/* The warning of a request that failed, in plain words. */
std::string warningText(const Call &call, int status, long rows)
{
    std::string where = call.target.empty() ? "a request"
                        : call.target == "hub" ? "the request to the hub"
                                               : "the request to node " + call.target;
    std::string what = call.op == Op::Fetch
                           ? " ended its rows early after " + std::to_string(rows) + (rows == 1 ? " row" : " rows")
                           : std::string(" failed at ") + stepName(call.op);
    return where + what + " (status " + std::to_string(status) + "): " +
           (call.reason.empty() ? "no reason given" : call.reason);
}

/* Records a failed call in its request's entry and reports the request's
 * first failure as a host warning. */
void logFailure(const Call &call, int status)
{
    LogEntry *e = logEntry(call.logId);
    RequestLog &l = requestLog();
    if (e) {
        if (e->r.target.empty())
            e->r.target = call.target;
        e->r.failures.push_back({call.op, status, call.reason});
        if (e->warned)
            return;
    } else if (call.logId >= l.firstId) {
        if (!l.notKeptWarned.insert(call.logId).second)
            return;
        ++l.notKeptFailed;
    }
    Call told = call;
    if (e) {
        e->warned = true;
        told.target = e->r.target; /* a path's own calls do not know it */
    }
    hostdiag::warnings::report(warningText(told, status, e ? e->r.rows : 0));
}

void logTouch(uint64_t id, uint64_t trips)
{
    if (LogEntry *e = logEntry(id)) {
        e->r.roundTrips += static_cast<long>(trips);
        e->r.elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - e->start).count();
    }
}

const char *stepName(Op op)
{
    switch (op) {
    case Op::CreatePath: return "create path";
    case Op::CreatePlan: return "access plan";
    case Op::CreateRequest: return "create request";
    case Op::InputSqlda: return "input SQLDA";
    case Op::Open: return "open";
    case Op::OutputSqlda: return "output SQLDA";
    case Op::Fetch: return "fetch";
    case Op::Close: return "close";
    case Op::DropRequest: return "drop request";
    case Op::DropPlan: return "drop plan";
    case Op::DropPath: return "drop path";
    }
    return "?";
}

const char *outcome(const Request &r)
{
    if (r.failures.empty())
        return "ok";
    return r.failures.front().step == Op::Fetch ? "ended early" : "failed";
}

void clearStatements()
{
    DS_GUARD;
    RequestLog &l = requestLog();
    l.firstId = l.nextId;
    /* A fresh vector: the last statement's storage is given back. */
    std::vector<LogEntry>().swap(l.entries);
    l.notKept = l.notKeptFailed = 0;
    std::unordered_set<uint64_t>().swap(l.notKeptWarned);
    /* A new statement reads the hub again. */
    pghub::forgetSnapshot();
}

std::vector<Request> requests()
{
    DS_GUARD;
    std::vector<Request> out;
    out.reserve(requestLog().entries.size());
    for (const LogEntry &e : requestLog().entries)
        out.push_back(e.r);
    return out;
}

uint64_t requestsNotKept(uint64_t *failed)
{
    DS_GUARD;
    if (failed)
        *failed = requestLog().notKeptFailed;
    return requestLog().notKept;
}

std::vector<std::string> statements()
{
    DS_GUARD;
    std::vector<std::string> out;
    for (const LogEntry &e : requestLog().entries)
        if (!e.r.sql.empty())
            out.push_back(e.r.sql);
    return out;
}

} // namespace subhost::ds
