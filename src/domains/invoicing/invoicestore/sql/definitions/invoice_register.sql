-- The invoice register's rules, in one place: what an invoice adds to the
-- register's amount and open amount, when its early-payment discount counts
-- into the open amount, when it is overdue or partly paid; the sums the
-- writes keep of them (list_tally, list_tally_delta), the register's row of
-- each live invoice (invoice_register_row) and the triggers that keep them.
-- The statements of invoice.sql call the same functions, so the sums the
-- register counts and those the writes keep cannot part.
--
-- Applied after the migrations whenever this text changes (docs/migrations.md,
-- "Definitions"); every object is created or replaced, and the register's
-- rows and the kept sums of the invoices are counted again at the end, since
-- new rules give new sums.
-- The runner takes these tables first, each in the strongest mode the text
-- takes it in (the triggers' tables, and the folded sums so that no fold
-- runs beside the count); writers wait for the end and never fail.
-- +lock invoice, invoice_totals, invoice_payment, invoice_party, document, list_tally IN SHARE ROW EXCLUSIVE MODE
-- +lock list_tally_delta, invoice_register_row IN ROW EXCLUSIVE MODE

-- What an invoice adds to the register's amount: its payable amount with the
-- early-payment discount counted in; nothing while canceled.
CREATE OR REPLACE FUNCTION invoice_register_amount(status text, payable_cents bigint, skonto_cents bigint)
RETURNS bigint LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN status <> 'canceled'
              THEN COALESCE(payable_cents, 0) + GREATEST(COALESCE(skonto_cents, 0), 0) ELSE 0 END::bigint
$$;

-- What an issued invoice leaves open: its payable amount less what its
-- payments settled (the discount aside: invoice_register_skonto). The
-- payments come as their sum, a numeric.
CREATE OR REPLACE FUNCTION invoice_register_open(status text, payable_cents bigint, paid_cents numeric)
RETURNS bigint LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN status = 'issued' THEN COALESCE(payable_cents, 0) - COALESCE(paid_cents, 0) ELSE 0 END::bigint
$$;

-- The discount of an issued invoice that counts into its open amount once
-- its deadline (invoice_skonto_deadline) lies before today: the discount was
-- not taken in time.
CREATE OR REPLACE FUNCTION invoice_register_skonto(status text, issue_date date, skonto_cents bigint)
RETURNS bigint LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN status = 'issued' AND skonto_cents > 0 AND issue_date IS NOT NULL THEN skonto_cents ELSE 0 END
$$;

-- The discount's deadline: issue date plus discount days; the discount counts
-- into the open amount from the day after (invoice_register_counts_on). The
-- days are at most a million (the totals' check, the bound the API holds
-- skontoDays to), so the deadline is a date.
CREATE OR REPLACE FUNCTION invoice_skonto_deadline(issue_date date, skonto_days bigint) RETURNS date
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT issue_date + skonto_days::integer
$$;

-- Whether what is keyed by a day (a discount by its deadline, an overdue
-- invoice by its due date, in the kept sums every share) counts as of
-- another: from the day after on. '-infinity' counts always, 'infinity'
-- never.
CREATE OR REPLACE FUNCTION invoice_register_counts_on(day date, on_day date)
RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT day < on_day
$$;

-- What an invoice leaves open as of a day: what its payments left
-- (invoice_register_open), and its discount once the discount's deadline
-- counts as of that day.
CREATE OR REPLACE FUNCTION invoice_register_open_on(status text, issue_date date, payable_cents bigint,
                                                    skonto_cents bigint, skonto_days bigint, paid_cents numeric,
                                                    on_day date)
RETURNS bigint LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT invoice_register_open(status, payable_cents, paid_cents)
         + CASE WHEN invoice_register_counts_on(invoice_skonto_deadline(issue_date, skonto_days), on_day)
                THEN invoice_register_skonto(status, issue_date, skonto_cents) ELSE 0 END
$$;

-- Overdue: issued and due before today (the UTC date the caller passes).
CREATE OR REPLACE FUNCTION invoice_register_overdue(status text, due_date date, today date)
RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT status = 'issued' AND invoice_register_counts_on(due_date, today)
$$;

-- Partly paid, as the register's sums count it: issued, with payments that
-- add up to more than nothing.
CREATE OR REPLACE FUNCTION invoice_register_partly_paid(status text, paid_cents numeric)
RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT status = 'issued' AND COALESCE(paid_cents, 0) > 0
$$;

