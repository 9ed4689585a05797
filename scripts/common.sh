# Shared by run.sh and test.sh: install what is missing, configure and build.
# Sourced, not run.

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

ensure_packages() {
  local missing=()
  local pkg
  while read -r pkg; do
    pkg="${pkg%%#*}"
    pkg="${pkg// /}"
    [ -n "$pkg" ] || continue
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done < "$top/packages.txt"
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# The web and COPC tests use npm. Some Node.js builds bring their own npm;
# Debian's nodejs does not, so take Debian's npm only when none is there.
ensure_npm() {
  command -v npm >/dev/null 2>&1 && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends npm
}

# Line tables are all that backtraces and sanitizer reports need. Full
# debug information in every test program would take some 30 GB over the
# two builds and can fill the disk halfway through.
line_tables=(
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_C_FLAGS_DEBUG="-g1"
  -DCMAKE_CXX_FLAGS_DEBUG="-g1"
)

# build DIR [cmake options...]
build() {
  local dir="$1"; shift
  cmake -S "$top" -B "$dir" -G Ninja "${line_tables[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
