#!/usr/bin/env bash
# Runs bench_importrun on the throwaway cluster that bench/data/dbx/run.sh sets up, so
# that the import benchmarks can start a copy of daze (build the targets
# daze and bench_importrun first).
#
#   bash bench/domains/imports/importrun/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
export DAZE_BINARY_DIR=$build DAZE_SOURCE_DIR=$root
DAZE_BENCH_DBX=$build/bench/domains/imports/importrun/bench_importrun exec bash "$root/bench/data/dbx/run.sh"
