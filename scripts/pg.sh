# PostgreSQL cluster helpers, sourced by test.sh and run.sh.
#
# pg_cluster_start DATADIR PORT  initialises DATADIR when it is new (as the
#   non-root system user "postgres" when run as root), starts the server on
#   a unix socket inside DATADIR and on 127.0.0.1:PORT, and waits for it.
# pg_cluster_stop DATADIR        stops it.
# pg_prepare_app_db DATADIR PORT DB [PASSWORD]
#   creates the non-superuser role "daze" (with the password when given) and
#   the database DB owned by it, with the extensions the schema needs,
#   created by the cluster's superuser; the role may set
#   session_replication_role (the tenant restore loads with it).

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

pg_as_owner() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

pg_free_port() {
  local port
  for _ in $(seq 1 50); do
    # Below the kernel's ephemeral range (32768 and up), where the ports
    # that tests bind to port 0 come from.
    port=$(( 20000 + RANDOM % 12000 ))
    if ! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

pg_cluster_start() {
  local dir=$1 port=$2
  mkdir -p "$dir"
  if [ "$(id -u)" = 0 ]; then
    chown postgres:postgres "$dir"
    chmod 700 "$dir"
  fi
  if [ ! -f "$dir/PG_VERSION" ]; then
    pg_as_owner "$PG_BIN/initdb" -D "$dir" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
      --encoding=UTF8 --locale=C.UTF-8 >"$dir.initdb.log" 2>&1 || { cat "$dir.initdb.log" >&2; return 1; }
  fi
  if pg_as_owner "$PG_BIN/pg_ctl" -D "$dir" status >/dev/null 2>&1; then
    return 0  # already running (a kept cluster of the run command)
  fi
  pg_as_owner "$PG_BIN/pg_ctl" -D "$dir" -l "$dir/server.log" -w -t 60 \
    -o "-p $port -k $dir -c listen_addresses=127.0.0.1 ${PG_EXTRA_OPTS:-}" start >/dev/null ||
    { cat "$dir/server.log" >&2; return 1; }
}

# Starts a cluster in DIR on a free port and prints the port; a port still
# held by an earlier run's closed connections fails the start, so up to five
# ports are tried.
pg_cluster_start_free() {
  local dir=$1 port
  for _ in 1 2 3 4 5; do
    port=$(pg_free_port) || return 1
    if pg_cluster_start "$dir" "$port" 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "no cluster started in $dir" >&2
  return 1
}

pg_cluster_stop() {
  local dir=$1
  [ -f "$dir/postmaster.pid" ] || return 0
  pg_as_owner "$PG_BIN/pg_ctl" -D "$dir" -m fast -w stop >/dev/null 2>&1 || true
}

pg_super_psql() {
  local dir=$1 port=$2 db=$3
  shift 3
  psql -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U postgres -d "$db" "$@"
}

pg_prepare_app_db() {
  local dir=$1 port=$2 db=$3 password=${4:-}
  pg_super_psql "$dir" "$port" postgres <<SQL
DO \$\$ BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'daze') THEN
    CREATE ROLE daze LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE;
  END IF;
END \$\$;
SQL
  if [ -n "$password" ]; then
    pg_super_psql "$dir" "$port" postgres -v pw="$password" <<'SQL'
ALTER ROLE daze PASSWORD :'pw';
SQL
  fi
  if [ "$(pg_super_psql "$dir" "$port" postgres -tAc "SELECT 1 FROM pg_database WHERE datname = '$db'")" != 1 ]; then
    pg_super_psql "$dir" "$port" postgres -c "CREATE DATABASE \"$db\" OWNER daze"
  fi
  pg_super_psql "$dir" "$port" "$db" <<'SQL'
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE EXTENSION IF NOT EXISTS btree_gist;
CREATE EXTENSION IF NOT EXISTS unaccent;
SQL
  # The restore loads with triggers off (session_replication_role), which a
  # role that is no superuser may set only with this grant.
  pg_super_psql "$dir" "$port" postgres -c "GRANT SET ON PARAMETER session_replication_role TO daze"
}
