#!/usr/bin/env bash
# How long applying each definition (src/**/sql/definitions/*.sql) holds the
# writers of its tables, on a throwaway cluster with N rows (default 100,000)
# of invoices (with their documents, totals and, for half of the issued, a
# payment) and of companies (with their addressees and one contact each).
# The schema is built from the migrations' Up sections and the definitions in
# name order, as dbx::Migrate does. Then each definition is applied again as
# the runner applies a changed one: in one transaction, its "-- +lock" tables
# locked first; the script prints the time from the locks to the commit (what
# a writer of a table locked against writes waits at most), the locks the
# transaction held at the end (pg_locks, tables of the schema), and how long
# one UPDATE of a locked table, begun from another session 200 ms after the
# locks, took meanwhile (and alone). A definition that ends with a rebuild
# is applied a second time without it. Last, the table lock that a function's
# replacement, a trigger's replacement and a trigger's removal take alone.
#
#   bash bench/data/migrations/hold.sh [ROWS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
rows=${1:-100000}

. "$root/scripts/pg.sh"
work=$(mktemp -d /tmp/daze-bench-hold.XXXXXX)
chmod 755 "$work"
cleanup() {
  pg_cluster_stop "$work/data"
  rm -rf "$work"
}
trap cleanup EXIT
port=$(PG_EXTRA_OPTS="-c fsync=off -c synchronous_commit=off" pg_cluster_start_free "$work/data")
pg_prepare_app_db "$work/data" "$port" daze >/dev/null
app() { psql -X -q -v ON_ERROR_STOP=1 -h "$work/data" -p "$port" -U daze -d daze "$@"; }
super() { pg_super_psql "$work/data" "$port" daze "$@"; }

