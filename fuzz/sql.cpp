/*
 * The data server's SQL path: any statement text goes through create path,
 * access plan (statement parsing, AT and LIKE rewriting, compile), create
 * request, open, output SQLDA, fetch and the drops, in the order the SQL
 * request layer calls them, against a small cluster (a hub and two real
 * nodes with rows).  Whatever the text, every call answers a status, the
 * described columns point into buffers of their length, and every handle is
 * gone after the drops.
 *
 * Input: the statement.  A first line "#N" (N 0 to 9) also makes the output
 * SQLDA describe N columns, whatever the answer has.
 */
#include "fixture.h"
#include "hxsql.h"

#include <fstream>
#include <sstream>

namespace {

void setUp()
{
    static bool done = false;
    if (done) return;
    done = true;
    qelfuzz::Cluster &c = qelfuzz::Cluster::get();
    auto file = [](const char *name) {
        std::ifstream in(std::string(QEL_TEST_DATA) + "/" + name);
        FUZZ_CHECK(in, std::string("missing fixture ") + name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    c.hub(file("dataserver_hub.sql"));
    c.node("RN01", file("dataserver_rn01.sql"));
    c.node("RN02", file("dataserver_rn02.sql"));
}

template <class Ops> int dropRef(HxRef r)
{
    return hxRefOk(r) ? HX_SQL_OPS(Ops, r)->drop(r) : HX_STATUS_VERSION;
}

void run(const std::string &sql)
{
    HxRef path{}, plan{}, req{}, cursor{};
    HxRef *cursorList = &cursor;
    HxSqlda *in = nullptr, *out = nullptr;
    if (dsxpcrt("SRVR01", dsxpinit(), &path) != 0) return;
    FUZZ_CHECK(hxRefOk(path), "path without its version");
    if (HX_SQL_OPS(HxPathOps, path)->createPlan(path, sql.c_str(), &plan) == 0) {
        FUZZ_CHECK(hxRefOk(plan), "plan without its version");
        if (HX_SQL_OPS(HxPathOps, path)->createRequest(path, &req, 0, 0, 0, 0, 1, &plan, &cursorList, 0) == 0) {
            FUZZ_CHECK(hxRefOk(req) && hxRefOk(cursor), "request without its version");
            if (HX_SQL_OPS(HxRequestOps, req)->getInputSqlda(req, &in) == 0 &&
                HX_SQL_OPS(HxRequestOps, req)->open(req, in) == 0) {
                if (HX_SQL_OPS(HxCursorOps, cursor)->getOutputSqlda(cursor, &out) == 0) {
                    FUZZ_CHECK(out != nullptr && out->count >= 0, "no output SQLDA");
                    for (int rows = 0; rows < 100; ++rows) {
                        int st = HX_SQL_OPS(HxCursorOps, cursor)->fetch(cursor, out);
                        if (st != 0) break;
                        /* Every described column's bytes are readable (ASan checks the reads). */
                        unsigned sum = 0;
                        for (int i = 0; i < out->count; ++i) {
                            FUZZ_CHECK(out->var[i].len >= 0, "negative column length");
                            for (int b = 0; b < out->var[i].len; ++b)
                                sum += static_cast<unsigned char>(out->var[i].data[b]);
                        }
                        (void)sum;
                    }
                }
                HX_SQL_OPS(HxRequestOps, req)->close(req);
            }
            FUZZ_CHECK(dropRef<HxRequestOps>(req) == 0, "request drop failed: " + sql);
        }
        FUZZ_CHECK(dropRef<HxPlanOps>(plan) == 0, "plan drop failed: " + sql);
    }
    FUZZ_CHECK(dropRef<HxPathOps>(path) == 0, "path drop failed: " + sql);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUp();
    qelfuzz::resetState();
    std::string sql(reinterpret_cast<const char *>(data), size);
    if (sql.size() >= 2 && sql[0] == '#' && sql[1] >= '0' && sql[1] <= '9') {
        dataserver::describeColumns(sql[1] - '0');
        size_t nl = sql.find('\n');
        sql = nl == std::string::npos ? "" : sql.substr(nl + 1);
    }
    {
        qelfuzz::Limited limit;
        run(sql);
    }
    FUZZ_CHECK(dataserver::liveHandles() == 0, "handles left alive: " + sql);
    dataserver::clearFaults();
    return 0;
}
