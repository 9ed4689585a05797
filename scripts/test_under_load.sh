#!/usr/bin/env bash
# Runs ./test.sh (or the command given) with every core kept busy beside it
# by stress-ng, as on a shared or overloaded machine: a test that passes only
# on a quiet machine fails here.
#   scripts/test_under_load.sh                 the whole ./test.sh
#   scripts/test_under_load.sh CMD ARGS...     any other command
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages
stress-ng --cpu "$(nproc)" --cpu-method all --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT
if [ $# -eq 0 ]; then
    "$top/test.sh"
else
    "$@"
fi
