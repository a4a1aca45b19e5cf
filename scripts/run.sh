#!/usr/bin/env bash
# Sets up what the server needs, builds the daze executable only, starts a
# local PostgreSQL 15 cluster kept in .data/ of the project, writes a local
# configuration on the first run and runs daze in development mode until
# Ctrl-C (SIGINT) or SIGTERM. Then it stops daze and the cluster it started;
# a cluster that was already running is left running.
#
#   DAZE_PORT=8081 bash scripts/run.sh          the API on another port
#   DAZE_METRICS_PORT=9096 bash scripts/run.sh  the metrics on another port
#   DAZE_SEED=off|small|medium|large            demo data on the first start
#                                               (default small)
#
# Everything lives in .data/: the cluster (pg/), the blobs, daze.ini, the
# database password and secret key, and daze.pid while the server runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/.data
config=$data/daze.ini
pid_file=$data/daze.pid
build=${DAZE_BUILD_DIR:-$root/build}

. "$root/scripts/pg.sh"

say() { echo "run: $*" >&2; }

# --- configuration ----------------------------------------------------------

write_config() {
  mkdir -p "$data/blobs"
  chmod 755 "$data"
  [ -f "$config" ] && return 0
  cat >"$config" <<INI
[server]
listen = 127.0.0.1:8080
metrics_listen = 127.0.0.1:9095

[storage]
blob_dir = $data/blobs
INI
}

# The value of KEY under [server] in daze.ini.
config_value() {
  sed -n "/^\[server\]/,/^\[/ s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$config" | tail -n 1
}

