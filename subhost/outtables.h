/*
 * outtables.h - the host's description of every plug-in table: which module
 * answers it, its row size and its columns.  The host copies rows by this
 * size, and the SQL front end builds its virtual tables from the columns.
 */
#ifndef SUBHOST_OUTTABLES_H
#define SUBHOST_OUTTABLES_H

#include <string>
#include <vector>

namespace subhost {

struct OutColumn {
    const char *name;
    char        type;     /* 'C' characters, 'I' 32-bit integer (machine order) */
    int         offset;
    int         width;    /* bytes */
};

struct OutTable {
    const char      *table;      /* host table name: "SQCSMT", ... */
    const char      *module;     /* "QELSQS05" */
    int              rowSize;
    const OutColumn *columns;
    int              count;
    /* Columns the plug-in needs an equality filter on (a query without one
     * is refused by the plug-in with its own message); null-terminated. */
    const char *const *required;
};

/* Every table, in module order. */
const std::vector<const OutTable *> &outTables();
const OutTable *outTableByName(const std::string &table);
const OutTable *outTableByModule(const std::string &module);

/* Each family's tables (one source per family). */
std::vector<const OutTable *> summaryOutTables();
std::vector<const OutTable *> detailOutTables();
std::vector<const OutTable *> lockOutTables();
std::vector<const OutTable *> cfOutTables();
std::vector<const OutTable *> statusOutTables();

} // namespace subhost

#endif
