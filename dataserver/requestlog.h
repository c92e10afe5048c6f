/*
 * requestlog.h - the request log: every request a plug-in makes while one
 * statement of the user runs, with its failed steps (dataserver.h says what
 * is kept).  Every path starts a request of the log; its plan, request and
 * cursor carry the request's log id, so each call knows which request it
 * serves.  A new statement of the user (clearStatements) drops the last
 * one's entries, so the log never holds more than one statement's requests.
 * It may call the host's trace context and warnings (hostdiag.h).
 */
#ifndef DATASERVER_REQUESTLOG_H
#define DATASERVER_REQUESTLOG_H

#include "dataserver.h"

#include <chrono>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace subhost::ds {

struct Call;

/* One request of the log, with what the log needs while it is running. */
struct LogEntry {
    Request                               r;
    std::chrono::steady_clock::time_point start;
    bool                                  warned = false; /* its warning was reported */
};

struct RequestLog {
    uint64_t              nextId = 1;  /* ids of requests, never reused */
    uint64_t              firstId = 1; /* id of the current statement's first request */
    std::vector<LogEntry> entries;     /* from firstId on, at most kLogLimit */
    uint64_t              notKept = 0, notKeptFailed = 0;
    std::unordered_set<uint64_t> notKeptWarned; /* ids of those failed and warned about */
};

RequestLog &requestLog();

/* The entry of request `id`; null when it is not kept. */
LogEntry *logEntry(uint64_t id);
/* A new request: its path is being made. */
uint64_t logBegin();
/* Records a failed call in its request's entry and reports the request's
 * first failure as a host warning. */
void logFailure(const Call &call, int status);
/* The request's elapsed time runs to now; `trips` more round trips. */
void logTouch(uint64_t id, uint64_t trips = 0);

} // namespace subhost::ds

#endif
