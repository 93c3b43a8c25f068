#!/bin/bash
# Checks what a player or a packager gets from a build folder:
#   1. `cmake --install` into a scratch root with prefix /usr gives the
#      layout the desktop expects, and the desktop entry, the AppStream
#      metainfo and the manual pages pass their validators;
#   2. the installed game finds its data from games/ and runs under the
#      X server in $DISPLAY until it is asked to stop (SIGTERM), exiting 0;
#   3. `cpack -G DEB` makes the-nargol_<version>_<arch>.deb whose contents
#      match the install, whose dependencies come from the linked libraries,
#      and in which lintian finds no errors.
# Usage: tests/install_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(mktemp -d)
home=$(mktemp -d)
cleanup() { rm -rf "$root" "$home"; }
trap cleanup EXIT
fail() { echo "install check: $*" >&2; exit 1; }

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
for f in usr/games/the-nargol usr/bin/nargol-leaderboard usr/bin/nargol-verify \
         usr/share/the-nargol/data/kaf.dat \
         usr/share/the-nargol/data/recordings/attract.rec \
         usr/share/applications/the-nargol.desktop \
         usr/share/metainfo/io.github.the_nargol.metainfo.xml \
         usr/share/man/man6/the-nargol.6.gz usr/share/man/man8/nargol-leaderboard.8.gz \
         usr/share/man/man1/nargol-verify.1.gz \
         usr/lib/systemd/system/nargol-leaderboard.service \
         usr/share/doc/the-nargol/copyright \
         usr/share/icons/hicolor/64x64/apps/the-nargol.png \
         usr/share/icons/hicolor/128x128/apps/the-nargol.png \
         usr/share/icons/hicolor/256x256/apps/the-nargol.png; do
    [ -e "$root/$f" ] || fail "missing /$f"
done
for size in 64 128 256; do
    got=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/the-nargol.png")
    [ "$got" = "${size}x${size}" ] || fail "icon ${size}x${size} is $got"
done
desktop-file-validate "$root/usr/share/applications/the-nargol.desktop"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/io.github.the_nargol.metainfo.xml" >/dev/null \
    || appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.the_nargol.metainfo.xml"
for page in "$root"/usr/share/man/man*/*.gz; do
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
echo "installed layout OK"

# The installed game, from a working directory that holds no data.
"$root/usr/games/the-nargol" -v | grep -q "The Nargol" || fail "-v printed no banner"
log="$home/game.log"
(cd "$home" && exec env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" "$root/usr/games/the-nargol" >"$log" 2>&1) &
game=$!
up=0
for _ in $(seq 150); do
    if xdotool search --name '^The Nargol$' >/dev/null 2>&1; then up=1; break; fi
    kill -0 "$game" 2>/dev/null || break
    sleep 0.1
done
[ "$up" = 1 ] || { cat "$log" >&2; fail "the installed game opened no window"; }
sleep 1
kill -TERM "$game"
status=0
wait "$game" || status=$?
[ "$status" = 0 ] || { cat "$log" >&2; fail "the installed game exited with $status on SIGTERM"; }
[ -f "$home/.config/nargol/The Nargol/settings.ini" ] || fail "no settings written at exit"
echo "installed game runs OK"

# The Debian package.
(cd "$build" && rm -f the-nargol_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/the-nargol_*_*.deb)
case "$(basename "$deb")" in
    the-nargol_*_"$(dpkg --print-architecture)".deb) ;;
    *) fail "unexpected package name $(basename "$deb")" ;;
esac
depends=$(dpkg-deb -f "$deb" Depends)
for lib in liballegro5.2 libcurl4 libsqlite3-0 libmicrohttpd12; do
    grep -q "$lib" <<<"$depends" || fail "package does not depend on $lib: $depends"
done
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
(cd "$root" && find . -type f | sort) >"$home/installed"
(cd "$unpacked" && find . -type f | sort) >"$home/packaged"
rm -rf "$unpacked"
diff -u "$home/installed" "$home/packaged" || fail "package contents differ from the install"
lintian --fail-on error --suppress-tags package-section-games-but-has-usr-bin "$deb" 2>&1 \
    | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
echo "Debian package $(basename "$deb") OK ($(du -k "$deb" | cut -f1) KiB, installed $(dpkg-deb -f "$deb" Installed-Size) KiB)"
