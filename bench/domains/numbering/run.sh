#!/usr/bin/env bash
# Runs bench_numbering (the numbering runtime against the bare sandbox, and
# whole allocations) on the throwaway cluster that bench/data/dbx/run.sh sets up.
#
#   bash bench/domains/numbering/run.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
DAZE_BENCH_DBX=$build/bench/domains/numbering/bench_numbering exec bash "$root/bench/data/dbx/run.sh" 5 "${1:-3}"
