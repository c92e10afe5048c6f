/*
 * outtables_detail.cpp - the detail plug-ins' tables.
 */
#include "outtables.h"

namespace subhost {

std::vector<const OutTable *> detailOutTables()
{
    return {};
}

} // namespace subhost
