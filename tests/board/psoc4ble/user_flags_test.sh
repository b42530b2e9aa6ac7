#!/usr/bin/env bash
# Flags a user adds on the command line come on top of the CPU, ABI and freestanding flags:
# the device image built with -g3 added to every language's and the linker's flags is byte for
# byte the one built without them (and two build folders give the same image).
#   user_flags_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() {
  local dir=$1
  shift
  if ! cmake -S "$source_dir" -B "$dir" --preset device "$@" >"$dir.log" 2>&1 ||
    ! cmake --build "$dir" -j2 --target pondus >>"$dir.log" 2>&1; then
    echo "device build failed with: $*" >&2
    tail -n 20 "$dir.log" >&2
    exit 1
  fi
}

build "$work/plain"
build "$work/user" -DCMAKE_C_FLAGS=-g3 -DCMAKE_CXX_FLAGS=-g3 -DCMAKE_ASM_FLAGS=-g3 \
  -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-warn-rwx-segments

if ! grep -q -- '-g3 .*-mcpu=cortex-m0 -mthumb -mfloat-abi=soft' "$work/user/compile_commands.json"; then
  echo "the user's -g3 or the CPU flags are missing from the compile commands" >&2
  exit 1
fi
if ! cmp "$work/plain/pondus.hex" "$work/user/pondus.hex"; then
  echo "the image built with the user's flags differs from the plain one" >&2
  exit 1
fi
echo "the same image with and without the user's flags"
