-- The invoice register's rules, in one place: what an invoice adds to the
-- register's amount and open amount, when its early-payment discount counts
-- into the open amount, when it is overdue or partly paid; the sums the
-- writes keep of them (list_tally, list_tally_delta) and the triggers that
-- keep them. The statements of invoice.sql call the same functions, so the
-- sums the register counts and those the writes keep cannot part.
--
-- Applied after the migrations whenever this text changes (docs/migrations.md,
-- "Definitions"); every object is created or replaced, and the kept sums of
-- the invoices are counted again at the end, since new rules give new sums.
-- The runner takes these tables first, each in the strongest mode the text
-- takes it in (the triggers' tables, and the folded sums so that no fold
-- runs beside the count); writers wait for the end and never fail.
-- +lock invoice, invoice_totals, invoice_payment, list_tally IN SHARE ROW EXCLUSIVE MODE
-- +lock list_tally_delta IN ROW EXCLUSIVE MODE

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
-- into the open amount from the day after (deadline < today). Days beyond a
-- million either way stand for never and always.
CREATE OR REPLACE FUNCTION invoice_skonto_deadline(issue_date date, skonto_days bigint) RETURNS date
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN skonto_days > 1000000 THEN 'infinity'::date
              WHEN skonto_days < -1000000 THEN '-infinity'::date
              ELSE issue_date + skonto_days::integer END
$$;

-- Overdue: issued and due before today (the UTC date the caller passes).
CREATE OR REPLACE FUNCTION invoice_register_overdue(status text, due_date date, today date)
RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT status = 'issued' AND due_date < today
$$;

-- Partly paid, as the register's sums count it: issued, with payments that
-- add up to more than nothing.
CREATE OR REPLACE FUNCTION invoice_register_partly_paid(status text, paid_cents numeric)
RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT status = 'issued' AND COALESCE(paid_cents, 0) > 0
$$;

-- What one live invoice adds to the kept sums (no state: status null, no
-- rows). Keys: kind "invoice" by direction (grp) and stored status (sub);
-- "invoice_overdue" and "invoice_partly_paid" by direction, for the issued
-- invoices that are or may come to be overdue, and those partly paid; and
-- each of those again by project ("invoice_project": grp the project, sub
-- the direction and the status, stored, "overdue" or "partlyPaid", with a
-- space between). The day of a row is the first day before which it does
-- not count yet: a sum as of today takes the rows with day < today. So the
-- discount counts from after its deadline, an overdue invoice from after its
-- due date, its discount after both; '-infinity' counts always, 'infinity'
-- never.
CREATE OR REPLACE FUNCTION invoice_register_parts(project_id uuid, direction text, status text, issue_date date,
                                                  due_date date, payable_cents bigint, skonto_cents bigint,
                                                  skonto_days bigint, paid_cents numeric)
RETURNS TABLE (kind text, grp text, sub text, day date, n bigint, amount_cents bigint, open_cents bigint)
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT k.kind, k.grp, k.sub, b.day, b.n, b.amount_cents, b.open_cents
  FROM (SELECT v.kind, v.state, v.day, 1::bigint AS n,
               invoice_register_amount(status, payable_cents, skonto_cents) AS amount_cents,
               invoice_register_open(status, payable_cents, paid_cents) AS open_cents
        FROM (VALUES ('invoice', status, '-infinity'::date),
                     ('invoice_overdue', 'overdue', COALESCE(due_date, 'infinity'::date)),
                     ('invoice_partly_paid', 'partlyPaid', '-infinity'::date)) v (kind, state, day)
        WHERE status IS NOT NULL
          AND (v.kind = 'invoice' OR status = 'issued')
          AND (v.kind <> 'invoice_partly_paid' OR invoice_register_partly_paid(status, paid_cents))
        UNION ALL
        SELECT v.kind, v.state, v.day, 0::bigint, 0::bigint, invoice_register_skonto(status, issue_date, skonto_cents)
        FROM (VALUES ('invoice', status, invoice_skonto_deadline(issue_date, skonto_days)),
                     ('invoice_overdue', 'overdue', GREATEST(COALESCE(due_date, 'infinity'::date),
                                                             invoice_skonto_deadline(issue_date, skonto_days))),
                     ('invoice_partly_paid', 'partlyPaid', invoice_skonto_deadline(issue_date, skonto_days)))
             v (kind, state, day)
        WHERE invoice_register_skonto(status, issue_date, skonto_cents) <> 0
          AND (v.kind <> 'invoice_partly_paid' OR invoice_register_partly_paid(status, paid_cents))) b
  CROSS JOIN LATERAL (VALUES (b.kind, direction, CASE WHEN b.kind = 'invoice' THEN status ELSE 'issued' END),
                             ('invoice_project', project_id::text, direction || ' ' || b.state)) k (kind, grp, sub)
