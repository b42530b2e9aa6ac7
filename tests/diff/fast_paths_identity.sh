#!/bin/sh
# The emulator with its fast paths on against itself with them off, over generated scenarios on
# boards of every kind (scripts/diff-builds --electrical: pull resistors, loads past what the
# drive reads right, and the strong PD_SCK drive on an image built for it here): the same
# console bytes, messages, exit status, report (but its wall-clock fields) and --trace of every
# PD_SCK edge, console FIFO write and DOUT level change, cycle for cycle.
# Usage: fast_paths_identity.sh SOURCE_DIR WORK_DIR PONDUS_EMU IMAGE COUNT
set -eu
src="$1"
work="$2"
emu="$3"
image="$4"
count="$5"
mkdir -p "$work"
log="$work/strong-image.log"
strong="$work/strong"
if ! { cmake -S "$src" -B "$strong" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-none-eabi.cmake" \
         -DCMAKE_BUILD_TYPE=MinSizeRel -DPONDUS_PD_SCK_STRONG_DRIVE=ON &&
       cmake --build "$strong" --target pondus -j2; } >"$log" 2>&1; then
  cat "$log"
  echo "fast_paths_identity: building the strong-drive image failed" >&2
  exit 1
fi
exec "$src/scripts/diff-builds" --seed 1 --count "$count" --jobs 2 --emu "$emu" --image "$image" \
  --against-emu-args=--no-fast-paths --electrical --strong-image "$strong/pondus.elf"
