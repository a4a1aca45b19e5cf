#!/usr/bin/env bash
# Starts a throwaway PostgreSQL cluster, runs bench_backup against it (the
# tenant export against pg_dump, psql COPY and zip -0 on the same data; the
# restore against pg_restore with one and eight jobs), then stops the
# cluster. Arguments after ROUNDS go to the benchmark binary.
#
#   bash bench/domains/tenantbackup/backup/run.sh [ROUNDS] [benchmark flags, e.g. --benchmark_filter=Restore]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
bench=${DAZE_BENCH_BACKUP:-$build/bench/domains/tenantbackup/backup/bench_backup}
export DAZE_BENCH_ROUNDS=${1:-3}
shift || true

. "$root/scripts/pg.sh"
work=$(mktemp -d /tmp/daze-bench-backup.XXXXXX)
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
