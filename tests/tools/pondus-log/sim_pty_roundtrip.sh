#!/usr/bin/env bash
# pondus-sim on a pseudo-terminal, read by pondus-log as from a serial port: the records must
# be the ones pondus-log makes of the same run printed to stdout. The simulator waits for the
# reader (--pty-wait) and keeps the terminal open until it has read everything, so the reader
# hears the whole stream however late it starts and however slowly it reads.
#   sim_pty_roundtrip.sh PONDUS-SIM PONDUS-LOG
set -euo pipefail
sim=$1
log=$2
work=$(mktemp -d)
sim_pid=
trap 'rm -rf "$work"; [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true' EXIT

scenario=(--weight 0@0s,0@1.5s,2@2s --noise 40 --seed 5 --seconds 4)
"$sim" "${scenario[@]}" --pty --pty-wait 2>"$work/sim.err" &
sim_pid=$!
# The path is announced at once; a minute for a machine that is very busy.
port=
for _ in $(seq 6000); do
  port=$(grep -o '/dev/pts/[0-9]*' "$work/sim.err" || true)
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.01
done
[ -n "$port" ] || { echo "pondus-sim printed no pseudo-terminal:"; cat "$work/sim.err"; exit 1; }
timeout 120 "$log" --port "$port" --csv "$work/port.csv" 2>"$work/log.err"
wait "$sim_pid"
sim_pid=
if grep -q lost "$work/sim.err"; then
  echo "console bytes lost on the pseudo-terminal:"
  cat "$work/sim.err"
  exit 1
fi

"$sim" "${scenario[@]}" > "$work/stream.txt"
"$log" "$work/stream.txt" --csv "$work/file.csv" 2>/dev/null
# Every column but the first (when a record arrived): where it starts, what it is, its split.
cut -d, -f2- "$work/port.csv" > "$work/port.records"
cut -d, -f2- "$work/file.csv" > "$work/file.records"
readings=$(grep -c '^[0-9]*,reading,' "$work/port.records" || true)
if ! diff "$work/file.records" "$work/port.records"; then
  echo "records from the pseudo-terminal differ from those of the printed stream"
  exit 1
fi
[ "$readings" -ge 10 ] || { echo "only $readings readings arrived"; exit 1; }
echo "pty round trip: $readings readings, records identical"
