#!/usr/bin/env bash
# The JavaScript test tooling under tests/js: Node.js and npm from apt when
# missing, then the locked packages with npm ci (install scripts off).
# Idempotent: nothing is installed when node_modules matches the lock.
# setup: tests only
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$root/tests/js
export DEBIAN_FRONTEND=noninteractive

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  apt-get update -qq
  apt-get install -y -qq nodejs npm
fi

lock=$dir/package-lock.json
if cmp -s <(sha256sum <"$lock") "$dir/node_modules/.lock-sha256" 2>/dev/null; then
  exit 0
fi
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
sha256sum <"$lock" >"$dir/node_modules/.lock-sha256"
