#!/usr/bin/env bash
# Builds everything and runs the firmware on the virtual board: a live panel on a terminal,
# otherwise ten virtual seconds headless with the console on stdout. Extra arguments go to
# torval-sim (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/sim/torval-sim build/firmware/torval64.elf "$@"
