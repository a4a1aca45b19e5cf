-- +goose Up

-- The exact totals of the big lists' default pages and the invoice register's
-- sums, kept current by the writes. Every write that changes what a list
-- counts appends a delta row (list_tally_delta) from a trigger: writers only
-- append, so two writers never wait on one row. The sweep (ListTallyFold)
-- folds the delta rows into one row per key (list_tally); a total is the sum
-- of both over its key, read in one snapshot, and so exact at any moment.
--
-- Keys: kind ("company", "contact", "project", "protocol", "employee",
-- "time_day", "invoice"), grp (time_day: the employee; invoice: the
-- direction), sub (invoice: the status) and day (invoice: the deadline of the
-- early-payment discount for the part of the open amount that counts only
-- once the deadline lies before today; '-infinity' for everything else, so
-- that a sum over day < today takes it always).
CREATE TABLE list_tally (
    kind         text   NOT NULL,
    grp          text   NOT NULL DEFAULT '',
    sub          text   NOT NULL DEFAULT '',
    day          date   NOT NULL DEFAULT '-infinity',
    n            bigint NOT NULL DEFAULT 0,
    amount_cents bigint NOT NULL DEFAULT 0,
    open_cents   bigint NOT NULL DEFAULT 0,
    PRIMARY KEY (kind, grp, sub, day)
);

CREATE TABLE list_tally_delta (
    kind         text   NOT NULL,
    grp          text   NOT NULL DEFAULT '',
    sub          text   NOT NULL DEFAULT '',
    day          date   NOT NULL DEFAULT '-infinity',
    n            bigint NOT NULL DEFAULT 0,
    amount_cents bigint NOT NULL DEFAULT 0,
    open_cents   bigint NOT NULL DEFAULT 0
);
CREATE INDEX list_tally_delta_key_idx ON list_tally_delta (kind, grp, sub, day);

-- The day from which an issued invoice's discount counts into its open
-- amount: the day after issue date plus discount days (the amount counts
-- once issue date + days < today). Days beyond a million either way stand
-- for never and always.
-- +goose StatementBegin
CREATE FUNCTION invoice_skonto_deadline(issue_date date, skonto_days bigint) RETURNS date
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN skonto_days > 1000000 THEN 'infinity'::date
              WHEN skonto_days < -1000000 THEN '-infinity'::date
              ELSE issue_date + skonto_days::integer END
$$;
-- +goose StatementEnd

-- What one live invoice adds to the register's sums: the count and amount
-- (the discount counted in, nothing for a canceled invoice), the open amount
-- of an issued one less its payments, and its positive discount keyed by its
-- deadline.
-- +goose StatementBegin
CREATE FUNCTION invoice_tally_parts(direction text, status text, issue_date date, payable_cents bigint,
                                    skonto_cents bigint, skonto_days bigint, paid_cents bigint)
RETURNS TABLE (grp text, sub text, day date, n bigint, amount_cents bigint, open_cents bigint)
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT direction, status, '-infinity'::date, 1::bigint,
         CASE WHEN status <> 'canceled'
              THEN COALESCE(payable_cents, 0) + GREATEST(COALESCE(skonto_cents, 0), 0) ELSE 0 END::bigint,
         CASE WHEN status = 'issued' THEN COALESCE(payable_cents, 0) - COALESCE(paid_cents, 0) ELSE 0 END::bigint
  UNION ALL
  SELECT direction, status, invoice_skonto_deadline(issue_date, skonto_days), 0::bigint, 0::bigint, skonto_cents
  WHERE status = 'issued' AND skonto_cents > 0 AND issue_date IS NOT NULL
$$;
-- +goose StatementEnd

-- Appends the parts of one invoice state, times sign (1 or -1).
-- +goose StatementBegin
CREATE FUNCTION invoice_tally_emit(sign bigint, direction text, status text, issue_date date,
                                   payable_cents bigint, skonto_cents bigint, skonto_days bigint,
                                   paid_cents bigint) RETURNS void
LANGUAGE sql AS $$
  INSERT INTO list_tally_delta (kind, grp, sub, day, n, amount_cents, open_cents)
  SELECT 'invoice', p.grp, p.sub, p.day, sign * p.n, sign * p.amount_cents, sign * p.open_cents
  FROM invoice_tally_parts(direction, status, issue_date, payable_cents, skonto_cents, skonto_days,
                           paid_cents) p
$$;
-- +goose StatementEnd

