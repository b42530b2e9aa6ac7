#!/usr/bin/env bash
# cmake --install into a scratch prefix, then the prefix moved elsewhere: the three tools run
# from <prefix>/bin with their man pages in <prefix>/share/man, pondus-emu runs the image
# installed beside it by default and refuses to run without it (never the build tree's), the
# installed pondus-log reads a stream as the build tree's does, and the install says when its
# bin/ is not on the PATH.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

PATH=/usr/bin:/bin cmake --install "$build" --prefix "$work/first" >"$work/install.log" ||
  fail "$(cat "$work/install.log")"
grep -q "pondus: $work/first/bin is not on your PATH" "$work/install.log" ||
  fail "the install did not say that its bin/ is off the PATH: $(tail -n 3 "$work/install.log")"
PATH="$work/first/bin:/usr/bin:/bin" cmake --install "$build" --prefix "$work/first" >"$work/again.log"
! grep -q "not on your PATH" "$work/again.log" || fail "the install said a bin/ on the PATH was off it"
mv "$work/first" "$work/moved"
bin=$work/moved/bin
for tool in pondus-sim pondus-emu pondus-log; do
  [ -x "$bin/$tool" ] || fail "$tool is not installed in bin/"
  page=$work/moved/share/man/man1/$tool.1
  [ -f "$page" ] || fail "$tool has no man page in share/man/man1"
  # The page is the tool's: its name line, and every option of its --help.
  MANWIDTH=100 man -l "$page" >"$work/$tool.man" 2>"$work/man.err" ||
    fail "man -l $page: $(cat "$work/man.err")"
  grep -q "^NAME" "$work/$tool.man" && grep -q "$tool - " "$work/$tool.man" ||
    fail "the man page of $tool has no NAME section"
  "$bin/$tool" --help | grep -o -E '^  --[a-z0-9-]+' | sed 's/^ *//' | sort -u >"$work/options"
  [ -s "$work/options" ] || fail "$tool --help lists no option"
  while read -r option; do
    grep -q -- "$option" "$work/$tool.man" || fail "the man page of $tool lacks $option"
  done <"$work/options"
  ! grep -q -F "$source" "$page" || fail "the man page of $tool names the source tree: $(grep -F "$source" "$page")"
done
[ -f "$work/moved/share/pondus/pondus.elf" ] || fail "the device image is not installed"

# The default image is the installed one, named in the help by its moved path.
"$bin/pondus-emu" --help >"$work/help"
grep -q "^This pondus-emu's default image: $work/moved/bin/../share/pondus/pondus.elf$" "$work/help" ||
  fail "pondus-emu's default image is not the installed one: $(tail -n 1 "$work/help")"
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

# Without its installed image an installed pondus-emu refuses, naming the file, and runs nothing
# (the build tree's image is still there).
mv "$work/moved/share/pondus/pondus.elf" "$work/away.elf"
status=0
"$bin/pondus-emu" --codes "$work/two.codes" >"$work/none.out" 2>"$work/none.err" || status=$?
[ "$status" = 2 ] || fail "pondus-emu without its installed image exited $status, not 2"
[ ! -s "$work/none.out" ] || fail "pondus-emu without its installed image printed a console"
grep -q "no device image installed with pondus-emu ($work/moved/bin/../share/pondus/pondus.elf)" \
  "$work/none.err" || fail "pondus-emu without its image said: $(cat "$work/none.err")"
"$bin/pondus-emu" --help | grep -q "default image: .*pondus.elf (not there)$" ||
  fail "pondus-emu's help does not say its image is missing"
"$bin/pondus-emu" --image "$work/away.elf" --codes "$work/two.codes" >"$work/given.out" ||
  fail "pondus-emu with --image failed without its installed image"
cmp "$work/given.out" "$work/sim.out" || fail "pondus-emu with --image and pondus-sim disagree"
echo "installed and moved: the tools and their man pages are there, pondus-emu runs its own image"
