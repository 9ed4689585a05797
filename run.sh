#!/usr/bin/env bash
# Installs what is missing, builds korvan and vardo, and starts korvan.
# Usage: ./run.sh [FILE]
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
ensure_packages
build "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAN_BENCH=OFF
exec "$top/build/korvan" "$@"
