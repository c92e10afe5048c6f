/*
 * Agents that answer anything: the rows of every agent table of both real
 * nodes come from the input (any bytes in character columns, any number in
 * integer columns, NULLs, values longer than their column), and the data
 * server may describe another number of columns than the answer has.  Each
 * module must take what it is given without fault, end its query cleanly
 * and leave no handle alive.
 *
 * Input lines:
 *   M|MODULE            the module (a name or a number; default the first)
 *   D|N                 the output SQLDA describes N columns (0 to 40)
 *   F|COLUMN|VALUE      an equality filter on a text column
 *   RN01|TABLE|v1|v2... a row of TABLE (an agent table's name without its
 *                       schema) on RN01 or RN02, values in column order: an
 *                       empty value is the scenario's, "~" is NULL
 */
#include "fixture.h"

namespace {

/* The hub is made again for every input, since the heartbeat writes node
 * status into it. */
void setUp()
{
    qelfuzz::scenarioHub(qelfuzz::Cluster::get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUp();
    qelfuzz::resetState();
    qelfuzz::Cluster &c = qelfuzz::Cluster::get();
    std::string module = subhost::moduleNames()[0];
    std::vector<subhost::Filter> filters;
    std::string rows[2];
    int count = 0;
    for (const auto &f : qelfuzz::fields(data, size)) {
        if (f.size() == 2 && f[0] == "M") {
            module = qelfuzz::moduleOf(f[1]);
        } else if (f.size() == 2 && f[0] == "D") {
            subhost::ds::describeColumns(static_cast<int>(qelfuzz::number(f[1]) % 41));
        } else if (f.size() == 3 && f[0] == "F" && filters.size() < 8) {
            filters.push_back(subhost::Filter::text(f[1], f[2]));
        } else if (f.size() >= 2 && (f[0] == "RN01" || f[0] == "RN02") && count < 64) {
            const subhost::ds::TableDef *t = subhost::ds::findTable("QEL", f[1]);
            if (!t) continue;
            rows[f[0] == "RN01" ? 0 : 1] +=
                qelfuzz::agentRow(*t, std::vector<std::string>(f.begin() + 2, f.end()), f[0]);
            ++count;
        }
    }
    /* Each node's rows replace the last input's. */
    c.node("RN01", "BEGIN;" + c.emptyNodeSql() + rows[0] + "COMMIT;");
    c.node("RN02", "BEGIN;" + c.emptyNodeSql() + rows[1] + "COMMIT;");
    qelfuzz::runChecked(module, filters);
    subhost::ds::clearFaults();
    return 0;
}
