/*
 * sqlpath.h - one statement through the data server's handle interface, in
 * the order the SQL request layer makes the calls (create path, plan and
 * request, input SQLDA, open, output SQLDA, fetch to the end, close, drops),
 * for tests that look at what a back end answers.
 */
#ifndef QEL_TEST_SQLPATH_H
#define QEL_TEST_SQLPATH_H

#include "hxsql.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qeltest {

struct PathAnswer {
    int                                   status = 0; /* first failing call's status */
    std::string                           failedAt;   /* and its name */
    int                                   fetchEnd = 0; /* status that ended the fetch loop */
    std::vector<int16_t>                  lens;       /* described column lengths */
    std::vector<std::vector<std::string>> rows;       /* each column's `len` bytes */
};

template <class Ops> int dropPathRef(HxRef r)
{
    return hxRefOk(r) ? HX_SQL_OPS(Ops, r)->drop(r) : HX_STATUS_VERSION;
}

/* Runs `sql` through every call of a request, fetching at most `maxRows`
 * rows before it closes the request. */
inline PathAnswer runPath(const std::string &sql, size_t maxRows = SIZE_MAX)
{
    PathAnswer a;
    auto fail = [&](const char *step, int st) {
        if (st != 0 && a.status == 0) {
            a.status = st;
            a.failedAt = step;
        }
        return st;
    };
    HxRef path{}, plan{}, req{}, cursor{};
    HxRef *cursorList = &cursor;
    HxSqlda *in = nullptr, *out = nullptr;
    if (fail("CreatePath", dsxpcrt("SRVR01", dsxpinit(), &path))) return a;
    if (fail("CreatePlan",
             hxRefOk(path) ? HX_SQL_OPS(HxPathOps, path)->createPlan(path, sql.c_str(), &plan) : HX_STATUS_VERSION)) {
        dropPathRef<HxPathOps>(path);
        return a;
    }
    if (fail("CreateRequest", hxRefOk(path) ? HX_SQL_OPS(HxPathOps, path)->createRequest(path, &req, 0, 0, 0, 0, 1,
                                                                                         &plan, &cursorList, 0)
                                            : HX_STATUS_VERSION)) {
        dropPathRef<HxPlanOps>(plan);
        dropPathRef<HxPathOps>(path);
        return a;
    }
    if (fail("InputSqlda", hxRefOk(req) ? HX_SQL_OPS(HxRequestOps, req)->getInputSqlda(req, &in) : HX_STATUS_VERSION) ==
        0) {
        if (fail("Open", hxRefOk(req) ? HX_SQL_OPS(HxRequestOps, req)->open(req, in) : HX_STATUS_VERSION) == 0) {
            if (fail("OutputSqlda", hxRefOk(cursor) ? HX_SQL_OPS(HxCursorOps, cursor)->getOutputSqlda(cursor, &out)
                                                    : HX_STATUS_VERSION) == 0) {
                for (int i = 0; i < out->count; ++i)
                    a.lens.push_back(out->var[i].len);
                int st = 0;
                while (a.rows.size() < maxRows && (st = HX_SQL_OPS(HxCursorOps, cursor)->fetch(cursor, out)) == 0) {
                    std::vector<std::string> row;
                    for (int i = 0; i < out->count; ++i)
                        row.emplace_back(out->var[i].data, static_cast<size_t>(out->var[i].len));
                    a.rows.push_back(row);
                }
                a.fetchEnd = st;
            }
            fail("Close", hxRefOk(req) ? HX_SQL_OPS(HxRequestOps, req)->close(req) : HX_STATUS_VERSION);
        }
    }
    fail("DropRequest", dropPathRef<HxRequestOps>(req));
    fail("DropPlan", dropPathRef<HxPlanOps>(plan));
    fail("DropPath", dropPathRef<HxPathOps>(path));
    return a;
}

/* The first column of every row without its trailing blanks, sorted and
 * joined with ','. */
inline std::string firstColumn(const PathAnswer &a)
{
    std::vector<std::string> v;
    for (const auto &r : a.rows) {
        std::string s = r.empty() ? "" : r[0];
        while (!s.empty() && s.back() == ' ') s.pop_back();
        v.push_back(s);
    }
    std::sort(v.begin(), v.end());
    std::string out;
    for (const std::string &s : v) out += (out.empty() ? "" : ",") + s;
    return out;
}

} // namespace qeltest

#endif
