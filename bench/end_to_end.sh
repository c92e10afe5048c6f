#!/usr/bin/env bash
# end_to_end.sh - plug-in queries through qelhost against the stock sqlite3
# shell on the same agent rows, side by side in one run.
#
#   bench/end_to_end.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR defaults to build/native (qelhost and the plug-ins must be built);
# WORK_DIR (default: a new temporary directory, removed at the end) receives
# the demo cluster and the plain SQLite file.  REPS (default 3) runs of each
# query; the best process CPU time (user + system) counts, and the peak
# resident memory of that run.  Needs /usr/bin/time and the sqlite3 shell
# (Debian packages time and sqlite3; scripts/setup.sh installs sqlite3).
#
# 1. The demo cluster: 20 agents, 5 shared-queue and 5 data-sharing groups,
#    9999 queues, 10000 locks, 999 structures, then a heartbeat.
# 2. plain.db: every agent table with the rows of every node database, no
#    index, as anyone would load them into SQLite.
# 3. Each query: `qelhost sql DIR "SELECT * FROM TABLE" --format csv` against
#    `sqlite3 -csv plain.db` running the GROUP BY, join or ordered read that
#    gives the same kind of answer from the same rows.  The last row reads
#    plain.db's rows through qelhost's own SQL front end and output, with no
#    plug-in in the way: a read that streams, whatever the row count.
# 4. Small answers: count(*) and a sum over each plug-in table against the
#    smallest sqlite3 query on plain.db giving the same answer, the answers
#    compared, the requests the query made, the CPU per request and the
#    minor page faults of each process, to the microsecond (goals:
#    within 1.0x of sqlite3 for SQCSMT, SQCSUM and LOCKCONFLICTS, 1.5x for
#    SQTSUM and CFGDATA).  SMALL_ONLY=1 runs this table alone.
# 5. Scaling: a cluster with 10x the agents and the same queues, locks and
#    structures; the time of each query there against here (goal: under
#    1.5x), and per row where the demo gives the query more rows (CFGDATA:
#    structures per agent).
# 6. PostgreSQL (when PostgreSQL 15 is installed and qelhost has the back
#    end; PG=0 skips it): two throwaway servers on Unix sockets in WORK_DIR,
#    the same cluster with its hub and half the agents on one and the other
#    half on the second, and one plain database with every agent's rows;
#    each query through qelhost against psql running the same GROUP BY or
#    ordered read there, as best wall-clock seconds (the work is in the
#    servers, not in the client processes) and their ratio.  The servers
#    are stopped at the end.
set -euo pipefail

BUILD=${1:-build/native}
QEL="$BUILD/front/qelhost"
REPS=${REPS:-3}
for tool in "$QEL" /usr/bin/time; do
    [ -x "$tool" ] || { echo "end_to_end.sh: $tool not found (build first / install time)" >&2; exit 2; }
done
command -v sqlite3 >/dev/null || { echo "end_to_end.sh: the sqlite3 shell is missing (apt-get install sqlite3)" >&2; exit 2; }

PGBIN=/usr/lib/postgresql/15/bin
PGUP=()
stop_servers() {
    local d
    for d in "${PGUP[@]}"; do as_pg "$PGBIN/pg_ctl" -D "$d" -m fast stop >/dev/null 2>&1 || true; done
    PGUP=()
}
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

if [ -n "${2:-}" ]; then
    WORK=$2
    mkdir -p "$WORK"
    trap 'stop_servers' EXIT
else
    WORK=$(mktemp -d)
    trap 'stop_servers; rm -rf "$WORK"' EXIT
fi

# make_cluster DIR SUBSYSTEMS QUEUES LOCKS STRUCTURES
make_cluster() {
    if [ ! -f "$1/.done" ]; then
        rm -rf "$1"
        "$QEL" demo "$1" --clusters 2 --subsystems "$2" --sq-groups 5 --ds-groups 5 --queues "$3" --messages 0 \
            --locks "$4" --structures "$5" --unreachable 0 >/dev/null
        "$QEL" heartbeat "$1" >/dev/null
        touch "$1/.done"
    fi
}

# make_plain CLUSTER_DIR PLAIN_DB: the agent rows of every node in one file.
make_plain() {
    [ -f "$2" ] && return
    rm -f "$2.part"
    local first=1 sql="" node
    for node in "$1"/node-*.db; do
        sql+="ATTACH '$node' AS n;"
        for t in SQACOLDS SQATRANS LCLOCKCNFL CF_GROUP; do
            if [ $first = 1 ]; then
                sql+="CREATE TABLE $t AS SELECT * FROM n.$t;"
            else
                sql+="INSERT INTO $t SELECT * FROM n.$t;"
            fi
        done
        sql+="DETACH n;"
        first=0
    done
    sqlite3 "$2.part" "$sql"
    mv "$2.part" "$2"
}

