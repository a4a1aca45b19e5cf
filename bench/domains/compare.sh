#!/usr/bin/env bash
# Runs two builds of bench_lists interleaved (before, after, before, after,
# ... for ROUNDS rounds, the same sizes) on one throwaway cluster, the one
# bench/data/dbx/run.sh sets up (fsync=off, synchronous_commit=off), and
# prints per form and size the median over the rounds of each build's p50
# and p99 and the ratio after/before of the p50s; then per form the growth
# of each build's median p50 from the smallest size to the largest and
# whether the after build meets the form's goal (as bench_lists judges it).
# The machine's load average is printed at the start, before every run and
# at the end. Each run fills its databases again; a build whose migrations
# differ from the other's prepares its template again, outside the timings.
#
#   bash bench/domains/compare.sh BEFORE_BIN AFTER_BIN [ROUNDS]     # 3 rounds
#   DAZE_BENCH_LIST_SIZES=1000,10000,100000 (the default here)
#   DAZE_BENCH_OUT=DIR keeps every run's output and JSON there.
#
# Pin it away from other work, e.g. taskset -c 4-14 bash bench/domains/compare.sh ...
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  sed -n '2,17p' "$0" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
before=$(realpath "$1")
after=$(realpath "$2")
rounds=${3:-3}
for bin in "$before" "$after"; do
  [ -x "$bin" ] || { echo "no executable $bin" >&2; exit 2; }
done
case $rounds in '' | *[!0-9]* | 0) echo "ROUNDS must be a positive number" >&2; exit 2 ;; esac
export DAZE_BENCH_LIST_SIZES=${DAZE_BENCH_LIST_SIZES:-1000,10000,100000}

. "$root/scripts/pg.sh"
work=$(mktemp -d /tmp/daze-bench-lists.XXXXXX)
chmod 755 "$work"
cleanup() {
  pg_cluster_stop "$work/data"
  if [ -n "${DAZE_BENCH_OUT:-}" ]; then
    mkdir -p "$DAZE_BENCH_OUT"
    cp "$work"/*.log "$work"/*.json "$DAZE_BENCH_OUT"/ 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
port=$(PG_EXTRA_OPTS="-c fsync=off -c synchronous_commit=off" pg_cluster_start_free "$work/data")
pg_prepare_app_db "$work/data" "$port" daze_empty
pg_super_psql "$work/data" "$port" postgres -c "ALTER DATABASE daze_empty IS_TEMPLATE true" >/dev/null
export DAZE_TEST_PGHOST=$work/data DAZE_TEST_PGPORT=$port DAZE_TEST_PGSUPERUSER=postgres DAZE_TEST_PGROLE=daze

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "before: $before"
echo "after:  $after"
echo "sizes $DAZE_BENCH_LIST_SIZES, $rounds rounds; start $(date -u +%H:%M:%S) UTC, load average $(load) ($(nproc) cores)"
for r in $(seq 1 "$rounds"); do
  for build in before after; do
    bin=$before
    [ "$build" = after ] && bin=$after
    echo "round $r $build: $(date -u +%H:%M:%S) UTC, load average $(load)"
    log=$work/$build.$r.log
    if ! "$bin" --benchmark_out="$work/$build.$r.json" --benchmark_out_format=json >"$log" 2>&1; then
      tail -20 "$log" >&2
      echo "round $r $build failed" >&2
      exit 1
    fi
    if grep -q "ERROR OCCURRED" "$log"; then
      grep "ERROR OCCURRED" "$log" >&2
      echo "round $r $build: a form failed its check" >&2
      exit 1
    fi
    grep "^filled" "$log" | sed 's/^/  /' || true
  done
done
echo "end $(date -u +%H:%M:%S) UTC, load average $(load)"

python3 - "$work" "$rounds" "$DAZE_BENCH_LIST_SIZES" <<'PY'
import json
import statistics
import sys

work, rounds, sizes = sys.argv[1], int(sys.argv[2]), [int(s) for s in sys.argv[3].split(',') if s]
largest = max(sizes)
# (form, rows) -> build -> {"p50": [...], "p99": [...], "total": n}
runs = {}
order = []
for build in ('before', 'after'):
    for r in range(1, rounds + 1):
        with open(f'{work}/{build}.{r}.json') as f:
            data = json.load(f)
        for b in data['benchmarks']:
            if b.get('error_occurred') or 'p50_ms' not in b:
                continue
            form, rows = b['name'].split('/')[:2]
            key = (form, int(rows))
            if key not in runs:
                runs[key] = {}
                order.append(key)
            m = runs[key].setdefault(build, {'p50': [], 'p99': [], 'total': b.get('total', 0)})
            m['p50'].append(b['p50_ms'])
            m['p99'].append(b['p99_ms'])

# Each form with its sizes, the forms in the order the bench runs them.
forms = []
for form, _ in order:
    if form not in forms:
        forms.append(form)
order = [k for form in forms for k in sorted(k for k in order if k[0] == form)]


def med(key, build, what='p50'):
    m = runs[key].get(build)
    return statistics.median(m[what]) if m and m[what] else None


def fmt(v):
    return f'{v:9.2f}' if v is not None else '        -'


print()
print(f'medians of {rounds} rounds')
print(f'{"form":34} {"rows":>7} {"p50 before":>10} {"p50 after":>10} {"after/before":>12} {"p99 before":>10} {"p99 after":>10}')
for key in order:
    b, a = med(key, 'before'), med(key, 'after')
    ratio = f'{a / b:11.2f}x' if a is not None and b else '           -'
    print(f'{key[0]:34} {key[1]:7d}  {fmt(b)}  {fmt(a)} {ratio}  {fmt(med(key, "before", "p99"))}  {fmt(med(key, "after", "p99"))}')

# Per form: the growth of the median p50 from the smallest size to the
# largest; a default page (a name without "?" or ":") should grow at most 2x,
# a searched or filtered one answer at 100k in a p50 of at most 30 ms when it
# matches up to 3% of the rows, else 60 ms.
print()
print(f'{"form":34} {"growth before":>13} {"growth after":>12} {"p50 after":>9} {"share":>7}  goal (after)')
met = missed = 0
for form in forms:
    keys = sorted(k for k in order if k[0] == form)
    first, last = keys[0], keys[-1]
    growth = {}
    for build in ('before', 'after'):
        f, l = med(first, build), med(last, build)
        growth[build] = l / f if f and l is not None else None
    last_after = med(last, 'after')
    m = runs[last].get('after') or runs[last].get('before')
    share = 100.0 * m['total'] / last[1] if last[1] else 0
    default = '?' not in form and ':' not in form
    if last_after is None:
        goal = 'no figure'
    elif default:
        if len(keys) < 2:
            goal = 'growth <= 2x: not judged on one size'
        else:
            ok = growth['after'] <= 2
            goal = f'{"met" if ok else "MISSED"} (growth <= 2x)'
            met, missed = met + ok, missed + (not ok)
    else:
        limit = 30 if share <= 3 else 60
        if largest < 100000:
            goal = f'p50 <= {limit} ms: not judged below 100k'
        else:
            ok = last_after <= limit
            goal = f'{"met" if ok else "MISSED"} (p50 <= {limit} ms)'
            met, missed = met + ok, missed + (not ok)
    g = lambda v, w: f'{v:{w}.2f}x' if v is not None else ' ' * w + '-'
    print(f'{form:34} {g(growth["before"], 12)} {g(growth["after"], 11)} {fmt(last_after)} {share:6.2f}%  {goal}')
print(f'after: goals met {met}, missed {missed}')
PY