$$;

-- Appends what the change of one invoice from its old state to its new one
-- (either absent: status null) does to the kept sums: one statement, whose
-- plan the function keeps for the writer's connection, and no row for a key
-- whose sums stay.
CREATE OR REPLACE FUNCTION invoice_register_emit(
    o_project_id uuid, o_direction text, o_status text, o_issue_date date, o_due_date date, o_payable_cents bigint,
    o_skonto_cents bigint, o_skonto_days bigint, o_paid_cents bigint,
    n_project_id uuid, n_direction text, n_status text, n_issue_date date, n_due_date date, n_payable_cents bigint,
    n_skonto_cents bigint, n_skonto_days bigint, n_paid_cents bigint) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO list_tally_delta (kind, grp, sub, day, n, amount_cents, open_cents)
  SELECT p.kind, p.grp, p.sub, p.day, sum(p.n)::bigint, sum(p.amount_cents)::bigint, sum(p.open_cents)::bigint
  FROM (SELECT o.kind, o.grp, o.sub, o.day, -o.n AS n, -o.amount_cents AS amount_cents, -o.open_cents AS open_cents
        FROM invoice_register_parts(o_project_id, o_direction, o_status, o_issue_date, o_due_date, o_payable_cents, o_skonto_cents,
                                    o_skonto_days, o_paid_cents) o
        UNION ALL
        SELECT x.kind, x.grp, x.sub, x.day, x.n, x.amount_cents, x.open_cents
        FROM invoice_register_parts(n_project_id, n_direction, n_status, n_issue_date, n_due_date, n_payable_cents, n_skonto_cents,
                                    n_skonto_days, n_paid_cents) x) p
  GROUP BY p.kind, p.grp, p.sub, p.day
  HAVING sum(p.n) <> 0 OR sum(p.amount_cents) <> 0 OR sum(p.open_cents) <> 0;
END
$$;

-- An invoice's parts move with its project, direction, status, dates and liveness;
-- its totals' and payments' with theirs. Each trigger locks the invoice its
-- row belongs to in the mode every writer of an invoice takes (FOR NO KEY
-- UPDATE, docs/queries.md "Locks"): a writer that holds it takes nothing
-- new, one that does not waits for the holder to end. Under READ COMMITTED
-- the locking statement returns the newest version of the row but reads
-- everything else from the snapshot taken before its wait, so what a
-- trigger reads of the totals and payments it reads afterwards, in
-- statements of their own (each takes a new snapshot), which see what the
-- holder committed.
--
-- The invoice's own trigger runs before the row goes, so that its totals
-- and payments (removed with it) still count out.
CREATE OR REPLACE FUNCTION invoice_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  inv uuid;
  t record;
  paid bigint;
  o invoice%ROWTYPE;
  n invoice%ROWTYPE;
