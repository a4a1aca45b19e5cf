#!/usr/bin/env bash
# The request path against a peer: starts a throwaway cluster, the daemon and
# the peer in bench/net/http/peer (Fastify and pg running the daemon's own company
# statements; its packages installed here with npm ci), stores 200 companies,
# then runs wrk against both in turns: the company read by id (a random one of
# them per request) and the list of 50 (page and count), at 8 and 64
# connections (DAZE_BENCH_CONNS). Prints per case each side's median req/s,
# p50, p99 and the server process's CPU time per answer (its database sessions not
# counted), with the ratios daemon / peer, and the load average.
#
# GET /livez is set against a raw epoll responder (daze_raw_responder, built
# beside this script's allocation counter) that answers the daemon's very
# bytes with as many threads as the servers have cores. The servers (daemons,
# peer, responder) run on DAZE_BENCH_SERVER_CPUS (default 0-3), wrk and
# pgbench on DAZE_BENCH_CLIENT_CPUS (default 4-7); an empty setting leaves
# that side unpinned. DAZE_BENCH_CASES picks the cases (default
# "livez byid list").
#
# A second daemon binary (BASE_BINARY, e.g. a build of the main branch) runs
# as "base" on the same database in the same turns: a further table gives
# daze / base for every case, and base's own ratios to the responder and the
# peer come from the same run.
#
# Both daemons run in development mode, as the run command's does: "daze" on a
# database without employees (every request the synthetic administrator),
# "daze_emp" on a second database of the same cluster with the same companies
# and one active employee, as whom every request then acts. The second table
# compares the two: the stand-in login should cost the same either way.
#
# pgbench (-M prepared) runs the very statements of the two answers in the
# same turns, on the same database and with as many clients: the read by id
# (GetCompany, one of 100 of the stored ids per transaction) and the list
# (ListCompanies and CountCompanies, one after the other, as one
# transaction); a third table gives daze / pgbench. pgbench cannot bind a
# null, so the absent search text is the literal NULL there.
#
#   bash bench/net/http/run.sh [SECONDS_PER_RUN [ROUNDS [DAZE_BINARY [BASE_BINARY]]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
secs=${1:-5}
rounds=${2:-3}
daze=${3:-$build/src/cmd/daze/daze}
base_bin=${4:-}
conns=${DAZE_BENCH_CONNS:-8 64}
cases=${DAZE_BENCH_CASES:-livez byid list}
server_cpus=${DAZE_BENCH_SERVER_CPUS-0-3}
client_cpus=${DAZE_BENCH_CLIENT_CPUS-4-7}
raw_bin=${DAZE_RAW_RESPONDER:-$build/bench/net/http/daze_raw_responder}
[ -x "$raw_bin" ] || { echo "no $raw_bin: build the target daze_raw_responder" >&2; exit 1; }
on_servers=()
[ -n "$server_cpus" ] && on_servers=(taskset -c "$server_cpus")
on_clients=()
[ -n "$client_cpus" ] && on_clients=(taskset -c "$client_cpus")
# The raw responder's threads: the servers' cores.
if [ -n "$server_cpus" ]; then
  raw_threads=$(taskset -c "$server_cpus" nproc)
else
  raw_threads=$(nproc)
fi
peer_dir=$root/bench/net/http/peer
# DAZE_BENCH_ALLOCS=1: instead of the wrk runs, both daemons run with the
# allocation counter preloaded (bench/net/http/alloccount.cc) and the script
# prints their allocations per request of each case, sequential requests on
# one connection, the idle process's own over the same time taken off.
allocs=
if [ -n "${DAZE_BENCH_ALLOCS:-}" ]; then
  allocs=${DAZE_ALLOCCOUNT_LIB:-$build/bench/net/http/libdaze_alloccount.so}
  [ -f "$allocs" ] || { echo "no $allocs: build the target daze_alloccount" >&2; exit 1; }
fi

