#!/usr/bin/env bash
# The SQL front end from outside: the loadable extension in the stock sqlite3
# shell and the command-line tool's output formats, on a demo cluster.
#   front_shell.sh SQLITE3 QELHOST EXTENSION
set -euo pipefail
SQLITE3=$1 QELHOST=$2 EXT=${3%.so}
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

"$QELHOST" demo "$WORK/c" --unreachable 0 >/dev/null
"$QELHOST" heartbeat "$WORK/c" >/dev/null

# The stock shell on the hub: every plug-in table next to the hub's own.
out=$("$SQLITE3" -batch "$WORK/c/hub.db" ".load $EXT" \
  "SELECT count(*) FROM INODESTS WHERE NODE LIKE '%:SQGROUP' AND Z9ONLINE = 'Y';" \
  "SELECT IDNAME, sum(QCNT) > 0 FROM SQCSMT WHERE IDNAME = 'QSG1A' GROUP BY IDNAME;" \
  "SELECT count(*) FROM SQTDET WHERE ORIGINNODE = 'QSG1A:PLEX1:SQGROUP' AND QNAME = 'TRANQ1' AND QTYPE = 1;" \
  "SELECT count(*) > 0 FROM LOCKCONFLICTS;" \
  "SELECT count(*) > 0 FROM CFGDATA;" \
  "SELECT count(*) > 0 FROM TXMSTATUS WHERE STATUS = 'ONLINE';" 2>&1)
check "shell answers" $'4\nQSG1A|1\n3\n1\n1\n1' "$out"

# .tables and .schema show the plug-in tables with their columns; the hub
# keeps no -wal or -shm once the shell has ended.
out=$("$SQLITE3" -batch "$WORK/c/hub.db" ".load $EXT" ".tables" 2>&1)
case "$out" in *temp.SQCSMT*temp.TXMSTATUS*) ;; *) check ".tables" "...temp.SQCSMT...temp.TXMSTATUS..." "$out" ;; esac
out=$("$SQLITE3" -batch "$WORK/c/hub.db" ".load $EXT" ".schema SQCSMT" 2>&1 | head -1)
check ".schema" 'CREATE VIRTUAL TABLE temp."SQCSMT" USING "SQCSMT"("ORIGINNODE" TEXT, "QTYPE" INTEGER, "QCNT" INTEGER, "OLDTIME" TEXT, "NEWTIME" TEXT, "STRUCTYP" TEXT, "IDNAME" TEXT, "SNEXANM" TEXT, "TIMESTAMP" TEXT, "DESTCNT" INTEGER)' "$out"
check "shell leaves no -wal" "hub.db" "$(cd "$WORK/c" && ls hub.db*)"

# A strict failure is reported once: as the error, not also as a warning.
out=$("$SQLITE3" -batch "$WORK/c/hub.db" ".load $EXT" "SELECT qel_strict(1);" \
  "SELECT count(*) FROM SQCSMT WHERE ORIGINNODE = 'QSGX:PLEX1:SQGROUP';" 2>&1 >/dev/null || true)
check "strict once" "1" "$(grep -c 'SQCSMT: QELSHQ09W UNABLE TO PROCESS COLD QUERY FOR SQGROUP QSGX ' <<<"$out")"
check "strict once: no warning" "0" "$(grep -c '^warning:' <<<"$out")"

# The plug-in's own message as the shell's error.
out=$("$SQLITE3" -batch "$WORK/c/hub.db" ".load $EXT" "SELECT * FROM SQTDET WHERE QNAME = 'TRANQ1';" 2>&1 || true)
case "$out" in *QELSHQ14E*) ;; *) check "shell error" "...QELSHQ14E..." "$out" ;; esac

# Another database: the cluster comes from qel_cluster(); the failed request
# and the plug-in's message go to stderr, and QEL_REQUESTS shows the request.
"$SQLITE3" -batch "$WORK/c/hub.db" "INSERT INTO UNREACHABLE VALUES('QELAGT:T008:SY2D');"
out=$("$SQLITE3" -batch ":memory:" ".load $EXT" "SELECT qel_cluster('$WORK/c') IS NOT NULL;" \
  "SELECT count(*) > 0 FROM TXMSTATUS;" "SELECT SEVERITY, MODULE FROM QEL_MESSAGES;" \
  "SELECT TARGET, OUTCOME, STEP, STATUS FROM QEL_REQUESTS WHERE OUTCOME <> 'ok';" \
  "SELECT count(DISTINCT TARGET) FROM QEL_REQUESTS WHERE TABLENAME = 'TXMSTATUS';" 2>"$WORK/err")
check "shell warning rows" $'1\n1\nW|QELFILTL\nE|QELFILTL\nQELAGT:T008:SY2D|failed|open|8\n9' "$out"
check "shell warning" $'warning: TXMSTATUS: the request to node QELAGT:T008:SY2D failed at open (status 8): node QELAGT:T008:SY2D is unreachable\nwarning: TXMSTATUS: Unable to open request for input 64' "$(cat "$WORK/err")"

