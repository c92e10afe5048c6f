/*
 * requestlog.cpp - the request log (requestlog.h) and its observers in
 * dataserver.h.  It may call the host's trace context and warnings.
 */
#include "requestlog.h"
#include "call.h"
#include "dsinternal.h"
#include "pgserver.h"
#include "hostdiag.h"

#include <pthread.h>

namespace dataserver {

struct StatementLog : RequestLog {};

namespace {

/* False on a thread whose requests are not logged (a front end's own
 * reads beside the plug-ins'). */
thread_local bool t_logged = true;

struct Latest {
    std::mutex m;
    LogPtr     log = std::make_shared<StatementLog>(); /* the statement the process started last */
};

Latest &latest()
{
    static Latest l;
    return l;
}

/* The statement this thread logs into; null: the process's latest.  It
 * points at the statement of the StatementBinding that this thread holds
 * (on its stack) or at the thread's own (ownStatement).  Only a plain
 * pointer is thread_local: with MinGW-w64's emulated TLS a thread's
 * thread_local variables are freed before their destructors run when the
 * thread ends, so a thread_local that owned a log released it from freed
 * memory, which another thread may have reused by then. */
thread_local const Statement *t_bound = nullptr;

/* Frees a thread's own statement when the thread ends. */
void freeOwnStatement(void *own)
{
    delete static_cast<Statement *>(own);
}

/* The statement this thread started (clearStatements), kept until its next
 * one or the thread's end: on the heap under a thread-specific key, whose
 * destructor frees it when the thread ends.  Null when the process has no
 * key left to give; the thread then logs into the process's latest. */
Statement *ownStatement()
{
    static pthread_key_t key;
    static const bool haveKey = pthread_key_create(&key, freeOwnStatement) == 0;
    if (!haveKey)
        return nullptr;
    auto *own = static_cast<Statement *>(pthread_getspecific(key));
    if (!own) {
        own = new Statement;
        if (pthread_setspecific(key, own) != 0) {
            delete own;
            return nullptr;
        }
    }
    return own;
}

} // namespace

void logThisThread(bool on)
{
    t_logged = on;
}

LogPtr currentLog()
{
    if (t_bound && *t_bound)
        return *t_bound;
    Latest &l = latest();
    std::lock_guard<std::mutex> lock(l.m);
    return l.log;
}

Statement currentStatement()
{
    return std::static_pointer_cast<StatementLog>(currentLog());
}

StatementBinding::StatementBinding(Statement s) : statement_(std::move(s)), previous_(t_bound)
{
    t_bound = &statement_;
}

StatementBinding::~StatementBinding()
{
    t_bound = previous_;
}

/* A new request: its path is being made. */
uint64_t logBegin(LogPtr *out)
{
    if (!t_logged) {
        out->reset();
        return 0; /* no entry, and no warning for its failure */
    }
    LogPtr log = currentLog();
    std::lock_guard<std::mutex> lock(log->m);
    uint64_t id = log->nextId++;
    *out = log;
    if (log->entries.size() >= kLogLimit) {
        ++log->notKept;
        return id;
    }
    LogEntry e;
    e.r.seq = id;
    e.r.module = hostdiag::trace::context();
    e.r.table = hostdiag::trace::tableContext();
    e.r.lane = hostdiag::trace::lane();
    e.start = std::chrono::steady_clock::now();
    log->entries.push_back(std::move(e));
    return id;
}

/* The warning of a request that failed, in plain words. */
std::string warningText(const Call &call, const std::string &target, int status, long rows)
{
    std::string where = target.empty() ? "a request"
                        : target == "hub" ? "the request to the hub"
                                          : "the request to node " + target;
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
    if (!call.log)
        return;
    RequestLog &l = *call.log;
    std::string target = call.target;
    long rows = 0;
    {
        std::lock_guard<std::mutex> lock(l.m);
        if (call.logId - 1 < l.entries.size()) {
            LogEntry &e = l.entries[call.logId - 1];
            if (e.r.target.empty())
                e.r.target = call.target;
            e.r.failures.push_back({call.op, status, call.reason});
            if (e.warned)
                return;
            e.warned = true;
            target = e.r.target; /* a path's own calls do not know it */
            rows = e.r.rows;
        } else {
            if (!l.notKeptWarned.insert(call.logId).second)
                return;
            ++l.notKeptFailed;
        }
    }
    hostdiag::warnings::report(warningText(call, target, status, rows));
}

void logTouch(const LogPtr &log, uint64_t id, uint64_t trips)
{
    withEntry(log, id, [&](LogEntry &e) {
        e.r.roundTrips += static_cast<long>(trips);
        e.r.elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - e.start).count();
    });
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
    auto fresh = std::make_shared<StatementLog>();
    if (Statement *own = ownStatement()) {
        *own = fresh;
        t_bound = own;
    }
    {
        Latest &l = latest();
        std::lock_guard<std::mutex> lock(l.m);
        l.log = fresh;
    }
    /* A new statement reads the hub again. */
    pghub::forgetSnapshot();
}

std::vector<Request> requests()
{
    LogPtr log = currentLog();
    std::lock_guard<std::mutex> lock(log->m);
    std::vector<Request> out;
    out.reserve(log->entries.size());
    for (const LogEntry &e : log->entries)
        out.push_back(e.r);
    return out;
}

uint64_t requestsNotKept(uint64_t *failed)
{
    LogPtr log = currentLog();
    std::lock_guard<std::mutex> lock(log->m);
    if (failed)
        *failed = log->notKeptFailed;
    return log->notKept;
}

std::vector<std::string> statements()
{
    LogPtr log = currentLog();
    std::lock_guard<std::mutex> lock(log->m);
    std::vector<std::string> out;
    for (const LogEntry &e : log->entries)
        if (!e.r.sql.empty())
            out.push_back(e.r.sql);
    return out;
}

} // namespace dataserver
