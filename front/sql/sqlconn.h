/*
 * sqlconn.h - what the SQL layer's files share of one SQLite connection:
 * its state (options, the messages of its last statement, the agents that
 * statement left out) and the client data that hands it to each module and
 * function.  Private to the SQL layer.
 *
 * connection.cpp opens the connection and registers what follows on it;
 * vtab.cpp is the module of every plug-in table; hosttables.cpp the host's own
 * tables (QEL_MESSAGES, QEL_ABSENT, QEL_REQUESTS) and functions.cpp the SQL
 * functions, each with the connection's state as client data.
 */
#ifndef QEL_FRONT_SQL_SQLCONN_H
#define QEL_FRONT_SQL_SQLCONN_H

#include "front.h"
#include "hubstate.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace front::sql {

/* Per-connection state shared by every table, QEL_MESSAGES and the
 * functions of one connection. */
struct Conn {
    Options              options;
    int                  openCursors = 0;
    uint64_t             generation = 0; /* statements that scanned a plug-in table */
    std::vector<Message> messages;
    uint64_t             absentChecked = 0; /* the statement whose absent agents were read */
    uint64_t             noGroupsHinted = 0; /* the statement told what brings the groups on line */
    std::vector<AbsentAgent> absent;        /* agents its plug-in queries left out */
};

/* Client data of one table's module. */
struct ModuleData {
    const subhost::OutTable *table;
    std::shared_ptr<Conn> conn;
};
/* Frees a ModuleData (sqlite3_create_module_v2's and
 * sqlite3_create_function_v2's destructor). */
void freeModuleData(void *p);

/* The module of every plug-in table (vtab.cpp); its client data is the
 * table's ModuleData. */
const sqlite3_module &pluginModule();

/* QEL_MESSAGES and QEL_ABSENT of the connection, and QEL_REQUESTS. */
bool registerHostTables(sqlite3 *db, const std::shared_ptr<Conn> &conn);
/* qel_cluster, qel_strict, qel_warnings, qel_trace, qel_checkin and qel_time. */
bool registerFunctions(sqlite3 *db, const std::shared_ptr<Conn> &conn);

} // namespace front::sql

#endif
