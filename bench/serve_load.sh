#!/usr/bin/env bash
# serve_load.sh - qelhost serve under many viewers: one client against 16,
# side by side in one run, with wrk (Debian's wrk; scripts/setup.sh bench
# installs it).
#
#   bench/serve_load.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR defaults to build/native (qelhost, qelhost-web and the plug-ins
# built); WORK_DIR (default: a new temporary directory, removed at the end)
# receives the clusters, which a later run reuses.
#
# Clusters: the demo cluster (8 agents, `qelhost demo DIR --unreachable 0`)
# and a fleet of 256 agents on SQLite files (8 clusters of 32 subsystems,
# the demo's groups, a few rows each: FLEET_ARGS), each after a heartbeat.
# For each cluster, each setting of --max-age (MAX_AGES, default "0 1000":
# only reads in progress shared, and the default) and each endpoint (the
# state, GET /api/state; a statement, POST /api/sql), wrk runs DURATION
# (default 30s) with 1 connection, then with 16 (CLIENTS), against one
# server.  Every row prints requests, failures (connect, read, write and
# timeout errors and answers other than 2xx), req/s, p50, p99 and the
# longest latency, and the server's peak resident memory so far (VmHWM of
# /proc, the server is the same process for a cluster's rows).
#
# The goal: no failed request, and p99 under 16 clients within twice one
# client's latency, where one client's latency is what a read of the
# cluster costs: p50 of the one-client run with --max-age 0 (with a
# positive --max-age a lone client is mostly answered from the kept read).
# The last column is that ratio.
#
# Then slow and idle clients (the demo cluster, --max-age 0): SLOW (default
# 100) clients that send a request's headers a byte a second and IDLE
# (default 100) keep-alive connections that asked once and wait, each kept
# open (a client the server closes comes back at once), from addresses of
# 127.0.0.0/8 other than 127.0.0.1, four per address (the server takes at
# most 32 from one).  Goal: the p50 of an ordinary state request (ROUNDS,
# default 40, one after the other, from 127.0.0.1) within twice its p50 on
# the idle server, and the server's threads and memory bounded (its peak
# thread count and VmHWM are printed).
set -euo pipefail

BUILD=${1:-build/native}
QEL="$BUILD/front/qelhost"
DURATION=${DURATION:-30s}
CLIENTS=${CLIENTS:-16}
MAX_AGES=${MAX_AGES:-"0 1000"}
FLEET_ARGS=${FLEET_ARGS:-"--clusters 8 --subsystems 32 --queues 20 --messages 2 --locks 4 --structures 4 --unreachable 0"}
SQL=${SQL:-"SELECT IDNAME, QTYPE, QCNT, DESTCNT FROM SQCSMT"}

[ -x "$QEL" ] || { echo "serve_load.sh: $QEL not found (build first)" >&2; exit 2; }
command -v wrk >/dev/null || { echo "serve_load.sh: wrk is missing (scripts/setup.sh bench, or apt-get install wrk)" >&2; exit 2; }

SERVER=
stop_server() {
    if [ -n "$SERVER" ]; then
        kill -TERM "$SERVER" 2>/dev/null || true
        wait "$SERVER" 2>/dev/null || true
        SERVER=
    fi
}
if [ -n "${2:-}" ]; then
    WORK=$2
    mkdir -p "$WORK"
    trap 'stop_server' EXIT
else
    WORK=$(mktemp -d)
    trap 'stop_server; rm -rf "$WORK"' EXIT
fi

make_cluster() { # DIR ARGS...
    local dir=$1
    shift
    [ -f "$dir/hub.db" ] && return 0
    "$QEL" demo "$dir" "$@" >/dev/null
    "$QEL" heartbeat "$dir" >/dev/null 2>&1 || true
}
make_cluster "$WORK/demo" --unreachable 0
# shellcheck disable=SC2086
make_cluster "$WORK/fleet256" $FLEET_ARGS

# wrk's own numbers, exactly: requests, errors, latency in microseconds.
cat >"$WORK/report.lua" <<'EOF'
local method, body = os.getenv("QEL_METHOD"), os.getenv("QEL_BODY")
if method == "POST" then
    wrk.method = "POST"
    wrk.body = body
    wrk.headers["Content-Type"] = "text/plain"
    wrk.headers["X-QEL-Dashboard"] = "1"
