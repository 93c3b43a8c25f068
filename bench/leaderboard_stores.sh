#!/bin/bash
# Load benchmark of the leaderboard service's two stores side by side, in
# the same run on the same machine, with wrk:
#   sqlite     one service on a scratch SQLite file
#   pg-1       one service on a scratch PostgreSQL server
#   pg-2       two services on that same PostgreSQL database, each loaded
#              by its own wrk at once with half the connections (the
#              figures are their sum; p99 is the worse of the two)
# For each it measures, one after another:
#   1. top-ten queries on kept-alive connections (the service keeps each
#      answer until the next stored insert, so this is mostly its cache);
#   2. inserts, each with a name and score of its own; every reply is
#      checked to be "ack", so each one was durably committed;
#   3. top-ten queries while inserts run at the same time, so that most
#      queries reach the store (inserts keep clearing the kept answers).
# It prints requests per second and the 99th percentile latency of each.
# The PostgreSQL server runs from Debian's binaries in a scratch folder on
# a Unix socket, as the user nobody when run as root, with its defaults
# (fsync and synchronous_commit on); everything started is stopped.
#
#   bench/leaderboard_stores.sh [BUILD_DIR] [SECONDS]    (build/test, 5)
#
# Environment: WRK_CONNECTIONS (32 in all per measure), WRK_THREADS (1 per wrk).
# Fails when a service does not start, refuses or breaks any request, or
# does not stop cleanly; the figures themselves never fail it. Skips (exit
# 0, saying why) when PostgreSQL's server programs are not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/test}
seconds=${2:-5}
connections=${WRK_CONNECTIONS:-32}
wrk_threads=${WRK_THREADS:-1}
service="$build/nargol-leaderboard"

[ -x "$service" ] || { echo "leaderboard_stores: no $service (build first)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "leaderboard_stores: wrk is not installed (tools/deps.sh test)" >&2; exit 1; }
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1 || true)
if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/initdb" ]; then
    echo "leaderboard_stores: PostgreSQL's server programs are not installed (tools/deps.sh test); skipped"
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nargol-stores.XXXXXX")
chmod 755 "$work"
pg_dir="$work/pg"
mkdir "$pg_dir"
as_pg=()
if [ "$(id -u)" = 0 ]; then
    chown nobody:nogroup "$pg_dir"
    as_pg=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
pids=()
pg_pid=
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    if [ -n "$pg_pid" ]; then
        kill -INT "$pg_pid" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$pg_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pg_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"${as_pg[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -U nargol --auth=trust -E UTF8 --locale=C \
    --no-instructions >"$work/initdb.log" 2>&1 || { cat "$work/initdb.log" >&2; exit 1; }
"${as_pg[@]}" "$pg_bin/postgres" -D "$pg_dir/data" -k "$pg_dir" -p 5432 -c listen_addresses= \
    -c max_connections=100 >"$pg_dir/server.log" 2>&1 &
pg_pid=$!
for _ in $(seq 300); do
    "$pg_bin/pg_isready" -q -h "$pg_dir" -p 5432 && break
    sleep 0.1
done
"$pg_bin/pg_isready" -q -h "$pg_dir" -p 5432 || { echo "leaderboard_stores: PostgreSQL did not start:" >&2; cat "$pg_dir/server.log" >&2; exit 1; }
"$pg_bin/psql" -q -h "$pg_dir" -p 5432 -U nargol -d postgres -c "CREATE DATABASE nargol" >/dev/null
pg_url="postgresql://nargol@/nargol?host=$pg_dir&port=5432"

# Starts a service on the database $1; its port is put in started_port
# and its pid added to pids.
started_port=
start_service() {
    local database=$1 out="$work/stdout.${#pids[@]}"
    "$service" --port 0 --database "$database" --insert-rate 0 --max-connections-per-address 1000 \
        >"$out" 2>>"$work/service.log" &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q '^listening on ' "$out" 2>/dev/null && break
        sleep 0.1
    done
    grep -q '^listening on ' "$out" || { echo "leaderboard_stores: a service did not start:" >&2; cat "$work/service.log" >&2; exit 1; }
    started_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$out")
}

