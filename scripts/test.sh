#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds
# the core's unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/) and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"

# The sanitizer pass covers the GoogleTest binaries (label "unit"): the real
# program, the page and the sound-server tests would more than double the
# time on a two-core machine. Leaks inside third-party libraries are listed,
# with their reasons, in the suppressions file; none of our own code is.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAURO_SANITIZE=ON
cmake --build build-asan --target unit_tests
LSAN_OPTIONS="suppressions=$PWD/native/tests/sanitizers/lsan.supp" \
UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -L unit
