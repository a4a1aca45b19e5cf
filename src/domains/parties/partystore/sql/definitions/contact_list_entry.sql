-- The contacts' list entries (contact_list_entry): one row for each live
-- contact of a live company with the names the list sorts by and, lower-cased
-- as its search compares them, the contact's last and first name and its
-- company's name. The triggers below keep them with every write of a contact,
-- of a company (its addressee, deleted or live again) and of an addressee's
-- name; contact_list_entry_rebuild writes them all again from the tables.
--
-- Applied after the migrations whenever this text changes (docs/migrations.md,
-- "Definitions"): the functions are created or replaced, the triggers
-- attached, and the entries written again at the end, with the three tables
-- held so that no write runs beside the rebuild; writers wait for the end.
-- +lock contact, company, addressee IN SHARE ROW EXCLUSIVE MODE
-- +lock contact_list_entry IN ROW EXCLUSIVE MODE

-- A contact's entry: written while the contact is live and its company live,
-- removed otherwise. The company and its addressee are locked for share, so
-- that a write of the company's name or its deletion, which rewrites its
-- contacts' entries, waits for this one or is seen by it.
CREATE OR REPLACE FUNCTION contact_list_entry_contact_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  firm uuid;
  firm_key text;
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.id = NEW.id AND OLD.company_id IS NOT DISTINCT FROM NEW.company_id
     AND OLD.last_name IS NOT DISTINCT FROM NEW.last_name AND OLD.first_name IS NOT DISTINCT FROM NEW.first_name
     AND (OLD.deleted_at IS NULL) = (NEW.deleted_at IS NULL) THEN
    RETURN NULL;
  END IF;
  IF TG_OP <> 'INSERT' AND (TG_OP = 'DELETE' OR OLD.id <> NEW.id) THEN
    DELETE FROM contact_list_entry WHERE contact_id = OLD.id;
  END IF;
  IF TG_OP = 'DELETE' THEN RETURN NULL; END IF;
  IF NEW.deleted_at IS NULL AND NEW.company_id IS NOT NULL THEN
    SELECT co.addressee_id INTO firm FROM company co
    WHERE co.id = NEW.company_id AND co.deleted_at IS NULL FOR SHARE;
  END IF;
  IF firm IS NULL THEN
    IF TG_OP = 'UPDATE' THEN DELETE FROM contact_list_entry WHERE contact_id = NEW.id; END IF;
    RETURN NULL;
  END IF;
  SELECT lower(a.name) INTO firm_key FROM addressee a WHERE a.id = firm FOR SHARE;
  INSERT INTO contact_list_entry AS e (contact_id, company_id, last_name, first_name, last_key, first_key, company_key)
  VALUES (NEW.id, NEW.company_id, NEW.last_name, NEW.first_name, lower(NEW.last_name), lower(NEW.first_name),
          firm_key)
  ON CONFLICT (contact_id) DO UPDATE SET
    company_id = EXCLUDED.company_id,
    last_name = EXCLUDED.last_name,
    first_name = EXCLUDED.first_name,
    last_key = EXCLUDED.last_key,
    first_key = EXCLUDED.first_key,
    company_key = EXCLUDED.company_key;
  RETURN NULL;
END
$$;

-- A company's contacts' entries: removed when it is deleted, written again
-- when it is live again, and given the name of its new addressee.
CREATE OR REPLACE FUNCTION contact_list_entry_company_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  was boolean := OLD.deleted_at IS NULL;
  live boolean := TG_OP = 'UPDATE' AND NEW.deleted_at IS NULL;
BEGIN
  IF was AND (NOT live OR OLD.id <> NEW.id) THEN
    DELETE FROM contact_list_entry WHERE company_id = OLD.id;
  END IF;
  IF NOT live THEN RETURN NULL; END IF;
  IF NOT was OR OLD.id <> NEW.id THEN
    INSERT INTO contact_list_entry AS e (contact_id, company_id, last_name, first_name, last_key, first_key,
                                         company_key)
    SELECT ct.id, ct.company_id, ct.last_name, ct.first_name, lower(ct.last_name), lower(ct.first_name),
           (SELECT lower(a.name) FROM addressee a WHERE a.id = NEW.addressee_id)
    FROM contact ct WHERE ct.company_id = NEW.id AND ct.deleted_at IS NULL
    ON CONFLICT (contact_id) DO UPDATE SET
      company_id = EXCLUDED.company_id,
      last_name = EXCLUDED.last_name,
      first_name = EXCLUDED.first_name,
      last_key = EXCLUDED.last_key,
      first_key = EXCLUDED.first_key,
      company_key = EXCLUDED.company_key;
  ELSIF OLD.addressee_id IS DISTINCT FROM NEW.addressee_id THEN
    UPDATE contact_list_entry e SET company_key = k.key
    FROM (SELECT lower(a.name) AS key FROM addressee a WHERE a.id = NEW.addressee_id) k
    WHERE e.company_id = NEW.id AND e.company_key IS DISTINCT FROM k.key;
  END IF;
  RETURN NULL;
END
$$;

-- An addressee's new name on the entries of the contacts of its live
-- companies.
CREATE OR REPLACE FUNCTION contact_list_entry_addressee_trg() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE contact_list_entry e SET company_key = lower(NEW.name)
  FROM company co
  WHERE co.addressee_id = NEW.id AND co.deleted_at IS NULL AND e.company_id = co.id
    AND e.company_key IS DISTINCT FROM lower(NEW.name);
  RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER contact_list_entry
  AFTER INSERT OR UPDATE OF id, company_id, last_name, first_name, deleted_at OR DELETE ON contact
  FOR EACH ROW EXECUTE FUNCTION contact_list_entry_contact_trg();
CREATE OR REPLACE TRIGGER company_contact_list_entry
  AFTER UPDATE OF id, addressee_id, deleted_at OR DELETE ON company
  FOR EACH ROW EXECUTE FUNCTION contact_list_entry_company_trg();
CREATE OR REPLACE TRIGGER addressee_contact_list_entry
  AFTER UPDATE OF name ON addressee
  FOR EACH ROW WHEN (lower(OLD.name) IS DISTINCT FROM lower(NEW.name))
  EXECUTE FUNCTION contact_list_entry_addressee_trg();

-- Every entry again from the tables: after a load with the triggers off (a
-- restore, list_tally_rebuild) and after this text changes. The trigram
-- indexes take the new rows into their trees at once, as a vacuum would,
-- so that no search reads them from the indexes' pending lists meanwhile.
CREATE OR REPLACE FUNCTION contact_list_entry_rebuild() RETURNS void LANGUAGE sql AS $$
  DELETE FROM contact_list_entry;
  INSERT INTO contact_list_entry (contact_id, company_id, last_name, first_name, last_key, first_key, company_key)
  SELECT ct.id, ct.company_id, ct.last_name, ct.first_name, lower(ct.last_name), lower(ct.first_name), lower(a.name)
  FROM contact ct
  JOIN company co ON co.id = ct.company_id
  JOIN addressee a ON a.id = co.addressee_id
  WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL;
  SELECT gin_clean_pending_list('contact_list_entry_last_key_trgm_idx'::regclass)
       + gin_clean_pending_list('contact_list_entry_first_key_trgm_idx'::regclass)
       + gin_clean_pending_list('contact_list_entry_company_key_trgm_idx'::regclass);
$$;

SELECT contact_list_entry_rebuild();
