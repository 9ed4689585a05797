#!/bin/sh
# Builds the share server's load benchmark and runs it against nginx. When
# no nginx is installed, Debian's nginx package is fetched with apt-get
# download and unpacked into a scratch folder: nothing is installed, and no
# web server starts on the machine; the bench runs its own nginx, with its
# own configuration, inside its own network namespace. Needs root.
#   bench/lan_share_bench.sh [build-dir] [MB]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
mb=${2:-200}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAN_BENCH=ON
fi
cmake --build "$build" --target lan_share_bench
nginx=$(command -v nginx || true)
if [ -z "$nginx" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/lan-share-nginx-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  (cd "$scratch" && apt-get download nginx >/dev/null 2>&1) || {
    echo "could not fetch Debian's nginx package (apt-get download nginx)" >&2
    exit 2
  }
  dpkg-deb -x "$scratch"/nginx_*.deb "$scratch/root"
  nginx="$scratch/root/usr/sbin/nginx"
fi
"$build/bench/lan_share_bench" "$mb" "$nginx"
