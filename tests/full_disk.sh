#!/usr/bin/env bash
# The hub on a disk that fills: a cluster on a small tmpfs, heartbeats and
# check-ins with less and less room.  Each write that fails says so (exit
# status 1, a message naming the hub and "full"), the hub stays whole
# (PRAGMA integrity_check, every status row as it was or as it became),
# and once there is room again the next heartbeat succeeds.  Then qelhost
# metrics --output on the full disk: it fails and the old file stays whole.
#   full_disk.sh SQLITE3 QELHOST
# It mounts the tmpfs in a mount namespace of its own (unshare, as root), so
# that the mount goes with the test whatever happens.  QEL_NO_TMPFS=1 says
# the machine cannot mount one: the test then passes without running.
set -uo pipefail
SQLITE3=$1 QELHOST=$2
if [ "${QEL_NO_TMPFS:-}" = 1 ]; then
  echo "QEL_NO_TMPFS=1: this machine cannot mount a tmpfs; not run"
  exit 0
fi
if [ -z "${QEL_FULL_DISK_INSIDE:-}" ]; then
  QEL_FULL_DISK_INSIDE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
DISK=$WORK/disk
mkdir "$DISK"
trap 'umount "$DISK" 2>/dev/null; rm -rf "$WORK"' EXIT
if ! mount -t tmpfs -o size=256k,mode=0755 qelfull "$DISK"; then
  echo "FAIL cannot mount a tmpfs (it needs root; QEL_NO_TMPFS=1 says the machine cannot)"
  exit 1
fi
C=$DISK/c
HUB=$C/hub.db
hub() { "$SQLITE3" -batch "$HUB" "$@"; }

# The hub on the tmpfs; the agents' files, which only the plug-ins read,
# stay beside the test's folder and are linked in.
"$QELHOST" demo "$WORK/made" --unreachable 0 >/dev/null || { echo "FAIL demo"; exit 1; }
mkdir "$C" && cp "$WORK/made/hub.db" "$HUB" || { echo "FAIL cannot copy the hub to the tmpfs"; exit 1; }
for f in "$WORK"/made/node-*; do ln -s "$f" "$C/"; done
"$QELHOST" heartbeat "$C" >/dev/null 2>&1
check "room: heartbeat" 0 $?
# The status rows as a heartbeat leaves them, to compare with after each
# failure: a failed write leaves every row as it was, whole.
STATUS="SELECT NODE, THRUNODE, Z9ONLINE, NODETYPE, PRODUCT, VERSION, AFFINITIES FROM INODESTS ORDER BY NODE;"
good=$(hub "$STATUS")
agents=$(hub "SELECT count(DISTINCT NODE) FROM AGENTREG;")

# Fills the disk, then frees KiB of it.
fill() {
  rm -f "$DISK/filler"
  cat /dev/zero >"$DISK/filler" 2>/dev/null
  [ "$1" -gt 0 ] && truncate -s "-$1K" "$DISK/filler"
  sync
}

# Status rows changed by hand before each try, so that every heartbeat and
# check-in has something to write: the agents' own nodes off line.
failures=0
for room in 64 56 48 44 40 36 32 24 16 8 0; do
  for cmd in heartbeat checkin; do
    rm -f "$DISK/filler"
    hub "UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE IN (SELECT NODE FROM AGENTREG);" ||
      { echo "FAIL cannot prepare the hub"; exit 1; }
    before=$(hub "$STATUS")
    fill "$room"
    "$QELHOST" "$cmd" "$C" >"$WORK/out" 2>"$WORK/err"
    st=$?
    rm -f "$DISK/filler"
    after=$(hub "$STATUS")
    check "$cmd, ${room}K free: hub whole" "ok" "$(hub 'PRAGMA integrity_check;')"
    if [ "$st" -eq 0 ]; then
      check "$cmd, ${room}K free: rows as the heartbeat writes them" "$good" "$after"
      continue
    fi
    failures=$((failures + 1))
    check "$cmd, ${room}K free: exit" 1 "$st"
    err=$(cat "$WORK/out" "$WORK/err")
    contains "$cmd, ${room}K free: names the hub" "$HUB" "$err"
    contains "$cmd, ${room}K free: says full" "full" "$err"
    # Each status row as it was before, or as the heartbeat writes it: none
    # written in part, none lost.
    check "$cmd, ${room}K free: as many rows" "$(wc -l <<<"$before")" "$(wc -l <<<"$after")"
    check "$cmd, ${room}K free: each row before or after, none half" "" \
      "$(grep -vxF -f <(printf '%s\n' "$before" "$good") <<<"$after")"
  done
done
check "the disk filled" 1 "$((failures > 0))"

# Room again: the next heartbeat succeeds and writes every row.
rm -f "$DISK/filler"
hub "UPDATE INODESTS SET Z9ONLINE = 'N' WHERE NODE IN (SELECT NODE FROM AGENTREG);"
"$QELHOST" heartbeat "$C" >/dev/null 2>"$WORK/err"
check "room again: heartbeat" 0 $?
check "room again: summary" "heartbeat: $agents agents checked in" "$(head -1 "$WORK/err" | cut -d, -f1)"
check "room again: rows" "$good" "$(hub "$STATUS")"
check "room again: hub whole" "ok" "$(hub 'PRAGMA integrity_check;')"

# metrics --output: the old file stays whole when the new one cannot be
# written, and no temporary file is left.
# The scrape reads the cluster made beside the test's folder.
OUT=$DISK/qel.prom
"$QELHOST" metrics "$WORK/made" --output "$OUT" 2>"$WORK/err"
check "metrics: first" 0 $?
old=$(cat "$OUT")
contains "metrics: first has lines" "qel_scrape_ok 1" "$old"
fill 0
"$QELHOST" metrics "$WORK/made" --output "$OUT" 2>"$WORK/err"
check "metrics, full: exit" 1 $?
contains "metrics, full: names the file" "cannot write $OUT" "$(cat "$WORK/err")"
contains "metrics, full: says why" "No space left on device" "$(cat "$WORK/err")"
check "metrics, full: old file whole" "$old" "$(cat "$OUT")"
check "metrics, full: no temporary file" "" "$(ls "$DISK" | grep -F qel.prom.tmp)"
rm -f "$DISK/filler"
"$QELHOST" metrics "$WORK/made" --output "$OUT" 2>"$WORK/err"
check "metrics, room again" 0 $?

[ "$fails" -eq 0 ] && echo "full_disk: all checks passed ($failures writes failed on the full disk)"
exit "$fails"