BEGIN
  IF TG_OP = 'UPDATE'
     AND (OLD.project_id, OLD.direction, OLD.status, OLD.issue_date, OLD.due_date, OLD.deleted_at IS NULL)
         IS NOT DISTINCT FROM (NEW.project_id, NEW.direction, NEW.status, NEW.issue_date, NEW.due_date,
                               NEW.deleted_at IS NULL) THEN
    RETURN NULL;
  END IF;
  inv := CASE WHEN TG_OP = 'INSERT' THEN NEW.id ELSE OLD.id END;
  SELECT x.payable_cents, x.skonto_cents, x.skonto_days INTO t FROM invoice_totals x WHERE x.invoice_id = inv;
  SELECT sum(x.amount_cents) INTO paid FROM invoice_payment x WHERE x.invoice_id = inv;
  IF TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL THEN o := OLD; END IF;
  IF TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL THEN n := NEW; END IF;
  PERFORM invoice_register_emit(o.project_id, o.direction, o.status, o.issue_date, o.due_date,
                                t.payable_cents, t.skonto_cents, t.skonto_days, paid,
                                n.project_id, n.direction, n.status, n.issue_date, n.due_date,
                                t.payable_cents, t.skonto_cents, t.skonto_days, paid);
  IF TG_OP = 'DELETE' THEN RETURN OLD; END IF;
  RETURN NULL;
END
$$;

-- The invoice without totals counts too (with no amounts): the old state of
-- an insert, the new one of a delete.
CREATE OR REPLACE FUNCTION invoice_totals_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  inv uuid;
  i record;
  paid bigint;
BEGIN
  IF TG_OP = 'UPDATE' AND (OLD.payable_cents, OLD.skonto_cents, OLD.skonto_days)
                          IS NOT DISTINCT FROM (NEW.payable_cents, NEW.skonto_cents, NEW.skonto_days) THEN
    RETURN NULL;
  END IF;
  inv := CASE WHEN TG_OP = 'INSERT' THEN NEW.invoice_id ELSE OLD.invoice_id END;
  SELECT x.project_id, x.direction, x.status, x.issue_date, x.due_date INTO i FROM invoice x
  WHERE x.id = inv AND x.deleted_at IS NULL FOR NO KEY UPDATE;
  IF NOT FOUND THEN RETURN NULL; END IF;
  SELECT sum(x.amount_cents) INTO paid FROM invoice_payment x WHERE x.invoice_id = inv;
  IF TG_OP = 'INSERT' THEN
    PERFORM invoice_register_emit(i.project_id, i.direction, i.status, i.issue_date, i.due_date, NULL, NULL, NULL, paid,
                                  i.project_id, i.direction, i.status, i.issue_date, i.due_date,
                                  NEW.payable_cents, NEW.skonto_cents, NEW.skonto_days, paid);
  ELSIF TG_OP = 'DELETE' THEN
    PERFORM invoice_register_emit(i.project_id, i.direction, i.status, i.issue_date, i.due_date,
                                  OLD.payable_cents, OLD.skonto_cents, OLD.skonto_days, paid,
                                  i.project_id, i.direction, i.status, i.issue_date, i.due_date, NULL, NULL, NULL, paid);
  ELSE
    PERFORM invoice_register_emit(i.project_id, i.direction, i.status, i.issue_date, i.due_date,
                                  OLD.payable_cents, OLD.skonto_cents, OLD.skonto_days, paid,
                                  i.project_id, i.direction, i.status, i.issue_date, i.due_date,
                                  NEW.payable_cents, NEW.skonto_cents, NEW.skonto_days, paid);
  END IF;
  RETURN NULL;
END
$$;

