#!/bin/sh
# Fuzzes the PLY header parser, the PLY reader and the point text reader with
# libFuzzer for 60 seconds (or $1 seconds), starting from a few small PLY and
# text files written here. Needs clang.
#   bench/ply_fuzz.sh [seconds] [work-dir]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
work=${2:-"${TMPDIR:-/tmp}/korvan_ply_fuzz"}
mkdir -p "$work/corpus"
c="$work/corpus"
printf 'ply\nformat ascii 1.0\ncomment tarnwick_origin 1 2 3\nelement vertex 2\nproperty float x\nproperty float y\nproperty uchar red\nproperty list uchar int idx\nelement face 1\nproperty list uchar uint vertex_indices\nend_header\n1 2 3 2 4 5\n-1e3 0.5 255 0\n3 0 1 2\n' > "$c/ascii.ply"
printf 'ply\r\nformat binary_little_endian 1.0\r\nelement vertex 2\r\nproperty float x\r\nproperty double y\r\nproperty short s\r\nend_header\r\n\0\0\200?\0\0\0\0\0\0\0@\1\0\0\0\0@\0\0\0\0\0\0\0\300\377\377' > "$c/le.ply"
printf 'ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty list ushort float l\nproperty int64 i\nend_header\n\0\1?\200\0\0\0\0\0\0\0\0\0\7' > "$c/be.ply"
printf '3\n1.5 2.5 3.5 100 255 128 0\n4 5 6 7 8 9 10\n0.1,0.2,0.3,0.5,0.25,1\n' > "$c/points.pts"
printf 'x;y;z\n1;2;3\n1e5 -2e-3 7 abc\ninf 1 2\n' > "$c/points.csv"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -I/usr/include \
  "$root/bench/ply_fuzz.cpp" "$root/import/ply_file.cpp" "$root/platform/replace_file.cpp" \
  "$root/import/point_text.cpp" "$root/import/splat_ply.cpp" "$root/scene/sh_rotation.cpp" \
  "$root/platform/log.cpp" \
  -ltbb -o "$work/ply_fuzz"
cd "$work"
./ply_fuzz -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 corpus
