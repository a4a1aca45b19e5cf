#!/usr/bin/env bash
# Sets up everything, builds, starts a throwaway PostgreSQL cluster, runs all
# tests with ctest and stops the cluster. Exits non-zero on any failure.
#
# DAZE_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-sanitize/ (or $DAZE_BUILD_DIR) and runs the same tests under them;
# any finding fails the test that made it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
configure=()
if [ "${DAZE_SANITIZE:-}" = 1 ]; then
  build=${DAZE_BUILD_DIR:-$root/build-sanitize}
  configure=(-DDAZE_SANITIZE=ON -DDAZE_BUILD_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=1:strict_init_order=1:check_initialization_order=1
  export LSAN_OPTIONS=suppressions=$root/scripts/sanitize/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build=${DAZE_BUILD_DIR:-$root/build}
fi

bash "$root/scripts/setup.sh"
start=$(date +%s)
DAZE_BUILD_DIR=$build bash "$root/scripts/build.sh" "${configure[@]}"
echo "build: $(( $(date +%s) - start ))s" >&2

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
start=$(date +%s)
# CTEST_ARGS is split as a shell would (quotes group: -R '^(a|b)$').
ctest_args=()
[ -z "${CTEST_ARGS:-}" ] || mapfile -t ctest_args < <(xargs -r printf '%s\n' <<<"$CTEST_ARGS")
# A hung test binary fails the run instead of holding it until CI gives up; a
# selection that matches no test fails too.
ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout 1200 -j "$(nproc)" "${ctest_args[@]}"
echo "tests: $(( $(date +%s) - start ))s" >&2
