/*
 * statements.h - the statements that the dashboard's panels and the
 * Prometheus metrics both read, written once so that a panel and its
 * metric always agree.  Each is SQL on the plug-in tables of a front-end
 * connection (qel_time() is the SQL layer's).
 */
#ifndef QEL_FRONT_WEB_STATEMENTS_H
#define QEL_FRONT_WEB_STATEMENTS_H

namespace front::web {

/* Queue depth per shared-queue group, queue kind ("COLD", "OTMA", "APPC")
 * and queue type, with the oldest message's time (OLDEST, ISO text; NULL
 * when no queue of the row has one). */
constexpr const char *kQueueDepths =
    "WITH q(GRP, SYSNEXA, KIND, QTYPE, QCNT, OLDTIME) AS ("
    " SELECT IDNAME, SNEXANM, 'COLD', QTYPE, QCNT, OLDTIME FROM SQCSMT UNION ALL"
    " SELECT IDNAME, SNEXANM, 'OTMA', QTYPE, QCNT, OLDTIME FROM SQOSMT UNION ALL"
    " SELECT IDNAME, SNEXANM, 'APPC', QTYPE, QCNT, OLDTIME FROM SQASMT)"
    " SELECT GRP, SYSNEXA, KIND, QTYPE, sum(QCNT) AS DEPTH,"
    " qel_time(min(CASE WHEN qel_time(OLDTIME) IS NOT NULL THEN OLDTIME END)) AS OLDEST"
    " FROM q GROUP BY GRP, SYSNEXA, KIND, QTYPE ORDER BY SYSNEXA, GRP, KIND, QTYPE";

/* One row per CF structure: the bare columns come from the connection's row
 * with the largest allocation, so that used and allocated are one agent's
 * view. */
constexpr const char *kStructureUse =
    "SELECT DSGROUP AS GRP, GROUPTYP, NEXANAME AS SYSNEXA, STRUCTN AS STRUCTURE, STRUCTT AS TYPE, CFNAME,"
    " count(*) AS CONNECTIONS, max(ELEMENTA) AS ELEMENTS, ELEMENTU AS ELEMENTS_USED, RECORDA AS ENTRIES,"
    " RECORDU AS ENTRIES_USED, LOCKENTA AS LOCKS, LOCKENTU AS LOCKS_USED"
    " FROM CFGDATA GROUP BY DSGROUP, GROUPTYP, NEXANAME, STRUCTN ORDER BY SYSNEXA, GRP, STRUCTURE";

} // namespace front::web

#endif