end
done = function(summary, latency, requests)
    local e = summary.errors
    io.write(string.format("RESULT %d %d %d %.3f %.3f %.3f %.3f\n", summary.requests,
        e.connect + e.read + e.write + e.timeout, e.status, summary.requests / (summary.duration / 1e6),
        latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
EOF

start_server() { # DIR MAX_AGE
    rm -f "$WORK/serve.out"
    "$QEL" serve "$1" --port 0 --max-age "$2" >"$WORK/serve.out" 2>"$WORK/serve.err" &
    SERVER=$!
    local i
    for i in $(seq 100); do
        PORT=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$WORK/serve.out")
        [ -n "$PORT" ] && return 0
        sleep 0.1
    done
    echo "serve_load.sh: the server did not start: $(cat "$WORK/serve.err")" >&2
    exit 1
}

warm_up() {
    python3 - "$PORT" "$SQL" <<'PY'
import sys, urllib.request
base = "http://127.0.0.1:%s" % sys.argv[1]
urllib.request.urlopen(base + "/api/state", timeout=300).read()
req = urllib.request.Request(base + "/api/sql", data=sys.argv[2].encode(), headers={"X-QEL-Dashboard": "1"})
urllib.request.urlopen(req, timeout=300).read()
PY
}

peak_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$SERVER/status"; }

# One wrk run; prints: requests failed non2xx rps p50 p99 max (ms).
load() { # CONNECTIONS ENDPOINT
    local c=$1 url method=GET body=
    if [ "$2" = state ]; then url="http://127.0.0.1:$PORT/api/state"; else url="http://127.0.0.1:$PORT/api/sql"; method=POST; body=$SQL; fi
    QEL_METHOD=$method QEL_BODY=$body wrk -t "$(( c < 2 ? 1 : 2 ))" -c "$c" -d "$DURATION" --timeout 30s \
        -s "$WORK/report.lua" "$url" | sed -n 's/^RESULT //p'
}

echo "qelhost serve under load: $DURATION per row, wrk with 1 and $CLIENTS connections; SQL: $SQL"
printf '%-9s %7s %-6s %7s %8s %6s %7s %8s %9s %9s %9s %9s %8s\n' cluster max-age what clients requests failed non-2xx \
    req/s p50-ms p99-ms max-ms peak-MiB p99/one
for cluster in demo fleet256; do
    declare -A ONE=()
    for age in $MAX_AGES; do
        start_server "$WORK/$cluster" "$age"
        # One request of each kind first, waited for, so that no run pays
        # the first opening of the cluster's files.
        warm_up
        for what in state sql; do
            for c in 1 "$CLIENTS"; do
                read -r requests failed non2xx rps p50 p99 max < <(load "$c" "$what")
                [ "$age" = 0 ] && [ "$c" = 1 ] && ONE[$what]=$p50
                ratio=$(awk -v p="$p99" -v o="${ONE[$what]:-0}" 'BEGIN { if (o > 0) printf "%.2f", p / o; else print "-" }')
                printf '%-9s %7s %-6s %7s %8s %6s %7s %8.1f %9.2f %9.2f %9.2f %9.1f %8s\n' "$cluster" "$age" "$what" "$c" \
                    "$requests" "$failed" "$non2xx" "$rps" "$p50" "$p99" "$max" "$(awk -v k="$(peak_kib)" 'BEGIN { print k / 1024 }')" \
                    "$ratio"
            done
        done
        stop_server
    done
    unset ONE
done

# --- slow and idle clients -----------------------------------------------
SLOW=${SLOW:-100}
IDLE=${IDLE:-100}
ROUNDS=${ROUNDS:-40}
start_server "$WORK/demo" 0
warm_up
echo
echo "slow and idle clients: $SLOW slow-header, $IDLE idle keep-alive; $ROUNDS state requests each way"
python3 - "$PORT" "$SERVER" "$SLOW" "$IDLE" "$ROUNDS" <<'PY'
import os, selectors, socket, statistics, sys, threading, time, urllib.request

port, server, slow_n, idle_n, rounds = (int(a) for a in sys.argv[1:])
host = "127.0.0.1:%d" % port

def threads():
    with open("/proc/%d/status" % server) as f:
        return int(next(l for l in f if l.startswith("Threads:")).split()[1])

def hwm_mib():
    with open("/proc/%d/status" % server) as f:
        return int(next(l for l in f if l.startswith("VmHWM:")).split()[1]) / 1024

def state_p50():
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        urllib.request.urlopen("http://%s/api/state" % host, timeout=60).read()
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times), max(times)

stop = threading.Event()
peak = [threads()]

def crowd():
    sel = selectors.DefaultSelector()
    def source(i):
        return "127.0.%d.%d" % (10 + i // 1000, 1 + (i // 4) % 250)
    def open_one(kind, i):
        s = socket.socket()
        s.bind((source(i), 0))
        s.connect(("127.0.0.1", port))
        s.setblocking(False)
        if kind == "slow":
            s.send(("GET /api/state HTTP/1.1\r\nHost: %s\r\n" % host).encode())
        else:
            s.send(("GET /app.css HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode())
        sel.register(s, selectors.EVENT_READ, (kind, i))
    for i in range(slow_n):
        open_one("slow", i)
    for i in range(idle_n):
        open_one("idle", slow_n + i)
    last = time.time()
    while not stop.is_set():
        for key, _ in sel.select(0.2):
            kind, i = key.data
            try:
                data = key.fileobj.recv(65536)
            except OSError:
                data = b""
            if not data:  # closed by the server: the client comes back
                sel.unregister(key.fileobj)
                key.fileobj.close()
                open_one(kind, i)
        if time.time() - last >= 1:
            last = time.time()
            for key in list(sel.get_map().values()):
                if key.data[0] == "slow":
                    try:
                        key.fileobj.send(b"X")
                    except OSError:
                        pass
            peak[0] = max(peak[0], threads())
    for key in list(sel.get_map().values()):
        key.fileobj.close()

idle_p50, idle_max = state_p50()
t = threading.Thread(target=crowd)
t.start()
time.sleep(3)
busy_p50, busy_max = state_p50()
peak[0] = max(peak[0], threads())
stop.set()
t.join()
ratio = busy_p50 / idle_p50
print("state p50 idle %.2f ms (max %.2f), with the crowd %.2f ms (max %.2f): ratio %.2f, goal at most 2: %s"
      % (idle_p50, idle_max, busy_p50, busy_max, ratio, "met" if ratio <= 2 else "MISSED"))
print("server: peak threads %d, peak resident %.1f MiB" % (peak[0], hwm_mib()))
PY
stop_server
