/*
 * scanmodule.h - the module of a read-only eponymous virtual table.
 *
 * The front ends' own tables (the hub's tables, QEL_MESSAGES, QEL_ABSENT,
 * QEL_REQUESTS, LOCKCHAINS) are scanned and nothing else: no CREATE
 * VIRTUAL TABLE (xCreate null makes them eponymous only), no writes, no
 * transactions.  Their modules differ only in the scan's callbacks.
 */
#ifndef QEL_FRONT_SQL_SCANMODULE_H
#define QEL_FRONT_SQL_SCANMODULE_H

#include <sqlite3.h>

namespace front::sql {

constexpr sqlite3_module scanModule(decltype(sqlite3_module::xConnect) connect,
                                    decltype(sqlite3_module::xBestIndex) bestIndex,
                                    decltype(sqlite3_module::xDisconnect) disconnect,
                                    decltype(sqlite3_module::xOpen) open, decltype(sqlite3_module::xClose) close,
                                    decltype(sqlite3_module::xFilter) filter, decltype(sqlite3_module::xNext) next,
                                    decltype(sqlite3_module::xEof) eof, decltype(sqlite3_module::xColumn) column,
                                    decltype(sqlite3_module::xRowid) rowid)
{
    sqlite3_module m{};
    m.xConnect = connect;
    m.xBestIndex = bestIndex;
    m.xDisconnect = disconnect;
    m.xOpen = open;
    m.xClose = close;
    m.xFilter = filter;
    m.xNext = next;
    m.xEof = eof;
    m.xColumn = column;
    m.xRowid = rowid;
    return m;
}

} // namespace front::sql

#endif
