#!/usr/bin/env bash
# Installs what is missing, builds Auro and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The installable program too, so that the README's next step,
# `cmake --install build`, finds everything it lays out.
cmake --build build --target auro jvw_auro
exec build/native/src/app/auro "$@"
