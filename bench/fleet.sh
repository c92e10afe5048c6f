#!/usr/bin/env bash
# fleet.sh - the plug-in queries on fleets of 8, 64 and 256 agents, on SQLite
# files and on four throwaway PostgreSQL servers, side by side in one run.
#
#   bench/fleet.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR defaults to build/native (qelhost, the plug-ins and
# bench/pg_roundtrip must be built); WORK_DIR (default: a new temporary
# directory, removed at the end) receives the clusters and the servers'
# data.  REPS (default 3) runs of each query, the best counts.  PG=0 leaves
# the servers out.  Needs /usr/bin/time, bc, and for the servers PostgreSQL
# 15 and psql.  A WORK_DIR that already holds the clusters is reused.
#
# The clusters are made by `qelhost demo`, the generator of the demo and of
# bench/end_to_end.sh:
#
#   agents  clusters x subsystems  SQ + DS groups per cluster  members per group
#     8        2 x 4                  2 + 2                       2
#    64        4 x 16                 4 + 4                       4
#   256        8 x 32                 4 + 4                       8
#
# Series "same": the same rows per query at every size (queues and locks per
# group shrink as the groups grow, CF structures per agent as the agents
# grow).  Series "grow": the knobs of the 8-agent cluster at every size, so
# the rows grow with the groups and agents.  On the servers the 8-agent
# cluster lies on two servers (the hub and half the agents on the first),
# the others on four (hub on the first, agents spread over all four).
#
# Printed per query and size: rows, requests and round trips of one run
# (from QEL_REQUESTS), best wall and CPU seconds, peak memory, and the
# ratios the goals are about:
#   us/row       wall time per row fetched from the agents; "flat" is its
#                ratio against 8 agents (goal: under 1.5 for the summary,
#                lock and CF queries)
#   mem          peak memory beyond an empty statement's, against the bytes
#                of the answer's rows (CSV; goal: under 2)
#   psql         at 8 agents on two servers: our wall time against psql on
#                one plain database with the same rows (goal: under 1.5)
# and last, bench/pg_roundtrip: a request's host cost on a kept connection
# beyond one round trip, against a SELECT 1 round trip (goal: under 0.2).
#
# Latency (with the servers): bench/delay_relay sits between the host and
# each of the four servers (TCP on 127.0.0.1, delaying every chunk each
# way) and the fleets of LAT_SIZES agents (default "8 64") are made once
# more behind it.  Printed per query, size and --max-parallel (LAT_PARALLEL,
# default "1 8"): the best wall time with no delay, with 1 ms and with 5 ms
# per round trip, the ratio at 1 ms against no delay, and the critical path
# in round trips, (T_delay - T_0) / round-trip time: the round trips the
# statement waited for one after another.  LATENCY_ONLY=1 prints this table
# alone (and makes no other cluster); LAT_QUERIES names other queries of
# bench/queries.sh than SQCSMT LOCKCONFLICTS CFGDATA.
set -euo pipefail

BUILD=${1:-build/native}
QEL="$BUILD/front/qelhost"
RT="$BUILD/bench/pg_roundtrip"
RELAY="$BUILD/bench/delay_relay"
REPS=${REPS:-3}
for tool in "$QEL" /usr/bin/time bc; do
    command -v "$tool" >/dev/null || { echo "fleet.sh: $tool not found (build first / install time, bc)" >&2; exit 2; }
done

PGBIN=/usr/lib/postgresql/15/bin
PGUP=()
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
RELAYS=()
stop_relays() {
    local r
    for r in "${RELAYS[@]}"; do kill "$r" 2>/dev/null || true; wait "$r" 2>/dev/null || true; done
    RELAYS=()
}
stop_servers() {
    local d
    stop_relays
    for d in "${PGUP[@]}"; do as_pg "$PGBIN/pg_ctl" -D "$d" -m fast stop >/dev/null 2>&1 || true; done
    PGUP=()
}
if [ -n "${2:-}" ]; then
    WORK=$(realpath -m "$2")
    mkdir -p "$WORK"
    trap 'stop_servers' EXIT
else
    WORK=$(mktemp -d)
    trap 'stop_servers; rm -rf "$WORK"' EXIT
fi

SIZES=(8 64 256)
declare -A TOPO=([8]="2 4 2" [64]="4 16 4" [256]="8 32 4") # clusters subsystems groups-per-kind
# Base knobs (the 8-agent cluster): queues and locks per group, structures per agent and group.
BQ=128 BL=128 BS=32

