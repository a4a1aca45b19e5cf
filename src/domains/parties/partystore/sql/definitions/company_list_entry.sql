-- The companies' list entries (company_list_entry): one row for each live
-- company with its addressee's name as the list sorts it and, lower-cased, as
-- its search compares it. The triggers below keep them with every write of a
-- company (its addressee, deleted or live again) and of an addressee's name;
-- company_list_entry_rebuild writes them all again from the tables.
--
-- Applied after the migrations whenever this text changes (docs/migrations.md,
-- "Definitions"): the functions are created or replaced, the triggers
-- attached, and the entries written again at the end, with the two tables
-- held so that no write runs beside the rebuild; writers wait for the end.
-- +lock company, addressee IN SHARE ROW EXCLUSIVE MODE
-- +lock company_list_entry IN ROW EXCLUSIVE MODE

-- A company's entry: written while the company is live, removed otherwise.
-- Its addressee is locked for share, so that a write of the addressee's name,
-- which rewrites the entries of its companies, waits for this one or is seen
-- by it.
CREATE OR REPLACE FUNCTION company_list_entry_company_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  firm_name text;
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.id = NEW.id AND OLD.addressee_id IS NOT DISTINCT FROM NEW.addressee_id
     AND (OLD.deleted_at IS NULL) = (NEW.deleted_at IS NULL) THEN
    RETURN NULL;
  END IF;
  IF TG_OP = 'DELETE' OR (TG_OP = 'UPDATE' AND (OLD.id <> NEW.id OR NEW.deleted_at IS NOT NULL)) THEN
    DELETE FROM company_list_entry WHERE company_id = OLD.id;
  END IF;
  IF TG_OP = 'DELETE' OR NEW.deleted_at IS NOT NULL THEN RETURN NULL; END IF;
  SELECT a.name INTO firm_name FROM addressee a WHERE a.id = NEW.addressee_id FOR SHARE;
  INSERT INTO company_list_entry AS e (company_id, addressee_id, name, name_key)
  VALUES (NEW.id, NEW.addressee_id, firm_name, lower(firm_name))
  ON CONFLICT (company_id) DO UPDATE SET
    addressee_id = EXCLUDED.addressee_id,
    name = EXCLUDED.name,
    name_key = EXCLUDED.name_key;
  RETURN NULL;
END
$$;

-- An addressee's new name on the entries of its live companies.
CREATE OR REPLACE FUNCTION company_list_entry_addressee_trg() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE company_list_entry SET name = NEW.name, name_key = lower(NEW.name) WHERE addressee_id = NEW.id;
  RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER company_list_entry
  AFTER INSERT OR UPDATE OF id, addressee_id, deleted_at OR DELETE ON company
  FOR EACH ROW EXECUTE FUNCTION company_list_entry_company_trg();
CREATE OR REPLACE TRIGGER addressee_company_list_entry
  AFTER UPDATE OF name ON addressee
  FOR EACH ROW WHEN (OLD.name IS DISTINCT FROM NEW.name)
  EXECUTE FUNCTION company_list_entry_addressee_trg();

-- Every entry again from the tables: after a load with the triggers off (a
-- restore, list_tally_rebuild) and after this text changes. The trigram
-- index takes the new rows into its tree at once, as a vacuum would, so that
-- no search reads them from the index's pending list meanwhile.
CREATE OR REPLACE FUNCTION company_list_entry_rebuild() RETURNS void LANGUAGE sql AS $$
  DELETE FROM company_list_entry;
  INSERT INTO company_list_entry (company_id, addressee_id, name, name_key)
  SELECT co.id, co.addressee_id, a.name, lower(a.name)
  FROM company co
  JOIN addressee a ON a.id = co.addressee_id
  WHERE co.deleted_at IS NULL;
  SELECT gin_clean_pending_list('company_list_entry_name_key_trgm_idx'::regclass);
$$;

SELECT company_list_entry_rebuild();
