#!/bin/sh
# Runs one test process with a private, empty HOME (and working directory),
# so no test ever reads or writes a real user's settings. The HOME gets a
# null ALSA device unless NARGOL_TEST_NO_AUDIO is set, so audio comes up on
# machines without a sound card.
home=$(mktemp -d "${TMPDIR:-/tmp}/nargol-test.XXXXXX") || exit 1
if [ -z "$NARGOL_TEST_NO_AUDIO" ]; then
    printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$home/.asoundrc"
fi
prog=$1
shift
case $prog in /*) ;; *) prog=$(pwd)/$prog ;; esac
cd "$home" || exit 1
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
HOME="$home" "$prog" "$@"
status=$?
cd / && rm -rf "$home"
exit $status
