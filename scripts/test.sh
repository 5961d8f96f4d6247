#!/usr/bin/env bash
# Builds everything and runs every test (the real firmware image on the virtual board).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