-- What one live invoice adds to the kept sums (no state: status null, no
-- rows), by kind and day, before it is keyed (invoice_register_keys): kind
-- "invoice" in its stored status; "invoice_overdue" (state "overdue") for
-- an issued invoice that is or may come to be overdue, and
-- "invoice_partly_paid" ("partlyPaid") for an issued one partly paid. The
-- day of a row is the one after which it counts: a sum as of a day takes the
-- rows that count on it (invoice_register_counts_on). So the discount counts
-- from after its deadline, an overdue invoice from after its due date, its
-- discount after both. The rules are computed once per invoice (OFFSET 0
-- keeps them from being copied into each share) and each share is a branch
-- of its own that a false condition skips: the cheapest form found for the triggers, which
-- compute the shares of every invoice a statement changes twice, before
-- and after.
CREATE OR REPLACE FUNCTION invoice_register_shares(status text, issue_date date, due_date date, payable_cents bigint,
                                                   skonto_cents bigint, skonto_days bigint, paid_cents numeric)
RETURNS TABLE (kind text, state text, day date, n bigint, amount_cents bigint, open_cents bigint)
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT v.kind, v.state, v.day, v.n, v.amount_cents, v.open_cents
  FROM (SELECT invoice_register_amount(status, payable_cents, skonto_cents) AS amount,
               invoice_register_open(status, payable_cents, paid_cents) AS open,
               invoice_register_skonto(status, issue_date, skonto_cents) AS skonto,
               invoice_skonto_deadline(issue_date, skonto_days) AS deadline,
               status = 'issued' AS issued,
               invoice_register_partly_paid(status, paid_cents) AS partly_paid
        WHERE status IS NOT NULL
        OFFSET 0) r
  CROSS JOIN LATERAL (
    SELECT 'invoice', status, '-infinity'::date, 1::bigint, r.amount, r.open
    UNION ALL
    SELECT 'invoice_overdue', 'overdue', COALESCE(due_date, 'infinity'::date), 1, r.amount, r.open WHERE r.issued
    UNION ALL
    SELECT 'invoice_partly_paid', 'partlyPaid', '-infinity'::date, 1, r.amount, r.open WHERE r.partly_paid
    UNION ALL
    SELECT 'invoice', status, r.deadline, 0, 0, r.skonto WHERE r.skonto <> 0
    UNION ALL
    SELECT 'invoice_overdue', 'overdue', GREATEST(COALESCE(due_date, 'infinity'::date), r.deadline), 0, 0, r.skonto
    WHERE r.skonto <> 0 AND r.issued
    UNION ALL
    SELECT 'invoice_partly_paid', 'partlyPaid', r.deadline, 0, 0, r.skonto WHERE r.skonto <> 0 AND r.partly_paid
  ) v (kind, state, day, n, amount_cents, open_cents)
$$;

-- The sub of an "invoice_project" key (invoice_register_keys): the
-- direction and the state (the stored status, "overdue" or "partlyPaid"),
-- with a space between.
CREATE OR REPLACE FUNCTION invoice_project_sub(direction text, state text)
RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT direction || ' ' || state
$$;

-- Whether such a sub is of the direction (any when null) and the state (any
-- stored status when null): the form the register's reader of the kept
-- sums by project takes them in.
CREATE OR REPLACE FUNCTION invoice_project_sub_matches(sub text, direction text, state text)
RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT (direction IS NULL OR split_part(sub, ' ', 1) = direction)
         AND CASE WHEN state IS NULL THEN split_part(sub, ' ', 2) NOT IN ('overdue', 'partlyPaid')
                  ELSE split_part(sub, ' ', 2) = state END
$$;

-- The keys a share of an invoice of the project, direction and stored
-- status is kept under: its kind by direction (grp) and status (sub: the
-- stored one for kind "invoice", else "issued"), and again by project
-- ("invoice_project": grp the project, sub invoice_project_sub). The
-- invoice store's statements read them (invoice.sql, "SumKept...").
CREATE OR REPLACE FUNCTION invoice_register_keys(project_id uuid, direction text, status text, kind text, state text)
RETURNS TABLE (kind text, grp text, sub text)
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  VALUES (kind, direction, CASE WHEN kind = 'invoice' THEN status ELSE 'issued' END),
         ('invoice_project', project_id::text, invoice_project_sub(direction, state))
