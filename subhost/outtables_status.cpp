/*
 * outtables_status.cpp - the status plug-ins' tables.
 */
#include "outtables.h"

namespace subhost {

std::vector<const OutTable *> statusOutTables()
{
    return {};
}

} // namespace subhost