# best CMD...: "cpu_seconds peak_kib" of the best of REPS runs.
best() {
    local bestcpu="" bestmem="" i out
    for ((i = 0; i < REPS; i++)); do
        /usr/bin/time -o "$WORK/time.out" -f "%U %S %M" "$@" >/dev/null 2>&1
        read -r u s m <"$WORK/time.out"
        local cpu
        cpu=$(echo "$u + $s" | bc)
        if [ -z "$bestcpu" ] || [ "$(echo "$cpu < $bestcpu" | bc)" = 1 ]; then
            bestcpu=$cpu
            bestmem=$m
        fi
    done
    echo "$bestcpu $bestmem"
}

# bestfine CMD...: "cpu_seconds minor_faults" of the best of REPS runs, to the
# microsecond (getrusage of the finished child; /usr/bin/time rounds to 10 ms,
# coarser than a small answer takes).
bestfine() {
    python3 - "$REPS" "$@" <<'PY'
import resource, subprocess, sys
reps, cmd = int(sys.argv[1]), sys.argv[2:]
best = None
for _ in range(reps):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    faults = after.ru_minflt - before.ru_minflt
    if best is None or cpu < best[0]:
        best = (cpu, faults)
print("%.6f %d" % best)
PY
}

# The plug-in tables and the plain SQL that answers the same from the same
# rows, and the agent rows read with no plug-in.
. "$(dirname "${BASH_SOURCE[0]}")/queries.sh"
QUERIES+=("agent rows, no plug-in")
OURS["agent rows, no plug-in"]="ATTACH '$WORK/plain.db' AS p; SELECT * FROM p.SQACOLDS"
PLAIN["agent rows, no plug-in"]="SELECT * FROM SQACOLDS"

A="$WORK/cluster"
make_cluster "$A" 10 9999 10000 999
make_plain "$A" "$WORK/plain.db"

echo "end to end: qelhost sql --format csv against sqlite3 -csv on the same agent rows (best CPU of $REPS)"
printf '%-22s %8s %10s %8s %10s %8s %7s\n' query rows ours_s sqlite3_s ratio ours_MiB sq_MiB
[ "${SMALL_ONLY:-0}" = 1 ] && QUERIES=()
for q in "${QUERIES[@]}"; do
    rows=$("$QEL" sql "$A" "${OURS[$q]}" --format csv 2>/dev/null | tail -n +2 | wc -l)
    read -r oc om <<<"$(best "$QEL" sql "$A" "${OURS[$q]}" --format csv)"
    read -r sc sm <<<"$(best sqlite3 -csv "$WORK/plain.db" "${PLAIN[$q]}")"
    printf '%-22s %8s %10s %8s %10s %8.1f %7.1f\n' "$q" "$rows" "$oc" "$sc" \
        "$(echo "scale=2; $oc / ($sc + 0.005)" | bc)" "$(echo "$om / 1024" | bc -l)" "$(echo "$sm / 1024" | bc -l)"
done

