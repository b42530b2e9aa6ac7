# Sourced by scripts/flash and scripts/debug-board. After OpenOCD has stopped:
#   no_probe_hint PROGRAM PROBE LOG
# prints, when LOG shows that OpenOCD found no probe it could open, what to check on Linux.
# OpenOCD says the same whether the probe is missing or the user may not open it.
no_probe_hint() {
  local program=$1 probe=$2 log=$3
  grep -q -E "Can't find a KitProg device|unable to find a matching CMSIS-DAP device|LIBUSB_ERROR_ACCESS|Failed to open or find the device" \
    "$log" || return 0
  cat >&2 <<HINT
$program: OpenOCD found no $probe probe it could open. Check:
  - the probe is plugged in: lsusb lists 04b4:f139 for a KitProg, 04b4:f138 for one in
    CMSIS-DAP mode;
  - you may open it: Debian's openocd gives the probe to the group plugdev
    (/lib/udev/rules.d/60-openocd.rules) and the serial port belongs to dialout:
      sudo usermod -aG plugdev,dialout "\$USER"                     # then log in again
      sudo udevadm control --reload-rules && sudo udevadm trigger  # if openocd was just installed
HINT
  if [ "$probe" = kitprog ]; then
    echo "  - a KitProg2/KitProg3 in CMSIS-DAP mode or another CMSIS-DAP probe: --probe cmsis-dap." >&2
  else
    echo "  - the KitProg of a pioneer kit in its own mode: --probe kitprog." >&2
  fi
  echo "More: docs/board.md." >&2
}
