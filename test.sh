#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# once in the normal build and once more with AddressSanitizer and
# UndefinedBehaviorSanitizer. In the normal build every test runs in a
# process of its own, and then each test program whose tests run inside it
# runs once more whole, its tests shuffled (scripts/run_tests.py; its summary
# names every skipped and every retried test). In the sanitizer build, where
# each start of an instrumented program costs seconds, those programs run
# only whole and shuffled; korvan's process tests run one by one in both.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
ensure_packages
ensure_npm

export SDL_AUDIODRIVER=dummy
# The shared display never resets: by default Xvfb resets when its last
# client leaves, and a test program that connects just then is refused, or
# is dropped mid-test and killed by SIGPIPE on its next request.
xvfb=(xvfb-run -a -s "-screen 0 1280x800x24 -noreset")
run_tests=(python3 "$top/scripts/run_tests.py")

build "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
"${xvfb[@]}" "${run_tests[@]}" "$top/build" --jobs "$jobs" --timeout 300

build "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKORVAN_SANITIZE=ON -DKORVAN_BENCH=OFF
export ASAN_OPTIONS="detect_leaks=1:verify_asan_link_order=0"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Keeps the graphics driver's modules loaded so leak reports can be trusted.
# LeakSanitizer's exit-time scan now and then crashes by itself while the
# driver's and the thread pool's workers wind down ("Tracer caught signal
# 11"), after every assertion passed. A test that failed with that in its
# output, and only such a test, gets up to two more runs, and the summary
# names it; any other failure fails the run.
"${xvfb[@]}" env LD_PRELOAD="$top/build-asan/libkeep_modules.so" \
    "${run_tests[@]}" "$top/build-asan" --jobs "$jobs" --timeout 600 --leak-crash-retries 2 \
    --units-whole-only
