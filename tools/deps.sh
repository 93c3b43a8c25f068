#!/bin/sh
# Installs the Debian packages that building, playing or testing needs,
# and only those that are missing, so a second run costs nothing.
#   tools/deps.sh game   -- build and play
#   tools/deps.sh test   -- build, play and run every test
# (the tests also want a TrueType font, fonts-dejavu-core, and the locale
# sources of the locales package, from which one test builds a locale that
# writes numbers with a decimal comma)
set -e
game_packages="cmake ninja-build g++ pkg-config
 liballegro5-dev liballegro-image5-dev liballegro-ttf5-dev liballegro-audio5-dev
 liballegro-acodec5-dev liballegro-dialog5-dev libcurl4-openssl-dev
 libvorbis-dev libogg-dev libmicrohttpd-dev libsqlite3-dev libpq-dev
 fonts-junicode fonts-wqy-microhei"
test_packages="googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
 xvfb xauth xdotool x11-utils imagemagick sox vorbis-tools fonts-dejavu-core locales
 wrk sqlite3 openssl nginx appstream lintian dpkg-dev desktop-file-utils man-db
 postgresql chromium"

want=$game_packages
[ "$1" = test ] && want="$game_packages $test_packages"

missing=""
for p in $want; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