$$;

-- What one live invoice adds to the kept sums, keyed.
CREATE OR REPLACE FUNCTION invoice_register_parts(project_id uuid, direction text, status text, issue_date date,
                                                  due_date date, payable_cents bigint, skonto_cents bigint,
                                                  skonto_days bigint, paid_cents numeric)
RETURNS TABLE (kind text, grp text, sub text, day date, n bigint, amount_cents bigint, open_cents bigint)
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT k.kind, k.grp, k.sub, b.day, b.n, b.amount_cents, b.open_cents
  FROM invoice_register_shares(status, issue_date, due_date, payable_cents, skonto_cents, skonto_days, paid_cents) b
  CROSS JOIN LATERAL invoice_register_keys(project_id, direction, status, b.kind, b.state) k
$$;

-- Appends what the change of one invoice from its old state to its new one
-- (either absent: status null) does to the kept sums: one statement, whose
-- plan the function keeps for the writer's connection (the two states share
-- one copy of the shares' plan), and no row for a key whose sums stay.
CREATE OR REPLACE FUNCTION invoice_register_emit(
    o_project_id uuid, o_direction text, o_status text, o_issue_date date, o_due_date date, o_payable_cents bigint,
    o_skonto_cents bigint, o_skonto_days bigint, o_paid_cents bigint,
    n_project_id uuid, n_direction text, n_status text, n_issue_date date, n_due_date date, n_payable_cents bigint,
    n_skonto_cents bigint, n_skonto_days bigint, n_paid_cents bigint) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO list_tally_delta (kind, grp, sub, day, n, amount_cents, open_cents)
  SELECT k.kind, k.grp, k.sub, b.day, sum(s.sign * b.n)::bigint, sum(s.sign * b.amount_cents)::bigint,
         sum(s.sign * b.open_cents)::bigint
  FROM (VALUES (-1, o_project_id, o_direction, o_status, o_issue_date, o_due_date, o_payable_cents, o_skonto_cents,
                o_skonto_days, o_paid_cents),
               (1, n_project_id, n_direction, n_status, n_issue_date, n_due_date, n_payable_cents, n_skonto_cents,
                n_skonto_days, n_paid_cents))
       s (sign, project_id, direction, status, issue_date, due_date, payable_cents, skonto_cents, skonto_days,
          paid_cents)
  CROSS JOIN LATERAL invoice_register_shares(s.status, s.issue_date, s.due_date, s.payable_cents, s.skonto_cents,
                                             s.skonto_days, s.paid_cents) b
  CROSS JOIN LATERAL invoice_register_keys(s.project_id, s.direction, s.status, b.kind, b.state) k
  GROUP BY k.kind, k.grp, k.sub, b.day
  HAVING sum(s.sign * b.n) <> 0 OR sum(s.sign * b.amount_cents) <> 0 OR sum(s.sign * b.open_cents) <> 0;
END
$$;

-- The register's rows of the live invoices among the given ones (all of
-- them when none are given) as the tables give them: the invoice's own
-- columns, its totals (none without a totals row), its payments' sum, its
-- party's name and its document's subject, lower-cased as the search
-- compares them. The triggers below keep each row of invoice_register_row
-- equal to it; the rebuild and an invoice that comes to live read it.
CREATE OR REPLACE FUNCTION invoice_register_source(ids uuid[])
RETURNS TABLE (invoice_id uuid, direction text, status text, project_id uuid, sub_project_id uuid,
               contractor_id uuid, issue_date date, due_date date, created_at timestamptz, number text, name_lc text,
               subject_lc text, payable_cents bigint, skonto_cents bigint, skonto_days bigint, paid_cents bigint)
LANGUAGE sql STABLE AS $$
  SELECT i.id, i.direction, i.status, i.project_id, i.sub_project_id, i.contractor_id, i.issue_date, i.due_date,
         i.created_at, i.number, lower(ip.name), lower(d.subject), t.payable_cents, t.skonto_cents, t.skonto_days,
         COALESCE((SELECT sum(x.amount_cents) FROM invoice_payment x WHERE x.invoice_id = i.id), 0)::bigint
  FROM invoice i
  LEFT JOIN invoice_totals t ON t.invoice_id = i.id
  LEFT JOIN invoice_party ip ON ip.invoice_id = i.id
  LEFT JOIN document d ON d.id = i.document_id
  WHERE i.deleted_at IS NULL AND (ids IS NULL OR i.id = ANY (ids))