-- A row of a list counted by its deleted_at: 1 while live. TG_ARGV[0] is
-- the kind.
-- +goose StatementBegin
CREATE FUNCTION list_tally_live_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  d bigint := 0;
BEGIN
  IF TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL THEN d := d - 1; END IF;
  IF TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL THEN d := d + 1; END IF;
  IF d <> 0 THEN
    INSERT INTO list_tally_delta (kind, n) VALUES (TG_ARGV[0], d);
  END IF;
  RETURN NULL;
END
$$;
-- +goose StatementEnd

CREATE TRIGGER company_list_tally AFTER INSERT OR UPDATE OF deleted_at OR DELETE ON company
  FOR EACH ROW EXECUTE FUNCTION list_tally_live_trg('company');
CREATE TRIGGER project_list_tally AFTER INSERT OR UPDATE OF deleted_at OR DELETE ON project
  FOR EACH ROW EXECUTE FUNCTION list_tally_live_trg('project');
CREATE TRIGGER protocol_list_tally AFTER INSERT OR UPDATE OF deleted_at OR DELETE ON protocol
  FOR EACH ROW EXECUTE FUNCTION list_tally_live_trg('protocol');
CREATE TRIGGER employee_list_tally AFTER INSERT OR UPDATE OF deleted_at OR DELETE ON employee
  FOR EACH ROW EXECUTE FUNCTION list_tally_live_trg('employee');

-- A recorded day counts for its employee while live.
-- +goose StatementBegin
CREATE FUNCTION time_day_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.employee_id IS NOT DISTINCT FROM NEW.employee_id
     AND (OLD.deleted_at IS NULL) = (NEW.deleted_at IS NULL) THEN
    RETURN NULL;
  END IF;
  IF TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL THEN
    INSERT INTO list_tally_delta (kind, grp, n) VALUES ('time_day', COALESCE(OLD.employee_id::text, ''), -1);
  END IF;
  IF TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL THEN
    INSERT INTO list_tally_delta (kind, grp, n) VALUES ('time_day', COALESCE(NEW.employee_id::text, ''), 1);
  END IF;
  RETURN NULL;
END
$$;
-- +goose StatementEnd
CREATE TRIGGER time_day_list_tally AFTER INSERT OR UPDATE OF employee_id, deleted_at OR DELETE ON time_day
  FOR EACH ROW EXECUTE FUNCTION time_day_list_tally_trg();

-- A contact counts while it is live and belongs to a live company; a
-- company's deletion takes its live contacts out (and its return puts them
-- back). Before the row goes, so that a company's removal counts its
-- contacts before they are removed with it.
-- +goose StatementBegin
CREATE FUNCTION contact_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  d bigint := 0;
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.company_id IS NOT DISTINCT FROM NEW.company_id
     AND (OLD.deleted_at IS NULL) = (NEW.deleted_at IS NULL) THEN
    RETURN NULL;
  END IF;
  IF TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL
     AND EXISTS (SELECT 1 FROM company co WHERE co.id = OLD.company_id AND co.deleted_at IS NULL) THEN
    d := d - 1;
  END IF;
  IF TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL
     AND EXISTS (SELECT 1 FROM company co WHERE co.id = NEW.company_id AND co.deleted_at IS NULL) THEN
    d := d + 1;
  END IF;
  IF d <> 0 THEN
    INSERT INTO list_tally_delta (kind, n) VALUES ('contact', d);
  END IF;
  RETURN NULL;
END
$$;
-- +goose StatementEnd
CREATE TRIGGER contact_list_tally AFTER INSERT OR UPDATE OF company_id, deleted_at OR DELETE ON contact
  FOR EACH ROW EXECUTE FUNCTION contact_list_tally_trg();

-- +goose StatementBegin
CREATE FUNCTION company_contact_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  was boolean := TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL;
  now_live boolean := TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL;
  c bigint;
BEGIN
  IF was <> now_live THEN
    SELECT count(*) INTO c FROM contact ct WHERE ct.company_id = OLD.id AND ct.deleted_at IS NULL;
    IF c <> 0 THEN
      INSERT INTO list_tally_delta (kind, n) VALUES ('contact', CASE WHEN now_live THEN c ELSE -c END);
    END IF;
  END IF;
  IF TG_OP = 'DELETE' THEN RETURN OLD; END IF;
  RETURN NULL;
END
$$;
-- +goose StatementEnd
CREATE TRIGGER company_contact_list_tally AFTER UPDATE OF deleted_at ON company
  FOR EACH ROW EXECUTE FUNCTION company_contact_list_tally_trg();
