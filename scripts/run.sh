#!/usr/bin/env bash
# Sets up what the server needs, builds the daze executable only, starts a
# local PostgreSQL 15 cluster kept in .data/ of the project, writes a local
# configuration on the first run and runs daze in development mode until
# Ctrl-C (SIGINT) or SIGTERM. Then it stops daze and the cluster it started;
# a cluster that was already running is left running.
#
#   DAZE_PORT=8081 bash scripts/run.sh          the API on another port
#   DAZE_METRICS_PORT=9096 bash scripts/run.sh  the metrics on another port
#   DAZE_SEED=off|small|medium|large            the demo data (default small):
#       seeded once, on the first start whose check of the public-holiday
#       service passes; off skips it (and the check) for this start
#   DAZE_LOG=terminal                           the server's log here instead
#                                               of in .data/daze.log
#
# Everything lives in .data/: the cluster (pg/), the blobs, daze.ini, the
# database password, its URL (db.dsn) and the secret key, the server's log,
# and daze.pid while the server runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/.data
config=$data/daze.ini
pid_file=$data/daze.pid
log_file=$data/daze.log
seed_marker=$data/seed.pending
build=${DAZE_BUILD_DIR:-$root/build}
daze=$build/src/cmd/daze/daze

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

# The value of KEY under [SECTION] (default server) in daze.ini.
config_value() {
  local section=${2:-server}
  sed -n "/^\[$section\]/,/^\[/ s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$config" | tail -n 1
}

check_log_choice() {
  case ${DAZE_LOG:-file} in
    file | terminal) ;;
    *)
      say "DAZE_LOG=$DAZE_LOG: want terminal (the server's log here) or file (in $log_file, the default)."
      return 1
      ;;
  esac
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
  PGOPTIONS="-c client_min_messages=warning" pg_prepare_app_db "$data/pg" "$pg_port" daze "$(cat "$pw_file")"
  # The server and the backup and restore commands read the database URL
  # (also as the direct URL that pg_dump and pg_restore use) and the key
  # from these files; the environment names only the files.
  (umask 077; echo "postgres://daze:$(cat "$pw_file")@127.0.0.1:$pg_port/daze?sslmode=disable" >"$data/db.dsn")
  unset NUV_DB NUV_DB_DIRECT NUV_SECRET_KEY
  export NUV_DB_FILE=$data/db.dsn NUV_DB_DIRECT_FILE=$data/db.dsn NUV_SECRET_KEY_FILE=$key_file
  secrets_env="NUV_DB_FILE=$data/db.dsn NUV_DB_DIRECT_FILE=$data/db.dsn NUV_SECRET_KEY_FILE=$key_file"
}

# --- server -----------------------------------------------------------------

server_pid=

start_server() {
  # The server runs in .data/ (its temporary files, relative paths).
  if [ "${DAZE_LOG:-file}" = terminal ]; then
    (cd "$data" && exec "$daze" -config "$config" "${daze_flags[@]}") &
  else
    echo "--- scripts/run.sh started daze at $(date '+%F %T')" >>"$log_file"
    (cd "$data" && exec "$daze" -config "$config" "${daze_flags[@]}" >>"$log_file" 2>&1) &
    say "daze is starting; its log goes to $log_file (DAZE_LOG=terminal shows it here)"
  fi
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
      if [ "${DAZE_LOG:-file}" = terminal ]; then
        say "daze exited (status $status) before it was ready; its log is above."
      else
        say "daze exited (status $status) before it was ready; the end of its log ($log_file):"
        tail -n 15 "$log_file" >&2
      fi
      # Only a listener that could not bind means a taken port; any other
      # refusal (status 2: a setting daze does not accept) is what daze said.
      if tail -n 15 "$log_file" 2>/dev/null | grep -q "Address already in use"; then
        say "\"listen failed\" or \"metrics server failed\" with \"Address already in use\" there: the port is taken."
        port_hint listen DAZE_PORT
      fi
      return 1
    fi
    sleep 0.5
    waited=$((waited + 1))
    if [ $((waited % 60)) = 0 ]; then say "still waiting for $url/readyz ..."; fi
  done
}

# The modules switched on, from the server's configuration.
modules_on() {
  curl -fsS --max-time 5 "$url/v1/org/config" 2>/dev/null | python3 -c '
import json, sys
caps = json.load(sys.stdin).get("capabilities", {})
print(", ".join(k for k, v in caps.items() if v))' 2>/dev/null || echo "(GET /v1/org/config did not answer)"
}

print_guide() {
  local log_line="$log_file (DAZE_LOG=terminal shows it here)"
  local stop_line="Ctrl-C here (stops daze, then the database)"
  [ "$started_cluster" = 1 ] || stop_line="Ctrl-C here (stops daze; the database ran before and stays up)"
  [ "${DAZE_LOG:-file}" = terminal ] && log_line="in this terminal (DAZE_LOG unset: in $log_file)"
  cat >&2 <<GUIDE

daze is running at $url (development mode: no login, loopback only).
  API contract:  curl $url/openapi.json
  Demo data:     $demo_state
  Modules on:    $(modules_on)
                 PUT $url/v1/org/config replaces the whole set: list every module to
                 keep on, the others go back to their defaults (README.md, "Modules").
  Server log:    $log_line
  Backup:        $secrets_env $daze backup -config $config -o daze-backup.zip
  Restore:       into an instance without data only (README.md, "Backups"):
                 $secrets_env $daze restore -config $config daze-backup.zip
  Data:          $data (database, blobs, daze.ini, secret key); kept between runs
  Stop:          $stop_line, or: kill \$(cat $pid_file)
  Start again:   bash scripts/run.sh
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

# The number of companies the server holds; empty when it does not answer.
companies_total() {
  curl -fsS --max-time 5 "$url/v1/companies?limit=1&offset=0" 2>/dev/null |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["total"])' 2>/dev/null || true
}

