#!/bin/bash
# Load benchmark of the leaderboard service with wrk, side by side with two
# yardsticks on the same machine in the same run:
#   - nginx serving the same top-ten reply bytes from a file (what the
#     HTTP part of a query could cost at best), when nginx is installed;
#   - raw SQLite inserting the same rows into the same schema on the same
#     disk, 64 rows per durable transaction (what inserts could reach).
# It starts the built nargol-leaderboard on a free loopback port with a
# scratch database and no insert rate limit, fills each default board with
# some rows, then measures, ROUNDS times in turn:
#   1. top-ten queries with kept-alive connections (every reply checked to
#      be a board), service and nginx;
#   2. the same with one connection per request;
#   3. inserts, each with a name and score of its own (every reply checked
#      to be "ack", so each one was durably committed), and the raw SQLite
#      rate.
# For each it prints requests per second, the 99th percentile latency and
# the CPU time the server process(es) spent per request (user + system,
# from /proc; wrk's own CPU is not counted), then the median ratios of the
# rounds and the service's peak resident memory (VmHWM).
#
#   bench/leaderboard_wrk.sh [BUILD_DIR] [SECONDS]    (build/test, 5)
#
# Environment: WRK_CONNECTIONS (64), WRK_THREADS (2), ROUNDS (1),
# SERVICE_ARGS (extra options for the service, e.g. "--threads 8").
# Fails when the service does not start, refuses or breaks any request,
# or does not stop cleanly; the figures themselves never fail it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/test}
seconds=${2:-5}
connections=${WRK_CONNECTIONS:-64}
wrk_threads=${WRK_THREADS:-2}
rounds=${ROUNDS:-1}
service="$build/nargol-leaderboard"

