#!/usr/bin/env bash
# The collaboration server under load against a minimal in-memory reference
# server, in the same run: ROOMS rooms (default 20) of two typing peers each.
#
#   [ROOMS=N] bash bench/domains/collab/run.sh [UPDATES [PINGS]]
#
# Starts a throwaway cluster (fsync as configured by PG_FSYNC, default on)
# and the daemon on loopback, with one open protocol item's body block and
# tokens for each room. Prints the round trip (an update typed by one peer
# until the other applied it) p50/p99, the updates per second the peers
# applied, and for the daemon the rate until everything was stored (the
# load's start until the ordered shutdown has written the last update),
# checked by reading every room again after a restart. Beside them the CPU
# each process spent per applied update during its load (the daemon's
# storing included, PostgreSQL's not), and the daemon's own split of it as
# its shutdown logs it: codec, store and the rest (sockets and hand-offs).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
daze=$build/src/cmd/daze/daze
updates=${1:-1000}
pings=${2:-200}
fsync=${PG_FSYNC:-on}
nrooms=${ROOMS:-20}

. "$root/scripts/pg.sh"
work=$(mktemp -d /tmp/daze-collab-bench.XXXXXX)
chmod 755 "$work"
pid=
refpid=
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ -n "$refpid" ]; then kill -TERM "$refpid" 2>/dev/null || true; wait "$refpid" 2>/dev/null || true; fi
  pg_cluster_stop "$work/data"
  rm -rf "$work"
}
trap cleanup EXIT

# The scripts find the test tooling's packages beside them.
cp "$root/bench/domains/collab/load.mjs" "$root/bench/domains/collab/refserver.mjs" "$work/"
ln -s "$root/tests/js/node_modules" "$work/node_modules"

pgport=$(PG_EXTRA_OPTS="-c fsync=$fsync -c synchronous_commit=$fsync -c max_connections=200" pg_cluster_start_free "$work/data")
pg_prepare_app_db "$work/data" "$pgport" daze_bench
port=$(pg_free_port)
mport=$(pg_free_port)
refport=$(pg_free_port)
printf '[server]\nlisten = 127.0.0.1:%s\nmetrics_listen = 127.0.0.1:%s\n' "$port" "$mport" >"$work/daze.ini"
dsn="host=$work/data port=$pgport user=daze dbname=daze_bench"
start_daze() {
  NUV_DB="$dsn" "$daze" -config "$work/daze.ini" 2>>"$work/daze.log" &
  pid=$!
  for _ in $(seq 300); do
    curl -fsS "http://127.0.0.1:$port/livez" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "daemon did not start" >&2
  cat "$work/daze.log" >&2
  exit 1
}
start_daze

# Rooms and their tokens (sessions of an hour, stored as the daemon stores them).
rooms=$(psql -X -q -At -h "$work/data" -p "$pgport" -U daze -d daze_bench <<SQL
WITH p AS (INSERT INTO project (id, number, name, created_at, updated_at)
           VALUES (gen_random_uuid(), 'B-1', 'Bench', now(), now()) RETURNING id),
i AS (INSERT INTO protocol_item (id, project_id, status, created_at, updated_at)
      SELECT gen_random_uuid(), p.id, 'open', now(), now() FROM p, generate_series(1, $nrooms) RETURNING id),
b AS (INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at)
      SELECT gen_random_uuid(), id, 0, '{}', now(), now() FROM i RETURNING id),
s AS (INSERT INTO document_collaboration_session (token_hash, block_id, display_name, expires_at, created_at)
      SELECT encode(sha256(('bench-' || b.id || '-' || k)::bytea), 'hex'), b.id, 'Bench',
             now() + interval '1 hour', now() FROM b, generate_series(1, 2) k RETURNING block_id)
SELECT json_agg(json_build_object('room', id, 'tokens',
       json_build_array('bench-' || id || '-1', 'bench-' || id || '-2'))) FROM b;
SQL
)
refrooms=$(printf '%s' "$rooms" | sed 's/"tokens":\[[^]]*\]/"tokens":[null,null]/g')

node "$work/refserver.mjs" "$refport" >"$work/ref.log" 2>&1 &
refpid=$!
for _ in $(seq 100); do grep -q listening "$work/ref.log" && break; sleep 0.1; done

run() { URL=$1 ROOMS=$2 UPDATES=$updates PINGS=$pings node "$work/load.mjs" "$3"; }
# CPU time of a process so far, in ms (user and system).
cpu_ms() { awk -v t="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) * 1000 / t }' "/proc/$1/stat"; }
refcpu0=$(cpu_ms "$refpid")
ref=$(run "ws://127.0.0.1:$refport" "$refrooms" run)
refcpu=$(( $(cpu_ms "$refpid") - refcpu0 ))
cpu0=$(cpu_ms "$pid")
ours=$(run "ws://127.0.0.1:$port/collab" "$rooms" run)
# The ordered shutdown stores what the rooms still hold.
# The last reading before the stop; what the stop stores is in the split.
cpu=$(( $(cpu_ms "$pid") - cpu0 ))
kill -TERM "$pid"
wait "$pid" || true
pid=
stored_at=$(date +%s%3N)
split=$(grep 'msg="collaboration: work done"' "$work/daze.log" | tail -1 || true)
if grep -q "collaboration shutdown failed" "$work/daze.log"; then echo "collaboration shutdown failed" >&2; fi
start_daze
check=$(run "ws://127.0.0.1:$port/collab" "$rooms" verify)

node - "$ref" "$ours" "$stored_at" "$check" "$fsync" "$updates" "$pings" "$nrooms" "$refcpu" "$cpu" "$split" <<'JS'
const [ref, ours, storedAt, check, fsync, updates, pings, nrooms, refCpu, cpu, split] = process.argv.slice(2)
const r = JSON.parse(ref), o = JSON.parse(ours), c = JSON.parse(check)
const stored = o.total / ((Number(storedAt) - o.t0) / 1000)
const f = (x) => x.toFixed(2)
console.log(`rooms ${nrooms} x 2 peers; ${pings} round trips a room; ${updates} updates a peer; PostgreSQL fsync=${fsync}, synchronous_commit=${fsync}`)
console.log(`round trip ms   ours p50 ${f(o.p50)} p99 ${f(o.p99)}   reference p50 ${f(r.p50)} p99 ${f(r.p99)}   ratio p50 ${f(o.p50 / r.p50)} p99 ${f(o.p99 / r.p99)}`)
console.log(`updates/s       ours applied ${o.rate.toFixed(0)}, stored ${stored.toFixed(0)}   reference (memory) ${r.rate.toFixed(0)}   ratio applied ${f(o.rate / r.rate)} stored ${f(stored / r.rate)}`)
const us = (ms, n) => (Number(ms) * 1000 / n).toFixed(1)
console.log(`CPU us/update   ours ${us(cpu, o.total)}   reference ${us(refCpu, r.total)}   ratio ${f(Number(cpu) / Math.max(1, Number(refCpu)))}`)
const field = (k) => Number((split.match(new RegExp(` ${k}=(\\d+)`)) || [])[1] || NaN)
if (split) {
  const n = field('updates')
  console.log(`ours split      codec ${us(field('codec_us') / 1000, n)}  store ${us(field('store_us') / 1000, n)}` +
              `  sending ${us(field('send_us') / 1000, n)} us/update; ${n} updates in ${field('stores')} stores`)
}
console.log(`after restart   ${c.rooms - c.incomplete} of ${c.rooms} rooms hold every update`)
JS
