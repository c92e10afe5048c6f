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

/* The hub is made again when a heartbeat wrote node status into it. */
void setUp()
{
    qelfuzz::scenarioHub(qelfuzz::Cluster::get());
}

/* A node's rows as the last input left them: the inserts that made them and
 * the tables they are in.  An input with the same rows writes nothing; one
 * with others empties only the tables that held rows or get them. */
struct NodeRows {
    bool                                        fresh = true;
    std::string                                 sql;
    std::vector<const dataserver::TableDef *> tables;
};

void replaceRows(qelfuzz::Cluster &c, const char *realNode, NodeRows &last, const std::string &sql,
                 const std::vector<const dataserver::TableDef *> &tables)
{
    if (!last.fresh && sql == last.sql) return;
    std::string del;
    if (last.fresh) {
        del = c.emptyNodeSql();
    } else {
        std::vector<const dataserver::TableDef *> both = last.tables;
        both.insert(both.end(), tables.begin(), tables.end());
        std::sort(both.begin(), both.end());
        both.erase(std::unique(both.begin(), both.end()), both.end());
        for (const dataserver::TableDef *t : both) del += std::string("DELETE FROM ") + t->name + ";";
    }
    c.node(realNode, "BEGIN;" + del + sql + "COMMIT;");
    last.fresh = false;
    last.sql = sql;
    last.tables = tables;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUp();
    qelfuzz::resetState(true);
    qelfuzz::Cluster &c = qelfuzz::Cluster::get();
    std::string module = subhost::moduleNames()[0];
    std::vector<subhost::Filter> filters;
    std::string rows[2];
    std::vector<const dataserver::TableDef *> tables[2];
    int count = 0;
    for (const auto &f : qelfuzz::fields(data, size)) {
        if (f.size() == 2 && f[0] == "M") {
            module = qelfuzz::moduleOf(f[1]);
        } else if (f.size() == 2 && f[0] == "D") {
            dataserver::describeColumns(static_cast<int>(qelfuzz::number(f[1]) % 41));
        } else if (f.size() == 3 && f[0] == "F" && filters.size() < 8) {
            filters.push_back(subhost::Filter::text(f[1], f[2]));
        } else if (f.size() >= 2 && (f[0] == "RN01" || f[0] == "RN02") && count < 64) {
            const dataserver::TableDef *t = dataserver::findTable("QEL", f[1]);
            if (!t) continue;
            const int i = f[0] == "RN01" ? 0 : 1;
            rows[i] += qelfuzz::agentRow(*t, std::vector<std::string>(f.begin() + 2, f.end()), f[0]);
            tables[i].push_back(t);
            ++count;
        }
    }
    /* Each node's rows replace the last input's. */
    static NodeRows last[2];
    replaceRows(c, "RN01", last[0], rows[0], tables[0]);
    replaceRows(c, "RN02", last[1], rows[1], tables[1]);
    qelfuzz::runChecked(module, filters);
    qelfuzz::endInput();
    return 0;
}