# knobs SERIES AGENTS: "--clusters .. --queues .." for qelhost demo
knobs() {
    local series=$1 n=$2 c s g q l st
    read -r c s g <<<"${TOPO[$n]}"
    if [ "$series" = same ]; then
        q=$((BQ * 2 * 2 / (c * g))) l=$((BL * 2 * 2 / (c * g))) st=$((BS * 8 / n))
        [ "$st" -lt 1 ] && st=1
    else
        q=$BQ l=$BL st=$BS
    fi
    echo "--clusters $c --subsystems $s --sq-groups $g --ds-groups $g --queues $q --messages 0 --locks $l --structures $st --unreachable 0"
}

. "$(dirname "${BASH_SOURCE[0]}")/queries.sh"

# ---- the servers ----------------------------------------------------------
PGON=0
if [ "${PG:-1}" != 0 ] && [ -x "$PGBIN/postgres" ] && command -v psql >/dev/null &&
    "$QEL" demo --help | grep -q -- --postgres; then
    PGON=1
    P="$WORK/pg"
    mkdir -p "$P"
    [ "$(id -u)" = 0 ] && chown postgres "$P"
    for i in 1 2 3 4; do
        [ -d "$P/s$i" ] || as_pg "$PGBIN/initdb" -D "$P/s$i" -A trust -U postgres -E SQL_ASCII --locale=C --no-sync >/dev/null
        as_pg "$PGBIN/pg_ctl" -D "$P/s$i" -o "-k $P -p 544$i -c listen_addresses='' -c fsync=off -c max_connections=300" \
            -l "$P/s$i.log" -w start >/dev/null
        PGUP+=("$P/s$i")
    done
fi
server() { echo "host=$P port=544$1 user=postgres"; }

# make SERIES AGENTS: the SQLite cluster and (with the servers) the same on them.
make_fleet() {
    local series=$1 n=$2 dir="$WORK/$1-$2" db="fleet_$1_$2"
    # The 8-agent cluster is the same in both series.
    if [ "$series" = grow ] && [ "$n" = 8 ]; then return; fi
    if [ ! -f "$dir/.done" ]; then
        rm -rf "$dir"
        # shellcheck disable=SC2046
        "$QEL" demo "$dir" $(knobs "$series" "$n") >/dev/null
        "$QEL" heartbeat "$dir" >/dev/null
        touch "$dir/.done"
    fi
    [ $PGON = 1 ] || return 0
    if ! psql -d "$(server 1) dbname=postgres" -Atc "SELECT 1 FROM pg_database WHERE datname = '$db'" | grep -q 1; then
        psql -q -d "$(server 1) dbname=postgres" -c "CREATE DATABASE $db"
        local spread
        if [ "$n" = 8 ]; then
            spread=(--node-server "QELAGT:T00[13579]:*=$(server 2)")
        else
            # Agent numbers in base 36: the last digit picks the server.
            spread=(--node-server "QELAGT:T??[0-8]:*=$(server 1)" --node-server "QELAGT:T??[9A-H]:*=$(server 2)"
                --node-server "QELAGT:T??[I-Q]:*=$(server 3)" --node-server "*=$(server 4)")
        fi
        # shellcheck disable=SC2046
        "$QEL" demo --postgres "$(server 1) dbname=$db" "${spread[@]}" $(knobs "$series" "$n") >/dev/null
        "$QEL" heartbeat "$(server 1) dbname=$db" >/dev/null
    fi
}

# plain DB: for psql, the 8-agent cluster's rows in one database (no index).
make_plain() {
    local hub="$(server 1) dbname=fleet_same_8" first=1 srv t
    psql -d "$(server 1) dbname=postgres" -Atc "SELECT 1 FROM pg_database WHERE datname = 'fleet_plain'" | grep -q 1 &&
        return
    psql -q -d "$(server 1) dbname=postgres" -c "CREATE DATABASE fleet_plain"
    while read -r srv; do
        if [ $first = 1 ]; then
            pg_dump -s -n qel -d "$srv" | grep -v '_FILTER\|_filter' | psql -q -d "$(server 1) dbname=fleet_plain" >/dev/null
            first=0
        fi
        for t in sqacolds sqatrans lclockcnfl cf_group; do
            psql -d "$srv" -c "\\copy qel.$t TO STDOUT" | psql -q -d "$(server 1) dbname=fleet_plain" -c "\\copy qel.$t FROM STDIN"
        done
    done < <(psql -d "$hub" -Atc "SELECT SERVER FROM Z9SRV.NODESERVER")
    # The shared queues once per group, as the plug-ins read them from one member.
    psql -q -d "$(server 1) dbname=fleet_plain" -c "
        DELETE FROM qel.sqacolds a USING qel.sqacolds b WHERE a.idname = b.idname AND a.qname = b.qname
            AND a.qtype = b.qtype AND a.ctid > b.ctid;
        DELETE FROM qel.sqatrans a USING qel.sqatrans b WHERE a.idname = b.idname AND a.qname = b.qname
            AND a.tranname = b.tranname AND a.ctid > b.ctid;
        ANALYZE"
}

