#!/bin/bash
# Builds and runs every test of The Nargol, installing what it needs:
#   1. the test suite, under a private X server (Xvfb);
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. every fuzz target, briefly, from its seed corpus;
#   4. the benchmarks, once each, as a smoke run, and the leaderboard
#      service under load with wrk, on SQLite and on PostgreSQL (fails
#      only if the service errors);
#   5. an install into a scratch root, the installed game started, and the
#      Debian package built and checked (tests/install_check.sh).
# Set NARGOL_QUICK=1 to run only step 1.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
tools/deps.sh test

jobs=$(nproc)
fuzz_seconds=${NARGOL_FUZZ_SECONDS:-20}

# A private X server for the tests that need a display. It must not reset
# when its last client leaves: a test connecting during the reset would
# find no X server.
xvfb_log=$(mktemp)
exec 3>"$xvfb_log.num"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$xvfb_log" 2>&1 &
xvfb_pid=$!
exec 3>&-
cleanup() { kill "$xvfb_pid" 2>/dev/null || true; rm -f "$xvfb_log" "$xvfb_log.num"; }
trap cleanup EXIT
# It says its display number once it accepts clients; a loaded machine may
# take a while, and without a number no display test could pass.
for _ in $(seq 300); do
    [ -s "$xvfb_log.num" ] && break
    sleep 0.1
done
if [ ! -s "$xvfb_log.num" ]; then
    echo "Xvfb did not start:" >&2
    cat "$xvfb_log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$xvfb_log.num")"
echo "== X server on $DISPLAY"

step() { echo; echo "== $*"; }

step "Test suite"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNARGOL_BENCH=ON >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 180

[ "${NARGOL_QUICK:-0}" = 1 ] && exit 0

step "Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENABLE_ASAN=ON >/dev/null
cmake --build build/asan -j "$jobs"
# The X and GL libraries keep memory until exit by design: leaks are not
# what this run looks for.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600

step "Fuzz targets, ${fuzz_seconds}s each"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DNARGOL_FUZZ=ON -DNARGOL_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
for target in build/fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=$(mktemp -d)
    cp -r "$root/fuzz/corpus/${name#fuzz_}/." "$corpus/" 2>/dev/null || true
    echo "-- $name"
    (cd "$corpus" && ASAN_OPTIONS=detect_leaks=0 "$root/$target" -max_total_time="$fuzz_seconds" \
        -print_final_stats=0 "$corpus" 2>&1 | tail -n 3)
    rm -rf "$corpus"
done

step "The recorded games verify the same in the clang build"
tests/verify_corpus.sh build/fuzz/nargol-verify

step "Benchmarks (one short run each)"
for bench in build/test/bench/bench_*; do
    [ -x "$bench" ] || continue
    tests/isolated.sh "$bench" --benchmark_min_time=0.2
done

step "Leaderboard service under load (wrk, 5 s each; figures are reported, not judged)"
bench/leaderboard_wrk.sh build/test 5

step "Leaderboard stores under load: SQLite, PostgreSQL with one and two instances (wrk, 2 s each)"
bench/leaderboard_stores.sh build/test 2

step "Install and Debian package"
tests/install_check.sh build/test

echo
echo "== All tests passed"
