#!/usr/bin/env bash
# Runs one test on an X display of its own: a fresh Xvfb, gone when the test
# ends. Tests that start korvan as a process open real windows, read back
# their pixels and move the pointer; each on its own display, they can run side
# by side without one test's window or pointer disturbing another's.
# Listing the tests needs no display.
set -uo pipefail
for arg in "$@"; do
    [[ "$arg" == --gtest_list_tests ]] && exec "$@"
done

dir=$(mktemp -d)
# -displayfd picks a free display number and writes it once the server
# accepts connections, so parallel tests never race for one. The server is
# started without the sanitizer preload that the test itself may carry, and
# never resets: by default Xvfb resets when its last client leaves, and a
# test that ends one korvan and starts the next would meet a server that
# refuses connections while it resets.
env -u LD_PRELOAD Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 1 200); do
    [[ -s "$dir/display" ]] && break
    if ! kill -0 "$server" 2>/dev/null; then
        echo "Xvfb did not start:" >&2
        cat "$dir/log" >&2
        exit 1
    fi
    sleep 0.05
done
if [[ ! -s "$dir/display" ]]; then
    echo "Xvfb gave no display within 10 s" >&2
    exit 1
fi
export DISPLAY=":$(tr -d '\n' <"$dir/display")"
unset XAUTHORITY
"$@"
