#!/usr/bin/env bash
# Configures and builds into $DAZE_BUILD_DIR (default: build/ in the project);
# DAZE_BUILD_TARGETS="a b" builds only those targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
# Fresh clones elsewhere hit the same cache entries.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")}
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Hashes of unchanged files (above all the precompiled headers of some 100 MB
# that nearly every source includes) are kept by inode instead of being
# computed again on every cache lookup.
export CCACHE_INODECACHE=${CCACHE_INODECACHE:-true}
# A build tree is configured once; options given later (-DNAME=VALUE) that
# its cache does not hold yet configure it again.
configure=0
if [ ! -f "$build/build.ninja" ]; then
  configure=1
else
  for arg in "$@"; do
    [[ $arg =~ ^-D([A-Za-z0-9_]+)(:[A-Z]+)?=(.*)$ ]] || continue
    cached=$(sed -n "s/^${BASH_REMATCH[1]}:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null)
    [ "$cached" = "${BASH_REMATCH[3]}" ] || configure=1
  done
fi
if [ "$configure" = 1 ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
fi
targets=()
for t in ${DAZE_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" "${targets[@]}"
