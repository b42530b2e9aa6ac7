#!/usr/bin/env bash
# pondus-log --check on a port: the simulator on a pseudo-terminal, paced like the board, read
# with the arrival times the port gives. The design passes with its cadence measured; a chip
# off for 0.3 s fails as a pause. Both boards run side by side (about 5 s of wall time). The
# simulator waits for its reader (--pty-wait), so the reader hears each stream from its start.
#   check_port.sh PONDUS-SIM PONDUS-LOG
set -euo pipefail
sim=$1
log=$2
work=$(mktemp -d)
pids=()
trap 'rm -rf "$work"; for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# board NAME SCENARIO...: the simulator on a pseudo-terminal, pondus-log --check on it.
board() {
  local name=$1
  shift
  "$sim" "$@" --pty --pty-wait 2>"$work/$name.sim.err" &
  local sim_pid=$!
  local port=
  for _ in $(seq 6000); do  # the path comes at once; a minute for a very busy machine
    port=$(grep -o '/dev/pts/[0-9]*' "$work/$name.sim.err" || true)
    [ -n "$port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.01
  done
  [ -n "$port" ] || { echo "$name: no pseudo-terminal: $(cat "$work/$name.sim.err")"; return 1; }
  local status=0
  timeout 120 "$log" --port "$port" --check --rate 10 --report "$work/$name.json" \
    > "$work/$name.out" 2> "$work/$name.err" || status=$?
  wait "$sim_pid" || true
  echo "$status" > "$work/$name.status"
}

board designed --seconds 5 &
pids+=($!)
board unplugged --seconds 5 --disconnect-at 3 --reconnect-at 3.3 &
pids+=($!)
for p in "${pids[@]}"; do wait "$p" || fail "a board did not run"; done
pids=()

for name in designed unplugged; do
  echo "== $name"
  cat "$work/$name.out"
done
[ "$(cat "$work/designed.status")" = 0 ] || fail "the design does not pass on a port"
[ "$(cat "$work/unplugged.status")" = 1 ] || fail "the unplugged chip does not fail on a port"
python3 - "$work/designed.json" "$work/unplugged.json" <<'PY' || fail "the reports"
import json, sys
designed = json.load(open(sys.argv[1]))
unplugged = json.load(open(sys.argv[2]))
cadence = designed["cadence"]
assert designed["verdict"] == "PASS", designed["findings"]
assert cadence["measured"] and cadence["rate_sps"] == 10, cadence
# Wall-clock arrivals: two conversions of 100 ms a line, to within the host's pacing.
assert abs(cadence["conversion_period_s"] - 0.100) < 0.005, cadence
assert [f["id"] for f in unplugged["findings"]] == ["power_down"], unplugged["findings"]
PY
echo "check on a port: the design passes, the unplugged chip fails as a pause"
