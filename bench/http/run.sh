#!/usr/bin/env bash
# The request path against a peer: starts a throwaway cluster, the daemon and
# the peer in bench/http/peer (Fastify and pg running the daemon's own company
# statements; its packages installed here with npm ci), stores 200 companies,
# then runs wrk against both in turns: the company read by id (a random one of
# them per request) and the list of 50 (page and count), at 8 and 64
# connections (DAZE_BENCH_CONNS). Prints per case each side's median req/s,
# p99 and the server process's CPU time per answer (its database sessions not
# counted), with the ratios daemon / peer, and the load average.
#
#   bash bench/http/run.sh [SECONDS_PER_RUN [ROUNDS [DAZE_BINARY]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
secs=${1:-5}
rounds=${2:-3}
daze=${3:-$build/src/cmd/daze/daze}
conns=${DAZE_BENCH_CONNS:-8 64}
peer_dir=$root/bench/http/peer

(cd "$peer_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)

. "$root/scripts/pg.sh"
work=$(mktemp -d /tmp/daze-bench-http.XXXXXX)
chmod 755 "$work"
port=$(pg_free_port)
mport=$(pg_free_port)
pport=$(pg_free_port)
pid=
peer=
cleanup() {
  for p in $pid $peer; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  pg_cluster_stop "$work/data"
  rm -rf "$work"
}
trap cleanup EXIT
pgport=$(PG_EXTRA_OPTS="-c fsync=off -c synchronous_commit=off -c max_connections=300" pg_cluster_start_free "$work/data")
pg_prepare_app_db "$work/data" "$pgport" daze_bench
printf '[server]\nlisten = 127.0.0.1:%s\nmetrics_listen = 127.0.0.1:%s\n' "$port" "$mport" >"$work/daze.ini"
NUV_DB="host=$work/data port=$pgport user=daze dbname=daze_bench" "$daze" -config "$work/daze.ini" \
  2>"$work/daze.log" &
pid=$!
for _ in $(seq 300); do
  curl -fsS "http://127.0.0.1:$port/livez" >/dev/null 2>&1 && break
  sleep 0.1
done

for i in $(seq 200); do
  curl -fsS -X POST -H 'Content-Type: application/json' \
    -d "{\"addressee\":{\"name\":\"Baufirma $i\"}}" "http://127.0.0.1:$port/v1/companies" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])' >>"$work/ids"
done
[ "$(wc -l <"$work/ids")" = 200 ] || { echo "storing the companies failed" >&2; exit 1; }

PEER_SQL=$root/src/db/queries/company.sql PEER_PORT=$pport PGHOST=$work/data PGPORT=$pgport PGUSER=daze \
  PGDATABASE=daze_bench node "$peer_dir/server.js" 2>"$work/peer.log" &
peer=$!
for _ in $(seq 100); do
  curl -fsS "http://127.0.0.1:$pport/v1/companies?limit=1" >/dev/null 2>&1 && break
  sleep 0.1
done
id=$(head -1 "$work/ids")
curl -fsS "http://127.0.0.1:$port/v1/companies/$id" >/dev/null
curl -fsS "http://127.0.0.1:$pport/v1/companies/$id" >/dev/null

# A random stored company per request.
{
  printf 'ids = {'
  sed 's/.*/"&",/' "$work/ids" | tr -d '\n'
  printf '}\nrequest = function()\n  return wrk.format("GET", "/v1/companies/" .. ids[math.random(#ids)])\nend\n'
} >"$work/byid.lua"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# One wrk run: "req/s p99_ms cpu_us_per_answer".
run() {
  local who=$1 p=$2 url=$3 c=$4 script=${5:-}
  local before after out
  before=$(cpu_ticks "$p")
  out=$(wrk -t "$(( c < 4 ? c : 4 ))" -c "$c" -d "${secs}s" --latency ${script:+-s "$script"} "$url")
  after=$(cpu_ticks "$p")
  echo "$out" | awk -v ticks=$((after - before)) -v hz="$hz" '
    /Requests\/sec:/ { rps = $2 }
    / 99%/ { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) }
             else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 }; p99 = v }
    /requests in/ { n = $1 }
    /Non-2xx/ { bad = $4 }
    END { if (bad > 0 || n == 0) { print "0 0 0"; exit } printf "%.0f %.2f %.1f\n", rps, p99, ticks * 1e6 / hz / n }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq "$rounds"); do
  for c in $conns; do
    for what in byid list; do
      for who in daze peer; do
        if [ $who = daze ]; then p=$pid; base=http://127.0.0.1:$port; else p=$peer; base=http://127.0.0.1:$pport; fi
        if [ $what = byid ]; then
          res=$(run $who "$p" "$base" "$c" "$work/byid.lua")
        else
          res=$(run $who "$p" "$base/v1/companies?limit=50" "$c")
        fi
        echo "$c $what $who $res" >>"$work/results"
        echo "round $r: $c connections, $what, $who: $res"
      done
    done
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "median over rounds ($secs s per run): req/s, p99 ms, server CPU us per answer; daze / peer"
printf '%-6s %-5s %10s %8s %8s %10s %8s %8s %9s %9s\n' conns what daze_rps p99 cpu_us peer_rps p99 cpu_us rps_x cpu_x
for c in $conns; do
  for what in byid list; do
    med() { awk -v c="$c" -v w="$what" -v who="$1" -v f="$2" '$1 == c && $2 == w && $3 == who { print $f }' \
      "$work/results" | sort -g | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : 0) }'; }
    dr=$(med daze 4); dp=$(med daze 5); dc=$(med daze 6)
    pr=$(med peer 4); pp=$(med peer 5); pc=$(med peer 6)
    awk -v c="$c" -v w="$what" -v dr="$dr" -v dp="$dp" -v dc="$dc" -v pr="$pr" -v pp="$pp" -v pc="$pc" 'BEGIN {
      printf "%-6s %-5s %10.0f %8.2f %8.1f %10.0f %8.2f %8.1f %9.2f %9.2f\n", c, w, dr, dp, dc, pr, pp, pc,
        (pr > 0 ? dr / pr : 0), (pc > 0 ? dc / pc : 0) }'
  done
done
