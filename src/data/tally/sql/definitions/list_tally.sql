-- The lists' kept totals: the triggers' functions that append a delta row
-- for each write of a counted table (list_tally_delta), and the count of
-- everything again from the tables (list_tally_rebuild, which counts the
-- invoice register's by the invoice store's invoice_register_rebuild and
-- writes the companies' and contacts' list entries again by the party
-- store's party_list_entries_rebuild).
--
-- Applied after the migrations whenever this text changes (docs/migrations.md,
-- "Definitions"): each function is created or replaced, which takes no
-- table's lock; the triggers that call them stay as the migrations made them.

CREATE OR REPLACE FUNCTION list_tally_live_trg() RETURNS trigger LANGUAGE plpgsql AS $$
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

CREATE OR REPLACE FUNCTION time_day_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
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

CREATE OR REPLACE FUNCTION company_contact_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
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

CREATE OR REPLACE FUNCTION project_status_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.status_id IS NOT DISTINCT FROM NEW.status_id
     AND (OLD.deleted_at IS NULL) = (NEW.deleted_at IS NULL) THEN
    RETURN NULL;
  END IF;
  IF TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL THEN
    INSERT INTO list_tally_delta (kind, grp, sub, n)
    VALUES ('project_status', COALESCE(OLD.status_id, ''), CASE WHEN OLD.status_id IS NULL THEN 'none' ELSE '' END, -1);
  END IF;
  IF TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL THEN
    INSERT INTO list_tally_delta (kind, grp, sub, n)
    VALUES ('project_status', COALESCE(NEW.status_id, ''), CASE WHEN NEW.status_id IS NULL THEN 'none' ELSE '' END, 1);
  END IF;
  RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION protocol_status_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.status = NEW.status AND (OLD.deleted_at IS NULL) = (NEW.deleted_at IS NULL) THEN
    RETURN NULL;
  END IF;
  IF TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL THEN
    INSERT INTO list_tally_delta (kind, grp, n) VALUES ('protocol_status', OLD.status, -1);
  END IF;
  IF TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL THEN
    INSERT INTO list_tally_delta (kind, grp, n) VALUES ('protocol_status', NEW.status, 1);
  END IF;
  RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION list_tally_rebuild() RETURNS void LANGUAGE plpgsql AS $$
BEGIN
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
  INSERT INTO list_tally (kind, grp, sub, n)
  SELECT 'project_status', COALESCE(status_id, ''), CASE WHEN status_id IS NULL THEN 'none' ELSE '' END, count(*)
  FROM project WHERE deleted_at IS NULL
  GROUP BY 2, 3;
  INSERT INTO list_tally (kind, grp, n)
  SELECT 'protocol_status', status, count(*) FROM protocol WHERE deleted_at IS NULL
  GROUP BY 2;
  INSERT INTO list_tally (kind, grp, n)
  SELECT 'time_day', COALESCE(employee_id::text, ''), count(*) FROM time_day WHERE deleted_at IS NULL
  GROUP BY 2;
  PERFORM invoice_register_rebuild();
  PERFORM party_list_entries_rebuild();
END
$$;
