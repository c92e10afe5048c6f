/*
 * lockchains.h - LOCKCHAINS, the lock conflicts followed from each waiter
 * through the owners it waits for, up to the root blocker.
 */
#ifndef QEL_FRONT_SQL_LOCKCHAINS_H
#define QEL_FRONT_SQL_LOCKCHAINS_H

#include <string>

struct sqlite3;

namespace front::sql {

/* Registers LOCKCHAINS on `db`, an eponymous virtual table that reads the
 * waiter rows of `source`: LOCKCONFLICTS, or any table with its IDNAME,
 * TXMID, PSTNR, JOBNAME, TOKEN, LK_ET, LK_STATUS, OTXMID, OPSTNR, OJOBNAME
 * and OTRANCODE columns (the tests' own rows). */
bool defineLockChains(sqlite3 *db, std::string *error, const std::string &source = "LOCKCONFLICTS");

} // namespace front::sql

#endif
