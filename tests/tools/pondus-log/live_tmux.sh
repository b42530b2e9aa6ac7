#!/bin/sh
# pondus-log --live as a person sees it: in a tmux pane against the simulator's pseudo-terminal,
# reached through a link that is pointed at each new simulator. The screen is read with
# capture-pane after each step, waiting up to a minute for what it must show (never for a fixed
# time): the
# viewer started before the port exists, waiting for it; the weight and STABLE once a load has
# settled; a narrower terminal redrawn within its width; a link open but silent (the simulator
# stopped) and back; the port lost when the simulator goes away; a chip that stops answering
# mid-run; the port back with readings again; the terminal clean after Ctrl-C, nothing of the
# plot left on the normal screen; and a viewer given a pseudo-terminal by its own name, which
# does not reopen it once it closed (the number goes to the next program).
#
# usage: live_tmux.sh PONDUS_SIM PONDUS_LOG WORK_DIR
set -eu
sim=$1 log=$2 work=$3
command -v tmux > /dev/null || { echo "tmux is not installed"; exit 1; }
rm -rf "$work" && mkdir -p "$work"
server="pondus-live-$$"
sims=""
# The link's name is longer than the terminal is wide: what matters on the screen must not
# depend on the width left after it.
port="$work/port-named-at-length-so-that-the-line-showing-it-runs-past-the-width-of-the-terminal"
pane=live

cleanup() {
  for pid in $sims; do kill -CONT "$pid" 2> /dev/null || true; kill "$pid" 2> /dev/null || true; done
  tmux -L "$server" kill-server 2> /dev/null || true
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- the screen of $pane:" >&2
  tmux -L "$server" capture-pane -p -t "$pane" >&2 || true
  exit 1
}

screen() { tmux -L "$server" capture-pane -p -t "$pane"; }

# Every wait is for something to show, for up to a minute (a machine busy with other builds
# may be slow to redraw); none is for a fixed time.
patience=60

# Waits for the screen to show $1 (a fixed string).
wait_for() {
  deadline=$(( $(date +%s) + patience ))
  while [ "$(date +%s)" -le $deadline ]; do
    if screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  fail "waited $patience s for \"$1\""
}

# Waits for the screen not to show $1.
wait_gone() {
  deadline=$(( $(date +%s) + patience ))
  while [ "$(date +%s)" -le $deadline ]; do
    if ! screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  fail "waited $patience s for \"$1\" to go"
}

# Waits for the screen to show $1 in lines of at most $2 columns (the block and the dot of the
# large digits are one column each, counted as one byte).
wait_within() {
  deadline=$(( $(date +%s) + patience ))
  while [ "$(date +%s)" -le $deadline ]; do
    if screen | grep -qF -- "$1" &&
      screen | sed "s/$(printf '\342\226\210')/#/g; s/$(printf '\342\200\242')/*/g" |
      awk -v w="$2" '{ if (length($0) > w) exit 1 }'; then
      return 0
    fi
    sleep 0.1
  done
  fail "waited $patience s for \"$1\" within $2 columns"
}

# Waits for row $1 of the screen to be $2 (a redraw at a new size done).
wait_row() {
  deadline=$(( $(date +%s) + patience ))
  while [ "$(date +%s)" -le $deadline ]; do
    if [ "$(screen | sed -n "$1p")" = "$2" ]; then return 0; fi
    sleep 0.1
  done
  fail "waited $patience s for row $1 to be \"$2\""
}

# Starts a simulator on a new pseudo-terminal ($pty) and points the link at it.
start_sim() {
  n=$(( ${n:-0} + 1 ))
  # The file exists before the background job's own redirection opens it.
  : > "$work/sim$n.err"
  "$sim" --pty "$@" 2>> "$work/sim$n.err" > /dev/null &
  sims="$sims $!"
  last_sim=$!
  deadline=$(( $(date +%s) + patience ))
  pty=""
  while [ -z "$pty" ] && [ "$(date +%s)" -le $deadline ]; do
    pty=$(sed -n 's/.*console on \(\/dev\/[^ ]*\).*$/\1/p' "$work/sim$n.err")
    [ -n "$pty" ] || sleep 0.1
  done
  [ -n "$pty" ] || fail "pondus-sim printed no pseudo-terminal: $(cat "$work/sim$n.err")"
  ln -sfn "$pty" "$port"
}

