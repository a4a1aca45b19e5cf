#!/usr/bin/env bash
# Sets up everything, builds, starts a local PostgreSQL 15 cluster kept in
# .data/ of the project, writes a local configuration and starts daze.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/.data

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"

. "$root/scripts/pg.sh"
mkdir -p "$data"
chmod 755 "$data"
port_file=$data/pg.port
[ -f "$port_file" ] || pg_free_port >"$port_file"
port=$(cat "$port_file")
pw_file=$data/db.password
if [ ! -f "$pw_file" ]; then
  (umask 077; head -c 24 /dev/urandom | base64 | tr -d '/+=' >"$pw_file")
fi
key_file=$data/secret.key
if [ ! -f "$key_file" ]; then
  (umask 077; head -c 32 /dev/urandom | base64 >"$key_file")
fi
pg_cluster_start "$data/pg" "$port"
pg_prepare_app_db "$data/pg" "$port" daze "$(cat "$pw_file")"

export NUV_DB="postgres://daze:$(cat "$pw_file")@127.0.0.1:$port/daze?sslmode=disable"
export NUV_SECRET_KEY_FILE=$key_file
mkdir -p "$data/blobs"
config=$data/daze.ini
if [ ! -f "$config" ]; then
  cat >"$config" <<INI
[server]
listen = 127.0.0.1:8080
metrics_listen = 127.0.0.1:9095

[storage]
blob_dir = $data/blobs
INI
fi
echo "database: postgres on 127.0.0.1:$port (data in $data/pg)" >&2
cd "$data"
exec "${DAZE_BUILD_DIR:-$root/build}/src/cmd/daze/daze" -config "$config"
