#!/usr/bin/env bash
# Runs bench_voice (one block through the agent's turn, the pipe's
# throughput, and 50 live sessions streaming at once) on the throwaway
# cluster that bench/data/dbx/run.sh sets up.
#
#   bash bench/domains/voice/voiceagent/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
build=${DAZE_BUILD_DIR:-$root/build}
DAZE_BENCH_DBX=$build/bench/domains/voice/voiceagent/bench_voice exec bash "$root/bench/data/dbx/run.sh"
