#!/usr/bin/env bash
# Starts a throwaway PostgreSQL cluster and the daemon on loopback, replays
# the hostile cases against it with bench_hostile_load, then stops both.
#
#   bash bench/cmd/daze/run.sh [DAZE_BINARY] [SCALE [SKIP]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
daze=${1:-$build/src/cmd/daze/daze}
scale=${2:-1}
skip=${3:-}

. "$root/scripts/pg.sh"
work=$(mktemp -d /tmp/daze-hostile.XXXXXX)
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
printf '[server]\nlisten = 127.0.0.1:%s\nmetrics_listen = 127.0.0.1:%s\n' "$port" "$mport" >"$work/daze.ini"
NUV_DB="host=$work/data port=$pgport user=daze dbname=daze_bench" "$daze" -config "$work/daze.ini" \
  2>"$work/daze.log" &
pid=$!
for _ in $(seq 100); do
  curl -fsS "http://127.0.0.1:$port/livez" >/dev/null 2>&1 && break
  sleep 0.1
done
"$build/bench/cmd/daze/bench_hostile_load" "127.0.0.1:$port" "$pid" "$scale" "$skip"
echo "daemon log lines: $(wc -l <"$work/daze.log"), longest: $(awk '{ if (length($0) > m) m = length($0) } END { print m }' "$work/daze.log") bytes"
