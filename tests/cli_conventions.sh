#!/usr/bin/env bash
# The command-line tool's conventions: --version, COMMAND --help, exit codes,
# formats that parse back (JSON through SQLite's JSON functions, CSV through
# the sqlite3 shell's CSV import), run's names and columns, tracing from the
# command line, scripts with line numbers, and no -wal/-shm left behind.
#   cli_conventions.sh SQLITE3 QELHOST
set -uo pipefail
SQLITE3=$1 QELHOST=$2
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
lacks() { # name needle haystack
  case "$3" in *"$2"*) check "$1" "(no $2)" "$3" ;; esac
}
sq() { "$SQLITE3" -batch :memory: "$@"; }
tidy() { # name: the hub has no -wal or -shm beside it
  check "$1: tidy" "hub.db" "$(cd "$WORK/c" && ls hub.db*)"
}

"$QELHOST" demo "$WORK/c" --unreachable 0 >/dev/null
"$QELHOST" heartbeat "$WORK/c" >/dev/null 2>&1
tidy "demo and heartbeat"

# --version and --help.
out=$("$QELHOST" --version); rc=$?
check "version: exit" 0 $rc
case "$out" in "qelhost V130 (built "*", SQLite "*")") ;; *) check "version" "qelhost V130 (built ..., SQLite ...)" "$out" ;; esac
for c in selftest sql shell run heartbeat checkin tables create upgrade demo serve; do
  out=$("$QELHOST" $c --help); rc=$?
  check "$c --help: exit" 0 $rc
  contains "$c --help" "usage: qelhost $c" "$out"
  contains "$c --help: exit codes" "exit status: 0 success, 1 error" "$out"
done
"$QELHOST" sql "$WORK/c" --bogus >/dev/null 2>&1
check "unknown option: exit" 2 $?
"$QELHOST" frobnicate >/dev/null 2>&1
check "unknown command: exit" 2 $?

# Formats parse back: awkward values through JSON and CSV.
q="SELECT 'a,b' AS x, 'say \"hi\"' AS y, 'two' || char(10) || 'lines' AS z, NULL AS n, -3 AS i, 2.5 AS r
   UNION ALL SELECT 'plain', '', 'x', 'y', 0, 0.0"
"$QELHOST" sql "$WORK/c" --format json "$q" >"$WORK/out.json"
check "json: parses" "1|2" "$(sq "SELECT json_valid(readfile('$WORK/out.json')), json_array_length(readfile('$WORK/out.json'));")"
check "json: values" $'a,b|say "hi"|two\nlines|1|-3|integer|2.5' \
  "$(sq "SELECT json_extract(value, '\$.x'), json_extract(value, '\$.y'), json_extract(value, '\$.z'),
         json_extract(value, '\$.n') IS NULL, json_extract(value, '\$.i'), json_type(value, '\$.i'),
         json_extract(value, '\$.r') FROM json_each(readfile('$WORK/out.json')) WHERE key = 0;")"
"$QELHOST" sql "$WORK/c" --format csv "$q" >"$WORK/out.csv"
check "csv: parses" $'a,b|say "hi"|two\nlines||-3|2.5\nplain||x|y|0|0' \
  "$(sq ".import --csv $WORK/out.csv t" "SELECT * FROM t;")"

# Every command that prints rows honours the format; the heartbeat's summary is on stderr.
"$QELHOST" heartbeat "$WORK/c" --format json >"$WORK/hb.json" 2>"$WORK/err"
check "heartbeat json: parses" "1|9" \
  "$(sq "SELECT json_valid(readfile('$WORK/hb.json')), json_array_length(readfile('$WORK/hb.json'));")"
contains "heartbeat: summary on stderr" "heartbeat: 8 agents checked in" "$(cat "$WORK/err")"
"$QELHOST" heartbeat "$WORK/c" --format csv >"$WORK/hb.csv" 2>/dev/null
check "heartbeat csv: parses" "9|1" "$(sq ".import --csv $WORK/hb.csv t" "SELECT count(*), sum(ONLINE = 'Y' AND PARENT = '*') FROM t;")"
"$QELHOST" run "$WORK/c" SQCSMT IDNAME=QSG1A --format json >"$WORK/run.json"
check "run json: parses" "1|4" \
  "$(sq "SELECT json_valid(readfile('$WORK/run.json')), json_array_length(readfile('$WORK/run.json'));")"
