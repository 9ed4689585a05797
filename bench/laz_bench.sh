#!/bin/sh
# Builds laz_bench in Release and the pinned npm readers of the COPC test
# (whose laz-perf package is the baseline), then runs the bench with
# LAZ_PERF_MODULES set, so that it also prints its one-thread rate against
# laz-perf on the same file. Without node and npm the bench runs alone.
#   bench/laz_bench.sh [build-dir] [benchmark options]
# Pin it to the cores to measure on, e.g. taskset -c 0-7 bench/laz_bench.sh.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-release"}
if [ $# -gt 0 ]; then shift; fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAN_BENCH=ON
fi
cmake --build "$build" --target laz_bench
if command -v node >/dev/null && cmake --build "$build" --target copc_reader_npm; then
  LAZ_PERF_MODULES="$build/tests/copc/npm/node_modules"
  export LAZ_PERF_MODULES
fi
"$build/bench/laz_bench" "$@"