CREATE TRIGGER company_contact_list_tally_delete BEFORE DELETE ON company
  FOR EACH ROW EXECUTE FUNCTION company_contact_list_tally_trg();

-- An invoice's parts move with its direction, status, issue date and
-- liveness; its totals' and payments' with theirs. Before the invoice row
-- goes, so that its totals and payments (removed with it) still count out.
-- +goose StatementBegin
CREATE FUNCTION invoice_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  inv uuid;
  t record;
  paid bigint;
BEGIN
  IF TG_OP = 'UPDATE' AND (OLD.direction, OLD.status, OLD.issue_date, OLD.deleted_at IS NULL)
                          IS NOT DISTINCT FROM (NEW.direction, NEW.status, NEW.issue_date, NEW.deleted_at IS NULL) THEN
    RETURN NULL;
  END IF;
  inv := CASE WHEN TG_OP = 'INSERT' THEN NEW.id ELSE OLD.id END;
  SELECT x.payable_cents, x.skonto_cents, x.skonto_days INTO t FROM invoice_totals x WHERE x.invoice_id = inv;
  SELECT sum(x.amount_cents) INTO paid FROM invoice_payment x WHERE x.invoice_id = inv;
  IF TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL THEN
    PERFORM invoice_tally_emit(-1, OLD.direction, OLD.status, OLD.issue_date,
                               t.payable_cents, t.skonto_cents, t.skonto_days, paid);
  END IF;
  IF TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL THEN
    PERFORM invoice_tally_emit(1, NEW.direction, NEW.status, NEW.issue_date,
                               t.payable_cents, t.skonto_cents, t.skonto_days, paid);
  END IF;
  IF TG_OP = 'DELETE' THEN RETURN OLD; END IF;
  RETURN NULL;
END
$$;
-- +goose StatementEnd
CREATE TRIGGER invoice_list_tally AFTER INSERT OR UPDATE OF direction, status, issue_date, deleted_at ON invoice
  FOR EACH ROW EXECUTE FUNCTION invoice_list_tally_trg();
CREATE TRIGGER invoice_list_tally_delete BEFORE DELETE ON invoice
  FOR EACH ROW EXECUTE FUNCTION invoice_list_tally_trg();

-- +goose StatementBegin
CREATE FUNCTION invoice_totals_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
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
  SELECT x.direction, x.status, x.issue_date INTO i FROM invoice x WHERE x.id = inv AND x.deleted_at IS NULL;
  IF NOT FOUND THEN RETURN NULL; END IF;
  SELECT sum(x.amount_cents) INTO paid FROM invoice_payment x WHERE x.invoice_id = inv;
  -- The invoice without totals counts too (with no amounts): the old state
  -- of an insert, the new one of a delete.
  IF TG_OP = 'INSERT' THEN
    PERFORM invoice_tally_emit(-1, i.direction, i.status, i.issue_date, NULL, NULL, NULL, paid);
  ELSE
    PERFORM invoice_tally_emit(-1, i.direction, i.status, i.issue_date,
                               OLD.payable_cents, OLD.skonto_cents, OLD.skonto_days, paid);
  END IF;
  IF TG_OP = 'DELETE' THEN
    PERFORM invoice_tally_emit(1, i.direction, i.status, i.issue_date, NULL, NULL, NULL, paid);
  ELSE
    PERFORM invoice_tally_emit(1, i.direction, i.status, i.issue_date,
                               NEW.payable_cents, NEW.skonto_cents, NEW.skonto_days, paid);
  END IF;
  RETURN NULL;
END
$$;
-- +goose StatementEnd
CREATE TRIGGER invoice_totals_list_tally
  AFTER INSERT OR UPDATE OF payable_cents, skonto_cents, skonto_days OR DELETE ON invoice_totals
  FOR EACH ROW EXECUTE FUNCTION invoice_totals_list_tally_trg();

-- A payment lowers the open amount of its live, issued invoice; one moved
-- to another invoice lowers that one's instead.
-- +goose StatementBegin
CREATE FUNCTION invoice_payment_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.invoice_id = NEW.invoice_id AND OLD.amount_cents = NEW.amount_cents THEN
    RETURN NULL;
  END IF;
  IF TG_OP <> 'INSERT' THEN
    INSERT INTO list_tally_delta (kind, grp, sub, open_cents)
    SELECT 'invoice', x.direction, 'issued', OLD.amount_cents FROM invoice x
    WHERE x.id = OLD.invoice_id AND x.deleted_at IS NULL AND x.status = 'issued' AND OLD.amount_cents <> 0;
  END IF;
  IF TG_OP <> 'DELETE' THEN
    INSERT INTO list_tally_delta (kind, grp, sub, open_cents)
    SELECT 'invoice', x.direction, 'issued', -NEW.amount_cents FROM invoice x
    WHERE x.id = NEW.invoice_id AND x.deleted_at IS NULL AND x.status = 'issued' AND NEW.amount_cents <> 0;
  END IF;
  RETURN NULL;
