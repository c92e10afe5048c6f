/*
 * qelask.h - one distributed request to one agent.
 *
 * The collectors send one statement per agent and read every row it
 * returns: create, open, fetch to the end, close, drop.  A create failure
 * ends the attempt (create drops what it made itself); an open failure skips
 * fetch and close but still drops.  Each failure is reported once, with the
 * collector's own message, when error tracing is on.
 */
#ifndef QELASK_H
#define QELASK_H

#include "qelmsql.h"
#include "qeltrace.h"

namespace qel {

/* A collector's messages for the request steps.  With a query word each
 * takes the word ("%.4s") and the status ("%d"); without one, the status.
 * A null format writes nothing for that step. */
struct AskMessages {
    const char *create;
    const char *open;
    const char *close;
    const char *drop;
    const char *word;   /* query word, or null */
};

namespace detail {
inline void askMsg(const Trk &t, int line, const AskMessages &m, const char *format, int status)
{
    if (!format || !t.on(TRK_ERROR)) return;
    if (m.word)
        qelMsg(t, line, format, m.word, status);
    else
        qelMsg(t, line, format, status);
}
} // namespace detail

/* How one request went. */
struct AskResult {
    int  ok;        /* 1 when create, open and close succeeded */
    bool created;   /* the request was created (and has been dropped) */
};

/*
 * Sends `sql` and calls row(request) for every fetched row; `dataServer` is
 * the caller's copy of the data-server text, when it has one.  A failed drop
 * is reported and does not change the result.  A request that was opened but
 * could not be described is closed before it is dropped.
 */
template <class RowFn>
AskResult askRequest(const Trk &t, const char *sql, const AskMessages &m, RowFn &&row,
                     const char *dataServer = nullptr)
{
    SqlRequest req{};
    req.dataServer = dataServer;
    req.sql = sql;
    int rc = qelsqlp(&req);
    if (rc != 0) {
        detail::askMsg(t, __LINE__, m, m.create, rc);
        return {0, false};
    }
    int ok = 1;
    rc = qelsqli(&req);
    if (rc != 0) {
        detail::askMsg(t, __LINE__, m, m.open, rc);
        ok = 0;
        if (req.openFlag) qelsqlc(&req);
    } else {
        while (qelsqlf(&req) == 0)
            row(static_cast<const SqlRequest &>(req));
        rc = qelsqlc(&req);
        if (rc != 0) {
            detail::askMsg(t, __LINE__, m, m.close, rc);
            ok = 0;
        }
    }
    rc = qelsqld(&req);
    if (rc != 0) detail::askMsg(t, __LINE__, m, m.drop, rc);
    return {ok, true};
}

/* askRequest for callers that need only the result: 1 or 0. */
template <class RowFn> int askAgent(const Trk &t, const char *sql, const AskMessages &m, RowFn &&row)
{
    return askRequest(t, sql, m, static_cast<RowFn &&>(row)).ok;
}

} // namespace qel

#endif
