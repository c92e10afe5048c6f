#!/usr/bin/env bash
# Each qelhost command does the first thing its --help says, seen directly
# in what it leaves on the hub and in the files (or in its answer, compared
# with the hub's own tables), not only in what it prints: a command that
# skipped that step while another did it for it would still print the same.
#   cli_first_steps.sh SQLITE3 QELHOST
set -uo pipefail
SQLITE3=$1 QELHOST=$2
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
C=$WORK/c
hub() { "$SQLITE3" -batch "$C/hub.db" "$@"; }
helps() { "$QELHOST" "$1" --help; }

"$QELHOST" demo "$C" --unreachable 0 >"$WORK/demo.out" || { echo "FAIL demo"; exit 1; }

# demo: "generate a demo cluster at DIR": the hub registers every agent it
# says, and each agent's real node has its database file.
contains "demo: help" "generate a demo cluster at DIR" "$(helps demo)"
agents=$(hub "SELECT count(DISTINCT NODE) FROM AGENTREG;")
check "demo: agents registered" "8" "$agents"
contains "demo: says them" "demo cluster at $C: $agents agents" "$(cat "$WORK/demo.out")"
missing=0
for rn in $(hub "SELECT DISTINCT REALNODE FROM AGENTREG;"); do
  [ -s "$C/node-${rn//:/%3A}.db" ] || missing=$((missing + 1))
done
check "demo: a node file per real node" 0 "$missing"

# checkin: "the reachable agents register at the hub again": every agent's
# own node as its registration says, on line, and its node list restored.
contains "checkin: help" "the reachable agents register at the hub again" "$(helps checkin)"
REGISTERED="SELECT count(*) FROM AGENTREG a WHERE NOT EXISTS (SELECT 1 FROM INODESTS i WHERE i.NODE = a.NODE
  AND i.THRUNODE IS a.THRUNODE AND i.NODETYPE IS a.NODETYPE AND i.PRODUCT IS a.PRODUCT AND i.VERSION IS a.VERSION
  AND i.AFFINITIES IS a.AFFINITIES AND i.Z9ONLINE = 'Y')
  OR NOT EXISTS (SELECT 1 FROM TNODELST t WHERE t.NODE = a.REALNODE AND t.NODELIST = a.NODE);"
# What only a check-in writes: the registration's version and affinities,
# the agent on line and its node list.
UNREGISTER="UPDATE INODESTS SET VERSION = 'OLD', AFFINITIES = 'OLD', Z9ONLINE = 'N' WHERE NODE IN (SELECT NODE FROM AGENTREG);
  DELETE FROM TNODELST WHERE NODELIST IN (SELECT NODE FROM AGENTREG);"
hub "$UNREGISTER"
check "checkin: undone" "$agents" "$(hub "$REGISTERED")"
"$QELHOST" checkin "$C" >/dev/null 2>&1
check "checkin: exit" 0 $?
check "checkin: every agent as registered" 0 "$(hub "$REGISTERED")"

# heartbeat: "the reachable agents check in, then a heartbeat request": the
# same on the hub after a heartbeat alone.
contains "heartbeat: help" "the reachable agents check in, then a heartbeat request" "$(helps heartbeat)"
hub "$UNREGISTER"
"$QELHOST" heartbeat "$C" >/dev/null 2>&1
check "heartbeat: exit" 0 $?
check "heartbeat: every agent checked in" 0 "$(hub "$REGISTERED")"
check "heartbeat: groups on line" 8 \
  "$(hub "SELECT count(*) FROM INODESTS WHERE NODE LIKE '%GROUP' AND Z9ONLINE = 'Y';")"

# selftest: "load every plug-in, print its version answer and run one
# query": a line per module that qelhost tables names, with the version.
contains "selftest: help" "load every plug-in, print its version answer" "$(helps selftest)"
out=$("$QELHOST" selftest)
check "selftest: exit" 0 $?
modules=$("$QELHOST" tables --format csv | tail -n +2 | cut -d, -f2 | tr -d '\r' | sort -u)
check "selftest: every plug-in" "$(wc -l <<<"$modules")" "$(grep -c ' V130 ' <<<"$out")"
for m in $modules; do
  check "selftest: $m loaded, version, a query" 1 "$(grep "^$m V130 " <<<"$out" | grep -c 'start 0, .*terminate 0$')"
