-- +goose Up

-- The kept sums of an invoice's totals and payments count by the invoice's
-- status, which another transaction may be changing. The triggers of
-- migration 0051 read that status without a lock: a writer that changed a
-- payment before it locked the invoice counted it by the status before the
-- other writer's change, and the sums drifted for good. Here the triggers
-- lock the invoice row themselves, in the mode every writer of an invoice
-- takes (FOR NO KEY UPDATE, docs/queries.md "Locks"): a writer that holds it
-- already takes nothing new, one that does not waits for the holder to end.
--
-- Under READ COMMITTED the locking statement returns the newest version of
-- the row, but reads everything else from the snapshot taken before its
-- wait. So each trigger reads the invoice in a statement of its own, and
-- what it reads of the totals and payments afterwards in new statements
-- (a plpgsql function takes a new snapshot for each), which see what the
-- holder committed. A contact's trigger reads its company's liveness the
-- same way.

-- +goose StatementBegin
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
  SELECT x.direction, x.status, x.issue_date INTO i FROM invoice x WHERE x.id = inv AND x.deleted_at IS NULL
  FOR NO KEY UPDATE;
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

-- A payment lowers the open amount of its live, issued invoice; one moved
-- to another invoice lowers that one's instead. The invoice a payment
-- leaves is locked before the one it joins.
-- +goose StatementBegin
CREATE OR REPLACE FUNCTION invoice_payment_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  i record;
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.invoice_id = NEW.invoice_id AND OLD.amount_cents = NEW.amount_cents THEN
    RETURN NULL;
  END IF;
  IF TG_OP <> 'INSERT' AND OLD.amount_cents <> 0 THEN
    SELECT x.direction, x.status INTO i FROM invoice x WHERE x.id = OLD.invoice_id AND x.deleted_at IS NULL
    FOR NO KEY UPDATE;
    IF FOUND AND i.status = 'issued' THEN
      INSERT INTO list_tally_delta (kind, grp, sub, open_cents) VALUES ('invoice', i.direction, 'issued', OLD.amount_cents);
    END IF;
  END IF;
  IF TG_OP <> 'DELETE' AND NEW.amount_cents <> 0 THEN
    SELECT x.direction, x.status INTO i FROM invoice x WHERE x.id = NEW.invoice_id AND x.deleted_at IS NULL
    FOR NO KEY UPDATE;
    IF FOUND AND i.status = 'issued' THEN
      INSERT INTO list_tally_delta (kind, grp, sub, open_cents) VALUES ('invoice', i.direction, 'issued', -NEW.amount_cents);
    END IF;
  END IF;
  RETURN NULL;
END
$$;
-- +goose StatementEnd

-- A contact counts while it and its company are live: it reads the
-- company's liveness under the lock that the company's deletion (or return)
-- waits for, FOR SHARE (a company's change takes FOR NO KEY UPDATE). The
-- company's own trigger counts its contacts after its change, in a new
-- statement: a contact written meanwhile waits for it, or committed before.
-- +goose StatementBegin
CREATE OR REPLACE FUNCTION contact_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  d bigint := 0;
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.company_id IS NOT DISTINCT FROM NEW.company_id
     AND (OLD.deleted_at IS NULL) = (NEW.deleted_at IS NULL) THEN
    RETURN NULL;
  END IF;
  IF TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL AND OLD.company_id IS NOT NULL THEN
    PERFORM 1 FROM company co WHERE co.id = OLD.company_id AND co.deleted_at IS NULL FOR SHARE;
    IF FOUND THEN d := d - 1; END IF;
  END IF;
  IF TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL AND NEW.company_id IS NOT NULL THEN
    PERFORM 1 FROM company co WHERE co.id = NEW.company_id AND co.deleted_at IS NULL FOR SHARE;
    IF FOUND THEN d := d + 1; END IF;
  END IF;
  IF d <> 0 THEN
    INSERT INTO list_tally_delta (kind, n) VALUES ('contact', d);
  END IF;
  RETURN NULL;
END
$$;
-- +goose StatementEnd

-- +goose Down
-- +goose StatementBegin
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
  SELECT x.direction, x.status, x.issue_date INTO i FROM invoice x WHERE x.id = inv AND x.deleted_at IS NULL;
  IF NOT FOUND THEN RETURN NULL; END IF;
  SELECT sum(x.amount_cents) INTO paid FROM invoice_payment x WHERE x.invoice_id = inv;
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
-- +goose StatementBegin
CREATE OR REPLACE FUNCTION invoice_payment_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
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
-- +goose StatementBegin
CREATE OR REPLACE FUNCTION contact_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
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