if [ "${LATENCY_ONLY:-0}" = 1 ]; then SIZES=(); fi
echo "fleet: making the clusters (reused when WORK_DIR holds them)" >&2
for series in same grow; do
    for n in "${SIZES[@]}"; do make_fleet "$series" "$n"; done
done
[ $PGON = 1 ] && [ ${#SIZES[@]} -gt 0 ] && make_plain

where() { # SERIES AGENTS BACKEND -> the cluster's name
    local series=$1
    [ "$2" = 8 ] && series=same
    if [ "$3" = sqlite ]; then echo "$WORK/$series-$2"; else echo "$(server 1) dbname=fleet_${series}_$2"; fi
}

# measure CMD...: "wall_ms cpu_ms peak_kib" of the best wall time of REPS
# runs (bash's clock for the times, /usr/bin/time for the peak).
measure() {
    local best="" i r u s m
    for ((i = 0; i < REPS; i++)); do
        { TIMEFORMAT='%3R %3U %3S'; time /usr/bin/time -o "$WORK/time.out" -f "%M" "$@" >/dev/null 2>&1; } \
            2>"$WORK/clock.out" || true
        read -r r u s <"$WORK/clock.out"
        m=$(cat "$WORK/time.out")
        r=$(echo "$r * 1000" | bc) u=$(echo "($u + $s) * 1000" | bc)
        if [ -z "$best" ] || [ "$(echo "$r < ${best%% *}" | bc)" = 1 ]; then best="${r%.*} ${u%.*} $m"; fi
    done
    echo "$best"
}

export PGOPTIONS="-c search_path=qel"
BACKENDS=(sqlite)
[ $PGON = 1 ] && BACKENDS+=(postgres)
printf '%-8s %-5s %-22s %4s %6s %7s %6s %6s %7s %7s %6s %7s %5s %5s %5s\n' backend series query agts rows fetched \
    reqs trips wall_ms cpu_ms MiB us/row flat mem psql
declare -A PERROW
[ ${#SIZES[@]} -gt 0 ] || BACKENDS=()
for be in "${BACKENDS[@]}"; do
    for series in same grow; do
        for n in "${SIZES[@]}"; do
            cl=$(where "$series" "$n" "$be")
            # A statement without a plug-in: the program's start and the
            # cluster's opening, which every query below pays as well.
            read -r bw bc base <<<"$(measure "$QEL" sql "$cl" "SELECT 1" --format csv)"
            printf '%-8s %-5s %-22s %4s %6s %7s %6s %6s %7s %7s %6.1f\n' "$be" "$series" "SELECT 1" "$n" 1 0 0 - \
                "$bw" "$bc" "$(echo "$base / 1024" | bc -l)"
            for q in "${QUERIES[@]}"; do
                "$QEL" sql "$cl" "${OURS[$q]}; SELECT count(*), sum(ROWS), sum(ROUND_TRIPS) FROM QEL_REQUESTS" \
                    --format csv >"$WORK/answer.csv" 2>/dev/null || true
                read -r reqs fetched trips <<<"$(tail -1 "$WORK/answer.csv" | tr -d '\r' | tr ',' ' ')"
                # The answer: the lines before the second header.
                awk 'NR > 1 && /^count\(\*\)/ { exit } { print }' "$WORK/answer.csv" >"$WORK/rows.csv"
                rows=$(($(wc -l <"$WORK/rows.csv") - 1))
                bytes=$(wc -c <"$WORK/rows.csv")
                read -r wall cpu peak <<<"$(measure "$QEL" sql "$cl" "${OURS[$q]}" --format csv)"
                # Per row the plug-in fetched from the agents.
                perrow=$(echo "scale=2; $wall * 1000 / ($fetched + 1)" | bc)
                key="$be/$series/$q"
                [ "$n" = 8 ] && PERROW[$key]=$perrow
                flat=$(echo "scale=2; $perrow / (${PERROW[$key]} + 0.001)" | bc)
                mem=$(echo "scale=1; ($peak - $base) * 1024 / ($bytes + 1)" | bc)
                ps=-
                if [ "$be" = postgres ] && [ "$n" = 8 ] && [ "$series" = same ]; then
                    read -r pw _ _ <<<"$(measure psql --csv -d "$(server 1) dbname=fleet_plain" -c "${PLAIN[$q]}")"
                    ps=$(echo "scale=2; $wall / $pw" | bc)
                fi
                printf '%-8s %-5s %-22s %4s %6s %7s %6s %6s %7s %7s %6.1f %7s %5s %5s %5s\n' "$be" "$series" "$q" \
                    "$n" "$rows" "$fetched" "$reqs" "${trips:-0}" "$wall" "$cpu" "$(echo "$peak / 1024" | bc -l)" \
                    "$perrow" "$flat" "$mem" "$ps"
            done
        done
    done
done

if [ $PGON = 1 ] && [ -x "$RT" ] && [ ${#SIZES[@]} -gt 0 ]; then
    echo
    "$RT" "$(server 1) dbname=fleet_same_8"
fi

# ---- latency: the servers behind a relay that delays each way ------------
if [ $PGON = 1 ] && [ -x "$RELAY" ]; then
    # relays US: one relay per server on port 555N, each chunk held US each way.
    relays() {
        local i
        stop_relays
        for i in 1 2 3 4; do
            nice -n 0 "$RELAY" "555$i" "$P/.s.PGSQL.544$i" "$1" &
            RELAYS+=($!)
        done
        sleep 0.3
    }
    relayed() { echo "host=127.0.0.1 port=555$1 user=postgres"; }
    LAT_SIZES=(${LAT_SIZES:-8 64})
    LAT_PARALLEL=(${LAT_PARALLEL:-1 8})
    LAT_QUERIES=(${LAT_QUERIES:-SQCSMT LOCKCONFLICTS CFGDATA})
    relays 0
    for n in "${LAT_SIZES[@]}"; do
        db="lat_$n"
        psql -d "$(server 1) dbname=postgres" -Atc "SELECT 1 FROM pg_database WHERE datname = '$db'" | grep -q 1 &&
            continue
        psql -q -d "$(server 1) dbname=postgres" -c "CREATE DATABASE $db"
        if [ "$n" = 8 ]; then
            spread=(--node-server "QELAGT:T00[13579]:*=$(relayed 2)")
        else
            spread=(--node-server "QELAGT:T??[0-8]:*=$(relayed 1)" --node-server "QELAGT:T??[9A-H]:*=$(relayed 2)"
                --node-server "QELAGT:T??[I-Q]:*=$(relayed 3)" --node-server "*=$(relayed 4)")
        fi
        # shellcheck disable=SC2046
        "$QEL" demo --postgres "$(relayed 1) dbname=$db" "${spread[@]}" $(knobs same "$n") >/dev/null
        "$QEL" heartbeat "$(relayed 1) dbname=$db" >/dev/null
    done
    echo
    echo "latency: the servers behind bench/delay_relay; best of $REPS; crit = (T_delay - T_0) / round trip"
    printf '%-14s %4s %3s %7s %7s %8s %8s %6s %7s %7s\n' query agts par agtreqs T0_ms T1ms_ms T5ms_ms x1ms crit1 crit5
    for n in "${LAT_SIZES[@]}"; do
        for mp in "${LAT_PARALLEL[@]}"; do
            for q in "${LAT_QUERIES[@]}"; do
                declare -A T=()
                for us in 0 500 2500; do
                    relays "$us"
                    read -r wall _ _ <<<"$(measure "$QEL" sql "$(relayed 1) dbname=lat_$n" "${OURS[$q]}" --format csv \
                        --max-parallel "$mp")"
                    T[$us]=$wall
                    if [ "$us" = 0 ]; then
                        reqs=$("$QEL" sql "$(relayed 1) dbname=lat_$n" \
                            "${OURS[$q]}; SELECT count(*) FROM QEL_REQUESTS WHERE TARGET <> 'hub'" --format csv \
                            --max-parallel "$mp" 2>/dev/null | tail -1 | tr -d '\r' || true)
                    fi
                done
                t0=${T[0]} t1=${T[500]} t5=${T[2500]}
                printf '%-14s %4s %3s %7s %7s %8s %8s %6s %7s %7s\n' "$q" "$n" "$mp" "${reqs:--}" "$t0" "$t1" "$t5" \
                    "$(echo "scale=2; $t1 / ($t0 + 0.001)" | bc)" "$(echo "($t1 - $t0) / 1" | bc)" \
                    "$(echo "($t5 - $t0) / 5" | bc)"
            done
        done
    done
    stop_relays
fi
