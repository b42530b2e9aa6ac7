#!/bin/sh
# Emulation speed on the one-minute weighing scenario (the default load-cell profile, 60 device
# seconds), measured in the same run as the host simulator on the same scenario: device seconds
# per wall second of each, and how the two compare. With "plain" the emulator is run a second
# time with its fast paths off (about a minute), and its console bytes, cycles, instructions,
# DOUT polls and --trace compared with the fast run's.
# Usage: tools/pondus-emu/bench.sh PONDUS_EMU PONDUS_SIM [IMAGE] [plain]
set -eu
emu="$1"
sim="$2"
image="${3:-}"
plain="${4:-}"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
field() { sed -n "s/^  \"$2\": \([^,]*\),*$/\1/p" "$1"; }

run_emu() {  # $1: report file, then extra flags
  report="$1"
  shift
  if [ -n "$image" ]; then
    "$emu" --image "$image" --seconds 60 --report "$report" "$@" >"$report.out"
  else
    "$emu" --seconds 60 --report "$report" "$@" >"$report.out"
  fi
}

"$sim" --seconds 60 --report "$dir/sim.json" >"$dir/sim.out"
run_emu "$dir/emu.json"
sim_speed="$(field "$dir/sim.json" speed)"
emu_speed="$(field "$dir/emu.json" speed)"
printf 'simulator:  %s device s in %s s: %.1fx real time\n' "$(field "$dir/sim.json" device_seconds)" \
  "$(field "$dir/sim.json" wall_seconds)" "$sim_speed"
printf 'emulator:   %s device s in %s s: %.1fx real time (%s cycles, %s instructions, %s DOUT polls)\n' \
  "$(field "$dir/emu.json" device_seconds)" "$(field "$dir/emu.json" wall_seconds)" "$emu_speed" \
  "$(field "$dir/emu.json" cycles)" "$(field "$dir/emu.json" instructions)" \
  "$(field "$dir/emu.json" dout_polls)"
awk -v e="$emu_speed" -v s="$sim_speed" 'BEGIN { printf "emulator / simulator speed: %.3f\n", e / s }'
if cmp -s "$dir/sim.out" "$dir/emu.json.out"; then
  echo "console bytes: the same on both builds"
else
  echo "console bytes: the builds differ (the end of a timed run: see the README)"
fi
if [ "$plain" = plain ]; then
  run_emu "$dir/plain.json" --no-fast-paths --trace "$dir/plain.trace"
  plain_speed="$(field "$dir/plain.json" speed)"
  printf 'emulator, fast paths off: %s device s in %s s: %.2fx real time\n' \
    "$(field "$dir/plain.json" device_seconds)" "$(field "$dir/plain.json" wall_seconds)" "$plain_speed"
  awk -v e="$emu_speed" -v p="$plain_speed" 'BEGIN { printf "fast paths: %.1f times faster\n", e / p }'
  cmp -s "$dir/plain.json.out" "$dir/emu.json.out" && echo "console bytes: the same with fast paths off" ||
    { echo "console bytes: fast paths on and off differ"; exit 1; }
  for f in cycles instructions dout_polls; do
    [ "$(field "$dir/plain.json" $f)" = "$(field "$dir/emu.json" $f)" ] ||
      { echo "$f: fast paths on and off differ"; exit 1; }
  done
  echo "cycles, instructions and DOUT polls: the same with fast paths off"
  # The trace of the fast run again, apart from the timed one.
  run_emu "$dir/traced.json" --trace "$dir/fast.trace"
  if ! cmp -s "$dir/plain.trace" "$dir/fast.trace"; then
    echo "trace: fast paths on and off differ"
    exit 1
  fi
  echo "trace: the same with fast paths off ($(wc -l <"$dir/plain.trace") lines)"
fi