# Whether the public-holiday service the server asks answers, within 5 s,
# for the demo firm's region (Styria) this year. The demo's working times and
# leave are planned around the holidays; the seeder asks the server for them
# only once the firm's address is set, so this asks the service directly.
# Sets holiday_base and holiday_problem.
check_holidays() {
  holiday_base=$(config_value holiday_base_url services)
  holiday_base=${holiday_base:-https://openholidaysapi.org}
  holiday_base=${holiday_base%/}
  local year answer code err
  year=$(date +%Y)
  answer=$(mktemp)
  err=$(curl -sS --max-time 5 -o "$answer" -w '%{http_code}' -H 'Accept: text/json' \
    "$holiday_base/PublicHolidays?countryIsoCode=AT&languageIsoCode=DE&subdivisionCode=AT-SM&validFrom=$year-01-01&validTo=$year-12-31" \
    2>&1 >"$answer.code") || true
  code=$(cat "$answer.code" 2>/dev/null || true)
  holiday_problem=
  if [ -n "$err" ] || [ "${code:-000}" = 000 ]; then
    holiday_problem="no answer within 5 s ($err)"
  elif [ "$code" != 200 ]; then
    holiday_problem="it answered with status $code"
  elif [ "$(head -c 1 "$answer")" != "[" ]; then
    holiday_problem="its answer is no list of holidays"
  fi
  rm -f "$answer" "$answer.code"
  [ -z "$holiday_problem" ]
}

# The start that creates the database marks the demo as due (unless
# DAZE_SEED=off), before anything can fail. Sets demo_state for the guide.
mark_demo_due() {
  demo_state="none due (only the start that creates the database seeds it)"
  [ "$new_database" = 1 ] || return 0
  if [ "${DAZE_SEED:-}" = off ]; then
    demo_state="skipped (DAZE_SEED=off)"
  else
    echo "${DAZE_SEED:-small}" >"$seed_marker"
  fi
}

# The demo data: seeded once, on the first start whose holiday check passes
# while it is due (seed.pending), and only into an instance without
# companies. It arrives whole or the run says what stays.
seed_demo() {
  local scale=${DAZE_SEED:-}
  [ -f "$seed_marker" ] || return 0
  scale=${scale:-$(cat "$seed_marker")}
  if [ "$scale" = off ]; then
    demo_state="not seeded (DAZE_SEED=off); it is still due and comes on a later start"
    return 0
  fi
  local total
  total=$(companies_total)
  if [ -n "$total" ] && [ "$total" != 0 ]; then
    rm -f "$seed_marker"
    say "demo data: not seeded, the instance holds $total companies already"
    demo_state="not seeded (the instance held data already)"
    return 0
  fi
  if ! check_holidays; then
    say "demo data: not seeded. The demo's working times need the public holidays, and the holiday"
    say "service the server uses, $holiday_base, cannot be reached: $holiday_problem."
    say "Nothing of the demo was created. To get it, set holiday_base_url under [services] in"
    say "$config to a reachable service of the same interface and start again: the"
    say "demo comes on the first start whose check passes. DAZE_SEED=off skips the demo and this check."
    demo_state="not seeded: the holiday service $holiday_base cannot be reached (see above)"
    return 0
  fi
  say "seeding demo data (scale $scale; DAZE_SEED=off skips this; summary in $data/seed.log)"
  if "$daze" seed -base-url "$url" -scale "$scale" >"$data/seed.log"; then
    rm -f "$seed_marker"
    demo_state="the demo firm (scale $scale; the counts are in $data/seed.log)"
    return 0
  fi
  rm -f "$seed_marker"
  say "seeding failed (its error is above). What it created before the error stays in the instance;"
  say "daze runs on with that part. To complete the demo while daze runs (this reuses what the failed"
  say "run made up to its employees, and refuses once it got to its projects):"
  say "  $daze seed -force -base-url $url -scale $scale"
  say "(When the error names the holiday service, wait a minute first: the server keeps a failed holiday"
  say "answer for 60 seconds.)"
  say "To start clean: stop daze (Ctrl-C), delete $data and run scripts/run.sh again."
  demo_state="incomplete: seeding failed (see above)"
}

# --- main -------------------------------------------------------------------

write_config
resolve_listen
check_log_choice
check_ports

bash "$root/scripts/setup.sh" --server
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
mark_demo_due
start_server
wait_ready
# The demo data goes in through the server's API, so after it is ready.
seed_demo
print_guide
# Ctrl-C or SIGTERM ends the wait; cleanup stops the server and the cluster.
status=0
wait "$server_pid" || status=$?
server_pid=
say "daze exited (status $status)"
exit "$status"
