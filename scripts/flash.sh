#!/usr/bin/env bash
# Flashes an image into the board with OpenOCD and the chip's own target file, then resets it.
#   scripts/flash.sh [IMAGE]                   the real board, through an ST-LINK
#   scripts/flash.sh --virtual[=PORT] [IMAGE]  the virtual board (torval-sim --jtag, port 3335)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/openocd/common.sh"
openocd_for_board "$@"
run_openocd -c "program $(quote_tcl "$image") verify reset exit"