$$;

-- The triggers keep the register's row of an invoice and the kept sums
-- together: each writes the row's columns its table gives and appends what
-- the row's change does to the sums (invoice_register_emit, or its shares in
-- the statement that writes the row), the state before being the row as it
-- stood, the state after the row as written; a write that changes none of
-- the row's columns writes no row version. An
-- invoice's parts move with its project, direction, status, dates and
-- liveness; its totals' and payments' with theirs; the party's name and the
-- subject move no sum. The invoice's, the totals' and the party's triggers
-- count row by row: a statement writes an invoice's row, or its one totals
-- or party row, once at most; the payments' trigger counts by the statement
-- (below).
--
-- Every trigger that writes an invoice's register row holds the invoice's
-- row lock first, in the mode every writer of an invoice takes (FOR NO KEY
-- UPDATE, docs/queries.md "Locks"; the invoice's own trigger holds it by its
-- write): a writer that holds it takes nothing new, one that does not waits
-- for the holder to end, so the writes of one invoice's register row run one
-- after another, and none waits for a register row while it holds another
-- invoice's lock it took later. Under READ COMMITTED the locking statement
-- returns the newest version of the row but reads everything else from the
-- snapshot taken before its wait, so the register row is read and written
-- afterwards, in statements of their own (each takes a new snapshot), which
-- see what the holder committed.
--
-- The invoice's own trigger runs before the row goes, so that its totals
-- and payments (removed with it) still count out. An invoice that comes to
-- live (inserted, or no longer deleted) gets its row from the tables; one
-- that stops living loses it; a live one's row takes its new columns.
CREATE OR REPLACE FUNCTION invoice_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  r invoice_register_row%ROWTYPE;
  was_live boolean := TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL;
  is_live boolean := TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL;