# ---- small answers: a count and a sum over each plug-in table ------------
# What dashboards and alerts ask.  Against the smallest sqlite3 query on the
# plain file that gives the same answer: the plug-ins ask one agent of each
# group (the members of a shared-queue group see the same queues), so the
# plain query reads one agent's rows per group, and groups by the plug-in's
# key where the count needs it.  The request log counts the requests (qelhost
# sql --requests); per request: our CPU, and ours beyond sqlite3's.
ONE_AGENT="ORIGINNODE IN (SELECT min(ORIGINNODE) FROM SQACOLDS GROUP BY IDNAME)"
SMALL=(SQCSMT SQCSUM SQTSUM LOCKCONFLICTS CFGDATA)
declare -A SMALL_OURS=(
    [SQCSMT]="SELECT count(*), sum(QCNT) FROM SQCSMT"
    [SQCSUM]="SELECT count(*), sum(QCNT) FROM SQCSUM"
    [SQTSUM]="SELECT count(*), sum(QCNT) FROM SQTSUM"
    [LOCKCONFLICTS]="SELECT count(*), sum(LK_HELD) FROM LOCKCONFLICTS"
    [CFGDATA]="SELECT count(*), sum(RECORDA) FROM CFGDATA"
)
declare -A SMALL_PLAIN=(
    [SQCSMT]="SELECT count(*), sum(q) FROM (SELECT sum(QCNT) AS q FROM SQACOLDS WHERE $ONE_AGENT GROUP BY IDNAME, QTYPE)"
    [SQCSUM]="SELECT count(*), sum(q) FROM (SELECT sum(QCNT) AS q FROM SQACOLDS WHERE $ONE_AGENT GROUP BY IDNAME, QTYPE, QNAME)"
    [SQTSUM]="SELECT count(*), sum(q) FROM (SELECT sum(QCNT) AS q FROM SQATRANS WHERE ${ONE_AGENT//SQACOLDS/SQATRANS} GROUP BY IDNAME, QNAME, TRANNAME)"
    [LOCKCONFLICTS]="SELECT count(*), sum(LK_HELD) FROM LCLOCKCNFL"
    [CFGDATA]="SELECT count(*), sum(RECORDA) FROM CF_GROUP"
)
declare -A SMALL_GOAL=([SQCSMT]=1.0 [SQCSUM]=1.0 [LOCKCONFLICTS]=1.0 [SQTSUM]=1.5 [CFGDATA]=1.5)
echo
echo "small answers: count(*) and a sum through qelhost against the smallest sqlite3 query on the plain file (best CPU of $REPS)"
printf '%-14s %7s %8s %9s %9s %6s %10s %10s %9s %9s %4s  %s\n' query answer requests ours_s sqlite3_s ratio \
    us/request beyond/req ours_flt sq_flt same goal
for q in "${SMALL[@]}"; do
    ours=$("$QEL" sql "$A" "${SMALL_OURS[$q]}" --format csv --requests 2>"$WORK/requests.out" | tail -n +2 | tr -d '\r')
    plain=$(sqlite3 -csv "$WORK/plain.db" "${SMALL_PLAIN[$q]}")
    requests=$(sed -n 's/.*: \([0-9]*\) requests.*/\1/p' "$WORK/requests.out" | tail -1)
    read -r oc of <<<"$(bestfine "$QEL" sql "$A" "${SMALL_OURS[$q]}" --format csv)"
    read -r sc sf <<<"$(bestfine sqlite3 -csv "$WORK/plain.db" "${SMALL_PLAIN[$q]}")"
    ratio=$(echo "scale=2; $oc / $sc" | bc)
    met=$(echo "$ratio <= ${SMALL_GOAL[$q]}" | bc)
    printf '%-14s %7s %8s %9.4f %9.4f %6s %10.1f %10.1f %9s %9s %4s  %s\n' "$q" "${ours%%,*}" "${requests:-?}" "$oc" "$sc" \
        "$ratio" "$(echo "$oc * 1000000 / ${requests:-1}" | bc -l)" "$(echo "($oc - $sc) * 1000000 / ${requests:-1}" | bc -l)" \
        "$of" "$sf" "$([ "$ours" = "$plain" ] && echo yes || echo NO)" \
        "$([ "$met" = 1 ] && echo "met (<= ${SMALL_GOAL[$q]}x)" || echo "gap (goal ${SMALL_GOAL[$q]}x)")"
done
[ "${SMALL_ONLY:-0}" = 1 ] && exit 0

# 10x the agents (100 subsystems per cluster), the same queues, locks and
# structures: the same rows per query spread over ten times the agents.
B="$WORK/cluster10x"
make_cluster "$B" 100 9999 10000 999
echo
echo "scaling: 10x the agents, same rows, measured side by side (goal: time under 1.5x)"
printf '%-22s %10s %10s %10s %10s %8s %9s\n' query rows_1x rows_10x s_1x s_10x ratio per_row
for q in SQCSMT SQCSUM SQTSUM LOCKCONFLICTS CFGDATA; do
    r1=$("$QEL" sql "$A" "SELECT count(*) FROM $q" --format csv 2>/dev/null | tail -1 | tr -d "\r")
    r10=$("$QEL" sql "$B" "SELECT count(*) FROM $q" --format csv 2>/dev/null | tail -1 | tr -d "\r")
    read -r ac _ <<<"$(best "$QEL" sql "$A" "${OURS[$q]}" --format csv)"
    read -r bc _ <<<"$(best "$QEL" sql "$B" "${OURS[$q]}" --format csv)"
    printf '%-22s %10s %10s %10s %10s %8s %9s\n' "$q" "$r1" "$r10" "$ac" "$bc" \
        "$(echo "scale=2; $bc / ($ac + 0.005)" | bc)" "$(echo "scale=2; ($bc * $r1) / (($ac + 0.005) * $r10)" | bc)"
