#!/usr/bin/env bash
# The first look at a cluster: generates the demo cluster, runs a heartbeat
# (which puts the group nodes on line at the hub), then shows the group-wide
# tables a person looks at first, and how to ask further questions with SQL.
#
#   scripts/front_tour.sh QELHOST DIR     DIR is replaced by a new demo cluster
set -euo pipefail
QELHOST=$1 DIR=$2

banner() { printf '\n==== %s ====\n' "$*"; }
sql() { printf '%s\n\n' "$1" | sed 's/^/  sql> /'; "$QELHOST" sql "$DIR" "$1"; }

banner "demo cluster"
rm -rf "$DIR"
"$QELHOST" demo "$DIR" --unreachable 0

banner "heartbeat"
"$QELHOST" heartbeat "$DIR"

banner "group status"
sql "SELECT IDTYPE, IDNAME, NEXANAME AS SYSNEXA, STATUS, GRPCNT AS ONLINE_MEMBERS, TIMESTAMP
FROM TXMSTATUS WHERE IDTYPE <> 'N/A' ORDER BY NEXANAME, IDTYPE, IDNAME;"

banner "subsystem status"
sql "SELECT TXMID, HOSID, NEXANAME AS SYSNEXA, MONSTAT, DSGROUP, SQGROUP, CSQACTIV
FROM TXMSTATUS WHERE IDTYPE = 'N/A' ORDER BY TXMID;"

banner "queue depth per shared-queue group and queue type"
sql "WITH q(grp, nexa, kind, cnt) AS (
  SELECT IDNAME, SNEXANM, 'COLD', QCNT FROM SQCSMT UNION ALL
  SELECT IDNAME, SNEXANM, 'OTMA', QCNT FROM SQOSMT UNION ALL
  SELECT IDNAME, SNEXANM, 'APPC', QCNT FROM SQASMT UNION ALL
  SELECT IDNAME, SNEXANM, 'TRAN', QCNT FROM SQTSUM UNION ALL
  SELECT IDNAME, SNEXANM, 'LTRM', QCNT FROM SQLSUM UNION ALL
  SELECT IDNAME, SNEXANM, 'FPPG', QCNT FROM SQFSUM)
SELECT grp AS SQGROUP, nexa AS SYSNEXA,
  sum(cnt) FILTER (WHERE kind = 'COLD') AS COLD, sum(cnt) FILTER (WHERE kind = 'OTMA') AS OTMA,
  sum(cnt) FILTER (WHERE kind = 'APPC') AS APPC, sum(cnt) FILTER (WHERE kind = 'TRAN') AS TRAN,
  sum(cnt) FILTER (WHERE kind = 'LTRM') AS LTERM, sum(cnt) FILTER (WHERE kind = 'FPPG') AS FPPG
FROM q GROUP BY grp, nexa ORDER BY nexa, grp;"

banner "cold queues by queue type"
sql "SELECT IDNAME AS SQGROUP, QTYPE, QCNT, DESTCNT, OLDTIME, NEWTIME FROM SQCSMT ORDER BY IDNAME, QTYPE;"

banner "lock conflicts: waiters and their owners"
sql "SELECT IDNAME AS DSGROUP, TOKEN, DB_AREA, TXMID AS WAITER, JOBNAME AS WAITER_JOB, LK_ET AS WAIT_SECS,
  OTXMID AS OWNER, OJOBNAME AS OWNER_JOB, OPSTNR AS OWNER_PST
FROM LOCKCONFLICTS WHERE LK_STATUS NOT LIKE 'O%' ORDER BY IDNAME, TOKEN;"

banner "CF structures"
sql "SELECT DSGROUP AS GRP, GROUPTYP, STRUCTN, STRUCTT, CFNAME, count(*) AS CONNECTIONS,
  max(ELEMENTU) AS ELEMENTS_USED, max(ELEMENTA) AS ELEMENTS, max(LOCKENTU) AS LOCKS_USED
FROM CFGDATA GROUP BY DSGROUP, GROUPTYP, STRUCTN, STRUCTT, CFNAME ORDER BY GROUPTYP, DSGROUP, STRUCTN;"

banner "ask further questions"
cat <<TXT
Every plug-in table answers SQL, next to the hub's own tables (INODESTS, TNODELST):

  $QELHOST tables                                  the tables and their columns
  $QELHOST sql $DIR                 an SQL prompt (.tables, .format csv, .quit)
  $QELHOST sql $DIR "SELECT * FROM SQTDET WHERE ORIGINNODE = 'QSG1A:PLEX1:SQGROUP' AND QNAME = 'TRANQ1'"
  $QELHOST sql $DIR --format json "SELECT * FROM CFGDATA WHERE DSGROUP = 'DSG1A'"
  $QELHOST run $DIR SQCSMT IDNAME=QSG1A            one plug-in query, no SQL
  $QELHOST sql $DIR "SELECT * FROM QEL_MESSAGES"   E and W messages of the last query

The detail tables (SQTDET, SQLDET, SQFDET) need ORIGINNODE (a group node such as
QSG1A:PLEX1:SQGROUP) and QNAME; without them the plug-in's own message is the error.
A failed agent is reported as a warning after the rows (--strict makes it an error):
  $QELHOST demo /tmp/qel-demo    (a demo cluster with one unreachable agent)

The stock sqlite3 shell loads the same tables (build the qelfront_ext target first):
  sqlite3 $DIR/hub.db -cmd '.load build/native/front/qelfront'
TXT
