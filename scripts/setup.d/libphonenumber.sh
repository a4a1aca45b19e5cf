#!/usr/bin/env bash
# libphonenumber 8.12 from Debian for the phone values of print records.
#
# libphonenumber-dev cannot be installed with apt here: it pulls Boost 1.74 and
# would remove libboost1.81-dev. So the runtime libphonenumber8 and the two
# development packages its headers need (libabsl-dev, libprotobuf-dev) are
# installed by apt, and libphonenumber-dev is fetched with apt-get download and
# unpacked with dpkg -x into .deps/libphonenumber of the project; the build
# takes the headers from there and links /usr/lib/x86_64-linux-gnu/libphonenumber.so.8.
# Idempotent: nothing is fetched when the unpacked version is the candidate.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${DAZE_LIBPHONENUMBER_DIR:-$root/.deps/libphonenumber}
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
candidate() { apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p'; }

missing=()
for p in libphonenumber8 libabsl-dev libprotobuf-dev; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
fi

# The headers must match the installed runtime.
ver=$(dpkg-query -W -f='${Version}' libphonenumber8)
if [ -f "$prefix/.version" ] && [ "$(cat "$prefix/.version")" = "$ver" ] &&
   [ -e "$prefix/usr/include/phonenumbers/phonenumberutil.h" ]; then
  exit 0
fi

echo "setup: unpacking libphonenumber-dev $ver into $prefix" >&2
mkdir -p "$(dirname "$prefix")"
tmp=$(mktemp -d "$prefix.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && apt-get -qq -o APT::Sandbox::User=root download "libphonenumber-dev=$ver")
mkdir "$tmp/prefix"
dpkg -x "$tmp"/libphonenumber-dev_*.deb "$tmp/prefix"
echo "$ver" > "$tmp/prefix/.version"
rm -rf "$prefix"
mv "$tmp/prefix" "$prefix"
