#!/usr/bin/env bash
# Builds everything and runs every test (the real firmware image on the virtual board).
#   scripts/test.sh              the usual build in build/
#   scripts/test.sh --sanitize   the host code under ASan and UBSan, in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" == "--sanitize" ]]; then
  scripts/setup.sh
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVAL_SANITIZE=ON \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build build-sanitize -j"$(nproc)"
  # Leaks are reported too; any finding fails the test that met it.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"
  exit
fi
scripts/build.sh
# Three entries per processor: many of them spend their time waiting on another program (OpenOCD,
# gdb, Chromium, a terminal) rather than computing, and the longest start first (their COST).
ctest --test-dir build --output-on-failure -j"$(( $(nproc) * 3 ))"
