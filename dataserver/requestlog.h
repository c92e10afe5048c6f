/*
 * requestlog.h - the request log: every request a plug-in makes while one
 * statement of the user runs, with its failed steps (dataserver.h says what
 * is kept).  Every path starts a request of the log; its plan, request and
 * cursor carry the request's log id, so each call knows which request it
 * serves.  A new statement of the user (clearStatements) drops the last
 * one's entries, so the log never holds more than one statement's requests.
 * It may call the host's trace context and warnings (hostdiag.h).
 *
 * Each statement has a log of its own (a RequestLog), and each handle holds
 * the log its request is kept in: calls on several threads log into their
 * own statements, or into one statement that their threads were bound to
 * (StatementBinding).  A log's lock is held for its own updates only; its
 * entries never move (a deque), and every change to one is made under it.
 */
#ifndef DATASERVER_REQUESTLOG_H
#define DATASERVER_REQUESTLOG_H

#include "dataserver.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace dataserver {

struct Call;

/* One request of the log, with what the log needs while it is running. */
struct LogEntry {
    Request                               r;
    std::chrono::steady_clock::time_point start;
    bool                                  warned = false; /* its warning was reported */
};

struct RequestLog {
    std::mutex            m;
    uint64_t              nextId = 1;  /* ids of requests, never reused */
    std::deque<LogEntry>  entries;     /* ids 1 on, at most kLogLimit */
    uint64_t              notKept = 0, notKeptFailed = 0;
    std::unordered_set<uint64_t> notKeptWarned; /* ids of those failed and warned about */
};
using LogPtr = std::shared_ptr<RequestLog>;

/* The log this thread's new requests go to. */
LogPtr currentLog();

/* Runs `f` on the entry of request `id` of `log` under the log's lock;
 * nothing when it is not kept. */
template <class F> void withEntry(const LogPtr &log, uint64_t id, F &&f)
{
    if (!log || id == 0)
        return;
    std::lock_guard<std::mutex> lock(log->m);
    if (id - 1 < log->entries.size())
        f(log->entries[id - 1]);
}

/* A new request of this thread's statement: its path is being made. */
uint64_t logBegin(LogPtr *log);
/* Records a failed call in its request's entry and reports the request's
 * first failure as a host warning. */
void logFailure(const Call &call, int status);
/* The request's elapsed time runs to now; `trips` more round trips. */
void logTouch(const LogPtr &log, uint64_t id, uint64_t trips = 0);

} // namespace dataserver

#endif