-- A payment changes what its live invoice's payments settled; one moved to
-- another invoice changes that one's too. The invoice a payment leaves is
-- locked before the one it joins. The sum read after the lock holds this
-- payment as it now stands; the state before differs by it.
CREATE OR REPLACE FUNCTION invoice_payment_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  i record;
  t record;
  paid bigint;
  change bigint;
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.invoice_id = NEW.invoice_id AND OLD.amount_cents = NEW.amount_cents THEN
    RETURN NULL;
  END IF;
  FOR side IN 1..2 LOOP
    IF side = 1 AND TG_OP <> 'INSERT' THEN
      -- The invoice the payment leaves (or whose payment changes).
      SELECT x.id, x.project_id, x.direction, x.status, x.issue_date, x.due_date INTO i FROM invoice x
      WHERE x.id = OLD.invoice_id AND x.deleted_at IS NULL FOR NO KEY UPDATE;
      change := CASE WHEN TG_OP = 'UPDATE' AND OLD.invoice_id = NEW.invoice_id
                     THEN NEW.amount_cents - OLD.amount_cents ELSE -OLD.amount_cents END;
    ELSIF side = 2 AND TG_OP <> 'DELETE' AND (TG_OP = 'INSERT' OR OLD.invoice_id <> NEW.invoice_id) THEN
      SELECT x.id, x.project_id, x.direction, x.status, x.issue_date, x.due_date INTO i FROM invoice x
      WHERE x.id = NEW.invoice_id AND x.deleted_at IS NULL FOR NO KEY UPDATE;
      change := NEW.amount_cents;
    ELSE
      CONTINUE;
    END IF;
    IF NOT FOUND OR change = 0 THEN CONTINUE; END IF;
    SELECT x.payable_cents, x.skonto_cents, x.skonto_days INTO t FROM invoice_totals x WHERE x.invoice_id = i.id;
    SELECT sum(x.amount_cents) INTO paid FROM invoice_payment x WHERE x.invoice_id = i.id;
    PERFORM invoice_register_emit(i.project_id, i.direction, i.status, i.issue_date, i.due_date,
                                  t.payable_cents, t.skonto_cents, t.skonto_days, COALESCE(paid, 0) - change,
                                  i.project_id, i.direction, i.status, i.issue_date, i.due_date,
                                  t.payable_cents, t.skonto_cents, t.skonto_days, paid);
  END LOOP;
  RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER invoice_list_tally
  AFTER INSERT OR UPDATE OF project_id, direction, status, issue_date, due_date, deleted_at ON invoice
  FOR EACH ROW EXECUTE FUNCTION invoice_list_tally_trg();
CREATE OR REPLACE TRIGGER invoice_list_tally_delete BEFORE DELETE ON invoice
  FOR EACH ROW EXECUTE FUNCTION invoice_list_tally_trg();
CREATE OR REPLACE TRIGGER invoice_totals_list_tally
  AFTER INSERT OR UPDATE OF payable_cents, skonto_cents, skonto_days OR DELETE ON invoice_totals
  FOR EACH ROW EXECUTE FUNCTION invoice_totals_list_tally_trg();
CREATE OR REPLACE TRIGGER invoice_payment_list_tally AFTER INSERT OR UPDATE OF invoice_id, amount_cents OR DELETE
  ON invoice_payment FOR EACH ROW EXECUTE FUNCTION invoice_payment_list_tally_trg();

-- The invoices' kept sums counted again from the tables: after a load with
-- the triggers off (list_tally_rebuild, a restore) and after new rules. Its
-- caller holds the tables still.
CREATE OR REPLACE FUNCTION invoice_register_rebuild() RETURNS void LANGUAGE sql AS $$
  DELETE FROM list_tally_delta WHERE kind IN ('invoice', 'invoice_overdue', 'invoice_partly_paid', 'invoice_project');
  DELETE FROM list_tally WHERE kind IN ('invoice', 'invoice_overdue', 'invoice_partly_paid', 'invoice_project');
  INSERT INTO list_tally (kind, grp, sub, day, n, amount_cents, open_cents)
  SELECT p.kind, p.grp, p.sub, p.day, sum(p.n), sum(p.amount_cents), sum(p.open_cents)
  FROM invoice i
  LEFT JOIN invoice_totals t ON t.invoice_id = i.id
  LEFT JOIN (SELECT x.invoice_id, sum(x.amount_cents)::bigint AS paid_cents FROM invoice_payment x
             GROUP BY x.invoice_id) pay ON pay.invoice_id = i.id
  CROSS JOIN LATERAL invoice_register_parts(i.project_id, i.direction, i.status, i.issue_date, i.due_date, t.payable_cents,
                                            t.skonto_cents, t.skonto_days, pay.paid_cents) p
  WHERE i.deleted_at IS NULL
  GROUP BY p.kind, p.grp, p.sub, p.day
  HAVING sum(p.n) <> 0 OR sum(p.amount_cents) <> 0 OR sum(p.open_cents) <> 0;
$$;

LOCK TABLE invoice, invoice_totals, invoice_payment IN SHARE MODE;
SELECT invoice_register_rebuild();
