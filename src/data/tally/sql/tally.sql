-- The lists' totals and the invoice register's sums kept by the writes
-- (migration 0051): the folded rows (list_tally) and the delta rows the
-- writes' triggers append (list_tally_delta). The invoice store reads the
-- register's rows itself: their keys are its own. A total is the sum of both over
-- its key; the fold moves delta rows into their folded row in one
-- transaction, so a reader's snapshot sees every delta once.

-- name: CountListTally :one
-- params: Kind text
-- returns: Count bigint
SELECT COALESCE(sum(n), 0)::bigint FROM (
  SELECT n FROM list_tally WHERE kind = $1
  UNION ALL
  SELECT n FROM list_tally_delta WHERE kind = $1) x;

-- name: CountListTallyGroup :one
-- params: Kind text, Grp text
-- returns: Count bigint
SELECT COALESCE(sum(n), 0)::bigint FROM (
  SELECT n FROM list_tally WHERE kind = $1 AND grp = $2
  UNION ALL
  SELECT n FROM list_tally_delta WHERE kind = $1 AND grp = $2) x;

-- name: LockListTallyFold :exec
-- One fold at a time, until the transaction ends.
SELECT pg_advisory_xact_lock(7051, 0);

-- name: FoldListTally :one
-- returns: Folded bigint
-- Every committed delta row into its key's folded row. Delta rows appended
-- meanwhile stay for the next fold.
WITH gone AS (
  DELETE FROM list_tally_delta
  RETURNING kind, grp, sub, day, n, amount_cents, open_cents
), sums AS (
  SELECT kind, grp, sub, day, sum(n)::bigint AS n, sum(amount_cents)::bigint AS amount_cents,
         sum(open_cents)::bigint AS open_cents
  FROM gone GROUP BY kind, grp, sub, day
), folded AS (
  INSERT INTO list_tally AS t (kind, grp, sub, day, n, amount_cents, open_cents)
  SELECT kind, grp, sub, day, n, amount_cents, open_cents FROM sums
  ON CONFLICT (kind, grp, sub, day) DO UPDATE SET
    n = t.n + EXCLUDED.n,
    amount_cents = t.amount_cents + EXCLUDED.amount_cents,
    open_cents = t.open_cents + EXCLUDED.open_cents
  RETURNING 1
)
SELECT count(*) FROM gone;

-- name: PruneListTally :execrows
-- Folded rows that add nothing (a key whose rows all went).
DELETE FROM list_tally WHERE n = 0 AND amount_cents = 0 AND open_cents = 0;

-- name: RebuildListTally :exec
-- Everything counted again from the tables (list_tally_rebuild): after a
-- load with the triggers off. The function and the tables it reads are the
-- schema public's, found whatever search_path the caller has set (a restore's
-- load sets an empty one), which is back as it was afterwards. A schema
-- without the function is an error: its totals would stay as loaded.
DO $$
DECLARE
  saved text := pg_catalog.current_setting('search_path');
BEGIN
  IF pg_catalog.to_regprocedure('public.list_tally_rebuild()') IS NULL THEN
    RAISE EXCEPTION 'function public.list_tally_rebuild() does not exist'
      USING ERRCODE = 'undefined_function',
            HINT = 'The database is not migrated to the version of this program.';
  END IF;
  PERFORM pg_catalog.set_config('search_path', 'public', true);
  PERFORM public.list_tally_rebuild();
  PERFORM pg_catalog.set_config('search_path', saved, true);
END
$$;
