#!/bin/bash
# Fuzzes the saved-view reader with JSON values and picture bytes for 60
# seconds (or $1 seconds) with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, starting from a few views and pictures written
# here. An allocation over 64 MB fails the run: the largest picture a view
# takes is 1024 x 1024. Needs clang. Not part of ctest. Exit status 0: no
# crash, sanitizer report or oversized allocation.
#   bench/saved_view_fuzz.sh [seconds] [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="${2:-$root/build-docfuzz}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVAN_BENCH=OFF -DKORVAN_FUZZ=ON >/dev/null
cmake --build "$build" -j 6 --target saved_view_fuzz

corpus="$build/saved_view_corpus"
mkdir -p "$corpus"
printf '0{}' >"$corpus/empty"
cat >"$corpus/full" <<'JSON'
0{"camera": {"dir": [0, 1, 0], "dist": 4, "target": [1, 2, 3], "up": [0, 0, 1]}, "lighting": null,
 "name": "North", "section": {"crop": true, "cropCenter": [1, 2, 3], "editMode": true, "planeNormal": [0, 1, 0]},
 "sectionTool": {"boxSize": [1, 1, 1], "mode": 1, "normal": [0, 3, 4], "on": true},
 "selection": {"kind": 3, "name": "pump", "part": 2}, "thumbPng": "", "uid": 5,
 "visibility": [{"hiddenNodes": [1, 4], "mesh": true, "name": "pump", "opacity": 0.5, "visible": true}]}
JSON
# A small PNG (8 x 4, RGBA) as picture bytes, behind the odd selector byte.
printf '1' >"$corpus/png"
base64 -d >>"$corpus/png" <<'B64'
iVBORw0KGgoAAAANSUhEUgAAAAgAAAAECAYAAACzzX7wAAAAP0lEQVR42hXKMQHAMAgAMKRMClKQgpRK4ZwMnGzpkS8R8X4PSdEchiUiBZKiOQybN7RAUjSHYfuGEUiK5jAsP6ARUuHXcrnTAAAAAElFTkSuQmCC
B64
cd "$build"
./present/saved_view_fuzz -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=64 \
  -timeout=10 "$corpus"