[ -x "$service" ] || { echo "leaderboard_wrk: no $service (build first)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "leaderboard_wrk: wrk is not installed (tools/deps.sh test)" >&2; exit 1; }
nginx=$(command -v nginx || ls /usr/sbin/nginx 2>/dev/null || true)
sqlite=$(command -v sqlite3 || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/nargol-wrk.XXXXXX")
chmod 755 "$work" # nginx's workers read the reply file as another user
service_pid=
nginx_pid=
cleanup() {
    if [ -n "$service_pid" ]; then kill -KILL "$service_pid" 2>/dev/null || true; fi
    if [ -n "$nginx_pid" ]; then kill -TERM "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

ticks_per_second=$(getconf CLK_TCK)
# CPU ticks (user + system) of the given processes and their children.
cpu_ticks() {
    local total=0 pid child
    for pid in "$@"; do
        for child in $pid $(pgrep -P "$pid" || true); do
            [ -r "/proc/$child/stat" ] || continue
            total=$((total + $(awk '{print $14 + $15}' "/proc/$child/stat")))
        done
    done
    echo "$total"
}

# shellcheck disable=SC2086
"$service" --port 0 --database "$work/bench.sqlite" --insert-rate 0 \
    --max-connections-per-address 1000 ${SERVICE_ARGS:-} >"$work/stdout" 2>"$work/log" &
service_pid=$!
for _ in $(seq 100); do
    grep -q '^listening on ' "$work/stdout" 2>/dev/null && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q '^listening on ' "$work/stdout"; then
    echo "leaderboard_wrk: the service did not start:" >&2
    cat "$work/log" >&2
    exit 1
fi
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/stdout")
base="http://127.0.0.1:$port/kanet2/leaderboards"

# Some rows on every board, so a query returns a full top ten.
urls=()
for mode in Story Story-Easy Eternal; do
    for i in $(seq 50); do
        urls+=("$base/insert.php?game=nargol&version=1.1&mode=$mode&option=0&name=seed%20$i&score=$((i * 1000))")
    done
done
replies=$(curl -s "${urls[@]}")
if [ "$replies" != "$(printf 'ack%.0s' $(seq ${#urls[@]}))" ]; then
    echo "leaderboard_wrk: filling the boards failed: $replies" >&2
    exit 1
fi

# nginx with Debian's defaults (as many workers as cores, access log on),
# serving the top ten the service answers, with the same headers.
if [ -n "$nginx" ]; then
    curl -s "$base/query.php?game=nargol&version=1.1&mode=Story&option=0&limit=10" >"$work/top10.txt"
    for _ in 1 2 3 4 5; do
    nginx_port=$((20000 + RANDOM % 30000))
    cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 768; }
http {
    access_log $work/nginx-access.log;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $work/nginx-body;
    proxy_temp_path $work/nginx-proxy;
    fastcgi_temp_path $work/nginx-fastcgi;
    uwsgi_temp_path $work/nginx-uwsgi;
    scgi_temp_path $work/nginx-scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        location = /kanet2/leaderboards/query.php {
            default_type "text/plain; charset=utf-8";
            add_header Cache-Control no-store;
            alias $work/top10.txt;
        }
    }
}
EOF
    "$nginx" -c "$work/nginx.conf" -e "$work/nginx-error.log" 2>>"$work/nginx-error.log" &
    nginx_pid=$!
    for _ in $(seq 50); do
        kill -0 "$nginx_pid" 2>/dev/null || break
        curl -s -o /dev/null "http://127.0.0.1:$nginx_port/kanet2/leaderboards/query.php" && break
        sleep 0.1
    done
    kill -0 "$nginx_pid" 2>/dev/null && break # else the port was taken: another one
    done
    if ! cmp -s "$work/top10.txt" <(curl -s "http://127.0.0.1:$nginx_port/kanet2/leaderboards/query.php"); then
        echo "leaderboard_wrk: nginx did not start; comparing without it" >&2
        cat "$work/nginx-error.log" >&2
        kill -TERM "$nginx_pid" 2>/dev/null || true
        nginx_pid=
    fi
fi

status=0
# run NAME SCRIPT URL PID [wrk options]: prints one line; sets last_rate
# and last_cpu_us (CPU per request in microseconds).
run() {
    local name=$1 script=$2 url=$3 pid=$4
    shift 4
    local before after out rate p99 bad requests
    before=$(cpu_ticks "$pid")
    out=$(wrk -t"$wrk_threads" -c"$connections" -d"${seconds}s" --latency -s "$here/$script" "$@" "$url")
    after=$(cpu_ticks "$pid")
    rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    requests=$(awk '/requests in/ {print $1}' <<<"$out")
    bad=$(awk -F': ' '/^(refused inserts|failed queries):/ {print $2}' <<<"$out")
    last_rate=$rate
    last_cpu_us=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" -v n="$requests" \
        'BEGIN { printf "%.1f", (n > 0 ? t * 1e6 / hz / n : 0) }')
    printf '%-22s %10s requests/s   p99 %8s   CPU %7s us/request\n' "$name" "$rate" "$p99" "$last_cpu_us"
    if [ "${bad:-x}" != 0 ] || grep -q 'Non-2xx' <<<"$out"; then
        echo "leaderboard_wrk: $name: the server refused or broke requests:" >&2
        echo "$out" >&2
        status=1
    fi
}

# raw_sqlite: inserts the rows of `seconds` worth of transactions of 64 rows
# into a fresh database with the service's schema, WAL and full sync, and
# sets raw_rate and raw_cpu_us.
raw_sqlite() {
    local db="$work/raw.sqlite" sql="$work/raw.sql" batches=$((seconds * 60)) start end cpu
    rm -f "$db" "$db-wal" "$db-shm"
    {
        echo "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
        echo "CREATE TABLE scores (id INTEGER PRIMARY KEY, game TEXT NOT NULL, version TEXT NOT NULL,"
        echo " mode TEXT NOT NULL, option TEXT NOT NULL, name TEXT NOT NULL, score INTEGER NOT NULL,"
        echo " extra TEXT NOT NULL DEFAULT '', arrived_ms INTEGER NOT NULL);"
        echo "CREATE INDEX scores_best_high ON scores (game, version, mode, option, score DESC, id);"
        echo "CREATE INDEX scores_best_low ON scores (game, version, mode, option, score, id);"
        awk -v batches="$batches" 'BEGIN {
            split("Story Story-Easy Eternal", modes, " ")
            for (b = 0; b < batches; b++) {
                print "BEGIN IMMEDIATE;"
                for (r = 0; r < 64; r++) {
                    n = b * 64 + r
                    printf "INSERT INTO scores (game, version, mode, option, name, score, extra, arrived_ms)"
                    printf " VALUES (\x27nargol\x27, \x271.1\x27, \x27%s\x27, \x270\x27, \x27bench 1-%d\x27, %d, \x27wrk\x27, %d);\n",
                        modes[n % 3 + 1], n, (n * 7919 + 104729) % 4294967296, 1700000000000 + n
                }
                print "COMMIT;"
            }
        }'
    } >"$sql"
    local TIMEFORMAT='%3U %3S'
    start=$(date +%s.%N)
    cpu=$( { time "$sqlite" "$db" <"$sql" >/dev/null 2>&1; } 2>&1 | tail -n 1)
    end=$(date +%s.%N)
    raw_rate=$(awk -v rows=$((batches * 64)) -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", rows / (e - s) }')
    raw_cpu_us=$(awk -v rows=$((batches * 64)) -v c="$cpu" 'BEGIN { split(c, t, " "); printf "%.1f", (t[1] + t[2]) * 1e6 / rows }')
    printf '%-22s %10s rows/s       %12s   CPU %7s us/row\n' "raw SQLite, 64 a commit" "$raw_rate" "" "$raw_cpu_us"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f\n", a / b }'; }

keep_cpu=() close_cpu=() insert_rate=()
for round in $(seq "$rounds"); do
    [ "$rounds" -gt 1 ] && echo "-- round $round of $rounds"
    run "queries" leaderboard_query.lua "$base/" "$service_pid"
    service_keep=$last_cpu_us
    run "queries, new conn." leaderboard_query.lua "$base/" "$service_pid" -H "Connection: close"
    service_close=$last_cpu_us
    if [ -n "$nginx_pid" ]; then
        run "nginx, same bytes" leaderboard_query.lua "http://127.0.0.1:$nginx_port/kanet2/leaderboards/" "$nginx_pid"
        keep_cpu+=("$(ratio "$service_keep" "$last_cpu_us")")
        run "nginx, new conn." leaderboard_query.lua "http://127.0.0.1:$nginx_port/kanet2/leaderboards/" "$nginx_pid" \
            -H "Connection: close"
        close_cpu+=("$(ratio "$service_close" "$last_cpu_us")")
    fi
    run "inserts" leaderboard_insert.lua "$base/" "$service_pid"
    if [ -n "$sqlite" ]; then
        service_inserts=$last_rate
        raw_sqlite
        insert_rate+=("$(ratio "$service_inserts" "$raw_rate")")
    fi
done
if [ ${#keep_cpu[@]} -gt 0 ]; then
    echo "CPU per query against nginx (median of $rounds): kept alive $(printf '%s\n' "${keep_cpu[@]}" | median)x," \
        "new connections $(printf '%s\n' "${close_cpu[@]}" | median)x"
else
    echo "CPU per query against nginx: nginx is not installed"
fi
if [ ${#insert_rate[@]} -gt 0 ]; then
    echo "inserts against raw SQLite's rate (median of $rounds): $(printf '%s\n' "${insert_rate[@]}" | median)"
fi
echo "service peak memory: $(awk '/^VmHWM:/ {print $2, $3}' "/proc/$service_pid/status")"

kill -TERM "$service_pid"
if ! wait "$service_pid"; then
    echo "leaderboard_wrk: the service did not stop cleanly:" >&2
    tail -n 20 "$work/log" >&2
    status=1
fi
service_pid=
exit $status
