#!/bin/sh
# Stops and memory bounds of a picture's compress and estimate (bench/compress/picture_stops.py):
# seconds from a SIGTERM or a quit to the end (goal: at most 2), and how each ends under
# `ulimit -v`. Another build's program given as the first argument (say the build before a
# change) is measured beside this tree's. Not a test: run it by hand; it takes a few minutes,
# most of them in the other build's encoders.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/calvoro-stops-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$("$root/bench/build" calvoro)
python3 "$root/bench/compress/picture_stops.py" "$work" "$(cd "$build" && pwd)/src/app/calvoro" "$@"
