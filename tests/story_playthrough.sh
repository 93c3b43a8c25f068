#!/bin/bash
# A whole Story game in the real program, to its end: the recorder plays a
# Story-Easy game headless with a player that aims at the nearest enemy and
# steers away from what is close (seed 3 beats the boss on this build's
# rules), and the real program plays the recording back from the menus:
# Play Game, Story, Easy, ten levels, the boss, the ending flight and the
# ending cut-scene, the results, then back to the menus and quitting from
# the title. Screenshots of the way are kept in SHOTS_DIR; the ending
# cut-scene's first frame and the results are checked on screen, and the
# Story-Easy high score in the settings file.
#
# It takes six minutes of real time (the game runs at 60 ticks a second),
# so it is not part of the default test run: configure with
# -DNARGOL_LONG_TESTS=ON and run `ctest -R Session.StoryToTheEnding`.
#
# Usage: story_playthrough.sh GAME MAKE_REPLAY SHOTS_DIR
set -uo pipefail
game=$1
make_replay=$2
shots=$3
. "$(cd "$(dirname "$0")" && pwd)/xsession.sh"
mkdir -p "$shots"
rm -f "$shots"/*.png "$shots"/failure.txt

home=$(mktemp -d "${TMPDIR:-/tmp}/nargol-story.XXXXXX")
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$home/.asoundrc"
config="$home/.config/nargol/The Nargol"
mkdir -p "$config"
{
    echo "[Settings]"
    echo "First Run=false"
    echo "[Network]"
    echo "Upload=false"
    keyboard_settings
} >"$config/settings.ini"

game_pid=
cleanup() {
    [ -n "$game_pid" ] && kill -9 "$game_pid" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
fail() {
    echo "story play-through: $*" >&2
    echo "story play-through: $*" >"$shots/failure.txt"
    [ -f "$home/game.log" ] && tail -n 20 "$home/game.log" >&2
    shot "failure"
    exit 1
}
shot_n=0
last_shot=
shot() {
    shot_n=$((shot_n + 1))
    last_shot="$shots/$(printf '%02d' "$shot_n")-$1.png"
    import -window root -crop 640x480+0+0 "$last_shot" 2>/dev/null
}
key() { # hold each key a quarter of a second, then let the game run a little
    for k in "$@"; do
        xdotool keydown "$k"; sleep 0.25; xdotool keyup "$k"; sleep 0.4
    done
}

mkdir "$home/recorder"
(cd "$home/recorder" && HOME="$home/recorder" "$make_replay" "$home/story.rep" 3 story >"$home/recorder.log" 2>&1) \
    || { cat "$home/recorder.log" >&2; echo "story play-through: the recorded player did not reach the ending" >&2; exit 1; }
points=$(sed -n 's/^recorded [0-9]* ticks, score \([0-9]*\),.*/\1/p' "$home/recorder.log")

xdotool mousemove 1279 1023
(cd "$home" && exec env HOME="$home" "$game" --replay "$home/story.rep" >"$home/game.log" 2>&1) &
game_pid=$!
for _ in $(seq 300); do
    xdotool search --name '^The Nargol$' >/dev/null 2>&1 && break
    sleep 0.1
done
window=$(xdotool search --name '^The Nargol$' | head -n1)
[ -n "$window" ] || fail "no window"
xdotool windowfocus --sync "$window" 2>/dev/null

# The title: a key skips the fade-in (pressed again until the bright red
# "Game" shows: a slow start may not read keys yet), Enter opens the menu.
for attempt in $(seq 40); do
    shot "title"
    [ "$(count_in_box "$last_shot" 200 240 240 240 241 0 0 255 29 29)" -gt 20 ] && break
    key x   # skips the fade-in; Space would also choose "Game" once the title is up
done
key Return  # "Game"
key Return  # "Play Game"
key Return  # "Story"
key Return  # "Easy"
sleep 2
shot "level-1"

# The game plays itself from the recording; the HUD's "Lives:" stays at the
# top right until the ending cut-scene takes the screen.
ended=0
for _ in $(seq 240); do
    sleep 3
    kill -0 "$game_pid" 2>/dev/null || fail "the game ended before the ending"
    shot "playing"
    if [ "$(count_in_box "$last_shot" 560 30 80 20 200 200 200 255 255 255)" -lt 10 ]; then
        ended=1
        break
    fi
    rm -f "$last_shot"
    shot_n=$((shot_n - 1))
done
[ "$ended" = 1 ] || fail "no ending within twelve minutes"
shot "ending"
# The cut-scene's speaker label, white along the top left.
[ "$(count_in_box "$last_shot" 4 8 150 24 221 221 221 255 255 255)" -gt 30 ] \
    || fail "no speaker label on the first frame after the game"

# Its frames advance by themselves or with a key; then the results under
# the ending's title (bright red over white figures); "Upload" is off, so
# a key there leads back to the main menu (six rows of red text, nothing
# white).
menu=0
results=0
for _ in $(seq 60); do
    key space
    shot "after"
    white=$(count_in_box "$last_shot" 200 180 240 120 230 230 230 255 255 255)
    if [ "$results" = 0 ] && [ "$white" -gt 200 ] &&
       [ "$(count_in_box "$last_shot" 20 60 600 90 241 0 0 255 29 29)" -gt 500 ]; then
        results=1
        continue
    fi
    if [ "$(count_in_box "$last_shot" 200 60 240 360 150 0 0 255 39 39)" -gt 2000 ] && [ "$white" -lt 50 ]; then
        menu=1
        break
    fi
    rm -f "$last_shot"
    shot_n=$((shot_n - 1))
done
[ "$results" = 1 ] || fail "no results after the ending cut-scene"
[ "$menu" = 1 ] || fail "no main menu after the results"
key Escape Escape Up Return     # the title, the question, "Yes"
for _ in $(seq 100); do
    kill -0 "$game_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$game_pid" 2>/dev/null && fail "the game did not quit"
wait "$game_pid"
status=$?
game_pid=
[ "$status" = 0 ] || fail "exit status $status"
[ "$(setting 'Save Data' 'High Score (SE)')" = "$points" ] \
    || fail "Story-Easy high score $(setting 'Save Data' 'High Score (SE)'), the game scored $points"
echo "story play-through: the ending reached, $points points kept as the Story-Easy high score"
