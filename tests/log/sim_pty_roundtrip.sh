#!/usr/bin/env bash
# pondus-sim on a pseudo-terminal, read by pondus-log as from a serial port: the records must
# be the ones pondus-log makes of the same run printed to stdout.
#   sim_pty_roundtrip.sh PONDUS-SIM PONDUS-LOG
set -euo pipefail
sim=$1
log=$2
work=$(mktemp -d)
trap 'rm -rf "$work"; kill "$sim_pid" 2>/dev/null || true' EXIT

scenario=(--weight 0@0s,0@1.5s,2@2s --noise 40 --seed 5 --seconds 4)
"$sim" "${scenario[@]}" --pty 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 500); do
  port=$(grep -o '/dev/pts/[0-9]*' "$work/sim.err" || true)
  [ -n "$port" ] && break
  sleep 0.01
done
[ -n "$port" ] || { echo "pondus-sim printed no pseudo-terminal:"; cat "$work/sim.err"; exit 1; }
timeout 30 "$log" --port "$port" --csv "$work/port.csv" 2>"$work/log.err"
wait "$sim_pid"

"$sim" "${scenario[@]}" > "$work/stream.txt"
"$log" "$work/stream.txt" --csv "$work/file.csv" 2>/dev/null
# Columns from `kind` on: what was read and how it was split (the first two say when and where).
cut -d, -f3- "$work/port.csv" > "$work/port.records"
cut -d, -f3- "$work/file.csv" > "$work/file.records"
readings=$(grep -c '^reading,' "$work/port.records" || true)
if ! diff "$work/file.records" "$work/port.records"; then
  echo "records from the pseudo-terminal differ from those of the printed stream"
  exit 1
fi
[ "$readings" -ge 10 ] || { echo "only $readings readings arrived"; exit 1; }
echo "pty round trip: $readings readings, records identical"
