#!/bin/sh
# The calibration loop end to end: a load cell 17 % less sensitive than the design's is
# simulated; pondus-log calibrates from its stream; the simulator and the device image are built
# with the result (PONDUS_SCALE); on both, a known mass on that cell reads right to the last
# digit's noise, where the default build reads it 17 % light.
#
# usage: calibration_loop.sh SOURCE_DIR WORK_DIR PONDUS_SIM PONDUS_LOG PONDUS_EMU
set -eu
src=$1 work=$2 sim=$3 log=$4 emu=$5
cell=-80000   # counts per kg of the simulated cell
rm -rf "$work" && mkdir -p "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. Power up empty, put 2 kg on after 3 s.
"$sim" --counts-per-kg $cell --weight 0@0s,0@3s,2@4s,2@14s --seconds 14 --seed 21 \
  > "$work/calibrate.txt"
"$log" "$work/calibrate.txt" --calibrate 2 > "$work/calibration.txt" \
  || fail "pondus-log --calibrate failed: $(cat "$work/calibration.txt")"
cat "$work/calibration.txt"
scale=$(sed -n 's/.*-DPONDUS_SCALE=\([-+0-9.eE]*\).*/\1/p' "$work/calibration.txt")
uncertainty=$(sed -n 's/.*counts per kg .* +- \([0-9.]*\).*/\1/p' "$work/calibration.txt")
[ -n "$scale" ] && [ -n "$uncertainty" ] || fail "no scale in the calibration"
# The measured scale within four standard errors of the cell's.
awk -v s="$scale" -v u="$uncertainty" -v c=$cell \
  'BEGIN { d = s - c; if (d < 0) d = -d; exit !(d <= 4 * u) }' \
  || fail "calibrated $scale +- $uncertainty, the cell has $cell"

# 2. Build the simulator and the device image with it.
cmake -S "$src" -B "$work/host" -DCMAKE_BUILD_TYPE=Release -DPONDUS_EMULATOR=OFF -DPONDUS_TESTS=OFF \
  -DPONDUS_SCALE="$scale" \
  > "$work/host.log" 2>&1 || { cat "$work/host.log"; fail "configuring the host build"; }
cmake --build "$work/host" --target pondus-sim -j2 >> "$work/host.log" 2>&1 \
  || { tail -30 "$work/host.log"; fail "building pondus-sim"; }
have_device=no
if command -v arm-none-eabi-g++ > /dev/null; then
  cmake -S "$src" -B "$work/device" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-none-eabi.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DPONDUS_SCALE="$scale" > "$work/device.log" 2>&1 \
    && cmake --build "$work/device" --target pondus -j2 >> "$work/device.log" 2>&1 \
    || { tail -30 "$work/device.log"; fail "building the device image"; }
  have_device=yes
fi

# 3. 1.5 kg on the same cell, another power-up (another seed): every reading once it has
#    settled (the last 20 lines, from 8 s on) prints 1.50, or one digit off it from the noise.
check() {  # NAME STREAM SCALE WANT
  "$log" "$2" --scale "$3" --csv "$work/$1.csv" 2> "$work/$1.err" \
    || fail "$1: pondus-log failed: $(cat "$work/$1.err")"
  grep ',reading,' "$work/$1.csv" | tail -n 20 | cut -d, -f6 > "$work/$1.readings"
  [ "$(wc -l < "$work/$1.readings")" -eq 20 ] || fail "$1: fewer than 20 readings"
  awk -v want="$4" -v name="$1" '
    { n++; sum += $1; d = $1 - want; if (d < 0) d = -d; if (d > 0.0100001) bad = bad " " $1 }
    END {
      mean = sum / n; d = mean - want; if (d < 0) d = -d
      printf "%s: %d readings, mean %.4f kg, want %.2f\n", name, n, mean, want
      if (bad != "") { print name ": readings beyond one digit:" bad; exit 1 }
      if (d > 0.005) { print name ": the mean is off"; exit 1 }
    }' "$work/$1.readings" || fail "$1 reads wrong"
}
profile="--counts-per-kg $cell --weight 0@0s,0@3s,1.5@4s,1.5@12s --seconds 12 --seed 22"
"$work/host/tools/pondus-sim/pondus-sim" $profile > "$work/calibrated_sim.txt"
check calibrated_sim "$work/calibrated_sim.txt" "$scale" 1.50
if [ $have_device = yes ]; then
  "$emu" --image "$work/device/pondus.elf" $profile > "$work/calibrated_emu.txt"
  check calibrated_emu "$work/calibrated_emu.txt" "$scale" 1.50
fi
# The default build on that cell: 1.5 kg * 80000 / 96650 = 1.24 kg.
"$sim" $profile > "$work/default_sim.txt"
check default_sim "$work/default_sim.txt" -96650 1.24
echo "calibration loop closed: PONDUS_SCALE=$scale (device image checked: $have_device)"
