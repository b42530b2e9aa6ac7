#!/usr/bin/env bash
# Installs the Debian packages of the named groups, those that are missing; safe to run again.
#   scripts/deps.sh GROUP...         install (through sudo when not root)
#   scripts/deps.sh --list GROUP...  print the packages, one a line, and install nothing
# Groups, by what they are for:
#   sim        the simulator and pondus-log: a C++ compiler and CMake
#   device     the device image: the cross toolchain and its C library
#   emu        the emulator: Unicorn
#   test       the test framework, the fuzzer's clang, the static analysers, gdb-multiarch (the
#              client of the emulator's GDB server tests), openocd (the board commands' tests load
#              its probe configurations up to the missing probe), xmllint (the SVD file against
#              its schema)
#   workbench  what the weighing workbench calls: gnuplot for plots, tmux for its live view
#   debug      a debugger, the probe's server and a serial terminal for the board
# The run command needs `sim`; the test command needs all but `debug`.
set -euo pipefail

pondus_group() {
  case "$1" in
    sim) echo cmake g++ make git ;;
    device) echo gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi \
      libstdc++-arm-none-eabi-dev python3 ;;
    emu) echo pkg-config libunicorn-dev ;;
    test) echo libgtest-dev clang libclang-rt-14-dev clang-tidy clang-format cppcheck python3 \
      gdb-multiarch openocd libxml2-utils ;;
    workbench) echo gnuplot-nox tmux ;;
    debug) echo gdb-multiarch openocd picocom ;;
    *)
      echo "deps.sh: unknown group '$1' (sim, device, emu, test, workbench, debug)" >&2
      return 2
      ;;
  esac
}

list=0
if [ "${1:-}" = "--list" ]; then
  list=1
  shift
fi
if (($# == 0)); then
  echo "usage: scripts/deps.sh [--list] GROUP... (sim, device, emu, test, workbench, debug)" >&2
  exit 2
fi

packages=()
for group in "$@"; do
  group_packages=$(pondus_group "$group")
  read -r -a more <<<"$group_packages"
  packages+=("${more[@]}")
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')

if ((list)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "deps.sh: not root and sudo is not installed; as root: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  echo "pondus: installing ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  # Through env: sudo clears the caller's environment.
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
fi
