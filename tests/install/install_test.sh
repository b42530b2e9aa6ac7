#!/usr/bin/env bash
# cmake --install into a scratch prefix, then the prefix moved elsewhere: the three tools run
# from <prefix>/bin, pondus-emu runs the image installed beside it by default (not the build
# tree's), and the installed pondus-log reads a stream as the build tree's does.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/first" >"$work/install.log" || fail "$(cat "$work/install.log")"
mv "$work/first" "$work/moved"
bin=$work/moved/bin
for tool in pondus-sim pondus-emu pondus-log; do
  [ -x "$bin/$tool" ] || fail "$tool is not installed in bin/"
done
[ -f "$work/moved/share/pondus/pondus.elf" ] || fail "the device image is not installed"

# The default image is the installed one, named in the help by its moved path.
"$bin/pondus-emu" --help >"$work/help"
grep -q "$work/moved/bin/../share/pondus/pondus.elf" "$work/help" ||
  fail "pondus-emu's default image is not the installed one: $(grep -A1 -- --image "$work/help")"
printf '100\n-100\n' >"$work/two.codes"
"$bin/pondus-emu" --codes "$work/two.codes" >"$work/emu.out" || fail "installed pondus-emu failed"
"$bin/pondus-sim" --codes "$work/two.codes" >"$work/sim.out" || fail "installed pondus-sim failed"
cmp "$work/emu.out" "$work/sim.out" || fail "installed pondus-emu and pondus-sim disagree"

"$bin/pondus-sim" --readings 3 >"$work/stream"
"$bin/pondus-log" "$work/stream" >"$work/installed.csv" 2>"$work/log.err" ||
  fail "installed pondus-log failed: $(cat "$work/log.err")"
"$build/tools/pondus-log/pondus-log" "$work/stream" >"$work/built.csv"
[ -s "$work/installed.csv" ] && cmp "$work/installed.csv" "$work/built.csv" ||
  fail "the installed pondus-log reads the stream otherwise than the built one"
echo "installed and moved: the tools run, pondus-emu finds its image"
