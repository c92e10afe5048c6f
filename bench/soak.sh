#!/usr/bin/env bash
# soak.sh - qelhost serve left running under a steady, bounded load: does it
# keep its memory, threads and open descriptors flat?
#
#   bench/soak.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR defaults to build/native (qelhost, qelhost-web and the plug-ins
# built); WORK_DIR (default: a new temporary directory, removed at the end)
# receives the cluster, which a later run reuses.
#
# The cluster: the 64-agent fleet of bench/fleet.sh ("same" series: 4
# clusters of 16 subsystems, 4 + 4 groups per cluster), made by `qelhost
# demo` and given one heartbeat.  For MINUTES (default 10) the server gets:
#   - state and SQL requests: wrk (Debian's wrk; scripts/setup.sh bench
#     installs it) with CLIENTS connections (default 4), each waiting
#     DELAY_MS (default 250) between its requests, GET /api/state and POST
#     /api/sql (SQL) in turn: at most CLIENTS * 1000 / DELAY_MS requests a
#     second whatever the server's speed;
#   - a heartbeat (POST /api/heartbeat) every HEARTBEAT_SECONDS (default 5);
#   - one agent going off and on line: its real node is marked unreachable
#     at the hub for TOGGLE_SECONDS (default 30), then reachable for as long,
#     and so on.
# Every minute it prints the server's resident memory (VmRSS), threads (those
# it keeps: the fewest seen within a second) and open descriptors, and the
# requests answered so far; at the end, the growth of each between the
# second minute (the caches are warm by then) and the last.  A request
# counts as failed when its HTTP status is not 200, or when its answer names
# a failed agent other than the one taken off line (in "failedAgents", or a
# heartbeat's "nodeStatusFailures").
#
# The goal: growth under 5 % on each of the three, and no failed request.
# The exit status is 0 when both are met, 1 otherwise.
#
# For days of running, set MINUTES: `MINUTES=1440 bench/soak.sh` runs a
# day (a row per minute; SAMPLE_SECONDS=600 prints one every ten minutes).
# Run it under `nice -n 19` on a shared machine.
set -euo pipefail

BUILD=${1:-build/native}
QEL="$BUILD/front/qelhost"
MINUTES=${MINUTES:-10}
SAMPLE_SECONDS=${SAMPLE_SECONDS:-60}
CLIENTS=${CLIENTS:-4}
DELAY_MS=${DELAY_MS:-250}
HEARTBEAT_SECONDS=${HEARTBEAT_SECONDS:-5}
TOGGLE_SECONDS=${TOGGLE_SECONDS:-30}
SQL=${SQL:-"SELECT IDNAME, QTYPE, QCNT, DESTCNT FROM SQCSMT"}
FLEET_ARGS=${FLEET_ARGS:-"--clusters 4 --subsystems 16 --sq-groups 4 --ds-groups 4 --queues 32 --messages 0 --locks 32 --structures 4 --unreachable 0"}

for tool in "$QEL" wrk curl sqlite3; do
    command -v "$tool" >/dev/null ||
        { echo "soak.sh: $tool not found (build first; scripts/setup.sh bench installs wrk)" >&2; exit 2; }
done
[[ "$MINUTES" =~ ^[0-9]+$ ]] && [ "$MINUTES" -ge 3 ] || { echo "soak.sh: MINUTES must be 3 or more" >&2; exit 2; }
[[ "$SAMPLE_SECONDS" =~ ^[0-9]+$ ]] && [ "$SAMPLE_SECONDS" -ge 1 ] ||
    { echo "soak.sh: SAMPLE_SECONDS must be a positive number" >&2; exit 2; }

