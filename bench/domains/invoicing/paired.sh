#!/usr/bin/env bash
# Runs BM_KeptSumsOfWrites of this build paired with the schema of another
# build (BASELINE_BIN: that build's bench_invoicing) on one throwaway
# cluster (fsync=off, synchronous_commit=off, as the test command's): the
# baseline's binary migrates its template first (a short smoke run of its
# BM_IssueInvoice), which is kept as "daze_baseline"; then this build's
# benchmark fills a clone of it beside its own database and runs every form
# on both in turns. Prints each side's times and the paired ratios.
#
#   bash bench/domains/invoicing/paired.sh BASELINE_BIN
#   DAZE_BENCH_PAYMENTS=10000 (the default) sets the bulk's size.
set -euo pipefail
if [ $# -ne 1 ]; then
  sed -n '2,12p' "$0" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
baseline=$(realpath "$1")
bench=$build/bench/domains/invoicing/bench_invoicing
for bin in "$baseline" "$bench"; do
  [ -x "$bin" ] || { echo "no executable $bin" >&2; exit 2; }
done

. "$root/scripts/pg.sh"
work=$(mktemp -d /tmp/daze-bench-paired.XXXXXX)
chmod 755 "$work"
cleanup() {
  pg_cluster_stop "$work/data"
  rm -rf "$work"
}
trap cleanup EXIT
port=$(PG_EXTRA_OPTS="-c fsync=off -c synchronous_commit=off" pg_cluster_start_free "$work/data")
pg_prepare_app_db "$work/data" "$port" daze_empty
pg_super_psql "$work/data" "$port" postgres -c "ALTER DATABASE daze_empty IS_TEMPLATE true" >/dev/null
export DAZE_TEST_PGHOST=$work/data DAZE_TEST_PGPORT=$port DAZE_TEST_PGSUPERUSER=postgres DAZE_TEST_PGROLE=daze

# The baseline's schema, as its own binary migrates it.
DAZE_BENCH_SMOKE=1 DAZE_BENCH_INVOICES=20 "$baseline" --benchmark_filter='^BM_IssueInvoice' >"$work/baseline.log" 2>&1 || {
  cat "$work/baseline.log" >&2
  exit 1
}
pg_super_psql "$work/data" "$port" postgres \
  -c "CREATE DATABASE daze_baseline TEMPLATE daze_migrated OWNER $DAZE_TEST_PGROLE" \
  -c "COMMENT ON DATABASE daze_baseline IS 'baseline'" >/dev/null

echo "baseline: $baseline"
echo "this:     $bench"
echo "start $(date -u +%H:%M:%S) UTC, load average $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
DAZE_BENCH_BASELINE_TEMPLATE=daze_baseline "$bench" --benchmark_filter='^BM_KeptSumsOfWrites' 2>&1 | grep -E '^kept sums:'
echo "end $(date -u +%H:%M:%S) UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)"
