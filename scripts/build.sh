#!/usr/bin/env bash
# Installs what is missing, then configures and builds the firmware image, the virtual board,
# the command, the tests and the benchmarks in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# ccache keeps rebuilds of an unchanged file cheap (the tests' and the board's sources are many).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build -j"$(nproc)"
