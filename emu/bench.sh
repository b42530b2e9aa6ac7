#!/bin/sh
# Emulation speed: device seconds per wall second for a one-minute weighing scenario.
# Usage: emu/bench.sh PONDUS_EMU [IMAGE]
set -eu
emu="$1"
image="${2:-}"
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
if [ -n "$image" ]; then
  "$emu" --image "$image" --seconds 60 --report "$report" >/dev/null
else
  "$emu" --seconds 60 --report "$report" >/dev/null
fi
grep -E '"(device_seconds|wall_seconds|speed|cycles|instructions|dout_polls)"' "$report"
