#!/usr/bin/env bash
# Starts a throwaway PostgreSQL cluster, runs bench_search against it, then
# stops the cluster. Arguments go to the benchmark, e.g.
#
#   bash bench/directory/searchindex/run.sh --benchmark_filter='/search4?$'
#
# DAZE_BENCH_SEARCH_ENTRIES sets one corpus size (default: 10,000 and 100,000).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
bench=${DAZE_BENCH_SEARCH:-$build/bench/directory/searchindex/bench_search}

. "$root/scripts/pg.sh"
work=$(mktemp -d /tmp/daze-bench-search.XXXXXX)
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
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" "$@"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