done

# tables: "the plug-in tables, their modules, columns and required
# filters": each table's columns as SQL sees them.
contains "tables: help" "the plug-in tables, their modules, columns" "$(helps tables)"
"$QELHOST" tables --format csv | tail -n +2 | tr -d '\r' >"$WORK/tables"
check "tables: some" 1 "$(($(wc -l <"$WORK/tables") >= 15))"
while IFS=, read -r table module size columns required; do
  seen=$("$QELHOST" sql "$C" "SELECT name FROM pragma_table_info('$table')" --format csv | tail -n +2 | tr -d '\r' |
    tr '\n' ' ')
  check "tables: $table columns" "$columns" "${seen% }"
done <"$WORK/tables"

# sql: "run SQL on the cluster at DIR": the hub's own tables as the hub
# file has them, a plug-in table's rows as the agents' files have them.
contains "sql: help" "run SQL on the cluster at DIR" "$(helps sql)"
check "sql: hub table" "$(hub "SELECT count(*) FROM AGENTREG;")" \
  "$("$QELHOST" sql "$C" "SELECT count(*) AS N FROM AGENTREG" --format csv | tail -1 | tr -d '\r')"

# run: "one query of the plug-in of TABLE with index filters": only the
# rows the filter asks for, as many as SQL gives with the same condition.
contains "run: help" "one query of the plug-in of TABLE (a table or module name, any case) with index filters" \
  "$(helps run)"
all=$("$QELHOST" run "$C" SQCSMT --format csv | tail -n +2 | wc -l)
mine=$("$QELHOST" run "$C" SQCSMT IDNAME=QSG1A --format csv | tail -n +2)
check "run: the filter's rows" \
  "$("$QELHOST" sql "$C" "SELECT count(*) FROM SQCSMT WHERE IDNAME = 'QSG1A'" --format csv | tail -1 | tr -d '\r')" \
  "$(wc -l <<<"$mine")"
check "run: fewer than all" 1 "$(($(wc -l <<<"$mine") < all))"
check "run: none of another group" "" "$(grep -v 'QSG1A' <<<"$mine")"

# create: "create an empty cluster": a hub with its tables and nothing in
# them, and no node file.
contains "create: help" "create an empty cluster" "$(helps create)"
"$QELHOST" create "$WORK/e" >/dev/null
check "create: exit" 0 $?
check "create: hub tables" "AGENTREG INODESTS TNODELST" \
  "$("$SQLITE3" -batch "$WORK/e/hub.db" "SELECT name FROM sqlite_master WHERE name IN ('AGENTREG', 'INODESTS', 'TNODELST') ORDER BY 1;" | tr '\n' ' ' | sed 's/ $//')"
check "create: empty" "0" "$("$SQLITE3" -batch "$WORK/e/hub.db" "SELECT (SELECT count(*) FROM AGENTREG) + (SELECT count(*) FROM INODESTS) + (SELECT count(*) FROM TNODELST);")"
check "create: only the hub" "hub.db" "$(ls "$WORK/e" | grep -v -e '-wal$' -e '-shm$')"

# upgrade: "add the filter indexes to a cluster made before them": a node
# file without them gets every one back.
contains "upgrade: help" "add the filter indexes to a cluster made before them" "$(helps upgrade)"
node=$(ls "$C" | grep -v -e '^hub\.db' | head -1)
FILTERS="SELECT name FROM sqlite_master WHERE type = 'index' AND name GLOB '*_FILTER' ORDER BY 1;"
had=$("$SQLITE3" -batch "$C/$node" "$FILTERS")
check "upgrade: a node file has filter indexes" 1 "$(($(wc -l <<<"$had") >= 10))"
for i in $had; do "$SQLITE3" -batch "$C/$node" "DROP INDEX $i;"; done
check "upgrade: dropped" "" "$("$SQLITE3" -batch "$C/$node" "$FILTERS")"
"$QELHOST" upgrade "$C" >"$WORK/out" 2>&1
check "upgrade: exit" 0 $?
check "upgrade: says one" "upgraded $C: 1 node database got the filter indexes" "$(cat "$WORK/out")"
check "upgrade: indexes back" "$had" "$("$SQLITE3" -batch "$C/$node" "$FILTERS")"

[ "$fails" -eq 0 ] && echo "cli_first_steps: all checks passed"
exit "$fails"
