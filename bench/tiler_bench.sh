#!/bin/sh
# Builds vardo and its benchmark, then converts generated LAS files of 2 and
# 20 million points, and their LAZ twins, and prints points per second, the
# ratio to a plain read (or decode) of the same records, peak memory, the
# number of import progress events and the thread count, and for the LAS
# runs the ratio to reading the input plus writing the same tile bytes.
#   bench/tiler_bench.sh [build-dir] [scratch-dir]
# The scratch folder (by default inside the build folder) needs about 2.5 GB
# free for the 20-million-point run and is removed afterwards. Pin it to the
# cores to measure on, e.g. taskset -c 0-7 bench/tiler_bench.sh.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
scratch=${2:-"$build/vardo_bench"}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAN_BENCH=ON
fi
cmake --build "$build" --target vardo tiler_bench
trap 'rm -rf "$scratch"' EXIT
"$build/bench/tiler_bench" "$scratch" 2 20
