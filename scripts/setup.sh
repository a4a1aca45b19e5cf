#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the server need.
# Idempotent: packages already present are not touched, apt-get update runs at
# most once per call and only when something is missing.
#
#   bash scripts/setup.sh            everything (the test command)
#   bash scripts/setup.sh --server   leaves out the extras only the tests use
#                                    (the run command)
set -euo pipefail
server_only=0
case ${1:-} in
  "") ;;
  --server) server_only=1 ;;
  *) echo "setup: unknown argument $1 (want --server or nothing)" >&2; exit 2 ;;
esac

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git curl mold
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libssl-dev libpq-dev libgmp-dev libcurl4-openssl-dev
  libboost1.81-dev
  postgresql-15 postgresql-client-15
  hunspell-de-de
  libxml2-utils libsaxonhe-java default-jre-headless
  wrk nlohmann-json3-dev python3 python3-prometheus-client python3-jwt python3-cryptography
  libpng-dev libjpeg62-turbo-dev libwebp-dev libexif-dev python3-pil imagemagick
  libicu-dev libre2-dev libpugixml-dev libzip-dev libexpat1-dev libidn2-dev
  json-schema-test-suite
  bubblewrap fonts-liberation2 tzdata
  vdirsyncer
  zlib1g-dev zip unzip
  python3-openpyxl
  libarchive-dev
  wireguard-go slirp4netns wireguard-tools
)

# One query for all of them (one per package costs seconds on a busy machine).
declare -A present=()
while IFS=$'\t' read -r name status; do
  if [ "$status" = "install ok installed" ]; then present[$name]=1; fi
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${present[$p]:-}" ] || missing+=("$p")
done

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# PostgreSQL's German ispell files come from the hunspell dictionary.
tsdata=/usr/share/postgresql/15/tsearch_data
if [ ! -e "$tsdata/de_de.affix" ]; then
  pg_updatedicts >/dev/null 2>&1 || true
fi
if [ ! -e "$tsdata/de_de.affix" ]; then
  echo "setup: $tsdata/de_de.affix is still missing after pg_updatedicts" >&2
  exit 1
fi

# Optional extras of later packages hook in here (one script per concern). An
# extra that only the tests need has the line "# setup: tests only".
for extra in "$(dirname "$0")"/setup.d/*.sh; do
  [ -e "$extra" ] || continue
  if [ "$server_only" = 1 ] && grep -qx '# setup: tests only' "$extra"; then
    continue
  fi
  bash "$extra"
done
