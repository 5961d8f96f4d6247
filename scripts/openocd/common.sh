# Shared by scripts/flash.sh and scripts/debug.sh: picks the board and the image.
here_openocd="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

quote_tcl() { printf '{%s}' "$1"; }

openocd_for_board() {
  virtual=""
  image=""
  for arg in "$@"; do
    case "$arg" in
      --virtual) virtual=3335 ;;
      --virtual=*) virtual="${arg#--virtual=}" ;;
      -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
      -*) echo "$(basename "$0"): unknown option $arg" >&2; exit 2 ;;
      *) image="$arg" ;;
    esac
  done
  image="${image:-$here_openocd/../../build/firmware/torval64.elf}"
  [ -f "$image" ] || { echo "$(basename "$0"): no image at $image (build first, or name one)" >&2; exit 2; }
  command -v openocd >/dev/null || { echo "$(basename "$0"): openocd is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
  if [ -n "$virtual" ]; then
    case "$virtual" in ''|*[!0-9]*) echo "$(basename "$0"): --virtual=PORT needs a port number" >&2; exit 2 ;; esac
    board=(-s "$here_openocd" -c "set TORVAL_JTAG_PORT $virtual" -f torval64-virtual.cfg)
  else
    board=(-f interface/stlink.cfg -f target/stm32f3x.cfg)
  fi
}

# OpenOCD with the board's configuration; a missing probe gets one clear line.
run_openocd() {
  local log status=0
  log="$(mktemp)"
  openocd "${board[@]}" "$@" 2> >(tee "$log" >&2) || status=$?
  if [ "$status" -ne 0 ]; then
    if grep -q "open failed\|No ST-Link\|unable to find a matching CMSIS-DAP\|Error: libusb_open" "$log"; then
      echo "$(basename "$0"): no ST-LINK probe found: plug the board in (or use --virtual with torval-sim --jtag)" >&2
    elif grep -q "Connecting to 127.0.0.1" "$log" && grep -q "Failed to connect\|Connection refused" "$log"; then
      echo "$(basename "$0"): nothing listens on the virtual board's JTAG port: start torval-sim --jtag ${virtual}" >&2
    fi
  fi
  rm -f "$log"
  return "$status"
}
