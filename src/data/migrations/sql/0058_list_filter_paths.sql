-- +goose Up

-- What the filtered and searched pages of projects, protocols and recorded
-- days read instead of the table.

-- The protocols of one series, and of one status, newest first; the project
-- and sub-project filters reach the first through their series.
CREATE INDEX protocol_series_created_idx ON protocol (series_id, created_at DESC, id) WHERE deleted_at IS NULL;
CREATE INDEX protocol_status_created_idx ON protocol (status, created_at DESC, id) WHERE deleted_at IS NULL;

-- The protocol search: its number and its location, each lower-cased with
-- an empty text for none, as the search compares them; its document's
-- subject by the subject's index of migration 0056.
CREATE INDEX protocol_number_search_idx ON protocol USING gin (lower(COALESCE(number, '')) gin_trgm_ops)
  WHERE deleted_at IS NULL;
CREATE INDEX protocol_location_search_idx ON protocol USING gin (lower(COALESCE(location, '')) gin_trgm_ops)
  WHERE deleted_at IS NULL;

-- The live projects by status (kind "project_status", grp the status id, sub
-- "none" for a project without one): whether a status is open is read with
-- the counts, in one snapshot, so that a status that opens or closes moves
-- no kept figure, and the open projects' total stays exact in any commit
-- order. A row of its own for each change of a project's status or
-- liveness, as the other kinds.
-- +goose StatementBegin
CREATE FUNCTION project_status_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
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
-- +goose StatementEnd
CREATE TRIGGER project_status_list_tally AFTER INSERT OR UPDATE OF status_id, deleted_at OR DELETE ON project
  FOR EACH ROW EXECUTE FUNCTION project_status_list_tally_trg();

-- The live protocols by status (kind "protocol_status", grp the status),
-- kept as the projects by status are.
-- +goose StatementBegin
CREATE FUNCTION protocol_status_list_tally_trg() RETURNS trigger LANGUAGE plpgsql AS $$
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
-- +goose StatementEnd
CREATE TRIGGER protocol_status_list_tally AFTER INSERT OR UPDATE OF status, deleted_at OR DELETE ON protocol
  FOR EACH ROW EXECUTE FUNCTION protocol_status_list_tally_trg();

-- The rebuild of migration 0056 with the projects and protocols by status.
-- +goose StatementBegin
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
END
$$;
-- +goose StatementEnd

INSERT INTO list_tally (kind, grp, n)
SELECT 'protocol_status', status, count(*) FROM protocol WHERE deleted_at IS NULL
GROUP BY 2;
INSERT INTO list_tally (kind, grp, sub, n)
SELECT 'project_status', COALESCE(status_id, ''), CASE WHEN status_id IS NULL THEN 'none' ELSE '' END, count(*)
FROM project WHERE deleted_at IS NULL
GROUP BY 2, 3;

-- +goose Down
DELETE FROM list_tally WHERE kind IN ('project_status', 'protocol_status');
DELETE FROM list_tally_delta WHERE kind IN ('project_status', 'protocol_status');
-- +goose StatementBegin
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
  INSERT INTO list_tally (kind, grp, n)
  SELECT 'time_day', COALESCE(employee_id::text, ''), count(*) FROM time_day WHERE deleted_at IS NULL
  GROUP BY 2;
  PERFORM invoice_register_rebuild();
END
$$;
-- +goose StatementEnd
DROP TRIGGER protocol_status_list_tally ON protocol;
DROP FUNCTION protocol_status_list_tally_trg();
DROP TRIGGER project_status_list_tally ON project;
DROP FUNCTION project_status_list_tally_trg();
DROP INDEX protocol_location_search_idx;
DROP INDEX protocol_number_search_idx;
DROP INDEX protocol_status_created_idx;
DROP INDEX protocol_series_created_idx;
