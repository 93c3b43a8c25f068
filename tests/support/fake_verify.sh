#!/bin/sh
# A stand-in for the verifier program, for the service's tests: it reads
# a recording's head and tail and prints the line the real verifier
# would print for an honest game, without replaying anything. The game
# version field (16 bytes at offset 16) can ask for another behaviour:
#   desync:N    "desync at tick N" with the recording's other values
#   invalid:T   "invalid: T"
#   garbage     a line that is no verdict
#   crash       dies of SIGSEGV; die: of SIGKILL
#   spin        burns CPU until its limit stops it
#   stubborn    the same, ignoring the CPU limit's first signal
#   sleep       waits (with a child of its own) until it is killed
#   slow        answers as for an honest game, a second late
# A rules version (offset 12) other than 1 is "unsupported".
f=$1
u32() { od -An -tu4 -j "$1" -N 4 "$f" | tr -d ' '; }
what=$(dd if="$f" bs=1 skip=16 count=16 2>/dev/null | tr -d '\000')
size=$(wc -c < "$f" | tr -d ' ')
rules=$(u32 12)
mode_number=$(u32 32)
ticks=$(u32 48)
score=$(u32 $((size - 13)))
end_number=$(od -An -tu1 -j $((size - 1)) -N 1 "$f" | tr -d ' ')
case $mode_number in
    0) mode=Story ;;
    1) mode=Story-Easy ;;
    2) mode=Eternal ;;
    *) echo "$f: invalid: bad mode"; exit 1 ;;
esac
case $end_number in
    0) end=unfinished ;;
    1) end=game-over ;;
    2) end=ending ;;
    3) end=quit ;;
    *) echo "$f: invalid: bad end"; exit 1 ;;
esac
tail="mode $mode; ticks $ticks; score $score; hash 0123456789abcdef; end $end"
case $what in
    desync:*) echo "$f: desync at tick ${what#desync:}; $tail"; exit 1 ;;
    invalid:*) echo "$f: invalid: ${what#invalid:}"; exit 1 ;;
    garbage) echo "$f: all fine, probably"; exit 0 ;;
    crash) kill -SEGV $$ ;;
    die) kill -KILL $$ ;;
    spin) while :; do :; done ;;
    stubborn) trap '' XCPU; while :; do :; done ;;
    sleep) sleep 600 & wait ;;
    slow) sleep 1 ;;
esac
if [ "$rules" != 1 ]; then
    echo "$f: unsupported: rules version $rules"
    exit 1
fi
echo "$f: ok; $tail"