BEGIN
  IF TG_OP = 'UPDATE'
     AND (OLD.project_id, OLD.direction, OLD.status, OLD.issue_date, OLD.due_date, OLD.deleted_at IS NULL,
          OLD.sub_project_id, OLD.contractor_id, OLD.number, OLD.created_at, OLD.document_id)
         IS NOT DISTINCT FROM (NEW.project_id, NEW.direction, NEW.status, NEW.issue_date, NEW.due_date,
                               NEW.deleted_at IS NULL, NEW.sub_project_id, NEW.contractor_id, NEW.number,
                               NEW.created_at, NEW.document_id) THEN
    RETURN NULL;
  END IF;
  IF was_live AND is_live THEN
    -- Columns that move no sum (the filters by sub-project and contractor,
    -- the order, the searched number and subject): the row alone, and only
    -- where it differs.
    IF (OLD.project_id, OLD.direction, OLD.status, OLD.issue_date, OLD.due_date)
       IS NOT DISTINCT FROM (NEW.project_id, NEW.direction, NEW.status, NEW.issue_date, NEW.due_date) THEN
      UPDATE invoice_register_row x
      SET sub_project_id = NEW.sub_project_id, contractor_id = NEW.contractor_id, created_at = NEW.created_at,
          number = NEW.number,
          subject_lc = CASE WHEN OLD.document_id IS NOT DISTINCT FROM NEW.document_id THEN x.subject_lc
                            ELSE (SELECT lower(d.subject) FROM document d WHERE d.id = NEW.document_id) END
      WHERE x.invoice_id = NEW.id
        AND (OLD.document_id IS DISTINCT FROM NEW.document_id
             OR (x.sub_project_id, x.contractor_id, x.created_at, x.number)
                IS DISTINCT FROM (NEW.sub_project_id, NEW.contractor_id, NEW.created_at, NEW.number));
      RETURN NULL;
    END IF;
    -- The row and what its change does to the sums, in one statement (the
    -- shares of invoice_register_emit, over the state before and after).
    WITH w AS (
      UPDATE invoice_register_row x
      SET direction = NEW.direction, status = NEW.status, project_id = NEW.project_id,
          sub_project_id = NEW.sub_project_id, contractor_id = NEW.contractor_id, issue_date = NEW.issue_date,
          due_date = NEW.due_date, created_at = NEW.created_at, number = NEW.number,
          subject_lc = CASE WHEN OLD.document_id IS NOT DISTINCT FROM NEW.document_id THEN x.subject_lc
                            ELSE (SELECT lower(d.subject) FROM document d WHERE d.id = NEW.document_id) END
      WHERE x.invoice_id = NEW.id
      RETURNING x.payable_cents, x.skonto_cents, x.skonto_days, x.paid_cents)
    INSERT INTO list_tally_delta (kind, grp, sub, day, n, amount_cents, open_cents)
    SELECT k.kind, k.grp, k.sub, b.day, sum(s.sign * b.n)::bigint, sum(s.sign * b.amount_cents)::bigint,
           sum(s.sign * b.open_cents)::bigint
    FROM w
    CROSS JOIN LATERAL (VALUES (-1, OLD.project_id, OLD.direction, OLD.status, OLD.issue_date, OLD.due_date),
                               (1, NEW.project_id, NEW.direction, NEW.status, NEW.issue_date, NEW.due_date))
         s (sign, project_id, direction, status, issue_date, due_date)
    CROSS JOIN LATERAL invoice_register_shares(s.status, s.issue_date, s.due_date, w.payable_cents, w.skonto_cents,
                                               w.skonto_days, w.paid_cents) b
    CROSS JOIN LATERAL invoice_register_keys(s.project_id, s.direction, s.status, b.kind, b.state) k
    GROUP BY k.kind, k.grp, k.sub, b.day
    HAVING sum(s.sign * b.n) <> 0 OR sum(s.sign * b.amount_cents) <> 0 OR sum(s.sign * b.open_cents) <> 0;
  ELSIF was_live THEN
    DELETE FROM invoice_register_row x WHERE x.invoice_id = OLD.id RETURNING x.* INTO r;
    IF FOUND THEN
      PERFORM invoice_register_emit(r.project_id, r.direction, r.status, r.issue_date, r.due_date,
                                    r.payable_cents, r.skonto_cents, r.skonto_days, r.paid_cents,
                                    NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    END IF;
  ELSIF is_live THEN
    INSERT INTO invoice_register_row (invoice_id, direction, status, project_id, sub_project_id, contractor_id,
                                      issue_date, due_date, created_at, number, name_lc, subject_lc, payable_cents,
                                      skonto_cents, skonto_days, paid_cents)
    SELECT * FROM invoice_register_source(ARRAY[NEW.id])
    RETURNING * INTO r;
    PERFORM invoice_register_emit(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                  r.project_id, r.direction, r.status, r.issue_date, r.due_date,
                                  r.payable_cents, r.skonto_cents, r.skonto_days, r.paid_cents);
  END IF;
  IF TG_OP = 'DELETE' THEN RETURN OLD; END IF;
  RETURN NULL;
END
$$;

-- The invoice without totals counts too (with no amounts): the old state of
-- an insert, the new one of a delete.
CREATE OR REPLACE FUNCTION invoice_totals_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  inv uuid;
  r invoice_register_row%ROWTYPE;
BEGIN
  IF TG_OP = 'UPDATE' AND (OLD.payable_cents, OLD.skonto_cents, OLD.skonto_days)
                          IS NOT DISTINCT FROM (NEW.payable_cents, NEW.skonto_cents, NEW.skonto_days) THEN
    RETURN NULL;
  END IF;
  inv := CASE WHEN TG_OP = 'INSERT' THEN NEW.invoice_id ELSE OLD.invoice_id END;
  PERFORM 1 FROM invoice x WHERE x.id = inv AND x.deleted_at IS NULL FOR NO KEY UPDATE;
  IF NOT FOUND THEN RETURN NULL; END IF;
  UPDATE invoice_register_row x
  SET payable_cents = NEW.payable_cents, skonto_cents = NEW.skonto_cents, skonto_days = NEW.skonto_days
  WHERE x.invoice_id = inv
  RETURNING x.* INTO r;
  IF NOT FOUND THEN RETURN NULL; END IF;
  PERFORM invoice_register_emit(r.project_id, r.direction, r.status, r.issue_date, r.due_date,
                                OLD.payable_cents, OLD.skonto_cents, OLD.skonto_days, r.paid_cents,
                                r.project_id, r.direction, r.status, r.issue_date, r.due_date,
                                r.payable_cents, r.skonto_cents, r.skonto_days, r.paid_cents);
  RETURN NULL;
END
$$;

-- Payments count by their invoice's paid sum, which is not linear in them
-- (partly paid is a paid sum above nothing), so they are counted by the
-- statement, per invoice, not by the row: a statement that changes several
-- payments of one invoice (all of them moved to a correction, a bulk insert
-- or delete) fires its row triggers at its end, when every row would read
-- the paid sum the whole statement left. Here the statement's rows
-- (transition tables) give each invoice's net change of its paid sum; the
-- invoices are locked in the order of their ids; the register rows of the
-- live ones take the change (an addition, exact whatever else committed
-- before), and the state before is the paid sum written less that change,
-- the state after the paid sum written. Invoices that are gone or
-- soft-deleted have no register row and count nothing. An invoice whose
-- paid sum stays (a payment edited to its own amount) writes nothing. The
-- statements keep their generic plans: planned for each call's arrays (the
-- custom plans the plan cache keeps choosing when one call changes one
-- invoice) they cost more than a millisecond a call.
CREATE OR REPLACE FUNCTION invoice_payment_list_tally_trg() RETURNS trigger LANGUAGE plpgsql
SET plan_cache_mode = force_generic_plan AS $$
DECLARE
  invs uuid[];
  changes bigint[];