END
$$;
-- +goose StatementEnd
CREATE TRIGGER invoice_payment_list_tally AFTER INSERT OR UPDATE OF invoice_id, amount_cents OR DELETE
  ON invoice_payment FOR EACH ROW EXECUTE FUNCTION invoice_payment_list_tally_trg();

-- Counts everything again from the tables: after a load with the triggers
-- off (a restore). Its caller holds the tables still.
-- +goose StatementBegin
CREATE FUNCTION list_tally_rebuild() RETURNS void LANGUAGE sql AS $$
  DELETE FROM list_tally_delta;
  DELETE FROM list_tally;
  -- Only keys that count something: an empty database keeps no rows.
  INSERT INTO list_tally (kind, n)
  SELECT kind, n FROM (
    SELECT 'company' AS kind, count(*) AS n FROM company WHERE deleted_at IS NULL
    UNION ALL SELECT 'project', count(*) FROM project WHERE deleted_at IS NULL
    UNION ALL SELECT 'protocol', count(*) FROM protocol WHERE deleted_at IS NULL
    UNION ALL SELECT 'employee', count(*) FROM employee WHERE deleted_at IS NULL
    UNION ALL SELECT 'contact', count(*) FROM contact ct JOIN company co ON co.id = ct.company_id
              WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL) x
  WHERE n <> 0;
  INSERT INTO list_tally (kind, grp, n)
  SELECT 'time_day', COALESCE(employee_id::text, ''), count(*) FROM time_day WHERE deleted_at IS NULL
  GROUP BY 2;
  INSERT INTO list_tally (kind, grp, sub, day, n, amount_cents, open_cents)
  SELECT 'invoice', p.grp, p.sub, p.day, sum(p.n), sum(p.amount_cents), sum(p.open_cents)
  FROM invoice i
  LEFT JOIN invoice_totals t ON t.invoice_id = i.id
  LEFT JOIN (SELECT x.invoice_id, sum(x.amount_cents)::bigint AS paid_cents FROM invoice_payment x
             GROUP BY x.invoice_id) pay ON pay.invoice_id = i.id
  CROSS JOIN LATERAL invoice_tally_parts(i.direction, i.status, i.issue_date, t.payable_cents, t.skonto_cents,
                                         t.skonto_days, pay.paid_cents) p
  WHERE i.deleted_at IS NULL
  GROUP BY p.grp, p.sub, p.day;
$$;
-- +goose StatementEnd

SELECT list_tally_rebuild();

-- +goose Down
DROP TRIGGER invoice_payment_list_tally ON invoice_payment;
DROP TRIGGER invoice_totals_list_tally ON invoice_totals;
DROP TRIGGER invoice_list_tally_delete ON invoice;
DROP TRIGGER invoice_list_tally ON invoice;
DROP TRIGGER company_contact_list_tally_delete ON company;
DROP TRIGGER company_contact_list_tally ON company;
DROP TRIGGER contact_list_tally ON contact;
DROP TRIGGER time_day_list_tally ON time_day;
DROP TRIGGER employee_list_tally ON employee;
DROP TRIGGER protocol_list_tally ON protocol;
DROP TRIGGER project_list_tally ON project;
DROP TRIGGER company_list_tally ON company;
DROP FUNCTION list_tally_rebuild();
DROP FUNCTION invoice_payment_list_tally_trg();
DROP FUNCTION invoice_totals_list_tally_trg();
DROP FUNCTION invoice_list_tally_trg();
DROP FUNCTION company_contact_list_tally_trg();
DROP FUNCTION contact_list_tally_trg();
DROP FUNCTION time_day_list_tally_trg();
DROP FUNCTION list_tally_live_trg();
DROP FUNCTION invoice_tally_emit(bigint, text, text, date, bigint, bigint, bigint, bigint);
DROP FUNCTION invoice_tally_parts(text, text, date, bigint, bigint, bigint, bigint);
DROP FUNCTION invoice_skonto_deadline(date, bigint);
DROP TABLE list_tally_delta;
DROP TABLE list_tally;
