#!/usr/bin/env bash
# Sets up everything, builds, starts a throwaway PostgreSQL cluster, runs all
# tests with ctest and stops the cluster. Exits non-zero on any failure.
#
# The test binaries run their tests in a shuffled order, drawn from a seed
# that differs from run to run and is printed first; DAZE_TEST_SEED=<n>
# (1..99999) replays a run's order:
#   DAZE_TEST_SEED=4711 bash scripts/test.sh
#
# DAZE_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-sanitize/ (or $DAZE_BUILD_DIR) and runs the same tests under them;
# any finding fails the test that made it.
#
# DAZE_SANITIZE=thread builds with ThreadSanitizer into build-tsan/ (or
# $DAZE_BUILD_DIR); name the targets and tests to run, as the whole tree is
# not meant for it:
#   DAZE_SANITIZE=thread DAZE_BUILD_TARGETS=test_httpserver CTEST_ARGS="-R '^httpserver$'" bash scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
configure=()
if [ "${DAZE_SANITIZE:-}" = thread ]; then
  build=${DAZE_BUILD_DIR:-$root/build-tsan}
  configure=(-DDAZE_TSAN=ON -DDAZE_BUILD_BENCH=OFF)
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:exitcode=66}
elif [ "${DAZE_SANITIZE:-}" = 1 ]; then
  build=${DAZE_BUILD_DIR:-$root/build-sanitize}
  configure=(-DDAZE_SANITIZE=ON -DDAZE_BUILD_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=1:strict_init_order=1:check_initialization_order=1
  export LSAN_OPTIONS=suppressions=$root/scripts/sanitize/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build=${DAZE_BUILD_DIR:-$root/build}
  # Warnings are errors here, so that none comes back unseen (the sanitizer
  # builds keep them as warnings: their instrumentation makes the compiler
  # report false ones).
  configure=(-DDAZE_WERROR=ON)
fi

bash "$root/scripts/setup.sh"
start=$(date +%s)
DAZE_BUILD_DIR=$build bash "$root/scripts/build.sh" "${configure[@]}"
echo "build: $(( $(date +%s) - start ))s" >&2
# A source that includes a generated header of a target it does not depend on
# builds here only because that target happened to be built first: in a clean
# tree on fewer cores it fails. Ninja sees it in the headers the build read.
if ! missing=$(ninja -C "$build" -t missingdeps 2>&1); then
  echo "$missing" | grep '^Missing dep:' >&2
  echo "build: a target includes generated headers of a target it does not list in its DEPS" >&2
  exit 1
fi

. "$root/scripts/pg.sh"
pgdir=$(mktemp -d /tmp/daze-test-pg.XXXXXX)
cleanup() {
  pg_cluster_stop "$pgdir/data"
  rm -rf "$pgdir"
}
trap cleanup EXIT
chmod 755 "$pgdir"
# A port found free can be taken before the server binds it: try another.
for attempt in 1 2 3; do
  port=$(pg_free_port)
  PG_EXTRA_OPTS="-c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
    pg_cluster_start "$pgdir/data" "$port" && break
  [ "$attempt" = 3 ] && exit 1
done
pg_prepare_app_db "$pgdir/data" "$port" daze_empty
pg_super_psql "$pgdir/data" "$port" postgres -c "ALTER DATABASE daze_empty IS_TEMPLATE true" >/dev/null

export DAZE_TEST_PGHOST=$pgdir/data DAZE_TEST_PGPORT=$port DAZE_TEST_PGSUPERUSER=postgres DAZE_TEST_PGROLE=daze
seed=${DAZE_TEST_SEED:-$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))}
if ! [[ $seed =~ ^[0-9]+$ ]] || [ "$seed" -lt 1 ] || [ "$seed" -gt 99999 ]; then
  echo "test: DAZE_TEST_SEED must be a number from 1 to 99999, not $seed" >&2
  exit 2
fi
echo "test: tests shuffled with seed $seed (DAZE_TEST_SEED=$seed replays the order)" >&2
export GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$seed
start=$(date +%s)
# CTEST_ARGS is split as a shell would (quotes group: -R '^(a|b)$').
ctest_args=()
[ -z "${CTEST_ARGS:-}" ] || mapfile -t ctest_args < <(xargs -r printf '%s\n' <<<"$CTEST_ARGS")
# A hung test binary fails the run instead of holding it until CI gives up; a
# selection that matches no test fails too. One test more than the cores runs
# at a time: a test waits on PostgreSQL, its child processes and its servers
# for part of its time, and the extra one takes up what the cores would leave
# idle (on two cores all tests take some 15% less time than two at a time).
#
# ctest runs in a session of its own, and every process the tests start stays
# in it unless it makes a session itself. Once ctest has ended (passed,
# failed or interrupted) no process of that session may be left: any that
# is, is named and killed, and the run fails.
sidfile=$pgdir/ctest.sid
# (A command started in the background here ignores SIGINT unless told.)
setsid -w env --default-signal=INT bash -c 'echo $$ >"$0"; exec "$@"' "$sidfile" \
  ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout 1200 -j "$(( $(nproc) + 1 ))" "${ctest_args[@]}" &
ctest_pid=$!
sid=
# An interrupt reaches the test session as well (it has left our process
# group); the run goes on to the check below.
trap '[ -n "$sid" ] && kill -INT -- "-$sid" 2>/dev/null' INT TERM
for _ in $(seq 1 500); do
  [ -s "$sidfile" ] && break
  kill -0 "$ctest_pid" 2>/dev/null || break
  sleep 0.01
done
sid=$(cat "$sidfile" 2>/dev/null || true)
status=0
while :; do
  wait "$ctest_pid" && status=0 || status=$?
  kill -0 "$ctest_pid" 2>/dev/null || break
done
trap - INT TERM
echo "tests: $(( $(date +%s) - start ))s" >&2

# Field $2 of /proc/$1/stat after the command name (1: state, 2: parent,
# 3: process group, 4: session); fails when the process is gone. Sets
# $stat_value, without a subshell.
stat_field() {
  local stat fields
  stat_value=
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  # shellcheck disable=SC2206 # numbers and one letter, split at blanks
  fields=(${stat##*) })
  stat_value=${fields[$(( $2 - 1 ))]}
}
# The processes whose session is $1.
session_members() {
  local line fields
  while IFS= read -r line; do
    # shellcheck disable=SC2206
    fields=(${line##*) })
    [ "${fields[3]:-}" = "$1" ] && echo "${line%% *}"
  done < <(cat /proc/[0-9]*/stat 2>/dev/null)
  return 0
}
if [ -z "$sid" ]; then
  echo "test: the test session did not start" >&2
  exit 1
fi
# Processes that are being killed as ctest ends get a few seconds to go.
left=()
until=$(( SECONDS + 10 ))
while :; do
  mapfile -t left < <(session_members "$sid")
  [ ${#left[@]} -eq 0 ] || [ "$SECONDS" -ge "$until" ] && break
  sleep 0.2
done
if [ ${#left[@]} -gt 0 ]; then
  echo "test: processes of this test run were left behind (session $sid):" >&2
  for pid in "${left[@]}"; do
    args=$( { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null || true)
    stat_field "$pid" 2 || stat_value=?
    echo "  pid $pid (parent $stat_value): ${args:-?}" >&2
  done
  kill -KILL "${left[@]}" 2>/dev/null || true
  exit 1
fi
exit "$status"