(cd "$peer_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)

. "$root/scripts/pg.sh"
work=$(mktemp -d /tmp/daze-bench-http.XXXXXX)
chmod 755 "$work"
port=$(pg_free_port)
mport=$(pg_free_port)
eport=$(pg_free_port)
emport=$(pg_free_port)
pport=$(pg_free_port)
bport=$(pg_free_port)
bmport=$(pg_free_port)
rport=$(pg_free_port)
pid=
epid=
bpid=
peer=
raw=
cleanup() {
  for p in $pid $epid $bpid $peer $raw; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  pg_cluster_stop "$work/data"
  rm -rf "$work"
}
trap cleanup EXIT
pgport=$(PG_EXTRA_OPTS="-c fsync=off -c synchronous_commit=off -c max_connections=300" pg_cluster_start_free "$work/data")
# One daemon: DB PORT METRICS_PORT NAME [BINARY]; prints its process id. The
# database is made unless it is there.
start_daze() {
  local db=$1 p=$2 m=$3 name=$4 bin=${5:-$daze}
  [ -f "$work/db.$db" ] || { pg_prepare_app_db "$work/data" "$pgport" "$db"; touch "$work/db.$db"; }
  printf '[server]\nlisten = 127.0.0.1:%s\nmetrics_listen = 127.0.0.1:%s\n' "$p" "$m" >"$work/$name.ini"
  env ${allocs:+LD_PRELOAD=$allocs DAZE_ALLOC_COUNT_FILE=$work/$name.allocs} \
    NUV_DB="host=$work/data port=$pgport user=daze dbname=$db" "${on_servers[@]}" "$bin" -config "$work/$name.ini" \
    2>"$work/$name.log" >/dev/null &
  echo $!
}
await_live() {
  for _ in $(seq 300); do
    curl -fsS "http://127.0.0.1:$1/livez" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "the daemon on port $1 did not come up" >&2
  return 1
}
pid=$(start_daze daze_bench "$port" "$mport" daze)
epid=$(start_daze daze_bench_emp "$eport" "$emport" daze_emp)
await_live "$port"
await_live "$eport"
# The base daemon on the first database (the same companies and ids), once
# they are stored.

# The same 200 companies in both (the ids differ).
for p in $port $eport; do
  for i in $(seq 200); do
    curl -fsS -X POST -H 'Content-Type: application/json' \
      -d "{\"addressee\":{\"name\":\"Baufirma $i\"}}" "http://127.0.0.1:$p/v1/companies" |
      python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])' >>"$work/ids.$p"
  done
  [ "$(wc -l <"$work/ids.$p")" = 200 ] || { echo "storing the companies failed" >&2; exit 1; }
done
cp "$work/ids.$port" "$work/ids"
# One active employee, an administrator, in the second database only.
curl -fsS -X POST -H 'Content-Type: application/json' -d '{"firstName":"Erika","lastName":"Bench",
  "claims":["backup:write","finance:write","people:write","projects:write","settings:write","worktime:write"],
  "employmentPeriods":[{"startsOn":"2020-01-01","weekdayMinutes":[480,480,480,480,480,0,0]}]}' \
  "http://127.0.0.1:$eport/v1/employees" >"$work/employee.json"
employee=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["id"])' "$work/employee.json")
# The next request acts as the employee: the audit trail names them.
curl -fsS -X POST -H 'Content-Type: application/json' -d '{"addressee":{"name":"Probe"}}' \
  "http://127.0.0.1:$eport/v1/companies" >/dev/null
actor=$(pg_super_psql "$work/data" "$pgport" daze_bench_emp -tAc \
  "SELECT actor_id FROM audit_log WHERE table_name = 'company' ORDER BY seq DESC LIMIT 1")
[ "$actor" = "$employee" ] || { echo "the daemon does not act as the employee ($actor, not $employee)" >&2; exit 1; }

# The companies' statements the answers run: the read and list of the party
# records, the count of the party store.
cat "$root/src/directory/partyrecords/sql/company.sql" "$root/src/domains/parties/partystore/sql/company.sql" >"$work/company.sql"
PEER_SQL=$work/company.sql PEER_PORT=$pport PGHOST=$work/data PGPORT=$pgport PGUSER=daze \
  PGDATABASE=daze_bench "${on_servers[@]}" node "$peer_dir/server.js" 2>"$work/peer.log" &
