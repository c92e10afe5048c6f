/*
 * Index filters as the host hands them to a plug-in: any column name, any
 * operator and column type, and any value bytes of any length, on a module
 * of any family, over the scenario (two groups, two agents, one row in each
 * agent table of each real node).  Every query must end cleanly: terminate
 * returns 0 and no handle stays alive.
 *
 * Input: "M|MODULE" names the module (a name or a number; default the
 * first); every other line is a filter "COLUMN|OP|TYPE|VALUE" (OP and TYPE
 * numbers, default 1 and 0).
 */
#include "fixture.h"

namespace {

/* The scenario's rows, made once; the hub is made again when a heartbeat
 * wrote node status into it. */
void setUp()
{
    qelfuzz::Cluster &c = qelfuzz::Cluster::get();
    qelfuzz::scenarioHub(c);
    static bool done = false;
    if (done) return;
    done = true;
    for (const char *n : {"RN01", "RN02"})
        for (const dataserver::TableDef *t : qelfuzz::agentTables()) c.node(n, qelfuzz::agentRow(*t, {}, n));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUp();
    qelfuzz::resetState(true);
    std::string module = subhost::moduleNames()[0];
    std::vector<subhost::Filter> filters;
    for (const auto &f : qelfuzz::fields(data, size)) {
        if (f.size() == 2 && f[0] == "M") {
            module = qelfuzz::moduleOf(f[1]);
            continue;
        }
        if (filters.size() >= 16) continue;
        subhost::Filter x;
        x.column = f[0];
        x.op = static_cast<int16_t>(f.size() > 1 && !f[1].empty() ? qelfuzz::number(f[1]) : 1);
        x.type = static_cast<int16_t>(f.size() > 2 ? qelfuzz::number(f[2]) : 0);
        x.value = f.size() > 3 ? f[3] : "";
        if (x.value.size() > 0x7FFF) x.value.resize(0x7FFF);
        filters.push_back(std::move(x));
    }
    /* With every trace bit on, the filters also go through the trace lines. */
    subhost::trace::setDefault(size % 2 ? 0xFF : 0);
    qelfuzz::runChecked(module, filters);
    qelfuzz::endInput();
    return 0;
}
