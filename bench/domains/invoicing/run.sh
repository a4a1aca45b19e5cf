#!/usr/bin/env bash
# Runs bench_invoicing (the register pages and IssueInvoice end to end) on the
# throwaway cluster that bench/data/dbx/run.sh sets up (fsync=off,
# synchronous_commit=off, as the test command's cluster).
#
#   bash bench/domains/invoicing/run.sh                 # everything
#   BENCHMARK_FILTER=Issue bash bench/domains/invoicing/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
DAZE_BENCH_DBX=$build/bench/domains/invoicing/bench_invoicing exec bash "$root/bench/data/dbx/run.sh"
