#!/usr/bin/env bash
# Starts a throwaway PostgreSQL cluster and the daemon on loopback in
# development mode, runs bench_seed against it, then stops both.
#
#   bash bench/cmd/seed/run.sh [DAZE_BINARY]
#   NUV_SEED_BENCH=1 bash bench/cmd/seed/run.sh    also a whole large seed on a
#                                                   second, empty database
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
daze=${1:-$build/src/cmd/daze/daze}

. "$root/scripts/pg.sh"
work=$(mktemp -d /tmp/daze-seed-bench.XXXXXX)
chmod 755 "$work"
port=$(pg_free_port)
mport=$(pg_free_port)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  pg_cluster_stop "$work/data"
  rm -rf "$work"
}
trap cleanup EXIT
pgport=$(PG_EXTRA_OPTS="-c fsync=off" pg_cluster_start_free "$work/data")
pg_prepare_app_db "$work/data" "$pgport" daze_bench
printf '[server]\nlisten = 127.0.0.1:%s\nmetrics_listen = 127.0.0.1:%s\nauth = off\n' "$port" "$mport" >"$work/daze.ini"
NUV_DB="host=$work/data port=$pgport user=daze dbname=daze_bench" "$daze" -config "$work/daze.ini" \
  2>"$work/daze.log" &
pid=$!
for _ in $(seq 100); do
  curl -fsS "http://127.0.0.1:$port/livez" >/dev/null 2>&1 && break
  sleep 0.1
done
if [ -n "${NUV_SEED_BENCH:-}" ]; then
  pg_prepare_app_db "$work/data" "$pgport" daze_seed_bench
  export DAZE_BENCH_SEED_DSN="host=$work/data port=$pgport user=daze dbname=daze_seed_bench"
  export DAZE_BENCH_BINARY=$daze
fi
DAZE_BENCH_BASE_URL="http://127.0.0.1:$port" "$build/bench/cmd/seed/bench_seed"
