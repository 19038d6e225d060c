#!/usr/bin/env bash
# Longer fuzzing than CI: every target at once, one process each, for the
# given time (default an hour), in build-fuzz-long/ unless FUZZ_BUILD says
# otherwise. The corpus grows across runs.
#   fuzz/long.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export FUZZ_PARALLEL=1
export FUZZ_BUILD="${FUZZ_BUILD:-$root/build-fuzz-long}"
exec "$root/fuzz/run.sh" "${1:-3600}"
