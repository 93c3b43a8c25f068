#!/bin/bash
# Processor time per second of the game beside other arcade shooters, all
# under the same X server and rasteriser, one after another: each program
# is started alone with a fresh HOME (no sound device, as on a machine
# without a sound card), left to come up, and its whole process's
# processor time (every thread, user and system) is read from /proc over a
# window, as a share of one core; then it is ended.
#
#   bench/peers_cpu.sh [BUILD_DIR] [WINDOW] [ROUNDS]    (build/dev, 4, 1)
#
# Needs DISPLAY (run it under xvfb-run). The game is measured on its title
# from the first frame (the fade-in), on its title's menu after that, and
# in the title's demonstration (a game in play, after 30 s); the peers on their
# opening screens: Debian's chromium-bsu and kobodeluxe, each skipped when
# it is not installed (apt-get install chromium-bsu kobodeluxe). Every
# figure comes with the machine's load; compare figures of one run only.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/dev}" && pwd)
window=${2:-4}
rounds=${3:-1}
game=$build/the-nargol
[ -x "$game" ] || { echo "peers_cpu: no game at $game" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "peers_cpu: needs DISPLAY" >&2; exit 1; }
hz=$(getconf CLK_TCK)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# utime + stime of a process, in clock ticks ("" once it has gone).
cpu_ticks() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    # Fields counted after the name, which may hold spaces.
    echo "${stat##*) }" | awk '{print $12 + $13}'
}

# measure NAME WARM_SECONDS COMMAND...: prints NAME, core share, load.
measure() {
    local name=$1 warm=$2
    shift 2
    local home=$work/home-$name
    rm -rf "$home"
    mkdir -p "$home"
    (cd "$build" && exec env HOME="$home" "$@" >"$work/$name.log" 2>&1) &
    local pid=$!
    local deadline=$((SECONDS + 60))
    # The window starts once the program's window is on the display (or,
    # for a program that makes none we can find, after the warm-up alone).
    until xwininfo -root -tree 2>/dev/null | grep -q '^ *0x[0-9a-f]* "' && [ -n "$(cpu_ticks $pid)" ]; do
        [ $SECONDS -gt $deadline ] && break
        sleep 0.05
    done
    sleep "$warm"
    local before after start end
    before=$(cpu_ticks $pid)
    start=$(date +%s.%N)
    sleep "$window"
    after=$(cpu_ticks $pid)
    end=$(date +%s.%N)
    kill -TERM $pid 2>/dev/null
    for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
    kill -KILL $pid 2>/dev/null
    wait $pid 2>/dev/null
    if [ -z "$before" ] || [ -z "$after" ]; then
        printf '%-22s ended early (see its log)\n' "$name"
        return
    fi
    awk -v n="$name" -v b="$before" -v a="$after" -v s="$start" -v e="$end" -v hz="$hz" \
        -v load="$(cut -d' ' -f1 /proc/loadavg)" \
        'BEGIN { printf "%-22s %.3f of a core   (load %s)\n", n, (a - b) / hz / (e - s), load }'
}

for _ in $(seq "$rounds"); do
    measure nargol-title 0 "$game"
    measure nargol-menu 6 "$game"
    # Untouched for 30 s, the title plays its demonstration: a game in play.
    measure nargol-play 33 "$game"
    if command -v chromium-bsu >/dev/null 2>&1 || [ -x /usr/games/chromium-bsu ]; then
        measure chromium-bsu-menu 2 env PATH="$PATH:/usr/games" chromium-bsu
    else
        echo "chromium-bsu           not installed"
    fi
    if command -v kobodl >/dev/null 2>&1 || [ -x /usr/games/kobodl ]; then
        measure kobodeluxe-title 2 env PATH="$PATH:/usr/games" kobodl
    else
        echo "kobodeluxe             not installed"
    fi
done
