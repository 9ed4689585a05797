#!/bin/bash
# Fuzzes the scene document reader (and the writer on what it read) for 60
# seconds (or $1 seconds) with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, starting from a few small documents written
# here. Needs clang. Not part of ctest. Exit status 0: no crash, leak, hang,
# uncaught exception or sanitizer report.
#   bench/scene_document_fuzz.sh [seconds] [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="${2:-$root/build-docfuzz}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVAN_BENCH=OFF -DKORVAN_FUZZ=ON >/dev/null
cmake --build "$build" -j 6 --target scene_document_fuzz

corpus="$build/scene_document_corpus"
mkdir -p "$corpus"
printf '{"format": "korvan-scene", "version": 2}\n' >"$corpus/empty.korvan"
cat >"$corpus/full.korvan" <<'JSON'
{"format": "korvan-scene", "version": 2, "origin": [1234567.5, 2, 3],
 "camera": {"dir": [0, 0, 1], "dist": 5, "target": [1, 2, 3], "up": [0, 1, 0]},
 "folders": [{"name": "Site", "parent": -1}, {"name": "Sub", "parent": 0}],
 "callouts": [{"model": "m", "node": 2, "number": 1, "offset": [5, 6], "text": "t", "uid": 0, "visible": true}],
 "clouds": [{"name": "a", "path": "a.ply", "absPath": "/nowhere/a.ply", "budget": 5, "folder": 1,
             "kind": "points", "pivot": [1, 2, 3], "sidecar": false, "sourcePoints": 9, "visible": true}],
 "meshes": [{"name": "m", "path": "m.glb", "nodes": [{"hidden": true, "index": 0, "name": "n"}],
             "baseXf": [1,0,0,0,0,1,0,0,0,0,1,0,5,0,0,1]},
            {"name": "p", "primitive": {"kind": "box", "params": [1, 2, 3], "sides": 8}}],
 "measurements": [{"mode": 0, "pts": [[0,0,0],[1,1,1]], "uid": 4, "recompute": 1,
                   "anchors": [{"kind": 1, "object": "a", "local": [0,0,0]}, {"kind": 2, "inst": 0, "object": "m"}]},
                  {"mode": 9}],
 "views": [], "issues": [], "clash": {"ignoredPairs": [["b", "a"]]}}
JSON
cd "$build"
./document/scene_document_fuzz -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=10 \
  -close_fd_mask=1 "$corpus"