done

# ---- PostgreSQL: the same cluster on two servers --------------------------
if [ "${PG:-1}" = 0 ] || [ ! -x "$PGBIN/postgres" ] || ! command -v psql >/dev/null ||
    ! "$QEL" demo --help | grep -q -- --postgres; then
    echo
    echo "postgres: skipped (PG=0, or PostgreSQL 15, psql or the back end is missing)"
    exit 0
fi
P="$WORK/pg"
mkdir -p "$P"
[ "$(id -u)" = 0 ] && chown postgres "$P"
for s in a b; do
    [ -d "$P/$s" ] || as_pg "$PGBIN/initdb" -D "$P/$s" -A trust -U postgres -E SQL_ASCII --locale=C --no-sync >/dev/null
done
as_pg "$PGBIN/pg_ctl" -D "$P/a" -o "-k $P -p 5433 -c listen_addresses='' -c fsync=off" -l "$P/a.log" -w start >/dev/null
PGUP+=("$P/a")
as_pg "$PGBIN/pg_ctl" -D "$P/b" -o "-k $P -p 5434 -c listen_addresses='' -c fsync=off" -l "$P/b.log" -w start >/dev/null
PGUP+=("$P/b")
SA="host=$P port=5433 user=postgres"
SB="host=$P port=5434 user=postgres"
HUB="$SA dbname=qelhub"
if ! psql -d "$SA dbname=postgres" -Atc "SELECT 1 FROM pg_database WHERE datname = 'plain'" | grep -q 1; then
    psql -q -d "$SA dbname=postgres" -c "CREATE DATABASE qelhub"
    # Odd-numbered agents on the second server.
    "$QEL" demo --postgres "$HUB" --node-server "QELAGT:T00[13579BDFHJ]:*=$SB" --clusters 2 --subsystems 10 \
        --sq-groups 5 --ds-groups 5 --queues 9999 --messages 0 --locks 10000 --structures 999 --unreachable 0 >/dev/null
    "$QEL" heartbeat "$HUB" >/dev/null
    # plain: every agent's rows in one database, no index.
    psql -q -d "$SA dbname=postgres" -c "CREATE DATABASE plain"
    first=1
    while read -r server; do
        if [ $first = 1 ]; then
            pg_dump -s -n qel -d "$server" | grep -v '_FILTER\|_filter' | psql -q -d "$SA dbname=plain" >/dev/null
            first=0
        fi
        for t in sqacolds sqatrans lclockcnfl cf_group; do
            psql -d "$server" -c "\\copy qel.$t TO STDOUT" | psql -q -d "$SA dbname=plain" -c "\\copy qel.$t FROM STDIN"
        done
    done < <(psql -d "$HUB" -Atc "SELECT SERVER FROM Z9SRV.NODESERVER")
    psql -q -d "$SA dbname=plain" -c "ANALYZE"
fi

# bestwall CMD...: best wall-clock seconds of REPS runs.
bestwall() {
    local best="" i e
    for ((i = 0; i < REPS; i++)); do
        /usr/bin/time -o "$WORK/time.out" -f "%e" "$@" >/dev/null 2>&1
        e=$(cat "$WORK/time.out")
        if [ -z "$best" ] || [ "$(echo "$e < $best" | bc)" = 1 ]; then best=$e; fi
    done
    echo "$best"
}

echo
echo "postgres: qelhost sql on a hub and agents over two servers against psql on one plain database (best wall s of $REPS)"
printf '%-22s %8s %10s %8s %10s\n' query rows ours_s psql_s ratio
export PGOPTIONS="-c search_path=qel"
for q in "${QUERIES[@]}"; do
    # The plain read goes through qelhost's SQLite front end to the plain
    # file, whatever the cluster: nothing of it is on the servers.
    [ "$q" = "agent rows, no plug-in" ] && continue
    rows=$("$QEL" sql "$HUB" "${OURS[$q]}" --format csv 2>/dev/null | tail -n +2 | wc -l)
    oc=$(bestwall "$QEL" sql "$HUB" "${OURS[$q]}" --format csv)
    sc=$(bestwall psql --csv -d "$SA dbname=plain" -c "${PLAIN[$q]}")
    printf '%-22s %8s %10s %8s %10s\n' "$q" "$rows" "$oc" "$sc" "$(echo "scale=2; $oc / ($sc + 0.005)" | bc)"
done
