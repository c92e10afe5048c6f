/*
 * outtables.cpp - the registry of plug-in tables.
 */
#include "outtables.h"

namespace subhost {

const std::vector<const OutTable *> &outTables()
{
    // Built once, on the first call, in the order of the families listed below; later calls return
    // the same vector, so references to it stay valid.
    static const std::vector<const OutTable *> all = [] {
        std::vector<const OutTable *> v;
        for (auto part : {summaryOutTables(), detailOutTables(), lockOutTables(), cfOutTables(), statusOutTables()})
            v.insert(v.end(), part.begin(), part.end());
        return v;
    }();
    return all;
}

// Compares the whole name, case included, and returns null when no table matches.
const OutTable *outTableByName(const std::string &table)
{
    for (const OutTable *t : outTables())
        if (table == t->table) return t;
    return nullptr;
}

const OutTable *outTableByModule(const std::string &module)
{
    for (const OutTable *t : outTables())
        if (module == t->module) return t;
    return nullptr;
}

} // namespace subhost
