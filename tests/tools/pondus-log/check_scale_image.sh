#!/bin/sh
# A board whose image was built for another load cell's scale, read as the design's: pondus-log
# --check finds the readings following another scale and names it. The image builds in a folder
# of its own under the test's (build/device is never touched): a few seconds.
#
# usage: check_scale_image.sh SOURCE_DIR WORK_DIR PONDUS_EMU PONDUS_LOG
set -eu
src=$1 work=$2 emu=$3 log=$4
scale=-80000
rm -rf "$work" && mkdir -p "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$src" -B "$work/device" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-none-eabi.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DPONDUS_SCALE=$scale > "$work/device.log" 2>&1 \
  && cmake --build "$work/device" --target pondus -j2 >> "$work/device.log" 2>&1 \
  || { tail -30 "$work/device.log"; fail "building the device image for scale $scale"; }

# The default weighing scenario on that image: 1.25 kg on a design cell reads 1.51.
"$emu" --image "$work/device/pondus.elf" --seconds 8 > "$work/console.txt" \
  || fail "the emulated image failed"
status=0
"$log" "$work/console.txt" --check --report "$work/check.json" > "$work/check.txt" || status=$?
cat "$work/check.txt"
[ $status -eq 1 ] || fail "pondus-log --check exited with $status, not 1 (FAIL)"
python3 - "$work/check.json" $scale <<'PY' || fail "the report does not name the scale"
import json, sys
report = json.load(open(sys.argv[1]))
scale = float(sys.argv[2])
ids = [f["id"] for f in report["findings"]]
assert ids == ["wrong_scale"], ids
figures = report["findings"][0]["figures"]
assert figures["scale_lo"] <= scale <= figures["scale_hi"], figures
assert abs(figures["scale"] - scale) < 0.01 * abs(scale), figures
print("scale found: %.1f (%.1f to %.1f)" % (figures["scale"], figures["scale_lo"], figures["scale_hi"]))
PY
# Read with the image's own scale, the same stream passes.
"$log" "$work/console.txt" --check --scale $scale > "$work/check_scaled.txt" \
  || { cat "$work/check_scaled.txt"; fail "with --scale $scale the board does not pass"; }