# The tool: the request summary after the rows; --strict makes the failed request an error (exit 1).
out=$("$QELHOST" sql "$WORK/c" --requests "SELECT count(*) > 0 AS n FROM TXMSTATUS" 2>/dev/null)
check "requests" $'n\n-\n1\n(1 row)\nTXMSTATUS: 17 requests to the hub and 8 nodes, 1 failed (QELAGT:T008:SY2D unreachable)' "$out"
rc=0; "$QELHOST" sql "$WORK/c" --strict "SELECT count(*) FROM TXMSTATUS" >/dev/null 2>&1 || rc=$?
check "strict exit" 1 "$rc"
"$SQLITE3" -batch "$WORK/c/hub.db" "DELETE FROM UNREACHABLE;"

# An agent off line at the hub: every plug-in leaves it out, and the front
# ends say so once per statement, in the stock shell and in the tool, and
# list it in QEL_ABSENT; --strict makes the incomplete answer an error.
agent=$("$SQLITE3" -batch "$WORK/c/hub.db" "SELECT NODE FROM AGENTREG ORDER BY NODE LIMIT 1;")
"$SQLITE3" -batch "$WORK/c/hub.db" "UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE = '$agent';"
# The hub noted the time of the change; a known one in its place.
"$SQLITE3" -batch "$WORK/c/hub.db" "UPDATE NODESINCE SET SINCE = '2026-01-02 03:04:05' WHERE NODE = '$agent';"
out=$("$SQLITE3" -batch "$WORK/c/hub.db" ".load $EXT" "SELECT count(*) > 0 FROM SQCSMT;" \
  "SELECT AGENT, REASON FROM QEL_ABSENT;" 2>"$WORK/err")
check "off line: rows" "1"$'\n'"$agent|off line at the hub" "$out"
check "off line: warning" "warning: SQCSMT: the answer lacks 1 agent off line at the hub: $agent (off line since 2026-01-02 03:04:05 UTC)" "$(cat "$WORK/err")"
out=$("$QELHOST" sql "$WORK/c" "SELECT count(*) > 0 AS n FROM SQCSMT" 2>&1 >/dev/null)
check "off line: tool" "warning: SQCSMT: the answer lacks 1 agent off line at the hub: $agent (off line since 2026-01-02 03:04:05 UTC)" "$out"
rc=0; "$QELHOST" sql "$WORK/c" --strict "SELECT count(*) FROM SQCSMT" >/dev/null 2>&1 || rc=$?
check "off line: strict exit" 1 "$rc"
out=$("$QELHOST" run "$WORK/c" SQCSMT 2>&1 >/dev/null)
check "off line: run" "warning: SQCSMT: the answer lacks 1 agent off line at the hub: $agent (off line since 2026-01-02 03:04:05 UTC)" "$out"
"$SQLITE3" -batch "$WORK/c/hub.db" "UPDATE INODESTS SET Z9ONLINE = 'Y' WHERE NODE = '$agent';"

# The tool's output formats.
q="SELECT IDNAME, QTYPE FROM SQCSMT WHERE IDNAME = 'QSG1A' AND QTYPE <= 2 ORDER BY QTYPE"
check "csv" $'IDNAME,QTYPE\r\nQSG1A,1\r\nQSG1A,2\r' "$("$QELHOST" sql "$WORK/c" --format csv "$q")"
check "json" $'[\n {"IDNAME": "QSG1A", "QTYPE": 1},\n {"IDNAME": "QSG1A", "QTYPE": 2}\n]' \
  "$("$QELHOST" sql "$WORK/c" --format json "$q")"
check "table" $'IDNAME  QTYPE\n------  -----\nQSG1A       1\nQSG1A       2\n(2 rows)' \
  "$("$QELHOST" sql "$WORK/c" "$q")"
check "prompt" $'n\n-\n4\n(1 row)' "$(printf 'SELECT count(*) AS n\nFROM SQCSMT WHERE IDNAME = %s;\n' "'QSG1A'" | "$QELHOST" sql "$WORK/c")"
check "run" "ORIGINNODE,QTYPE,QCNT,OLDTIME" "$("$QELHOST" run "$WORK/c" SQCSMT IDNAME=QSG1A --format csv | head -1 | cut -d, -f1-4)"

# Errors: a missing cluster is named and not created; unknown table is SQLite's.
out=$("$QELHOST" sql "$WORK/none" "SELECT 1" 2>&1 || true)
case "$out" in *"$WORK/none"*) ;; *) check "missing cluster" "...$WORK/none..." "$out" ;; esac
[ ! -e "$WORK/none" ] || { echo "FAIL missing cluster was created"; fails=$((fails + 1)); }
out=$("$QELHOST" sql "$WORK/c" "SELECT * FROM NOPE" 2>&1 || true)
check "unknown table" "error: no such table: NOPE" "$out"

[ "$fails" -eq 0 ] && echo "front_shell: all checks passed"
exit "$fails"