# A pause that a signal ends at once (a plain sleep would hold it back).
nap() { sleep "$1" & wait $!; }
SERVER= WRK= HEARTBEATS= TOGGLER=
stop_all() {
    local p
    for p in $WRK $HEARTBEATS $TOGGLER; do kill -TERM "$p" 2>/dev/null || true; done
    for p in $WRK $HEARTBEATS $TOGGLER; do wait "$p" 2>/dev/null || true; done
    if [ -n "$SERVER" ]; then
        kill -TERM "$SERVER" 2>/dev/null || true
        wait "$SERVER" 2>/dev/null || true
    fi
    WRK= HEARTBEATS= TOGGLER= SERVER=
}
if [ -n "${2:-}" ]; then
    WORK=$(realpath -m "$2")
    mkdir -p "$WORK"
    trap 'stop_all' EXIT
else
    WORK=$(mktemp -d)
    trap 'stop_all; rm -rf "$WORK"' EXIT
fi
DIR="$WORK/fleet-64"
if [ ! -f "$DIR/.done" ]; then
    rm -rf "$DIR"
    # shellcheck disable=SC2086
    "$QEL" demo "$DIR" $FLEET_ARGS >/dev/null
    "$QEL" heartbeat "$DIR" >/dev/null 2>&1 || true
    touch "$DIR/.done"
fi
HUB="$DIR/hub.db"
# The agent taken off and on line: the first real node of a registered agent.
OFFLINE=$(sqlite3 "$HUB" "SELECT min(NODE) FROM TNODELST WHERE NODELIST IN (SELECT NODE FROM AGENTREG)" 2>/dev/null || true)
[ -n "$OFFLINE" ] || OFFLINE=$(sqlite3 "$HUB" "SELECT min(NODE) FROM TNODELST")
sqlite3 "$HUB" ".timeout 10000" "DELETE FROM UNREACHABLE" >/dev/null

"$QEL" serve "$DIR" --port 0 >"$WORK/serve.out" 2>"$WORK/serve.err" &
SERVER=$!
PORT=
for _ in $(seq 300); do
    PORT=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$WORK/serve.out")
    [ -n "$PORT" ] && break
    sleep 0.1
done
[ -n "$PORT" ] || { echo "soak.sh: the server did not start: $(cat "$WORK/serve.err")" >&2; exit 1; }
BASE="http://127.0.0.1:$PORT"

# The load: state and SQL in turn, each connection pausing DELAY_MS between
# requests.  Every answer is looked at: its status, and the agents it says
# failed.  The counts are written to COUNTS when wrk ends.
cat >"$WORK/soak.lua" <<'EOF'
local sql, offline = os.getenv("SOAK_SQL"), os.getenv("SOAK_OFFLINE")
local pause = tonumber(os.getenv("SOAK_DELAY_MS"))
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args)
    n, answered, failed, offline_failed = 0, 0, 0, 0
    reqs = { wrk.format("GET", "/api/state"),
             wrk.format("POST", "/api/sql", { ["X-QEL-Dashboard"] = "1", ["Content-Type"] = "text/plain" }, sql) }
end
function request() n = n + 1; return reqs[n % 2 + 1] end
function delay() return pause end
-- The quoted names in the answer's "failedAgents" list.
local function failedAgents(body)
    local names = {}
    local list = body:match('"failedAgents":%[(.-)%]')
    if list then for name in list:gmatch('"(.-)"') do table.insert(names, name) end end
    return names
end
function response(status, headers, body)
    answered = answered + 1
    if status ~= 200 then failed = failed + 1; return end
    local others, mine = 0, 0
    for _, name in ipairs(failedAgents(body)) do
        if name == offline then mine = mine + 1 else others = others + 1 end
    end
    if others > 0 then failed = failed + 1 elseif mine > 0 then offline_failed = offline_failed + 1 end
end
function done(summary, latency, requests)
    local a, f, o = 0, 0, 0
    for _, t in ipairs(threads) do
        a = a + t:get("answered"); f = f + t:get("failed"); o = o + t:get("offline_failed")
    end
    local e = summary.errors
    local out = io.open(os.getenv("SOAK_COUNTS"), "w")
    out:write(string.format("%d %d %d %d %.1f %.1f\n", a, f + e.connect + e.read + e.write + e.timeout, o,
        e.timeout, latency:percentile(50) / 1000, latency:percentile(99) / 1000))
    out:close()
