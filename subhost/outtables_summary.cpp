/*
 * outtables_summary.cpp - the summary plug-ins' tables.
 */
#include "outtables.h"

namespace subhost {

std::vector<const OutTable *> summaryOutTables()
{
    return {};
}

} // namespace subhost
