#!/bin/sh
# The recorded games of the trace corpus, judged by a build's nargol-verify:
# every one must be "ok" with the very score, hash and end written in
# verify.expected, whichever compiler and options built the verifier.
#
# Usage: tests/verify_corpus.sh PATH/TO/nargol-verify
set -eu
verify=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
corpus=$(cd "$(dirname "$0")/data/sim-trace" && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
cd "$corpus"
status=0
"$verify" $(ls *.rec | sort) >"$out" || status=$?
if ! diff -u verify.expected "$out"; then
    echo "verify_corpus: the verdicts differ from verify.expected" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "verify_corpus: nargol-verify exited with $status" >&2
    exit 1
fi
echo "verify_corpus: $(wc -l <"$out") recordings ok, as expected"