BEGIN
  -- Each invoice's net change, its invoice locked in the same statement
  -- (in the order of the ids; the live ones only).
  IF TG_OP = 'INSERT' THEN
    SELECT array_agg(l.id), array_agg(l.change) INTO invs, changes
    FROM (SELECT x.id, c.change
          FROM (SELECT p.invoice_id, sum(p.amount_cents)::bigint AS change FROM new_payments p GROUP BY p.invoice_id) c
          JOIN invoice x ON x.id = c.invoice_id AND x.deleted_at IS NULL
          WHERE c.change <> 0
          ORDER BY x.id
          FOR NO KEY UPDATE OF x) l;
  ELSIF TG_OP = 'DELETE' THEN
    SELECT array_agg(l.id), array_agg(l.change) INTO invs, changes
    FROM (SELECT x.id, c.change
          FROM (SELECT p.invoice_id, -sum(p.amount_cents)::bigint AS change FROM old_payments p GROUP BY p.invoice_id) c
          JOIN invoice x ON x.id = c.invoice_id AND x.deleted_at IS NULL
          WHERE c.change <> 0
          ORDER BY x.id
          FOR NO KEY UPDATE OF x) l;
  ELSE
    SELECT array_agg(l.id), array_agg(l.change) INTO invs, changes
    FROM (SELECT x.id, c.change
          FROM (SELECT d.invoice_id, sum(d.amount_cents)::bigint AS change
                FROM (SELECT p.invoice_id, p.amount_cents FROM new_payments p
                      UNION ALL
                      SELECT p.invoice_id, -p.amount_cents FROM old_payments p) d
                GROUP BY d.invoice_id) c
          JOIN invoice x ON x.id = c.invoice_id AND x.deleted_at IS NULL
          WHERE c.change <> 0
          ORDER BY x.id
          FOR NO KEY UPDATE OF x) l;
  END IF;
  IF invs IS NULL THEN RETURN NULL; END IF;
  -- One invoice (a single payment, an invoice's payments moved): the same
  -- shares without the unnest and the summing over invoices, which cost a
  -- single payment more than its row did before.
  IF cardinality(invs) = 1 THEN
    WITH paid AS (
      UPDATE invoice_register_row r SET paid_cents = r.paid_cents + changes[1]
      WHERE r.invoice_id = invs[1]
      RETURNING r.project_id, r.direction, r.status, r.issue_date, r.due_date, r.payable_cents, r.skonto_cents,
                r.skonto_days, r.paid_cents)
    INSERT INTO list_tally_delta (kind, grp, sub, day, n, amount_cents, open_cents)
    SELECT k.kind, k.grp, k.sub, b.day, sum(s.sign * b.n)::bigint, sum(s.sign * b.amount_cents)::bigint,
           sum(s.sign * b.open_cents)::bigint
    FROM paid p
    CROSS JOIN LATERAL (VALUES (-1, p.paid_cents - changes[1]), (1, p.paid_cents)) s (sign, paid_cents)
    CROSS JOIN LATERAL invoice_register_shares(p.status, p.issue_date, p.due_date, p.payable_cents,
                                               p.skonto_cents, p.skonto_days, s.paid_cents) b
    CROSS JOIN LATERAL invoice_register_keys(p.project_id, p.direction, p.status, b.kind, b.state) k
    GROUP BY k.kind, k.grp, k.sub, b.day
    HAVING sum(s.sign * b.n) <> 0 OR sum(s.sign * b.amount_cents) <> 0 OR sum(s.sign * b.open_cents) <> 0;
    RETURN NULL;
  END IF;
  -- The shares summed over the invoices of one project, direction and
  -- status before they are keyed: a bulk keys a few rows, not each invoice's.
  WITH paid AS (
    UPDATE invoice_register_row r SET paid_cents = r.paid_cents + c.change
    FROM unnest(invs, changes) c (invoice_id, change)
    WHERE r.invoice_id = c.invoice_id
    RETURNING r.project_id, r.direction, r.status, r.issue_date, r.due_date, r.payable_cents, r.skonto_cents,
              r.skonto_days, r.paid_cents, c.change)
  INSERT INTO list_tally_delta (kind, grp, sub, day, n, amount_cents, open_cents)
  SELECT k.kind, k.grp, k.sub, b.day, sum(b.n)::bigint, sum(b.amount_cents)::bigint, sum(b.open_cents)::bigint
  FROM (SELECT p.project_id, p.direction, p.status, v.kind, v.state, v.day, sum(s.sign * v.n) AS n,
               sum(s.sign * v.amount_cents) AS amount_cents, sum(s.sign * v.open_cents) AS open_cents
        FROM paid p
        CROSS JOIN LATERAL (VALUES (-1, p.paid_cents - p.change), (1, p.paid_cents)) s (sign, paid_cents)
        CROSS JOIN LATERAL invoice_register_shares(p.status, p.issue_date, p.due_date, p.payable_cents,
                                                   p.skonto_cents, p.skonto_days, s.paid_cents) v
        GROUP BY p.project_id, p.direction, p.status, v.kind, v.state, v.day) b
  CROSS JOIN LATERAL invoice_register_keys(b.project_id, b.direction, b.status, b.kind, b.state) k
  GROUP BY k.kind, k.grp, k.sub, b.day
  HAVING sum(b.n) <> 0 OR sum(b.amount_cents) <> 0 OR sum(b.open_cents) <> 0;
  RETURN NULL;
END
$$;

-- The party's name on the register row of its invoice (and off that of an
-- invoice it leaves).
CREATE OR REPLACE FUNCTION invoice_party_register_row_trg() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM invoice x WHERE x.id IN (OLD.invoice_id, NEW.invoice_id) AND x.deleted_at IS NULL
  ORDER BY x.id FOR NO KEY UPDATE;
  IF NOT FOUND THEN RETURN NULL; END IF;
  UPDATE invoice_register_row x
  SET name_lc = CASE WHEN x.invoice_id = NEW.invoice_id THEN lower(NEW.name) END
  WHERE x.invoice_id IN (OLD.invoice_id, NEW.invoice_id)
    AND x.name_lc IS DISTINCT FROM CASE WHEN x.invoice_id = NEW.invoice_id THEN lower(NEW.name) END;
  RETURN NULL;
