#!/usr/bin/env bash
# V8 for the script sandbox, from Debian's libnode108 and libnode-dev (V8 10.2).
#
# Where apt can install the two packages (a plain Debian 12) they are installed
# normally. Where it cannot (a machine that carries another Node.js package,
# which conflicts with Debian's node-* dependencies of libnode108), the two
# packages are fetched with apt-get download and unpacked with dpkg -x into
# /usr/local/lib/daze-libnode; the build then links libnode.so.108 from there
# with an RPATH. The folder lies under /usr because the typesetting sandbox
# binds only /usr, /lib and /lib64, and the daze executable it starts must find
# the library. The unpacked copy follows the candidate version, so a security
# update of the packages is picked up by the next run.
# Idempotent: nothing is fetched when the unpacked version is the candidate.
# Work trees share the folder: one run at a time (a lock beside it).
set -euo pipefail
prefix=${DAZE_LIBNODE_DIR:-/usr/local/lib/daze-libnode}
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
candidate() { apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p'; }

if installed libnode108 && installed libnode-dev; then
  exit 0
fi

ver=$(candidate libnode108)
if [ -z "$ver" ] || [ "$ver" = "(none)" ]; then
  apt-get update -qq
  ver=$(candidate libnode108)
fi
if [ -z "$ver" ] || [ "$ver" = "(none)" ]; then
  echo "setup: no installable libnode108 package is known to apt" >&2
  exit 1
fi

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.version" ] && [ "$(cat "$prefix/.version")" = "$ver" ] &&
   [ -e "$prefix/usr/lib/x86_64-linux-gnu/libnode.so.108" ]; then
  exit 0
fi

if apt-get install -s -qq --no-install-recommends "libnode108=$ver" "libnode-dev=$ver" >/dev/null 2>&1; then
  echo "setup: installing libnode108 libnode-dev $ver" >&2
  apt-get install -y -qq --no-install-recommends "libnode108=$ver" "libnode-dev=$ver" >/dev/null
  exit 0
fi

# The shared libraries libnode.so.108 links against; none of them conflicts.
runtime=(libbrotli1 libc-ares2 libicu72 libnghttp2-14 libssl3 libuv1 zlib1g)
missing=()
for p in "${runtime[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

echo "setup: unpacking libnode108 libnode-dev $ver into $prefix" >&2
tmp=$(mktemp -d "$prefix.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && apt-get -qq -o APT::Sandbox::User=root download "libnode108=$ver" "libnode-dev=$ver")
mkdir "$tmp/prefix"
for deb in "$tmp"/*.deb; do dpkg -x "$deb" "$tmp/prefix"; done
echo "$ver" > "$tmp/prefix/.version"
chmod -R a+rX "$tmp/prefix"
rm -rf "$prefix"
mv "$tmp/prefix" "$prefix"
