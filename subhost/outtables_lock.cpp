/*
 * outtables_lock.cpp - the lock plug-ins' tables.
 */
#include "outtables.h"

namespace subhost {

std::vector<const OutTable *> lockOutTables()
{
    return {};
}

} // namespace subhost
