#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds
# the core's tests again under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/) and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"

# The sanitizer pass covers the GoogleTest binaries (label "unit") and the
# tests against a real sound server (label "pulse"); on a two-core machine it
# adds about 12 minutes. The page tests run none of our C++. The real program
# and the window tests stay out: GTK, fontconfig, pango and JavaScriptCore keep
# allocations for the life of the process, which would need a suppression
# list of their own. It is built
# unoptimised, because the instrumented compile at -O2 takes more than twice
# as long. Leaks inside third-party libraries are listed, with their reasons,
# in the suppressions file; none of our own code is.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAURO_SANITIZE=ON
cmake --build build-asan --target unit_tests \
  platform_pulse_test platform_pulse_listening_test platform_pulse_engine_test
LSAN_OPTIONS="suppressions=$PWD/native/tests/sanitizers/lsan.supp" \
UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -L "^(unit|pulse)$"