peer=$!
if [ -n "$base_bin" ]; then
  bpid=$(start_daze daze_bench "$bport" "$bmport" base "$base_bin")
  await_live "$bport"
  curl -fsS "http://127.0.0.1:$bport/v1/companies/$(head -1 "$work/ids")" >/dev/null
fi
# The raw responder answers the daemon's own bytes for GET /livez.
python3 - "$port" "$work/livez.answer" <<'PY'
import socket, sys
port, out = int(sys.argv[1]), sys.argv[2]
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"GET /livez HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
data = b""
while b"\r\n\r\n" not in data:
    data += s.recv(65536)
head, _, body = data.partition(b"\r\n\r\n")
length = next(int(l.split(b":", 1)[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:"))
while len(body) < length:
    body += s.recv(65536)
if not head.startswith(b"HTTP/1.1 200"):
    raise SystemExit("the daemon's /livez is not 200")
open(out, "wb").write(head + b"\r\n\r\n" + body[:length])
PY
"${on_servers[@]}" "$raw_bin" "$rport" "$raw_threads" "$work/livez.answer" >"$work/raw.out" 2>"$work/raw.log" &
raw=$!
for _ in $(seq 100); do
  grep -q ready "$work/raw.out" 2>/dev/null && break
  sleep 0.1
done
cmp -s <(curl -fsS "http://127.0.0.1:$rport/livez") <(curl -fsS "http://127.0.0.1:$port/livez") ||
  { echo "the raw responder does not answer the daemon's /livez" >&2; exit 1; }
for _ in $(seq 100); do
  curl -fsS "http://127.0.0.1:$pport/v1/companies?limit=1" >/dev/null 2>&1 && break
  sleep 0.1
done
id=$(head -1 "$work/ids")
curl -fsS "http://127.0.0.1:$port/v1/companies/$id" >/dev/null
curl -fsS "http://127.0.0.1:$pport/v1/companies/$id" >/dev/null
curl -fsS "http://127.0.0.1:$eport/v1/companies/$(head -1 "$work/ids.$eport")" >/dev/null

# A random stored company per request (each daemon its own ids).
byid_script() {
  printf 'ids = {'
  sed 's/.*/"&",/' "$1" | tr -d '\n'
  printf '}\nrequest = function()\n  return wrk.format("GET", "/v1/companies/" .. ids[math.random(#ids)])\nend\n'
}
byid_script "$work/ids" >"$work/byid.lua"
byid_script "$work/ids.$eport" >"$work/byid_emp.lua"

if [ -n "$allocs" ]; then
  # Requests on one kept-alive connection: COUNT, then the daemon's
  # allocation counter before and after, per request.
  python3 - "$work" "$port" "$eport" <<'PY'
import http.client, random, sys, time
work, port, eport = sys.argv[1], sys.argv[2], sys.argv[3]
def counter(name):
    time.sleep(0.05)
    with open(f"{work}/{name}.allocs") as f:
        calls, nbytes = f.read().split()
    return int(calls), int(nbytes)
def measure(name, p, paths, n=2000):
    conn = http.client.HTTPConnection("127.0.0.1", int(p))
    def get(path):
        conn.request("GET", path)
        r = conn.getresponse()
        r.read()
        if r.status != 200:
            raise SystemExit(f"{path}: {r.status}")
    for _ in range(200):
        get(random.choice(paths))
    c0, b0 = counter(name)
    t0 = time.time()
    for _ in range(n):
        get(random.choice(paths))
    took = time.time() - t0
    c1, b1 = counter(name)
    # The idle process over the same time.
    time.sleep(took)
    c2, b2 = counter(name)
    idle_c, idle_b = c2 - c1, b2 - b1
    return (c1 - c0 - idle_c) / n, (b1 - b0 - idle_b) / n
print(f"{'daemon':10} {'case':6} {'allocs/req':>11} {'bytes/req':>10}")
for name, p in (("daze", port), ("daze_emp", eport)):
    ids = open(f"{work}/ids" if name == "daze" else f"{work}/ids.{eport}").read().split()
    for case, paths in (("byid", [f"/v1/companies/{i}" for i in ids]), ("list", ["/v1/companies?limit=50"])):
        c, b = measure(name, p, paths)
        print(f"{name:10} {case:6} {c:11.1f} {b:10.0f}")
PY
  exit 0
fi

# The pgbench scripts: the statements taken from the daemon's statement file
# as the peer takes them, $n turned into pgbench variables.
pgb=$work/pgbench
mkdir -p "$pgb"
python3 - "$work/company.sql" "$work/ids" "$pgb" <<'PY'
import sys
sql_path, ids_path, out = sys.argv[1:4]
lines = open(sql_path).read().split("\n")
def statement(name):
    head = next(i for i, l in enumerate(lines) if l.startswith(f"-- name: {name} "))
    body = []
    for l in lines[head + 1:]:
        if not body and l.startswith("--"):
            continue
        body.append(l.strip())
        if l.rstrip().endswith(";"):
            break
    return " ".join(body)
def bind(text, values):
    for n in sorted(values, reverse=True):  # $10 before $1
        text = text.replace(f"${n}", values[n])
    return text + "\n"
ids = open(ids_path).read().split()[:100]
defines = []
for k, cid in enumerate(ids):
    open(f"{out}/byid_{k}.sql", "w").write(bind(statement("GetCompany"), {1: f":id{k}"}))
    defines.append(f"-Did{k}={cid}")
open(f"{out}/byid.args", "w").write("\n".join(defines + [f"-f{out}/byid_{k}.sql" for k in range(len(ids))]) + "\n")
open(f"{out}/list.sql", "w").write("\\set lim 50\n\\set off 0\n" +
    bind(statement("ListCompanies"), {1: ":lim", 2: ":off", 3: "NULL"}) +
    bind(statement("CountCompanies"), {1: "NULL"}))
open(f"{out}/list.args", "w").write(f"-f{out}/list.sql\n")
PY
# One pgbench run: "tps p99_ms 0 p50_ms" (the database's CPU is not the
# client's, so none is given).
run_pgbench() {
  local what=$1 c=$2 args out
  mapfile -t args <"$pgb/$what.args"
  rm -f "$pgb"/log*
  out=$(cd "$pgb" && PGHOST=$work/data PGPORT=$pgport PGUSER=daze PGDATABASE=daze_bench \
    "${on_clients[@]}" pgbench -n -M prepared -c "$c" -j "$(( c < 4 ? c : 4 ))" -T "$secs" -l --log-prefix="$pgb/log" "${args[@]}" 2>&1)
  local tps
  tps=$(echo "$out" | awk '/^tps = / { print $3; exit }')
  { cat "$pgb"/log* 2>/dev/null || true; } | awk '{ print $3 }' | sort -n | awk -v tps="${tps:-0}" '{ v[NR] = $1 }
    END { if (NR == 0) { print "0 0 0 0"; exit }
          i = int(NR * 0.99); if (i < 1) i = 1
          printf "%.0f %.2f 0 %.2f\n", tps, v[i] / 1000, v[int((NR + 1) / 2)] / 1000 }'
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# One wrk run: "req/s p99_ms cpu_us_per_answer p50_ms".
run() {
  local who=$1 p=$2 url=$3 c=$4 script=${5:-}
  local before after out
  before=$(cpu_ticks "$p")
  out=$("${on_clients[@]}" wrk -t "$(( c < 4 ? c : 4 ))" -c "$c" -d "${secs}s" --latency ${script:+-s "$script"} "$url")
  after=$(cpu_ticks "$p")
  echo "$out" | awk -v ticks=$((after - before)) -v hz="$hz" '
    /Requests\/sec:/ { rps = $2 }
    function ms(v) { if (v ~ /us$/) { sub(/us$/, "", v); return v / 1000 } if (v ~ /ms$/) { sub(/ms$/, "", v); return v }
                     if (v ~ /s$/) { sub(/s$/, "", v); return v * 1000 } return v }
    / 50%/ { p50 = ms($2) }
    / 99%/ { p99 = ms($2) }
    /requests in/ { n = $1 }
    /Non-2xx/ { bad = $4 }
    END { if (bad > 0 || n == 0) { print "0 0 0 0"; exit }
          printf "%.0f %.2f %.1f %.2f\n", rps, p99, ticks * 1e6 / hz / n, p50 }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "servers on cpus ${server_cpus:-any}, wrk and pgbench on ${client_cpus:-any}; raw responder threads: $raw_threads"
for r in $(seq "$rounds"); do
  for c in $conns; do
    for what in $cases; do
      if [ "$what" = livez ]; then
        sides="daze ${base_bin:+base} raw"
      else
        sides="daze ${base_bin:+base} peer daze_emp pgbench"
      fi
      for who in $sides; do
        script=$work/byid.lua
        case $who in
          daze) p=$pid; base=http://127.0.0.1:$port ;;
          base) p=$bpid; base=http://127.0.0.1:$bport ;;
          peer) p=$peer; base=http://127.0.0.1:$pport ;;
          raw) p=$raw; base=http://127.0.0.1:$rport ;;
          daze_emp) p=$epid; base=http://127.0.0.1:$eport; script=$work/byid_emp.lua ;;
          pgbench) ;;
        esac
        if [ $who = pgbench ]; then
          res=$(run_pgbench $what "$c")
        elif [ $what = livez ]; then
          res=$(run $who "$p" "$base/livez" "$c")
        elif [ $what = byid ]; then
          res=$(run $who "$p" "$base" "$c" "$script")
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

