#!/bin/bash
# Fuzzes the glTF import for 60 seconds (or $1 seconds) with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer. Needs clang. Not part of
# ctest. Exit status 0 means no crash, leak, hang or sanitizer report.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVAN_BENCH=OFF -DKORVAN_FUZZ=ON >/dev/null
cmake --build "$build" -j 4 --target gltf_import_fuzz

corpus="$build/gltf_corpus"
mkdir -p "$corpus"
# Seeds: a triangle with an embedded buffer, and the same with a meshopt view.
cat >"$corpus/triangle.gltf" <<'JSON'
{"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"name":"n","children":[]}],
"meshes":[{"name":"m","primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],
"materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1],"baseColorTexture":{"index":0,"extensions":{"KHR_texture_transform":{"offset":[0,0],"scale":[2,2]}}}},"alphaMode":"BLEND"}],
"textures":[{"source":0}],"images":[{"uri":"missing.png"}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},{"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],
"buffers":[{"byteLength":44,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAABAAIAAAA="}]}
JSON
cat >"$corpus/sparse.gltf" <<'JSON'
{"asset":{"version":"2.0"},"extensionsRequired":["KHR_mesh_quantization"],"nodes":[{"mesh":0,"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","sparse":{"count":1,"indices":{"bufferView":1,"componentType":5123},"values":{"bufferView":0}}}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36,"byteStride":12,"extensions":{"EXT_meshopt_compression":{"buffer":0,"byteOffset":0,"byteLength":36,"byteStride":12,"count":3,"mode":"ATTRIBUTES","filter":"NONE"}}},{"buffer":0,"byteOffset":36,"byteLength":6}],
"buffers":[{"byteLength":44,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAABAAIAAAA="}]}
JSON
cat >"$build/gltf.dict" <<'DICT'
"glTF"
"JSON"
"BIN\x00"
"bufferViews"
"accessors"
"byteOffset"
"byteStride"
"sparse"
"EXT_meshopt_compression"
"fallback"
"ATTRIBUTES"
"TRIANGLES"
"INDICES"
"OCTAHEDRAL"
"QUATERNION"
"EXPONENTIAL"
"extensionsRequired"
"KHR_texture_transform"
"pbrMetallicRoughness"
"../"
"%2e%2e/"
"data:application/octet-stream;base64,"
DICT

# rss_limit: a forged count must not claim the machine; timeout: no hangs.
"$build/import/gltf_import_fuzz" "$corpus" -dict="$build/gltf.dict" -max_total_time="$seconds" \
  -max_len=65536 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
