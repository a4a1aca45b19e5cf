#!/usr/bin/env bash
# The smoke run of bench_yjs (the test command's): the corpus written by the
# reference library (bench.mjs) into a temporary directory, then the codec's
# benchmarks over it once each.
#
#   bash bench/engines/yjs/smoke.sh build/bench/engines/yjs/bench_yjs
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d /tmp/daze-yjs-corpus.XXXXXX)
trap 'rm -rf "$dir"' EXIT
node "$here/bench.mjs" "$dir"
YJS_CORPUS=$dir "$1" --benchmark_min_time=0 --benchmark_repetitions=1
