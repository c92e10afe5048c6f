/*
 * outtables_cf.cpp - the cf plug-ins' tables.
 */
#include "outtables.h"

namespace subhost {

std::vector<const OutTable *> cfOutTables()
{
    return {};
}

} // namespace subhost
