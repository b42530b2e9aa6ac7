#!/usr/bin/env bash
# Installs the Debian packages of the named groups, those that are missing; safe to run again.
#   scripts/deps.sh GROUP...         install (through sudo when not root)
#   scripts/deps.sh --list GROUP...  print the packages, one a line, and install nothing
# Groups, by what they are for:
#   sim        the simulator and pondus-log: a C++ compiler, CMake, help2man (their man pages)
#   device     the device image: the cross toolchain and its C library
#   emu        the emulator: Unicorn
#   test       the test framework, the fuzzer's clang and llvm-symbolizer (a finding's stack with
#              its source lines), the static analysers, gdb-multiarch (the client of the emulator's
#              GDB server tests), openocd (the board commands' tests load its probe configurations
#              up to the missing probe), xmllint (the SVD file against its schema), man (the
#              install test renders the man pages)
#   workbench  what the weighing workbench calls: gnuplot for plots, tmux for its live view
#   debug      a debugger, the probe's server and a serial terminal for the board
# The run command needs `sim`; the test command needs all but `debug`.
set -euo pipefail

pondus_group() {
  case "$1" in
    sim) echo cmake g++ make git help2man ;;
    device) echo gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi \
      libstdc++-arm-none-eabi-dev python3 ;;
    emu) echo pkg-config libunicorn-dev ;;
    test) echo libgtest-dev clang libclang-rt-14-dev llvm-14 clang-tidy clang-format cppcheck \
      python3 gdb-multiarch openocd libxml2-utils man-db ;;
    workbench) echo gnuplot-nox tmux ;;
    debug) echo gdb-multiarch openocd picocom ;;
    *)
      echo "deps.sh: unknown group '$1' (sim, device, emu, test, workbench, debug)" >&2
      return 2
      ;;
  esac
}

case "${1:-}" in
  -h | --help)
  sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"  # the comment at the top
    exit 0
    ;;
esac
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

((${#missing[@]})) || exit 0
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "deps.sh: not root and sudo is not installed; as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
echo "pondus: installing for $*: ${missing[*]}" >&2
# apt's own output, kept for a failure; what it does is shown a line a step on stderr (stdout is
# the run command's console stream): the archive's lists, each package fetched, each set up.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt_failed() {
  echo "deps.sh: apt-get $1 failed; its last lines:" >&2
  tail -n 20 "$log" >&2
  exit 1
}
# The awk scripts print as apt goes: a slow mirror shows each package as it comes.
echo "pondus: apt-get update (the archive's package lists)" >&2
"${sudo_cmd[@]}" apt-get update -q 2>&1 | tee "$log" |
  awk '/^(Get|Hit):/ { print "pondus:   " $0; fflush() }' >&2 || apt_failed update
# Through env: sudo clears the caller's environment.
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Use-Pty=0 \
  --no-install-recommends "${missing[@]}" 2>&1 | tee "$log" | awk '
    / newly installed, / { total = $3 }
    /^Need to get / || /^After this operation/ { print "pondus:   " $0; fflush() }
    /^Get:[0-9]+ / {
      # Get:N URI SUITE/COMPONENT ARCH PACKAGE ARCH VERSION [SIZE]
      size = match($0, /\[[^]]*\]$/) ? substr($0, RSTART) : ""; fetching++
      printf "pondus:   fetching %d of %d: %s %s\n", fetching, total, $5, size; fflush()
    }
    /^Setting up / {
      done++
      printf "pondus:   set up %d of %d: %s\n", done, total, $3; fflush()
    }
    /^(E|W): / { print; fflush() }
    END { printf "pondus: %d packages installed for %s\n", done, groups }' groups="$*" >&2 ||
  apt_failed install
