#!/usr/bin/env bash
# The typesetting engine: the npm addon pinned in tools/typst-engine
# (package.json + package-lock.json, exact versions with sha512 integrity),
# installed with `npm ci --omit=dev --ignore-scripts` into a folder under /usr
# (the sandbox binds only /usr, /lib and /lib64), plus the PDF tools the worker
# and its tests run.
# The worker runs the addon in libnode's Node.js runtime, which loads some of
# its built-in modules from Debian's node-* packages under /usr/share/nodejs;
# a plain Debian installs them with libnode108, a machine whose libnode is
# unpacked (scripts/setup.d/libnode.sh) gets them here.
# Idempotent: nothing is installed when the folder matches the lock file.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
src=$root/tools/typst-engine
dest=${DAZE_TYPST_ENGINE_DIR:-/usr/local/lib/daze-engine}
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in poppler-utils qpdf node-cjs-module-lexer node-undici node-acorn; do installed "$p" || missing+=("$p"); done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

want=$( (cat "$src/package-lock.json" "$src/fonts.conf") | sha256sum | cut -d' ' -f1)
stamp=$dest/.daze-lock.sha256
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] &&
   [ -e "$dest/node_modules/@myriaddreamin/typst-ts-node-compiler/package.json" ]; then
  exit 0
fi
echo "setup: installing the typesetting engine into $dest (npm ci)" >&2
mkdir -p "$(dirname "$dest")"
tmp=$(mktemp -d "$dest.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cp "$src/package.json" "$src/package-lock.json" "$src/fonts.conf" "$tmp/"
# No install script of a downloaded package runs.
(cd "$tmp" && npm ci --omit=dev --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
echo "$want" > "$tmp/.daze-lock.sha256"
chmod -R a+rX "$tmp"
rm -rf "$dest"
mv "$tmp" "$dest"