# The median over rounds of one field (4 req/s, 5 p99, 6 CPU, 7 p50) of one case.
med() {
  awk -v c="$1" -v w="$2" -v who="$3" -v f="$4" '$1 == c && $2 == w && $3 == who { print $f }' "$work/results" |
    sort -g | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : 0) }'
}
# Per case (of those given, else all but livez) the medians of two sides and
# the ratios first / second.
compare() {
  local a=$1 b=$2 c what which=${3:-$cases}
  printf '%-6s %-5s %10s %8s %8s %8s %10s %8s %8s %8s %9s %9s\n' conns what "${a}_rps" p50 p99 cpu_us "${b}_rps" \
    p50 p99 cpu_us rps_x cpu_x
  for c in $conns; do
    for what in $which; do
      case " $cases " in *" $what "*) ;; *) continue ;; esac
      awk -v c="$c" -v w="$what" -v ar="$(med "$c" $what "$a" 4)" -v ap="$(med "$c" $what "$a" 5)" \
        -v ac="$(med "$c" $what "$a" 6)" -v am="$(med "$c" $what "$a" 7)" -v br="$(med "$c" $what "$b" 4)" \
        -v bp="$(med "$c" $what "$b" 5)" -v bc="$(med "$c" $what "$b" 6)" -v bm="$(med "$c" $what "$b" 7)" 'BEGIN {
        printf "%-6s %-5s %10.0f %8.2f %8.2f %8.1f %10.0f %8.2f %8.2f %8.1f %9.2f %9.2f\n", c, w, ar, am, ap, ac,
          br, bm, bp, bc, (br > 0 ? ar / br : 0), (bc > 0 ? ac / bc : 0) }'
    done
  done
}

echo
echo "median over rounds ($secs s per run): req/s, p50 and p99 ms, server CPU us per answer"
echo "GET /livez against the raw responder: daze / raw"
compare daze raw livez
echo
echo "daze / peer"
compare daze peer "byid list"
echo
echo "development mode with an active employee (daze_emp) and without (daze): daze_emp / daze"
compare daze_emp daze "byid list"
echo
echo "the same statements through pgbench -M prepared (no CPU figure for it): daze / pgbench"
compare daze pgbench "byid list"
if [ -n "$base_bin" ]; then
  echo
  echo "base ($base_bin) in the same run: base / raw, base / peer"
  compare base raw livez
  compare base peer "byid list"
  echo
  echo "daze / base"
  compare daze base
fi