stop_services() {
    local pid
    for pid in "${pids[@]}"; do
        kill -TERM "$pid"
        if ! wait "$pid"; then
            echo "leaderboard_stores: a service did not stop cleanly:" >&2
            tail -n 20 "$work/service.log" >&2
            exit 1
        fi
    done
    pids=()
}

# wrk against one port with a script; the report goes to $3. With two
# instances each wrk opens half the connections, so every layout is
# offered the same load.
per_port=$connections
run_wrk() {
    local port=$1 script=$2 report=$3
    wrk -t"$wrk_threads" -c"$per_port" -d"${seconds}s" --latency -s "$here/$script" \
        "http://127.0.0.1:$port/" >"$report" 2>&1
}

# Requests per second, the p99 in ms, and the failures a report counted.
rps_of() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
p99_ms() {
    awk '$1 == "99%" {v = $2; if (v ~ /us$/) {sub(/us$/, "", v); v /= 1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v *= 1000}; printf "%.2f", v}' "$1"
}
problems_of() {
    awk '/^(refused inserts|failed queries):/ {n += $3} /Non-2xx|Socket errors/ {n += 1} END {print n + 0}' "$1"
}

printf '\n%-8s %-22s %12s %10s\n' store measure "requests/s" "p99 ms"
# Runs one measure on every port at once and prints the summed line.
measure() {
    local label=$1 what=$2 script=$3
    shift 3
    local reports=() i=0 port
    for port in "$@"; do
        reports+=("$work/$label.$what.$i")
        run_wrk "$port" "$script" "$work/$label.$what.$i" &
        wrk_jobs+=($!)
        i=$((i + 1))
    done
    wait_wrk
    local total=0 worst=0 report problems=0
    for report in "${reports[@]}"; do
        total=$(awk -v a="$total" -v b="$(rps_of "$report")" 'BEGIN {printf "%.0f", a + b}')
        worst=$(awk -v a="$worst" -v b="$(p99_ms "$report")" 'BEGIN {print (b > a ? b : a)}')
        problems=$((problems + $(problems_of "$report")))
    done
    printf '%-8s %-22s %12s %10s\n' "$label" "$what" "$total" "$worst"
    if [ "$problems" -ne 0 ]; then
        echo "leaderboard_stores: $label $what: $problems failed requests" >&2
        cat "${reports[@]}" >&2
        exit 1
    fi
}
wrk_jobs=()
wait_wrk() {
    local job
    for job in "${wrk_jobs[@]}"; do wait "$job" || true; done
    wrk_jobs=()
}

# Runs the three measures for one layout; the arguments are the ports.
bench_layout() {
    local label=$1
    shift
    per_port=$(( connections / $# > 0 ? connections / $# : 1 ))
    measure "$label" "top-10 queries" leaderboard_query.lua "$@"
    measure "$label" "durable inserts" leaderboard_insert.lua "$@"
    # Queries beside inserts: both run at once, on every port.
    local port reports=() i=0
    for port in "$@"; do
        run_wrk "$port" leaderboard_insert.lua "$work/$label.mixed-insert.$i" &
        wrk_jobs+=($!)
        run_wrk "$port" leaderboard_query.lua "$work/$label.mixed-query.$i" &
        wrk_jobs+=($!)
        reports+=("$work/$label.mixed-query.$i")
        i=$((i + 1))
    done
    wait_wrk
    local total=0 worst=0 report
    for report in "${reports[@]}"; do
        total=$(awk -v a="$total" -v b="$(rps_of "$report")" 'BEGIN {printf "%.0f", a + b}')
        worst=$(awk -v a="$worst" -v b="$(p99_ms "$report")" 'BEGIN {print (b > a ? b : a)}')
    done
    printf '%-8s %-22s %12s %10s\n' "$label" "queries beside inserts" "$total" "$worst"
}

start_service "$work/bench.sqlite"
bench_layout sqlite "$started_port"
stop_services

start_service "$pg_url"
bench_layout pg-1 "$started_port"
stop_services

start_service "$pg_url"
port1=$started_port
start_service "$pg_url"
bench_layout pg-2 "$port1" "$started_port"
stop_services
echo
echo "leaderboard_stores: done ($seconds s per measure, $connections connections in all; the mixed lines add as many again for the inserts)"