# The viewer first, the port after it: it waits for the path to appear.
tmux -L "$server" -f /dev/null new-session -d -s live -x 100 -y 32 \
  "LANG=C.UTF-8 '$log' --live --port '$port' --csv '$work/live.csv'; echo EXITED \$?; sleep 120"
wait_for "[WAITING FOR THE PORT]"
wait_for "waiting for $work"

# A load put on and settled.
start_sim --weight 0@0s,0@2s,1.25@3s --seconds 120
wait_for "reading 1.25 kg"
wait_for "STABLE"
screen | grep -qF "[connected]" || fail "not connected"
screen | grep -qF "$(printf '\342\226\210')" || fail "no large digits"
screen | grep -qF "kg, last 3 min" || fail "no plot"

# A smaller terminal: redrawn within its width, the weight still there.
tmux -L "$server" resize-window -t live -x 50 -y 16
wait_within "reading 1.25 kg" 50
tmux -L "$server" resize-window -t live -x 100 -y 32
wait_for "kg, last 3 min"

# The simulator stopped: the link stays open and says nothing. Not STABLE, no current weight.
kill -STOP "$last_sim"
wait_for "SILENT"
wait_for "the link is open but silent"
screen | grep -qF "STABLE" && fail "STABLE on a silent link"
screen | grep -qF "last reading 1.25 kg" || fail "the weight not given as the last one"
kill -CONT "$last_sim"
wait_gone "SILENT"
wait_for "STABLE"

# The simulator goes away: the port is lost and reopened by its path.
kill "$last_sim"
wait_for "[PORT LOST]"
wait_for "NO LINK"

# A chip that stops answering mid-run: the notice, and the weight no longer shown as current.
start_sim --weight 0@0s,0@1.5s,0.5@2s --disconnect-at 12 --seconds 120
wait_for "reading 0.50 kg"
wait_for "STABLE"
wait_for "HX711 not responding"
wait_for "NO CHIP"
wait_for "last reading 0.50 kg"
screen | grep -qF "STABLE" && fail "STABLE without a chip"
screen | grep -qF "notices 1" || fail "the notice not counted"

# Back with a chip: readings again.
kill "$last_sim" 2> /dev/null || true
start_sim --weight 0@0s,0@1.5s,0.5@2s --seconds 120
wait_for "reading 0.50 kg"
wait_for "[connected]"
wait_for "STABLE"
screen | grep -qF "NO CHIP" && fail "the notice outlived the readings"

# Ctrl-C: the terminal as it was, with its cursor, and nothing of the view left on it, even
# after the terminal grew (tmux then kept some of the alternate screen's rows on the normal one).
tmux -L "$server" resize-window -t live -x 120 -y 40
wait_row 40 "Ctrl-C leaves"
tmux -L "$server" send-keys -t live C-c
wait_for "EXITED 0"
[ "$(tmux -L "$server" display -p -t live '#{alternate_on}')" = 0 ] || fail "still on the alternate screen"
[ "$(tmux -L "$server" display -p -t live '#{cursor_flag}')" = 1 ] || fail "the cursor is hidden"
screen | grep -qE "kg, last 3 min|Ctrl-C leaves|^ *[0-9.-]* \|" && fail "rows of the view left on the normal screen"
grep -q ',reading,' "$work/live.csv" || fail "no reading in the CSV written meanwhile"

# A pseudo-terminal given by its own name: once it closes, it is not reopened.
tmux -L "$server" new-window -d -t live -n direct \
  "LANG=C.UTF-8 '$log' --live --port '$pty'; echo EXITED \$?; sleep 120"
pane=live:direct
wait_for "STABLE"
kill "$last_sim"
wait_for "[PORT GONE]"
wait_for "not reopened"
echo "live view: waited for the port, settled, resized, silent and back, port lost, chip lost,"
echo "port back, clean exit; a pseudo-terminal by its name not reopened"
