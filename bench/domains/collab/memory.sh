#!/usr/bin/env bash
# A room's memory: one client floods a block's room with paragraphs (1,500 of
# 8 KiB by default, one update each), a second client reads them all, the
# first deletes them, both leave; against the daemon and, in the same run,
# against the Node reference server keeping its rooms' update logs
# (refserver.mjs with REF_LOG=1), each freshly started.
#
#   [PARAGRAPHS=N] [BYTES=N] [AFTER=S] bash bench/domains/collab/memory.sh
#
# Prints for each server its resident memory before the flood and what the
# room added at the highest sample, when the clients had left and AFTER
# seconds later (default 60), and the ratio of the peaks. Goals: the daemon's
# peak at most 2x the reference's, and what the room took given back within
# the minute after it closed. HEAPTRACK=FILE runs the daemon under heaptrack
# writing FILE (its own memory then counts too).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
daze=$build/src/cmd/daze/daze

. "$root/scripts/pg.sh"
work=$(mktemp -d /tmp/daze-collab-memory.XXXXXX)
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

cp "$root/bench/domains/collab/flood.mjs" "$root/bench/domains/collab/refserver.mjs" "$work/"
ln -s "$root/tests/js/node_modules" "$work/node_modules"

pgport=$(PG_EXTRA_OPTS="-c fsync=off -c synchronous_commit=off" pg_cluster_start_free "$work/data")
pg_prepare_app_db "$work/data" "$pgport" daze_bench
port=$(pg_free_port)
mport=$(pg_free_port)
refport=$(pg_free_port)
printf '[server]\nlisten = 127.0.0.1:%s\nmetrics_listen = 127.0.0.1:%s\n' "$port" "$mport" >"$work/daze.ini"
dsn="host=$work/data port=$pgport user=daze dbname=daze_bench"
wrap=()
[ -n "${HEAPTRACK:-}" ] && wrap=(heaptrack -o "$HEAPTRACK")
NUV_DB="$dsn" "${wrap[@]}" "$daze" -config "$work/daze.ini" 2>>"$work/daze.log" >>"$work/daze.log" &
pid=$!
for _ in $(seq 300); do
  curl -fsS "http://127.0.0.1:$port/livez" >/dev/null 2>&1 && break
  sleep 0.1
done
curl -fsS "http://127.0.0.1:$port/livez" >/dev/null || { cat "$work/daze.log" >&2; exit 1; }
# The daemon itself (heaptrack runs it as its child).
dpid=$pid
[ -n "${HEAPTRACK:-}" ] && dpid=$(pgrep -P "$pid" -x daze || pgrep -f "^$daze" | head -1)

# One open item's body block and two tokens (sessions of an hour).
room=$(psql -X -q -At -h "$work/data" -p "$pgport" -U daze -d daze_bench <<SQL
WITH p AS (INSERT INTO project (id, number, name, created_at, updated_at)
           VALUES (gen_random_uuid(), 'B-1', 'Bench', now(), now()) RETURNING id),
i AS (INSERT INTO protocol_item (id, project_id, status, created_at, updated_at)
      SELECT gen_random_uuid(), p.id, 'open', now(), now() FROM p RETURNING id),
b AS (INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at)
      SELECT gen_random_uuid(), id, 0, '{}', now(), now() FROM i RETURNING id),
s AS (INSERT INTO document_collaboration_session (token_hash, block_id, display_name, expires_at, created_at)
      SELECT encode(sha256(('bench-' || b.id || '-' || k)::bytea), 'hex'), b.id, 'Bench',
             now() + interval '1 hour', now() FROM b, generate_series(1, 2) k RETURNING block_id)
SELECT id FROM b;
SQL
)

REF_LOG=1 node "$work/refserver.mjs" "$refport" >"$work/ref.log" 2>&1 &
refpid=$!
for _ in $(seq 100); do grep -q listening "$work/ref.log" && break; sleep 0.1; done

flood() { URL=$1 ROOM=$room TOKENS=$2 PID=$3 node "$work/flood.mjs"; }
ref=$(flood "ws://127.0.0.1:$refport" '[null,null]' "$refpid")
ours=$(flood "ws://127.0.0.1:$port/collab" "[\"bench-$room-1\",\"bench-$room-2\"]" "$dpid")
kill -TERM "$pid"
wait "$pid" || true
pid=

node - "$ref" "$ours" "${PARAGRAPHS:-1500}" "${BYTES:-8192}" "${AFTER:-60}" "$(cut -d' ' -f1 /proc/loadavg)" <<'JS'
const [ref, ours, paragraphs, bytes, after, load] = process.argv.slice(2)
const r = JSON.parse(ref), o = JSON.parse(ours)
const f = (x) => x.toFixed(1)
console.log(`${paragraphs} paragraphs of ${bytes} characters, ${f(o.sent / 1e6)} MB of updates; load ${load}`)
for (const [name, x] of [['ours', o], ['reference', r]]) {
  console.log(`${name.padEnd(10)} base ${f(x.base)} MB   room: peak +${f(x.peak - x.base)} MB (writing +${f(x.peakWriting - x.base)}), ` +
              `clients gone +${f(x.left - x.base)} MB, ${after} s later +${f(x.late - x.base)} MB   (written in ${f(x.wrote)} s)`)
}
console.log(`ratio ours/reference: peak ${f((o.peak - o.base) / Math.max(1, r.peak - r.base))}x, ` +
            `${after} s later ${f((o.late - o.base) / Math.max(1, r.late - r.base))}x`)
JS
