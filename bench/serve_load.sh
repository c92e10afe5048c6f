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