"$QELHOST" tables --format json >"$WORK/tables.json"
check "tables json" "15" "$(sq "SELECT json_array_length(readfile('$WORK/tables.json'));")"
check "line format" $'a = 1\nb = x\n\na = 2\nb = y' \
  "$("$QELHOST" sql "$WORK/c" --format line "SELECT 1 AS a, 'x' AS b UNION ALL SELECT 2, 'y'")"
tidy "run and heartbeat"

# run: names in any case, and an unknown column is refused with the valid ones.
check "run: any case" "$("$QELHOST" run "$WORK/c" SQCSMT IDNAME=QSG1A --format csv)" \
  "$("$QELHOST" run "$WORK/c" sqcsmt idname=QSG1A --format csv)"
check "run: module name" "$("$QELHOST" run "$WORK/c" SQCSMT --format csv | wc -l)" \
  "$("$QELHOST" run "$WORK/c" qelsqs05 --format csv | wc -l)"
out=$("$QELHOST" run "$WORK/c" SQCSMT IDNAM=QSG1A 2>&1); rc=$?
check "run: unknown column exit" 2 $rc
contains "run: unknown column" "SQCSMT has no column IDNAM (its columns: ORIGINNODE, QTYPE, QCNT, OLDTIME" "$out"

# Exit codes: a warning is an error with --strict.
"$SQLITE3" -batch "$WORK/c/hub.db" "INSERT INTO UNREACHABLE VALUES('QELAGT:T008:SY2D');"
"$QELHOST" sql "$WORK/c" "SELECT count(*) FROM CFGDATA" >/dev/null 2>&1
check "warning: exit" 0 $?
"$QELHOST" sql "$WORK/c" --strict "SELECT count(*) FROM CFGDATA" >/dev/null 2>&1
check "strict warning: exit" 1 $?
"$SQLITE3" -batch "$WORK/c/hub.db" "DELETE FROM UNREACHABLE;"

# Tracing: a level without a module reaches every module; lines go to stderr,
# or to the trace file alone.
err=$("$QELHOST" sql "$WORK/c" --trace 0x08 "SELECT count(*) FROM SQCSMT WHERE IDNAME = 'QSG1A'" 2>&1 >/dev/null)
contains "trace 0x08: SQL texts" "QELSQS05 qelsqlp: Creating path for SQL" "$err"
err=$("$QELHOST" run "$WORK/c" LOCKCONFLICTS --trace 0x08 2>&1 >/dev/null)
contains "trace 0x08 in run" "QELLOKML qelsqlp: Creating path for SQL" "$err"
err=$("$QELHOST" sql "$WORK/c" --trace QELSQS05=0x01 --trace-file "$WORK/trace.txt" \
  "SELECT count(*) FROM SQCSMT WHERE IDNAME = 'QSG1A'" 2>&1 >/dev/null)
check "trace file: stderr quiet" "" "$err"
contains "trace file: lines" "QELSQS05 elsqs5pr: RowCnt =  0" "$(cat "$WORK/trace.txt")"
"$QELHOST" sql "$WORK/c" --trace QELSQS05=x "SELECT 1" >/dev/null 2>&1
check "bad trace: exit" 2 $?

# Scripts: -f - reads stdin; the first error stops the script and names its line.
check "stdin script" $'n\n-\n4\n(1 row)' \
  "$(printf "SELECT count(*) AS n\n  FROM SQCSMT WHERE IDNAME = 'QSG1A';\n" | "$QELHOST" sql "$WORK/c" -f -)"
printf 'SELECT 1 AS a;\n\n-- a comment\nSELECT 2 AS b;\nSELECT\n  * FROM NOPE;\nSELECT 3 AS c;\n' >"$WORK/s.sql"
out=$("$QELHOST" sql "$WORK/c" -f "$WORK/s.sql" 2>&1); rc=$?
check "script error: exit" 1 $rc
check "script error" $'a\n-\n1\n(1 row)\nb\n-\n2\n(1 row)\nerror near line 5: no such table: NOPE' "$out"
tidy "scripts"

[ "$fails" -eq 0 ] && echo "cli_conventions: all checks passed"
exit "$fails"
