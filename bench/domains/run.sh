#!/usr/bin/env bash
# Runs bench_lists (the big lists' default pages and every search text and
# filter they take, at growing sizes) on the throwaway cluster that
# bench/data/dbx/run.sh sets up (fsync=off, synchronous_commit=off, as the
# test command's cluster). bench/domains/compare.sh runs two builds of it
# interleaved instead.
#
#   bash bench/domains/run.sh                                   # 1,000 companies
#   DAZE_BENCH_LIST_SIZES=1000,10000,100000 bash bench/domains/run.sh
#   DAZE_BENCH_LIST_SECONDS=1 ...                               # 1 s per form and size (default 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
DAZE_BENCH_DBX=$build/bench/domains/bench_lists exec bash "$root/bench/data/dbx/run.sh"
