#!/usr/bin/env bash
# The two validators the tests run over the API contract, from npm, pinned in
# tools/contractcheck/package.json and its lock file, installed with `npm ci`
# on the machine's Node.js (20.19 or later; an older one is refused).
# Idempotent: nothing is installed when node_modules matches the lock file.
# setup: tests only
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$root/tools/contractcheck

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "setup: the contract validators need Node.js 20.19 or later with npm; none is installed" >&2
  exit 1
fi
ver=$(node -p 'process.versions.node')
IFS=. read -r major minor _ <<<"$ver"
if [ "$major" -lt 20 ] || { [ "$major" -eq 20 ] && [ "$minor" -lt 19 ]; }; then
  echo "setup: the contract validators need Node.js 20.19 or later; this machine has $ver" >&2
  exit 1
fi

stamp=$dir/node_modules/.daze-lock.sha256
want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] &&
   [ -e "$dir/node_modules/.bin/redocly" ] && [ -e "$dir/node_modules/@apidevtools/swagger-parser/package.json" ]; then
  exit 0
fi
echo "setup: installing the contract validators (npm ci in tools/contractcheck)" >&2
# No install scripts run: both tools are plain JavaScript.
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
echo "$want" > "$stamp"
