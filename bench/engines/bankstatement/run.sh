#!/usr/bin/env bash
# Runs bench_bank (a camt.053 of 10,000 entries imported twice through the
# API chain) on the throwaway cluster that bench/data/dbx/run.sh sets up
# (fsync=off, synchronous_commit=off, as the test command's cluster).
#
#   bash bench/engines/bankstatement/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
DAZE_BENCH_DBX=$build/bench/engines/bankstatement/bench_bank exec bash "$root/bench/data/dbx/run.sh"
