#!/usr/bin/env bash
# Engine and installer tests under address+undefined sanitizers, job tests under the thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVATH_GUI=OFF -DKORVATH_SANITIZE=address
cmake --build build/asan
ctest --test-dir build/asan --output-on-failure -j "$(nproc)" --timeout 600 -L 'engine|installer'

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVATH_GUI=OFF -DKORVATH_SANITIZE=thread
cmake --build build/tsan
ctest --test-dir build/tsan --output-on-failure -j "$(nproc)" --timeout 600 -L job