for f in "$root"/src/data/migrations/sql/*.sql; do
  awk '/^-- \+goose Down/{exit} {print}' "$f" | app >/dev/null
done
mapfile -t definitions < <(find "$root/src" -path '*/sql/definitions/*.sql' | awk -F/ '{print $NF "\t" $0}' | sort | cut -f2)
for d in "${definitions[@]}"; do app -1 -f "$d" >/dev/null; done

half=$((rows / 2))
super >/dev/null <<SQL
SET session_replication_role = replica;
INSERT INTO project (id, number, name, created_at, updated_at)
SELECT md5('p' || g)::uuid, 'P-' || g, 'Projekt ' || g, now(), now() FROM generate_series(1, 20) g;
INSERT INTO document (id, doc_type, subject, created_at, updated_at)
SELECT md5('d' || g)::uuid, 'invoice', 'Leistung ' || g, now(), now() FROM generate_series(1, $rows) g;
INSERT INTO invoice (id, document_id, number, status, project_id, issue_date, due_date, created_at, updated_at)
SELECT md5('i' || g)::uuid, md5('d' || g)::uuid, CASE WHEN g <= $half THEN 'R-' || g END,
       CASE WHEN g <= $half THEN 'issued' ELSE 'open' END, md5('p' || (1 + g % 20))::uuid,
       date '2025-01-01' + g % 365, date '2025-01-15' + g % 365, now(), now()
FROM generate_series(1, $rows) g;
INSERT INTO invoice_totals (invoice_id, items_total_cents, net_cents, vat_cents, gross_cents, skonto_days,
                            skonto_cents, payable_cents, created_at, updated_at)
SELECT md5('i' || g)::uuid, 100000, 100000, 15000, 115000, 14, 2300, 112700, now(), now()
FROM generate_series(1, $rows) g;
INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at)
SELECT md5('y' || g)::uuid, md5('i' || g)::uuid, 5000, date '2025-06-05', now()
FROM generate_series(1, $half) g WHERE g % 2 = 0;
INSERT INTO address (id, street, postal_code, city, country, created_at, updated_at)
SELECT md5('a' || g)::uuid, 'Hauptstrasse ' || g, (1000 + g % 9000)::text, 'Wien', 'AT', now(), now()
FROM generate_series(1, $rows) g;
INSERT INTO addressee (id, name, legal_name, address_id, created_at, updated_at)
SELECT md5('e' || g)::uuid, 'Bau ' || g, 'Bau ' || g || ' GmbH', md5('a' || g)::uuid, now(), now()
FROM generate_series(1, $rows) g;
INSERT INTO company (id, addressee_id, profession, created_at, updated_at)
SELECT md5('c' || g)::uuid, md5('e' || g)::uuid, 'Gewerbe', now(), now() FROM generate_series(1, $rows) g;
INSERT INTO contact (id, company_id, first_name, last_name, created_at, updated_at)
SELECT md5('k' || g)::uuid, md5('c' || g)::uuid, 'Anna', 'Huber ' || g, now(), now() FROM generate_series(1, $rows) g;
SELECT list_tally_rebuild();
RESET session_replication_role;
VACUUM ANALYZE;
SQL

# The first table of a definition's "-- +lock" lines and a write of it that
# its lock holds up, from another session.
probe() {
  case "$1" in
    audit.sql) echo "" ;;
    invoice_register.sql) echo "UPDATE document SET subject = subject || '' WHERE id = md5('d1')::uuid" ;;
    party_list_entries.sql) echo "UPDATE addressee SET name = name || '' WHERE id = md5('e1')::uuid" ;;
    *) echo "" ;;
  esac
}

# The milliseconds of a statement through a new psql, nothing held.
alone() {
  local start
  start=$(date +%s%N)
  app -c "$1" >/dev/null
  echo $(( ($(date +%s%N) - start) / 1000000 ))
}

# One definition's text applied as the runner applies it, with the writer's
# probe beside it when one is given: "held <ms>; ..." and the locks.
apply_timed() {
  local label=$1 text=$2 locks=$3 writer=$4 waited="" out probe_pid
  if [ -n "$writer" ]; then
    (sleep 0.2; start=$(date +%s%N); app -c "$writer" >/dev/null
     echo $(( ($(date +%s%N) - start) / 1000000 )) >"$work/waited") &
    probe_pid=$!
  fi
  out=$( { echo "BEGIN;"; echo "$locks"; echo "SELECT clock_timestamp() AS t0 \\gset"; echo "$text";
           echo "SELECT coalesce(string_agg(c.relname || ' ' || l.mode, ', ' ORDER BY c.relname, l.mode), 'none') FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE l.pid = pg_backend_pid() AND l.locktype = 'relation' AND c.relnamespace = 'public'::regnamespace AND c.relkind = 'r';";
           echo "SELECT round(extract(epoch FROM clock_timestamp() - :'t0') * 1000) AS held_ms;";
           echo "COMMIT;"; } | app -t -A 2>&1 | grep -v '^$' | tail -2)
  if [ -n "$writer" ]; then
    wait "$probe_pid"
    waited=" a writer begun 200 ms in took $(cat "$work/waited") ms ($writer; alone $(alone "$writer") ms)"
  fi
  echo "$label: held $(echo "$out" | tail -1) ms;$waited"
  echo "  locks: $(echo "$out" | head -1)"
}

# The lock each kind of statement takes alone, rolled back.
locks_of() {
  { echo "BEGIN;"; echo "$2";
    echo "SELECT coalesce(string_agg(c.relname || ' ' || l.mode, ', ' ORDER BY c.relname, l.mode), 'none') FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE l.pid = pg_backend_pid() AND l.locktype = 'relation' AND c.relnamespace = 'public'::regnamespace AND c.relkind = 'r';";
    echo "ROLLBACK;"; } | app -t -A | grep -v '^$' | sed "s/^/$1: /"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); rows: $rows"
for d in "${definitions[@]}"; do
  name=$(basename "$d")
  locks=$(sed -n 's/^-- +lock \(.*\) IN \(.*\) MODE$/LOCK TABLE \1 IN \2 MODE;/p' "$d")
  apply_timed "$name" "$(cat "$d")" "$locks" "$(probe "$name")"
  if grep -q '^SELECT [a-z_]*_rebuild();$' "$d"; then
    apply_timed "$name without its closing rebuild" "$(grep -v '^SELECT [a-z_]*_rebuild();$\|^LOCK TABLE' "$d")" \
      "$locks" "$(probe "$name")"
  fi
done
fn=$(awk '/^CREATE OR REPLACE FUNCTION document_register_row_trg/,/^\$\$;/' \
  "$root/src/domains/invoicing/invoicestore/sql/definitions/invoice_register.sql")
locks_of "CREATE OR REPLACE FUNCTION" "$fn"
locks_of "CREATE OR REPLACE TRIGGER" "CREATE OR REPLACE TRIGGER document_register_row AFTER UPDATE OF subject ON document
  FOR EACH ROW WHEN (OLD.subject IS DISTINCT FROM NEW.subject) EXECUTE FUNCTION document_register_row_trg();"
locks_of "DROP TRIGGER" "DROP TRIGGER document_register_row ON document;"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
