#!/bin/bash
# Makes docs/screenshot.png, the README's picture, from the real game: a
# private X server and HOME, the menus driven by real keys, and a game
# recorded by nargol-make-replay played back until it is in full swing.
# Usage: docs/make_screenshot.sh [BUILD_DIR]   (default build/dev, built
# with its tests, which hold nargol-make-replay)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/dev}" && pwd)
work=$(mktemp -d)
xvfb=
game=
cleanup() {
    [ -n "$game" ] && kill "$game" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$work/.asoundrc"
config="$work/.config/nargol/The Nargol"
mkdir -p "$config"
{
    printf '[Settings]\nFirst Run=false\n[Network]\nUpload=false\n[Controls]\nType=0\n[Normal Controls]\nDevice Name=\n'
    k=0
    for key in 23 19 1 4 84 85 82 83; do
        printf 'Binding %d Type=0\nBinding %d SubType=0\nBinding %d Joystick=0\nBinding %d Button=%d\n' "$k" "$k" "$k" "$k" "$key"
        printf 'Binding %d Stick=0\nBinding %d Axis=0\nBinding %d Flags=0\n' "$k" "$k" "$k"
        k=$((k + 1))
    done
} >"$config/settings.ini"
mkdir "$work/recorder"
(cd "$work/recorder" && HOME="$work/recorder" "$build/tests/nargol-make-replay" "$work/game.rep" 11 >/dev/null 2>&1)

(cd "$work" && HOME="$work" exec "$build/the-nargol" --replay "$work/game.rep" >/dev/null 2>&1) &
game=$!
for _ in $(seq 100); do xdotool search --name '^The Nargol$' >/dev/null 2>&1 && break; sleep 0.1; done
window=$(xdotool search --name '^The Nargol$' | head -n1)
xdotool mousemove 1023 767
xdotool windowfocus "$window"
sleep 1
key() { for k in "$@"; do xdotool keydown "$k"; sleep 0.15; xdotool keyup "$k"; sleep 0.4; done; }
key space Return Return s Return     # skip the fade-in, Game, Play Game, Eternal
sleep 14
import -window root -crop 640x480+0+0 +repage "$work/shot.png"
convert "$work/shot.png" -strip -define png:compression-level=9 "$root/docs/screenshot.png"
echo "wrote docs/screenshot.png ($(du -k "$root/docs/screenshot.png" | cut -f1) KiB)"
