#!/usr/bin/env bash
# Installs what is missing, then configures and builds the firmware image, the virtual board,
# the command, the tests and the benchmarks in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
