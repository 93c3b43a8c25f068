#!/bin/bash
# A player's whole first session with the real game, driven only by real X
# input (xdotool) under the X server in $DISPLAY:
#   title fade-in skipped (the player's own board asks nothing on a first
#   run), a network ID typed over the default one in the internet options,
#   Play Game, Eternal, the game played until the last life is lost, the
#   results, the leaderboard shown, back to the main menu, Exit to OS and
#   "Yes" to the question. A game played back from a recording is nobody's
#   new score: the local board must not get it.
# The game itself is a recording (made by nargol-make-replay with this
# build, a player firing at the nearest demon) that the real program plays
# back with --replay: a player standing still and firing blind loses all
# lives with no points often enough to make the test flaky, and a game
# with no points goes to the main menu, not to the leaderboard.
# Screenshots of each screen are kept in SHOTS_DIR; a few probe pixels of
# each are checked, and after exit the settings file and the local board.
#
# The settings file is seeded with the keyboard control type only (no
# joystick and a mouse would choose mouse control, where keys do not move
# through the menus); "First Run" is absent, so this is a first run.
#
# Usage: session_playthrough.sh GAME SERVICE MAKE_REPLAY SHOTS_DIR
# With NARGOL_SESSION_LEAKS=1 the game (an AddressSanitizer build) runs
# with leak checking on for its own code.
set -uo pipefail
game=$1
service=$2
make_replay=$3
shots=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xsession.sh"
mkdir -p "$shots"
rm -f "$shots"/*.png "$shots"/failure.txt "$shots"/game.log "$shots"/peak-rss-kib.txt

home=$(mktemp -d "${TMPDIR:-/tmp}/nargol-session.XXXXXX")
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$home/.asoundrc"
config="$home/.config/nargol/The Nargol"
mkdir -p "$config"
keyboard_settings >"$config/settings.ini"

game_pid=
cleanup() {
    [ -n "$game_pid" ] && kill -9 "$game_pid" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
fail() {
    echo "play-through: $*" >&2
    echo "play-through: $*" >"$shots/failure.txt"
    [ -f "$home/game.log" ] && cp "$home/game.log" "$shots/game.log"
    [ -f "$home/game.log" ] && { echo "--- game log" >&2; tail -n 40 "$home/game.log" >&2; }
    shot "failure"
    exit 1
}

# The game's window: search by exact name (the helper window has the same
# name in lower case).
window=
last_shot=
shot() {
    shot_n=$((shot_n + 1))
    last_shot="$shots/$(printf '%02d' "$shot_n")-$1.png"
    import -window root -crop 640x480+0+0 "$last_shot" 2>/dev/null
}
shot_n=0
key() { # hold each key 150 ms, then let the game run a little
    for k in "$@"; do
        xdotool keydown "$k"; sleep 0.15; xdotool keyup "$k"; sleep 0.35
    done
}
# Red, green, blue of one pixel of the last screenshot.
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:; }
wait_for() { # seconds, command...
    local limit=$1; shift
    for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
    return 1
}
settings() { cat "$config/settings.ini"; }

# The recorder runs the game headless with a HOME of its own, so the
# player's settings stay those of a first run.
mkdir "$home/recorder"
(cd "$home/recorder" && HOME="$home/recorder" "$make_replay" "$home/game.rep" >"$home/replay.log" 2>&1) \
    || { cat "$home/replay.log" >&2; echo "play-through: could not record a game" >&2; exit 1; }
[ -z "$(setting 'Save Data' 'High Score (E)')" ] || { echo "play-through: settings touched by the recorder" >&2; exit 1; }
xdotool mousemove 1279 1023
env_leaks=()
if [ "${NARGOL_SESSION_LEAKS:-0}" = 1 ]; then
    env_leaks=(ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:exitcode=23"
               LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0")
fi
# Peak resident memory of the whole session, when GNU time is there.
measure=()
[ -x /usr/bin/time ] && measure=(/usr/bin/time -o "$shots/peak-rss-kib.txt" -f '%M')
(cd "$home" && exec env HOME="$home" "${env_leaks[@]}" "${measure[@]}" "$game" --replay "$home/game.rep" >"$home/game.log" 2>&1) &
game_pid=$!
wait_for 30 sh -c "xdotool search --name '^The Nargol\$' >/dev/null 2>&1" || fail "no window"
window=$(xdotool search --name '^The Nargol$' | head -n1)
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
sleep 1.2
shot "fade-in"

# Any key skips the fade-in (X, as Space would also choose "Game" once the
# title is up); the title's bright red "Game" follows, with
# no question first (the board is the player's own). A slow build (the
# sanitizer one) may not read keys yet when its window appears, so the key
# is pressed again until the title shows.
for attempt in $(seq 12); do
    key x                       # a key that does nothing on the title itself
    sleep 0.5
    shot "title"
    f=$last_shot
    [ "$(count_in_box "$f" 200 240 240 240 241 0 0 255 29 29)" -gt 20 ] && break
    sleep 1
done
[ "$(count_in_box "$f" 200 240 240 240 241 0 0 255 29 29)" -gt 20 ] || fail "no title"
[ "$(count_in_box "$f" 0 0 640 480 240 240 240 255 255 255)" -lt 300 ] || fail "a question on a first run"

key Return                      # "Game": the main menu
key s s s Return                # "Settings"
key s Return                    # "Internet Options"
key s s s s Return              # past both settings' arrows to "Network ID"
sleep 0.3
shot "network-id"
xdotool type --delay 120 "Tester"   # the first letter replaces "Anonymous"
sleep 0.3
key Return                      # saves the ID, back to the internet options
key Escape                      # to the settings menu
key Escape                      # to the main menu
shot "main-menu"
key Return                      # "Play Game"
key s Return                    # "Eternal"
sleep 3
shot "game"
f=$last_shot
# The score display: white text in the top row.
[ "$(count_in_box "$f" 0 0 640 40 230 230 230 255 255 255)" -gt 200 ] || fail "no score display"

# The recorded game plays itself out; the end of a game saves the
# settings at once, high score included: that is how the test sees it.
over=0
for round in $(seq 600); do
    sleep 0.5
    if [ -n "$(setting 'Save Data' 'High Score (E)')" ]; then over=1; break; fi
    [ "$round" = 12 ] && shot "playing"
    kill -0 "$game_pid" 2>/dev/null || fail "the game ended during play"
done
[ "$over" = 1 ] || fail "the game did not end within five minutes"
# The results: "Game Over" in bright red over white lines of figures.
results=0
for _ in $(seq 50); do
    shot "results"
    if [ "$(count_in_box "$last_shot" 100 60 440 90 241 0 0 255 29 29)" -gt 500 ] &&
       [ "$(count_in_box "$last_shot" 200 180 240 120 230 230 230 255 255 255)" -gt 200 ]; then
        results=1
        break
    fi
    rm -f "$last_shot"; shot_n=$((shot_n - 1))
    sleep 0.2
done
[ "$results" = 1 ] || fail "no results screen after the game"
# Any key goes on to the board, though not in the results' first half
# second: pressed until the board shows (the screen without the results'
# bright red title).
board_shown=0
for _ in $(seq 5); do
    key x                       # any key; X does nothing on the board that follows
    sleep 1
    import -window root -crop 640x480+0+0 "$home/board.png"
    title=$(count_in_box "$home/board.png" 100 60 440 90 241 0 0 255 29 29)
    [ "$title" -lt 200 ] && { board_shown=1; break; }
done
shot "leaderboard"
[ "$board_shown" = 1 ] || fail "no leaderboard after the results"

key Escape                      # main menu
shot "back-to-menu"
key s s s s s Return            # "Exit to OS": the question, "No" selected
shot "quit-question"
key Up Return                   # "Yes": fades out, then quits
shot "fade-out"
status=0
wait_for 15 sh -c "! kill -0 $game_pid 2>/dev/null" || fail "the game did not quit"
wait "$game_pid" || status=$?
game_pid=
# LeakSanitizer's exit status. Leaks whose allocation site lies in a
# library that was unloaded before the report (Mesa and ALSA unload their
# plugins at exit: "<unknown module>") cannot be the game's own code, which
# is linked into the executable, and cannot be matched by a suppression.
if [ "$status" = 23 ] && ! grep -a -q 'ERROR: AddressSanitizer' "$home/game.log" &&
   ! grep -a -A1 'leak of' "$home/game.log" | grep -a '#1 ' | grep -a -v -q '(<unknown module>)'; then
    echo "leaks reported only in libraries unloaded before exit: not the game's"
    status=0
    sed -i '/ERROR: LeakSanitizer/s/ERROR/(accepted)/' "$home/game.log"
fi
[ "$status" = 0 ] || fail "the game exited with status $status"
grep -a -q 'ERROR: LeakSanitizer\|ERROR: AddressSanitizer' "$home/game.log" && fail "sanitizer report"

# What the player's files hold afterwards.
[ "$(setting Settings 'First Run')" = "false" ] || fail "First Run not false"
[ "$(setting Network ID)" = "Tester" ] || fail "network ID lost"
high=$(setting 'Save Data' 'High Score (E)')
[ -n "$high" ] || fail "no Eternal high score saved"
db="$home/.local/share/nargol/leaderboard.sqlite"
[ -f "$db" ] || fail "no local board in the data folder"
"$service" --port 0 --database "$db" >"$home/svc.out" 2>/dev/null &
svc=$!
wait_for 10 grep -q 'listening on' "$home/svc.out" || { kill "$svc"; fail "the local board's service did not start"; }
port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$home/svc.out" | head -n1)
board=$(curl -s "http://127.0.0.1:$port/kanet2/leaderboards/query.php?game=nargol&version=1.1&mode=Eternal&option=0&limit=10")
kill "$svc"; wait "$svc" 2>/dev/null
grep -q '^ack\|^Error' <<<"$board" && fail "the local board did not answer a query: $board"
grep -q 'name: Tester' <<<"$board" && fail "a played-back game went on the local board: $board"
rss=$(cat "$shots/peak-rss-kib.txt" 2>/dev/null || echo "?")
echo "play-through OK: high score $high, peak resident memory $rss KiB, screenshots in $shots"
