#!/usr/bin/env bash
# Starts OpenOCD on the board, then gdb-multiarch on OpenOCD's GDB port (3333) with the image's
# symbols; quitting GDB ends OpenOCD.
#   scripts/debug.sh [IMAGE]                   the real board, through an ST-LINK
#   scripts/debug.sh --virtual[=PORT] [IMAGE]  the virtual board (torval-sim --jtag, port 3335)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/openocd/common.sh"
openocd_for_board "$@"
run_openocd -c init -c "reset halt" &
openocd_pid=$!
trap 'kill "$openocd_pid" 2>/dev/null || true' EXIT
sleep 1
kill -0 "$openocd_pid" 2>/dev/null || { wait "$openocd_pid" || exit $?; }
gdb-multiarch -q -ex "target extended-remote 127.0.0.1:3333" "$image"
