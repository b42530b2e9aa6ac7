#!/usr/bin/env bash
# scripts/image-version on the built image: the ELF, its hex and its binary give one and the same
# identifier, of this release; an image without one (the ELF with its section emptied, a binary
# of zeros) is refused with status 1.
#   image_version_test.sh IMAGE_VERSION ELF VERSION
set -euo pipefail
reader=$1 elf=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

from_elf=$("$reader" "$elf")
from_hex=$("$reader" "${elf%.elf}.hex")
from_bin=$("$reader" "${elf%.elf}.bin")
case "$from_elf" in
  "pondus $version revision "?*) ;;
  *) fail "ELF: '$from_elf' is not 'pondus $version revision <git revision>'" ;;
esac
[ "$from_hex" = "$from_elf" ] || fail "hex: '$from_hex', ELF: '$from_elf'"
[ "$from_bin" = "$from_elf" ] || fail "binary: '$from_bin', ELF: '$from_elf'"

# The same file with the marker overwritten: nothing to find, in the ELF and as a binary.
LC_ALL=C sed 's/pondus-build-id: /xxxxxx-xxxxx-xx: /g' "$elf" >"$work/blank.elf"
head -c 4096 /dev/zero >"$work/zeros.bin"
for image in "$work/blank.elf" "$work/zeros.bin"; do
  status=0
  "$reader" "$image" 2>"$work/err" || status=$?
  [ "$status" = 1 ] || fail "$image: status $status, expected 1"
  grep -q "no build identifier" "$work/err" || fail "$image: $(cat "$work/err")"
done
echo "ELF, hex and binary: $from_elf"
