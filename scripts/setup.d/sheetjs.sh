#!/usr/bin/env bash
# The spreadsheet library that import programs read workbooks with: the npm
# package pinned in tools/sheetjs (package.json + package-lock.json, exact
# version with sha512 integrity), installed with `npm ci --ignore-scripts` into
# the checkout's .deps/sheetjs. The build embeds its dist/xlsx.full.min.js and
# fails when that file is missing or differs from the pin.
# Idempotent: nothing is installed when the folder matches the lock file.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
src=$root/tools/sheetjs
dest=${DAZE_SHEETJS_DIR:-$root/.deps/sheetjs}
export DEBIAN_FRONTEND=noninteractive

if ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing npm" >&2
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends npm >/dev/null
fi

want=$(cat "$src/package-lock.json" | sha256sum | cut -d' ' -f1)
stamp=$dest/.daze-lock.sha256
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] &&
   [ -e "$dest/node_modules/@e965/xlsx/dist/xlsx.full.min.js" ]; then
  exit 0
fi
echo "setup: installing SheetJS into $dest (npm ci)" >&2
mkdir -p "$(dirname "$dest")"
tmp=$(mktemp -d "$dest.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cp "$src/package.json" "$src/package-lock.json" "$tmp/"
# No install script of a downloaded package runs.
(cd "$tmp" && npm ci --omit=dev --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
echo "$want" > "$tmp/.daze-lock.sha256"
chmod -R a+rX "$tmp"
rm -rf "$dest"
mv "$tmp" "$dest"
