#!/bin/sh
# Builds The Nargol (installing what it needs) and starts it.
set -e
cd "$(dirname "$0")"
tools/deps.sh game
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNARGOL_TESTS=OFF >/dev/null
cmake --build build/release --target the-nargol nargol-leaderboard
exec build/release/the-nargol "$@"
