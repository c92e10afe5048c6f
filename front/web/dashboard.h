/*
 * dashboard.h - what the dashboard page shows, as JSON, and the lock graph
 * as SVG laid out by Graphviz.
 *
 * One refresh runs a few statements on a guarded connection (guard.h):
 * group and subsystem status (TXMSTATUS), queue depth per group and queue
 * type (SQCSMT, SQOSMT, SQASMT), CF structure use (CFGDATA), the lock
 * conflicts and their chains (LOCKCONFLICTS, LOCKCHAINS).  After each, the
 * E and W messages it raised and the data server's request log summary are
 * kept, and the nodes of failed requests are named.
 *
 * Every text in the JSON is a JSON string (the page puts it in the DOM as
 * text); the SVG is Graphviz's, whose labels it escapes as XML, from labels
 * that hold printable ASCII only.
 */
#ifndef QEL_FRONT_WEB_DASHBOARD_H
#define QEL_FRONT_WEB_DASHBOARD_H

#include "guard.h"

#include <cstddef>
#include <string>
#include <vector>

struct sqlite3;

namespace front::web {

/* Length of the UTF-8 sequence at `p` (at most `left` bytes), 0 when the
 * bytes there are not one (overlong, surrogate or past U+10FFFF). */
size_t utf8Length(const unsigned char *p, size_t left);

/* A JSON string literal of `s`: quotes, backslash and control characters
 * escaped, '<', '>' and '&' as \u escapes, bytes that are not UTF-8 as
 * U+FFFD. */
std::string jsonString(const std::string &s);

/* An answer as {"ok","error","columns","rows","truncated","ms"}. */
std::string answerJson(const Answer &a);

/* The views of one refresh. */
size_t viewCount();

/* One refresh of every view, as one JSON object.  `views` holds a
 * connection per view (at least the first): while the fan-out allows more
 * than one worker (sql::maxParallel()), each view is read on its own
 * connection and thread, side by side; else all on the first, one after
 * another.  Either way the answer lists views, warnings and requests in the
 * views' order. */
std::string stateJson(const std::vector<sqlite3 *> &views, const Limits &limits);

/* A heartbeat: the agents check in, then the status plug-in's heartbeat
 * request; what it did as JSON. */
std::string heartbeatJson(sqlite3 *db, const Limits &limits);

/* The SQL box: one statement, as answerJson, with the warnings it raised. */
std::string sqlJson(sqlite3 *db, const std::string &sql, const Limits &limits);

/* A waiter row of LOCKCONFLICTS, as the graph reads it. */
struct LockEdge {
    std::string group, txmid, job, token, otxmid, ojob;
    long long   pst = 0, opst = 0, wait = 0;
    bool        ownerKnown = true;
};

/* A root blocker as LOCKCHAINS names it, with the waiters behind it. */
struct LockRoot {
    std::string group, txmid;
    long long   pst = 0, behind = 0;
};

struct LockGraph {
    std::string svg;     /* "" when there is nothing to draw or Graphviz failed */
    std::string error;   /* why there is no SVG although there were edges */
    size_t      nodes = 0, roots = 0, cycleNodes = 0, edges = 0, omitted = 0;
};

/* The graph of `edges` (waiters point to owners; at most kMaxGraphEdges are
 * drawn): root blockers and the transactions on a cycle stand out. */
LockGraph lockGraph(const std::vector<LockEdge> &edges, const std::vector<LockRoot> &roots);

constexpr size_t kMaxGraphEdges = 400;

/* Frees Graphviz's context (at shutdown). */
void releaseGraphviz();

} // namespace front::web

#endif