end
EOF
# Every answer counted as it comes, for the rows printed each minute: wrk
# gives its counts only at the end, so the log of answers is read by size.
SECONDS_TOTAL=$((MINUTES * 60))
rm -f "$WORK/wrk.counts" "$WORK/heartbeats.log"
SOAK_SQL=$SQL SOAK_OFFLINE=$OFFLINE SOAK_DELAY_MS=$DELAY_MS SOAK_COUNTS="$WORK/wrk.counts" \
    wrk -t "$(( CLIENTS < 2 ? 1 : 2 ))" -c "$CLIENTS" -d "${SECONDS_TOTAL}s" --timeout 60s -s "$WORK/soak.lua" "$BASE" \
    >"$WORK/wrk.out" 2>&1 &
WRK=$!

# Heartbeats: one line per heartbeat in heartbeats.log: "ok", "offline"
# (only the off-line agent failed) or "failed <answer>".
(
    while nap "$HEARTBEAT_SECONDS"; do
        body=$(curl -s -m 60 -o - -w '\n%{http_code}' -X POST -d '' -H 'X-QEL-Dashboard: 1' "$BASE/api/heartbeat" || echo)
        code=${body##*$'\n'}
        body=${body%$'\n'*}
        named=$(printf '%s' "$body" | sed -n 's/.*"nodeStatusFailures":\[\([^]]*\)\].*"failedAgents":\[\([^]]*\)\].*/\1,\2/p' |
            tr ',' '\n' | sed -n 's/^"\(.*\)"$/\1/p' | sed 's/: .*//' | sort -u)
        others=$(printf '%s\n' "$named" | grep -v -x -F -e "$OFFLINE" -e '' || true)
        if [ "$code" != 200 ] || [ -n "$others" ]; then
            echo "failed $code $body"
        elif [ -n "$named" ] || [[ "$body" != *'"ok":true'* ]]; then
            echo "offline"
        else
            echo "ok"
        fi
    done >"$WORK/heartbeats.log"
) &
HEARTBEATS=$!

# The agent off and on line.
(
    while nap "$TOGGLE_SECONDS"; do
        sqlite3 "$HUB" ".timeout 10000" "INSERT OR IGNORE INTO UNREACHABLE (NODE) VALUES ('${OFFLINE//\'/\'\'}')" >/dev/null
        nap "$TOGGLE_SECONDS"
        sqlite3 "$HUB" ".timeout 10000" "DELETE FROM UNREACHABLE" >/dev/null
    done
) &
TOGGLER=$!

rss_kib() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$SERVER/status"; }
# Threads the server keeps: the fewest of ten looks 100 ms apart, since a
# refresh runs its views and groups on threads that end with it.
threads() {
    local n least=
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        n=$(sed -n 's/^Threads:[[:space:]]*\([0-9]*\)/\1/p' "/proc/$SERVER/status")
        if [ -z "$least" ] || [ "$n" -lt "$least" ]; then least=$n; fi
        sleep 0.1
    done
    echo "$least"
}
fds() { find "/proc/$SERVER/fd" -mindepth 1 -maxdepth 1 | wc -l; }
heartbeat_counts() { # ok offline failed
    awk '{ c[$1]++ } END { printf "%d %d %d\n", c["ok"], c["offline"], c["failed"] }' "$WORK/heartbeats.log" 2>/dev/null ||
        echo "0 0 0"
}

echo "qelhost serve soak: $MINUTES min on the 64-agent fleet; wrk $CLIENTS connections, ${DELAY_MS} ms between requests" \
    "(state and SQL in turn); a heartbeat every ${HEARTBEAT_SECONDS} s; agent $OFFLINE off line ${TOGGLE_SECONDS} s in" \
    "$((2 * TOGGLE_SECONDS)); SQL: $SQL"
printf '%7s %9s %8s %5s %11s %10s %10s %10s\n' minute rss-MiB threads fds heartbeats hb-offline hb-failed server-cpu-s
declare -a RSS THR FDS MIN
start=$(date +%s)
sample=0
while :; do
    sample=$((sample + 1))
    target=$((start + sample * SAMPLE_SECONDS))
    [ $((sample * SAMPLE_SECONDS)) -gt "$SECONDS_TOTAL" ] && target=$((start + SECONDS_TOTAL))
    now=$(date +%s)
    [ "$target" -gt "$now" ] && nap $((target - now))
    kill -0 "$SERVER" 2>/dev/null || { echo "soak.sh: the server stopped: $(cat "$WORK/serve.err")" >&2; exit 1; }
    elapsed=$(($(date +%s) - start))
    read -r hb_ok hb_off hb_failed <<<"$(heartbeat_counts)"
    cpu=$(awk '{ printf "%.0f", ($14 + $15) / 100 }' "/proc/$SERVER/stat")
    RSS+=("$(rss_kib)") THR+=("$(threads)") FDS+=("$(fds)") MIN+=("$(awk -v s="$elapsed" 'BEGIN { printf "%.1f", s / 60 }')")
    i=$((${#RSS[@]} - 1))
    printf '%7s %9.1f %8s %5s %11s %10s %10s %10s\n' "${MIN[$i]}" "$(awk -v k="${RSS[$i]}" 'BEGIN { print k / 1024 }')" \
        "${THR[$i]}" "${FDS[$i]}" "$((hb_ok + hb_off + hb_failed))" "$hb_off" "$hb_failed" "$cpu"
    [ "$elapsed" -ge "$SECONDS_TOTAL" ] && break
done
wait "$WRK" || true
WRK=
read -r answered failed offline_failed timeouts p50 p99 <"$WORK/wrk.counts" ||
    { echo "soak.sh: wrk gave no counts: $(cat "$WORK/wrk.out")" >&2; exit 1; }
read -r hb_ok hb_off hb_failed <<<"$(heartbeat_counts)"

# The baseline: the first sample at or after the second minute.
b=0
for i in "${!MIN[@]}"; do
    if awk -v m="${MIN[$i]}" 'BEGIN { exit !(m >= 2) }'; then b=$i; break; fi
done
e=$((${#RSS[@]} - 1))
growth() { awk -v a="$1" -v z="$2" 'BEGIN { printf "%.1f", (a > 0 ? (z - a) * 100 / a : 0) }'; }
g_rss=$(growth "${RSS[$b]}" "${RSS[$e]}") g_thr=$(growth "${THR[$b]}" "${THR[$e]}") g_fds=$(growth "${FDS[$b]}" "${FDS[$e]}")
echo
printf 'growth from minute %s to %s: resident memory %s %% (%s -> %s KiB), threads %s %% (%s -> %s), descriptors %s %% (%s -> %s)\n' \
    "${MIN[$b]}" "${MIN[$e]}" "$g_rss" "${RSS[$b]}" "${RSS[$e]}" "$g_thr" "${THR[$b]}" "${THR[$e]}" "$g_fds" "${FDS[$b]}" "${FDS[$e]}"
printf 'requests: %s answered (p50 %s ms, p99 %s ms), %s failed, %s naming only the off-line agent %s; heartbeats: %s, %s failed, %s naming only the off-line agent\n' \
    "$answered" "$p50" "$p99" "$failed" "$offline_failed" "$OFFLINE" "$((hb_ok + hb_off + hb_failed))" "$hb_failed" "$hb_off"
if [ "$hb_failed" -gt 0 ]; then
    echo "failed heartbeats (first 3):"
    grep '^failed' "$WORK/heartbeats.log" | head -3
fi
met=1
for g in "$g_rss" "$g_thr" "$g_fds"; do
    awk -v g="$g" 'BEGIN { exit !(g < 5) }' || met=0
done
[ "$failed" -eq 0 ] && [ "$hb_failed" -eq 0 ] || met=0
if [ $met = 1 ]; then echo "goal met: growth under 5 % on each, no failed request"; else echo "goal missed"; fi
[ $met = 1 ]
