#!/usr/bin/env bash
# Regenerates every golden console stream (NAME.out) from its scenario (NAME.codes) with the
# current pondus-sim. Run it after a deliberate change of the console output, review the diff
# (git diff tests/golden) and commit it with the change.
#   tests/golden/accept.sh [path/to/pondus-sim]
# Default binary: build/host-release/tools/pondus-sim/pondus-sim.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
sim="${1:-$here/../../build/host-release/tools/pondus-sim/pondus-sim}"
for codes in "$here"/*.codes; do
  out="${codes%.codes}.out"
  "$sim" --codes "$codes" >"$out"
  echo "accepted $(basename "$out") ($(wc -c <"$out") bytes)"
done