# listen and metrics_listen: the file's, or 127.0.0.1 on the port of
# DAZE_PORT / DAZE_METRICS_PORT (passed to daze as flags, which win over the
# file).
resolve_listen() {
  listen=$(config_value listen)
  metrics_listen=$(config_value metrics_listen)
  daze_flags=()
  if [ -n "${DAZE_PORT:-}" ]; then
    listen=127.0.0.1:$DAZE_PORT
    daze_flags+=(-listen "$listen")
  fi
  if [ -n "${DAZE_METRICS_PORT:-}" ]; then
    metrics_listen=127.0.0.1:$DAZE_METRICS_PORT
    daze_flags+=(-metrics-listen "$metrics_listen")
  fi
  listen=${listen:-:8080}
  metrics_listen=${metrics_listen:-:9095}
  # Development mode listens on loopback only, whatever host is named.
  port=${listen##*:}
  url=http://127.0.0.1:$port
}

# How to move the listener of KEY (listen, metrics_listen) set by ENV
# (DAZE_PORT, DAZE_METRICS_PORT) to another port.
port_hint() {
  local key=$1 env=$2
  if [ -n "${!env:-}" ]; then
    say "Stop that program or pick another port: $env=<port> bash scripts/run.sh."
  else
    say "Stop that program, or give daze another port for this run: $env=<port> bash scripts/run.sh,"
    say "or for good: $key under [server] in $config."
  fi
}

# Refuses to go on when something already listens on the port of ADDRESS.
check_port() {
  local address=$1 key=$2 env=$3 p=${1##*:}
  if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
    say "port $p ($key $address) is taken by another program."
    port_hint "$key" "$env"
    return 1
  fi
}

check_ports() {
  if [ -f "$pid_file" ] && [ "$(cat "/proc/$(cat "$pid_file")/comm" 2>/dev/null)" = daze ]; then
    say "daze is already running (pid $(cat "$pid_file"), from an earlier scripts/run.sh); stop it first."
    return 1
  fi
  check_port "$listen" listen DAZE_PORT
  check_port "$metrics_listen" metrics_listen DAZE_METRICS_PORT
}

# --- database ---------------------------------------------------------------

started_cluster=0

start_database() {
  local port_file=$data/pg.port pw_file=$data/db.password key_file=$data/secret.key
  [ -f "$port_file" ] || pg_free_port >"$port_file"
  pg_port=$(cat "$port_file")
  if [ ! -f "$pw_file" ]; then
    (umask 077; head -c 24 /dev/urandom | base64 | tr -d '/+=' >"$pw_file")
  fi
  if [ ! -f "$key_file" ]; then
    (umask 077; head -c 32 /dev/urandom | base64 >"$key_file")
  fi
  if pg_as_owner "$PG_BIN/pg_ctl" -D "$data/pg" status >/dev/null 2>&1; then
    say "database: already running on 127.0.0.1:$pg_port (left running at exit)"
  else
    started_cluster=1
    pg_cluster_start "$data/pg" "$pg_port"
    say "database: started on 127.0.0.1:$pg_port (data in $data/pg)"
  fi
  pg_prepare_app_db "$data/pg" "$pg_port" daze "$(cat "$pw_file")"
  export NUV_DB="postgres://daze:$(cat "$pw_file")@127.0.0.1:$pg_port/daze?sslmode=disable"
  export NUV_SECRET_KEY_FILE=$key_file
}

# --- server -----------------------------------------------------------------

server_pid=

start_server() {
  # The server runs in .data/ (its temporary files, relative paths).
  (cd "$data" && exec "$build/src/cmd/daze/daze" -config "$config" "${daze_flags[@]}") &
  server_pid=$!
  echo "$server_pid" >"$pid_file"
}

# Waits until the server answers /readyz; fails when it exits first.
wait_ready() {
  local waited=0
  until curl -fsS -o /dev/null --max-time 2 "$url/readyz" 2>/dev/null; do
    if ! kill -0 "$server_pid" 2>/dev/null; then
      local status=0
      wait "$server_pid" || status=$?
      server_pid=
      say "daze exited (status $status) before it was ready; its log is above."
      say "\"listen failed\" or \"metrics server failed\" with \"Address already in use\" there: the port is taken."
      port_hint listen DAZE_PORT
      return 1
    fi
    sleep 0.5
    waited=$((waited + 1))
    if [ $((waited % 60)) = 0 ]; then say "still waiting for $url/readyz ..."; fi
  done
}

print_guide() {
  cat >&2 <<GUIDE

daze is running at $url (development mode: no login, loopback only).
  API contract:    curl $url/openapi.json
  Configuration:   curl $url/v1/org/config
  Modules:         companies, contacts and employees are on; switch others on with one PUT
                   listing every module wanted (the others go back to their defaults):
    curl -X PUT -H 'Content-Type: application/json' $url/v1/org/config \\
      -d '{"capabilities":{"projects":true,"documents":true,"invoicing":true,"timeTracking":true}}'
  Data:            $data (database, blobs, daze.ini); kept between runs
  Stop:            Ctrl-C here (stops daze, then the database), or: kill \$(cat $pid_file)
  Start again:     bash scripts/run.sh
GUIDE
}

# Stops the server (SIGTERM, up to 30 s, then SIGKILL) and the cluster this
# run started. Runs once, on every way out.
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    say "stopping daze (pid $server_pid)"
    kill -TERM "$server_pid" 2>/dev/null || true
    local i
    for i in $(seq 1 150); do
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.2
    done
    if kill -0 "$server_pid" 2>/dev/null; then
      say "daze did not stop within 30 s; killing it"
      kill -KILL "$server_pid" 2>/dev/null || true
    fi
    local status=0
    wait "$server_pid" 2>/dev/null || status=$?
    say "daze stopped (status $status)"
  fi
  rm -f "$pid_file"
  if [ "$started_cluster" = 1 ]; then
    pg_cluster_stop "$data/pg"
    say "database stopped"
  fi
}

# Fills a new instance with demo data once, on the start that created its
# database; a failed seed leaves the server running without it.
seed_demo() {
  local scale=${DAZE_SEED:-small}
  [ "$new_database" = 1 ] && [ "$scale" != off ] || return 0
  say "seeding demo data (scale $scale; DAZE_SEED=off skips this)"
  "$build/src/cmd/daze/daze" seed -base-url "$url" -scale "$scale" >/dev/null ||
    say "seeding failed (see above); daze runs on without demo data"
}

# --- main -------------------------------------------------------------------

write_config
resolve_listen
check_ports

bash "$root/scripts/setup.sh"
# Only the executable: it is also the typesetting worker and carries its
# sandbox launcher; tests and benchmarks are the test command's.
DAZE_BUILD_DIR=$build DAZE_BUILD_TARGETS=daze bash "$root/scripts/build.sh"

trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
check_ports
new_database=0
[ -f "$data/pg/PG_VERSION" ] || new_database=1
start_database
# Steps on the prepared database (demo data) go here, before the server starts.
start_server
wait_ready
seed_demo
print_guide
# Ctrl-C or SIGTERM ends the wait; cleanup stops the server and the cluster.
status=0
wait "$server_pid" || status=$?
server_pid=
say "daze exited (status $status)"
exit "$status"
