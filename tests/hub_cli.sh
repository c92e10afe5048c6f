#!/usr/bin/env bash
# The command-line tool at a hub that fails: agents that come back check in
# before the heartbeat, failed node-status writes are warnings (errors with
# --strict) and a non-zero exit, and a hub that is no database is named.
#   hub_cli.sh SQLITE3 QELHOST
set -uo pipefail
SQLITE3=$1 QELHOST=$2
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
groups_online() {
  "$SQLITE3" -batch "$WORK/c/hub.db" "SELECT count(*) FROM INODESTS WHERE NODE LIKE '%GROUP' AND Z9ONLINE = 'Y';"
}

"$QELHOST" demo "$WORK/c" --unreachable 1 >/dev/null

lost=$("$SQLITE3" -batch "$WORK/c/hub.db" "SELECT NODE FROM UNREACHABLE;")
lost_agent=$("$SQLITE3" -batch "$WORK/c/hub.db" "SELECT NODE FROM AGENTREG WHERE REALNODE = '$lost';")

# One agent cannot be reached: the collection fails, every node goes off
# line, and the heartbeat says why in one line naming the agent.
"$QELHOST" heartbeat "$WORK/c" >/dev/null 2>"$WORK/err"
check "unreachable: exit" 0 $?
err=$(cat "$WORK/err")
contains "unreachable: warning" "warning: TXMSTATUS: Unable to open request" "$err"
check "unreachable: explained once" 1 "$(grep -c '^heartbeat: the collection failed' <<<"$err")"
contains "unreachable: explanation" "heartbeat: the collection failed at agent $lost_agent (real node $lost): node $lost is unreachable, so every group node was set off line, and the agents' own nodes with them; the next heartbeat checks in the agents that can be reached and, asking only those, sets the groups on line again" "$err"
check "unreachable: groups" 0 "$(groups_online)"

# The second heartbeat: the reachable agents check in, the one that cannot
# be reached stays off line, so no plug-in asks it and the groups come back;
# nothing to explain.
"$QELHOST" heartbeat "$WORK/c" >/dev/null 2>"$WORK/err"
check "second: exit" 0 $?
check "second: summary" "heartbeat: 7 agents checked in, 15 status rows; group nodes at the hub:" "$(cat "$WORK/err")"
check "second: groups" 8 "$(groups_online)"
check "second: agent off line" "N" "$("$SQLITE3" -batch "$WORK/c/hub.db" "SELECT Z9ONLINE FROM INODESTS WHERE NODE = '$lost_agent';")"
check "checkin: unreachable named" "checkin: 7 agents registered at the hub; $lost_agent unreachable, left as it is" \
  "$("$QELHOST" checkin "$WORK/c" 2>&1)"

# It is back: the agents check in and the heartbeat finds every group again.
"$SQLITE3" -batch "$WORK/c/hub.db" "DELETE FROM UNREACHABLE;"
out=$("$QELHOST" heartbeat "$WORK/c" 2>"$WORK/err")
check "back: exit" 0 $?
check "back: summary on stderr" "heartbeat: 8 agents checked in, 16 status rows; group nodes at the hub:" "$(cat "$WORK/err")"
check "back: rows" "NODE                      ONLINE  PARENT" "$(head -1 <<<"$out")"
check "back: groups" 8 "$(groups_online)"
"$QELHOST" heartbeat "$WORK/c" --strict >/dev/null 2>&1
check "strict, all well: exit" 0 $?

# Node status refused by the hub: named per node, and a failure.
"$SQLITE3" -batch "$WORK/c/hub.db" \
  "CREATE TRIGGER frozen BEFORE UPDATE ON INODESTS BEGIN SELECT RAISE(ABORT, 'node status is frozen'); END;"
"$QELHOST" heartbeat "$WORK/c" >/dev/null 2>"$WORK/err"
check "frozen: exit" 1 $?
err=$(cat "$WORK/err")
contains "frozen: node" "warning: TXMSTATUS: Unable to set node QSG1A:PLEX1:SQGROUP on line: cannot write $WORK/c/hub.db: node status is frozen" "$err"
contains "frozen: count" "error: heartbeat: 9 node-status writes failed" "$err"
contains "frozen: checkin" "error: agents cannot check in: cannot check in agents at $WORK/c/hub.db: node status is frozen" "$err"
"$QELHOST" heartbeat "$WORK/c" --strict >/dev/null 2>"$WORK/err"
check "frozen, strict: exit" 1 $?
contains "frozen, strict: error" "error: TXMSTATUS: Unable to set node QSG1A:PLEX1:SQGROUP on line" "$(cat "$WORK/err")"
out=$("$QELHOST" checkin "$WORK/c" 2>&1)
check "frozen: checkin exit" 1 $?
check "frozen: checkin" "qelhost: cannot check in agents at $WORK/c/hub.db: node status is frozen" "$out"
"$SQLITE3" -batch "$WORK/c/hub.db" "DROP TRIGGER frozen;"
check "checkin" "checkin: 8 agents registered at the hub" "$("$QELHOST" checkin "$WORK/c" 2>&1)"

# A hub made before agents checked in: a warning, and checkin alone fails.
"$SQLITE3" -batch "$WORK/c/hub.db" "DROP TABLE AGENTREG;"
"$QELHOST" heartbeat "$WORK/c" >/dev/null 2>"$WORK/err"
check "no registrations: exit" 0 $?
check "no registrations" "warning: no agent checks in: $WORK/c/hub.db keeps no agent registrations (table AGENTREG)" \
  "$(head -1 "$WORK/err")"
"$QELHOST" heartbeat "$WORK/c" --strict >/dev/null 2>"$WORK/err"
check "no registrations, strict: exit" 1 $?
check "no registrations, strict" "error: no agent checks in: $WORK/c/hub.db keeps no agent registrations (table AGENTREG)" \
  "$(head -1 "$WORK/err")"
# No agent on line at all: no group found, every group node set off line.
"$SQLITE3" -batch "$WORK/c/hub.db" "UPDATE INODESTS SET Z9ONLINE = 'N';"
"$QELHOST" heartbeat "$WORK/c" >/dev/null 2>"$WORK/err"
check "nothing on line: exit" 0 $?
contains "nothing on line" "heartbeat: no group was found, so every group node was set off line" "$(cat "$WORK/err")"
"$QELHOST" checkin "$WORK/c" >/dev/null 2>&1
check "no registrations: checkin exit" 1 $?

# A hub that is no database.
mkdir "$WORK/bad" && head -c 4096 /dev/zero | tr '\0' x >"$WORK/bad/hub.db"
out=$("$QELHOST" sql "$WORK/bad" "SELECT 1" 2>&1)
check "garbage hub: exit" 1 $?
check "garbage hub" "qelhost: cannot read $WORK/bad/hub.db: file is not a database" "$out"

[ "$fails" -eq 0 ] && echo "hub_cli: all checks passed"
exit "$fails"
