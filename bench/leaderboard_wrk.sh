#!/bin/bash
# Load benchmark of the leaderboard service with wrk: starts the built
# nargol-leaderboard on a free loopback port with a scratch database and no
# insert rate limit, fills each default board with some rows, then measures
#   1. top-ten queries (every reply checked to be a board),
#   2. inserts, each with a name and score of its own (every reply checked
#      to be "ack", so each one was durably committed),
# printing requests per second and the 99th percentile latency of each.
#
#   bench/leaderboard_wrk.sh [BUILD_DIR] [SECONDS]    (build/test, 5)
#
# Environment: WRK_CONNECTIONS (64), WRK_THREADS (2), SERVICE_ARGS (extra
# options for the service, e.g. "--threads 8").
# Fails when the service does not start, refuses or breaks any request,
# or does not stop cleanly; the figures themselves never fail it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/test}
seconds=${2:-5}
connections=${WRK_CONNECTIONS:-64}
wrk_threads=${WRK_THREADS:-2}
service="$build/nargol-leaderboard"

[ -x "$service" ] || { echo "leaderboard_wrk: no $service (build first)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "leaderboard_wrk: wrk is not installed (tools/deps.sh test)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nargol-wrk.XXXXXX")
service_pid=
cleanup() {
    if [ -n "$service_pid" ]; then kill -KILL "$service_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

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

status=0
run() { # name script
    local name=$1 script=$2 out
    out=$(wrk -t"$wrk_threads" -c"$connections" -d"${seconds}s" --latency -s "$here/$script" "$base/")
    local rate p99 bad
    rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    bad=$(awk -F': ' '/^(refused inserts|failed queries):/ {print $2}' <<<"$out")
    printf '%-8s %10s requests/s   p99 %8s   (%s connections, %ss)\n' "$name" "$rate" "$p99" "$connections" "$seconds"
    if [ "${bad:-x}" != 0 ] || grep -q 'Non-2xx' <<<"$out"; then
        echo "leaderboard_wrk: $name: the service refused or broke requests:" >&2
        echo "$out" >&2
        status=1
    fi
}
run queries leaderboard_query.lua
run inserts leaderboard_insert.lua

kill -TERM "$service_pid"
if ! wait "$service_pid"; then
    echo "leaderboard_wrk: the service did not stop cleanly:" >&2
    tail -n 20 "$work/log" >&2
    status=1
fi
service_pid=
exit $status
