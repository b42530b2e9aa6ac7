#!/usr/bin/env bash
# Installs the Debian packages pondus builds and tests with, when any is missing.
# Sourced by the run and test commands; safe to run again.
set -euo pipefail

PONDUS_PACKAGES=(
  cmake g++ make pkg-config git python3
  googletest libgtest-dev
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  libunicorn-dev libcapstone-dev
  clang libclang-rt-14-dev clang-tidy clang-format cppcheck
  gnuplot-nox
)

missing=()
for pkg in "${PONDUS_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "pondus: installing ${missing[*]}" >&2
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