END
$$;

-- The subject on the register row of the document's invoice, if one.
CREATE OR REPLACE FUNCTION document_register_row_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  inv uuid;
BEGIN
  SELECT x.id INTO inv FROM invoice x WHERE x.document_id = NEW.id AND x.deleted_at IS NULL FOR NO KEY UPDATE;
  IF NOT FOUND THEN RETURN NULL; END IF;
  UPDATE invoice_register_row x SET subject_lc = lower(NEW.subject)
  WHERE x.invoice_id = inv AND x.subject_lc IS DISTINCT FROM lower(NEW.subject);
  RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER invoice_list_tally
  AFTER INSERT OR UPDATE OF project_id, direction, status, issue_date, due_date, deleted_at, sub_project_id,
                            contractor_id, number, created_at, document_id ON invoice
  FOR EACH ROW EXECUTE FUNCTION invoice_list_tally_trg();
CREATE OR REPLACE TRIGGER invoice_list_tally_delete BEFORE DELETE ON invoice
  FOR EACH ROW EXECUTE FUNCTION invoice_list_tally_trg();
CREATE OR REPLACE TRIGGER invoice_totals_list_tally
  AFTER INSERT OR UPDATE OF payable_cents, skonto_cents, skonto_days OR DELETE ON invoice_totals
  FOR EACH ROW EXECUTE FUNCTION invoice_totals_list_tally_trg();
