#!/bin/bash
# Load benchmark of verified runs on the SQLite store, with wrk:
#   1. durable inserts (today's protocol) against durable run uploads with
#      their recording, verification off, requests per second of each;
#   2. verifications per second with one verifier, for a short game and a
#      long one (the recordings below): runs are uploaded with the pool
#      off, then one verifier drains them;
#   3. top-ten queries idle against the same queries while every core
#      replays runs (the ratio should stay at 0.8 or above);
#   4. the time from upload to verdict, median and 99th percentile, of
#      runs uploaded ten a second during 3 (behind the backlog).
#
#   bench/leaderboard_runs.sh [BUILD_DIR] [SECONDS]    (build/test, 5)
#
# Environment:
#   VERIFIER         the verifier program (BUILD_DIR/nargol-verify, else the
#                    tests' stand-in, which replays nothing: its figures
#                    then measure the service, not the replay)
#   RECORDING        a recording of a typical three-minute Story game
#   RECORDING_LONG   a recording of the whole Story play-through
#   POINTS, POINTS_LONG  their final scores (for "verified" verdicts)
#   WRK_CONNECTIONS  (32), RUNS (200 for the verification rate)
# Without recordings, stand-ins of the right length (10800 and 21600
# ticks, their bytes meaningless) are made. Fails when the service does
# not start or refuses a request; the figures never fail it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/test}
seconds=${2:-5}
connections=${WRK_CONNECTIONS:-32}
runs=${RUNS:-200}
service="$build/nargol-leaderboard"
verifier=${VERIFIER:-$build/nargol-verify}
[ -x "$verifier" ] || verifier="$here/../tests/support/fake_verify.sh"
[ -x "$service" ] || { echo "leaderboard_runs: no $service (build first)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "leaderboard_runs: wrk is not installed" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "leaderboard_runs: the sqlite3 program is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nargol-runs.XXXXXX")
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A stand-in recording of $1 ticks ending at $2 points.
make_recording() {
    python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
ticks, points, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
head = b"NARGOLRP" + struct.pack("<II", 2, 1) + b"1.2.0".ljust(16, b"\0") + struct.pack("<iiIII", 0, -1, 1, 2, ticks)
body = b"".join((b"\x00\x00" + (struct.pack("<Q", t) if t % 60 == 59 else b"")) for t in range(ticks))
open(path, "wb").write(head + body + struct.pack("<IQB", points, 0, 1))
PY
}
recording=${RECORDING:-}
points=${POINTS:-1200}
if [ -z "$recording" ]; then recording="$work/short.rec"; make_recording 10800 "$points" "$recording"; fi
recording_long=${RECORDING_LONG:-}
points_long=${POINTS_LONG:-5000}
if [ -z "$recording_long" ]; then recording_long="$work/long.rec"; make_recording 21600 "$points_long" "$recording_long"; fi

# start DATABASE VERIFIERS: a service on its own port, its pid in $pid.
start() {
    rm -f "$work/out"
    # wrk and the uploads all come from 127.0.0.1.
    "$service" --port 0 --database "$1" --insert-rate 0 --max-pending 0 --verifier "$verifier" \
        --max-connections-per-address 1000 --verifiers "$2" >"$work/out" 2>>"$work/service.log" &
    pid=$!
    for _ in $(seq 100); do grep -q listening "$work/out" 2>/dev/null && break; sleep 0.1; done
    port=$(sed -n 's/.*://p' "$work/out")
    [ -n "$port" ] || { echo "leaderboard_runs: the service did not start" >&2; cat "$work/service.log" >&2; exit 1; }
}
stop() {
    kill -TERM "$pid"; wait "$pid" || { echo "leaderboard_runs: the service did not stop cleanly" >&2; exit 1; }
    pid=
}
# rate OUTPUT: requests per second of a wrk run.
rate() { sed -n 's/^Requests\/sec: *//p' "$1"; }
p99() { sed -n 's/^ *99% *//p' "$1"; }
check_refused() { ! grep -Eq "refused (inserts|uploads): [1-9]" "$1" || { echo "leaderboard_runs: refusals:" >&2; cat "$1" >&2; exit 1; }; }
query="/kanet2/leaderboards/query.php?game=nargol&version=1.1&mode=Story&option=0&limit=10"

echo "== 1. durable inserts against durable run uploads ($(stat -c %s "$recording") bytes each)"
start "$work/a.sqlite" 0
wrk -t1 -c"$connections" -d"${seconds}s" --latency -s "$here/leaderboard_insert.lua" "http://127.0.0.1:$port" >"$work/insert" 2>&1
check_refused "$work/insert"
RECORDING=$recording POINTS=$points wrk -t1 -c"$connections" -d"${seconds}s" --latency -s "$here/leaderboard_upload.lua" \
    "http://127.0.0.1:$port" >"$work/upload" 2>&1
check_refused "$work/upload"
stop
printf '%-28s %10s req/s  p99 %s\n' inserts "$(rate "$work/insert")" "$(p99 "$work/insert")"
printf '%-28s %10s req/s  p99 %s\n' "run uploads" "$(rate "$work/upload")" "$(p99 "$work/upload")"

echo "== 2. verifications per second, one verifier ($verifier)"
for kind in short long; do
    file=$recording; score=$points
    [ "$kind" = long ] && { file=$recording_long; score=$points_long; }
    db="$work/$kind.sqlite"
    start "$db" 0
    for i in $(seq "$runs"); do
        curl -sf -o /dev/null -X POST --data-binary @"$file" -H 'Content-Type: application/octet-stream' \
            "http://127.0.0.1:$port/api/runs?game=nargol&version=1.1&mode=Story&option=0&name=v$i&score=$score"
    done
    stop
    begun=$(date +%s.%N)
    start "$db" 1
    while [ "$(sqlite3 "$db" 'SELECT count(*) FROM scores WHERE state = 1')" != 0 ]; do sleep 0.2; done
    ended=$(date +%s.%N)
    stop
    verdicts=$(sqlite3 "$db" "SELECT group_concat(n, ' ') FROM (SELECT state || ':' || count(*) AS n FROM scores GROUP BY state)")
    printf '%-28s %10.1f runs/s  (states %s)\n' "$kind game" "$(echo "$runs / ($ended - $begun)" | bc -l)" "$verdicts"
done

echo "== 3. queries idle and while every core replays runs"
db="$work/busy.sqlite"
start "$db" 0
for i in $(seq $((runs * 4))); do
    curl -sf -o /dev/null -X POST --data-binary @"$recording" -H 'Content-Type: application/octet-stream' \
        "http://127.0.0.1:$port/api/runs?game=nargol&version=1.1&mode=Story&option=0&name=b$i&score=$points"
done
wrk -t1 -c"$connections" -d"${seconds}s" --latency "http://127.0.0.1:$port$query" >"$work/idle" 2>&1
stop
start "$db" "$(nproc)"
# Runs keep arriving while the pool works through the backlog: their
# time to a verdict is section 4's figure.
(
    for i in $(seq $((seconds * 10))); do
        curl -s -o /dev/null -X POST --data-binary @"$recording" -H 'Content-Type: application/octet-stream' \
            "http://127.0.0.1:$port/api/runs?game=nargol&version=1.1&mode=Story&option=0&name=live$i&score=$points"
        sleep 0.1
    done
) &
uploader=$!
wrk -t1 -c"$connections" -d"${seconds}s" --latency "http://127.0.0.1:$port$query" >"$work/busy" 2>&1
wait "$uploader"
while [ "$(sqlite3 "$db" "SELECT count(*) FROM scores WHERE state = 1 AND name LIKE 'live%'")" != 0 ]; do sleep 0.2; done
stop
idle=$(rate "$work/idle"); busy=$(rate "$work/busy")
printf '%-28s %10s req/s  p99 %s\n' "queries, pool idle" "$idle" "$(p99 "$work/idle")"
printf '%-28s %10s req/s  p99 %s\n' "queries, pool busy" "$busy" "$(p99 "$work/busy")"
printf '%-28s %10.2f\n' "busy / idle" "$(echo "$busy / $idle" | bc -l)"

echo "== 4. upload to verdict of the runs uploaded while the pool was busy"
sqlite3 "$db" "SELECT r.decided_ms - s.arrived_ms FROM runs r JOIN scores s ON s.id = r.id
               WHERE r.decided_ms > 0 AND s.name LIKE 'live%' ORDER BY 1" >"$work/latency"
count=$(wc -l <"$work/latency")
if [ "$count" -gt 0 ]; then
    median=$(sed -n "$(( (count + 1) / 2 ))p" "$work/latency")
    p99=$(sed -n "$(( (count * 99 + 99) / 100 ))p" "$work/latency")
    printf '%-28s median %s ms, p99 %s ms (%s runs, queued behind the backlog)\n' \
        "upload to verdict" "$median" "$p99" "$count"
fi
