#!/bin/sh
# Fuzzes the LAZ decoder with libFuzzer for 60 seconds (or $1 seconds),
# starting from the LAZ files of the shared test data. Needs clang.
#   bench/laz_fuzz.sh [seconds] [work-dir]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
work=${2:-"${TMPDIR:-/tmp}/vardo_laz_fuzz"}
mkdir -p "$work/corpus"
cp "$root"/../shared/testdata/las/*.laz "$work/corpus/" 2>/dev/null || true
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" \
  "$root/bench/laz_fuzz.cpp" "$root/tiler/laz_file.cpp" "$root/tiler/laz_items.cpp" \
  "$root/tiler/laz_coder.cpp" "$root/tiler/las_reader.cpp" "$root/tiler/file_io.cpp" \
  -ltbb -o "$work/laz_fuzz"
cd "$work"
./laz_fuzz -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 corpus