-- A trigger over transition tables takes one event and no column list: the
-- function skips what changes no paid sum.
CREATE OR REPLACE TRIGGER invoice_payment_list_tally AFTER INSERT ON invoice_payment
  REFERENCING NEW TABLE AS new_payments FOR EACH STATEMENT EXECUTE FUNCTION invoice_payment_list_tally_trg();
CREATE OR REPLACE TRIGGER invoice_payment_list_tally_update AFTER UPDATE ON invoice_payment
  REFERENCING OLD TABLE AS old_payments NEW TABLE AS new_payments
  FOR EACH STATEMENT EXECUTE FUNCTION invoice_payment_list_tally_trg();
CREATE OR REPLACE TRIGGER invoice_payment_list_tally_delete AFTER DELETE ON invoice_payment
  REFERENCING OLD TABLE AS old_payments FOR EACH STATEMENT EXECUTE FUNCTION invoice_payment_list_tally_trg();
-- The party's and the subject's only when they change the searched text:
-- an invoice's save writes its party row again and again with the same name.
CREATE OR REPLACE TRIGGER invoice_party_register_row AFTER INSERT OR DELETE ON invoice_party
  FOR EACH ROW EXECUTE FUNCTION invoice_party_register_row_trg();
CREATE OR REPLACE TRIGGER invoice_party_register_row_update AFTER UPDATE OF invoice_id, name ON invoice_party
  FOR EACH ROW WHEN (OLD.invoice_id IS DISTINCT FROM NEW.invoice_id OR OLD.name IS DISTINCT FROM NEW.name)
  EXECUTE FUNCTION invoice_party_register_row_trg();
CREATE OR REPLACE TRIGGER document_register_row AFTER UPDATE OF subject ON document
  FOR EACH ROW WHEN (OLD.subject IS DISTINCT FROM NEW.subject) EXECUTE FUNCTION document_register_row_trg();

-- The register's rows and the invoices' kept sums counted again from the
-- tables: after a load with the triggers off (list_tally_rebuild, a
-- restore) and after new rules. The rows are written in the register's
-- order, so that a page's walk of the order index reads neighbouring rows
-- from the same table pages; the sums are those of the rows. Its caller
-- holds the tables still.
CREATE OR REPLACE FUNCTION invoice_register_rebuild() RETURNS void LANGUAGE sql AS $$
  DELETE FROM invoice_register_row;
  INSERT INTO invoice_register_row (invoice_id, direction, status, project_id, sub_project_id, contractor_id, issue_date,
                                    due_date, created_at, number, name_lc, subject_lc, payable_cents, skonto_cents,
                                    skonto_days, paid_cents)
  SELECT * FROM invoice_register_source(NULL) s
  ORDER BY COALESCE(s.issue_date, (s.created_at AT TIME ZONE 'UTC')::date) DESC, s.number DESC NULLS FIRST,
           s.created_at DESC, s.invoice_id;
  DELETE FROM list_tally_delta WHERE kind IN ('invoice', 'invoice_overdue', 'invoice_partly_paid', 'invoice_project');
  DELETE FROM list_tally WHERE kind IN ('invoice', 'invoice_overdue', 'invoice_partly_paid', 'invoice_project');
  INSERT INTO list_tally (kind, grp, sub, day, n, amount_cents, open_cents)
  SELECT p.kind, p.grp, p.sub, p.day, sum(p.n), sum(p.amount_cents), sum(p.open_cents)
  FROM invoice_register_row r
  CROSS JOIN LATERAL invoice_register_parts(r.project_id, r.direction, r.status, r.issue_date, r.due_date,
                                            r.payable_cents, r.skonto_cents, r.skonto_days, r.paid_cents) p
  GROUP BY p.kind, p.grp, p.sub, p.day
  HAVING sum(p.n) <> 0 OR sum(p.amount_cents) <> 0 OR sum(p.open_cents) <> 0;
$$;

LOCK TABLE invoice, invoice_totals, invoice_payment, invoice_party, document IN SHARE MODE;
SELECT invoice_register_rebuild();
