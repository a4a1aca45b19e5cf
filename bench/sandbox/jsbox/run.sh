#!/usr/bin/env bash
# Runs bench_jsbox on the throwaway cluster that bench/data/dbx/run.sh sets up, so
# that the import benchmarks can start a copy of daze (build the targets
# daze and bench_jsbox first).
#
#   bash bench/sandbox/jsbox/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
export DAZE_BINARY_DIR=$build DAZE_SOURCE_DIR=$root
DAZE_BENCH_DBX=$build/bench/sandbox/jsbox/bench_jsbox exec bash "$root/bench/data/dbx/run.sh"
