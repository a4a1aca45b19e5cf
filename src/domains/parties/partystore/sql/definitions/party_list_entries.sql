-- The companies' and contacts' list entries (company_list_entry: one row for
-- each live company, its addressee's name as the list sorts it and
-- lower-cased as its search compares it, and how many contacts' entries
-- name it; contact_list_entry: one row for
-- each live contact of a live company, its last and first name as the list
-- sorts them and lower-cased, with its company's id). A company's name is
-- kept in the company's entry alone: a search through it joins the matching
-- companies to their contacts' entries, so that a rename writes one entry
-- however many contacts the company has. The triggers below keep them with
-- every write of a contact, of a company (its addressee, deleted or live
-- again) and of an addressee's name; party_list_entries_rebuild writes them
-- all again from the tables.
--
-- Applied after the migrations whenever this text changes (docs/migrations.md,
-- "Definitions"): the functions are created or replaced, the triggers
-- attached, and the entries written again at the end, with the three tables
-- held so that no write runs beside the rebuild; writers wait for the end.
-- +lock contact, company, addressee IN SHARE ROW EXCLUSIVE MODE
-- +lock company_list_entry, contact_list_entry IN ROW EXCLUSIVE MODE

-- A contact's entry. A change of its names alone rewrites the names.
-- Otherwise the entry is written while the contact is live and its company
-- live, and removed else. The live companies it leaves and joins are locked
-- for share first, in their ids' order, before the entry is touched: a
-- company's deletion (or its return) holds the company and then removes (or
-- writes) its contacts' entries, so this waits for it while holding no
-- entry, and it waits for this one or is seen by it. A company's rename
-- touches no contact's entry. The companies' counts follow the entry: the
-- company whose entry it left counts one less, the one it joins one more,
-- their entries updated in their ids' order after the company locks (a
-- rename, which writes the company's entry, holds the company first too).
CREATE OR REPLACE FUNCTION contact_list_entry_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  left_id uuid;
  joined_id uuid;
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.id = NEW.id AND OLD.company_id IS NOT DISTINCT FROM NEW.company_id
     AND (OLD.deleted_at IS NULL) = (NEW.deleted_at IS NULL) THEN
    IF OLD.last_name IS DISTINCT FROM NEW.last_name OR OLD.first_name IS DISTINCT FROM NEW.first_name THEN
      UPDATE contact_list_entry
      SET last_name = NEW.last_name, first_name = NEW.first_name,
          last_key = lower(NEW.last_name), first_key = lower(NEW.first_name)
      WHERE contact_id = NEW.id;
    END IF;
    RETURN NULL;
  END IF;
  PERFORM 1 FROM company co
  WHERE co.id IN (CASE WHEN TG_OP <> 'INSERT' THEN OLD.company_id END,
                  CASE WHEN TG_OP <> 'DELETE' THEN NEW.company_id END)
    AND co.deleted_at IS NULL
  ORDER BY co.id
  FOR SHARE;
  IF TG_OP <> 'INSERT' THEN
    DELETE FROM contact_list_entry WHERE contact_id = OLD.id RETURNING company_id INTO left_id;
  END IF;
  IF TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL AND NEW.company_id IS NOT NULL THEN
    PERFORM 1 FROM company co WHERE co.id = NEW.company_id AND co.deleted_at IS NULL;
    IF FOUND THEN
      INSERT INTO contact_list_entry (contact_id, last_name, first_name, last_key, first_key, company_id)
      VALUES (NEW.id, NEW.last_name, NEW.first_name, lower(NEW.last_name), lower(NEW.first_name), NEW.company_id);
      joined_id := NEW.company_id;
    END IF;
  END IF;
  IF left_id IS NOT DISTINCT FROM joined_id THEN RETURN NULL; END IF;
  UPDATE company_list_entry e SET contacts = e.contacts + CASE WHEN e.company_id = joined_id THEN 1 ELSE -1 END
  WHERE e.company_id = least(left_id, joined_id);
  IF left_id IS NOT NULL AND joined_id IS NOT NULL THEN
    UPDATE company_list_entry e SET contacts = e.contacts + CASE WHEN e.company_id = joined_id THEN 1 ELSE -1 END
    WHERE e.company_id = greatest(left_id, joined_id);
  END IF;
  RETURN NULL;
END
$$;

-- A company's entry and its contacts' entries: removed when it is deleted,
-- written again when it is live again (its entry counting them); the
-- company's entry alone is given
-- the name of its new addressee. An addressee this transaction did not write
-- itself (a save writes a new one) is locked for share, so that a write of
-- the addressee's name, which rewrites the entry, waits for this one or is
-- seen by it.
CREATE OR REPLACE FUNCTION company_list_entry_trg() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  was boolean := TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL;
  live boolean := TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL;
  firm_name text;
  own boolean;
  kept record;
BEGIN
  IF TG_OP = 'UPDATE' AND OLD.id = NEW.id AND OLD.addressee_id IS NOT DISTINCT FROM NEW.addressee_id
     AND was = live THEN
    RETURN NULL;
  END IF;
  IF was AND (NOT live OR OLD.id <> NEW.id) THEN
    DELETE FROM company_list_entry WHERE company_id = OLD.id;
    DELETE FROM contact_list_entry e USING contact ct
    WHERE ct.company_id = OLD.id AND ct.deleted_at IS NULL AND e.contact_id = ct.id;
  END IF;
  IF NOT live THEN RETURN NULL; END IF;
  SELECT a.name, a.xmin = pg_current_xact_id()::xid INTO firm_name, own FROM addressee a WHERE a.id = NEW.addressee_id;
  IF own IS NOT TRUE THEN
    SELECT a.name INTO firm_name FROM addressee a WHERE a.id = NEW.addressee_id FOR SHARE;
  END IF;
  IF was AND live AND OLD.id = NEW.id THEN
    -- A new addressee of the same name (a save of the company's other
    -- fields) changes no entry.
    SELECT e.name INTO kept FROM company_list_entry e WHERE e.company_id = NEW.id;
    IF FOUND AND kept.name IS NOT DISTINCT FROM firm_name THEN RETURN NULL; END IF;
  END IF;
  INSERT INTO company_list_entry AS e (company_id, name, name_key)
  VALUES (NEW.id, firm_name, lower(firm_name))
  ON CONFLICT (company_id) DO UPDATE SET name = EXCLUDED.name, name_key = EXCLUDED.name_key
  WHERE e.name IS DISTINCT FROM EXCLUDED.name;
  IF TG_OP = 'INSERT' OR (was AND OLD.id = NEW.id) THEN RETURN NULL; END IF;
  INSERT INTO contact_list_entry (contact_id, last_name, first_name, last_key, first_key, company_id)
  SELECT ct.id, ct.last_name, ct.first_name, lower(ct.last_name), lower(ct.first_name), ct.company_id
  FROM contact ct WHERE ct.company_id = NEW.id AND ct.deleted_at IS NULL
  ON CONFLICT (contact_id) DO UPDATE SET company_id = EXCLUDED.company_id;
  UPDATE company_list_entry e
  SET contacts = (SELECT count(*) FROM contact_list_entry c WHERE c.company_id = NEW.id)
  WHERE e.company_id = NEW.id;
  RETURN NULL;
END
$$;

-- An addressee's new name on the entries of its live companies.
CREATE OR REPLACE FUNCTION addressee_list_entry_trg() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE company_list_entry e SET name = NEW.name, name_key = lower(NEW.name)
  FROM company co
  WHERE co.addressee_id = NEW.id AND co.deleted_at IS NULL AND e.company_id = co.id;
  RETURN NULL;
END
$$;

-- An update calls the function only when it changes what the entries hold,
-- so that a save of a contact's or a company's other fields costs no call.
CREATE OR REPLACE TRIGGER contact_list_entry
  AFTER INSERT OR DELETE ON contact
  FOR EACH ROW EXECUTE FUNCTION contact_list_entry_trg();
CREATE OR REPLACE TRIGGER contact_list_entry_update
  AFTER UPDATE OF id, company_id, last_name, first_name, deleted_at ON contact
  FOR EACH ROW WHEN (OLD.id IS DISTINCT FROM NEW.id OR OLD.company_id IS DISTINCT FROM NEW.company_id
                     OR OLD.last_name IS DISTINCT FROM NEW.last_name OR OLD.first_name IS DISTINCT FROM NEW.first_name
                     OR (OLD.deleted_at IS NULL) <> (NEW.deleted_at IS NULL))
  EXECUTE FUNCTION contact_list_entry_trg();
CREATE OR REPLACE TRIGGER company_list_entry
  AFTER INSERT OR DELETE ON company
  FOR EACH ROW EXECUTE FUNCTION company_list_entry_trg();
CREATE OR REPLACE TRIGGER company_list_entry_update
  AFTER UPDATE OF id, addressee_id, deleted_at ON company
  FOR EACH ROW WHEN (OLD.id IS DISTINCT FROM NEW.id OR OLD.addressee_id IS DISTINCT FROM NEW.addressee_id
                     OR (OLD.deleted_at IS NULL) <> (NEW.deleted_at IS NULL))
  EXECUTE FUNCTION company_list_entry_trg();
CREATE OR REPLACE TRIGGER addressee_list_entry
  AFTER UPDATE OF name ON addressee
  FOR EACH ROW WHEN (OLD.name IS DISTINCT FROM NEW.name)
  EXECUTE FUNCTION addressee_list_entry_trg();

-- Every entry again from the tables: after a load with the triggers off (a
-- restore, list_tally_rebuild) and after this text changes. The trigram
-- indexes take the new rows into their trees at once, as a vacuum would, so
-- that no search reads them from the indexes' pending lists meanwhile.
CREATE OR REPLACE FUNCTION party_list_entries_rebuild() RETURNS void LANGUAGE sql AS $$
  DELETE FROM company_list_entry;
  DELETE FROM contact_list_entry;
  INSERT INTO contact_list_entry (contact_id, last_name, first_name, last_key, first_key, company_id)
  SELECT ct.id, ct.last_name, ct.first_name, lower(ct.last_name), lower(ct.first_name), ct.company_id
  FROM contact ct
  JOIN company co ON co.id = ct.company_id
  WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL;
  INSERT INTO company_list_entry (company_id, name, name_key, contacts)
  SELECT co.id, a.name, lower(a.name), coalesce(n.contacts, 0)
  FROM company co
  JOIN addressee a ON a.id = co.addressee_id
  LEFT JOIN (SELECT e.company_id, count(*) AS contacts FROM contact_list_entry e GROUP BY e.company_id) n
    ON n.company_id = co.id
  WHERE co.deleted_at IS NULL;
  SELECT gin_clean_pending_list('company_list_entry_name_key_trgm_idx'::regclass)
       + gin_clean_pending_list('contact_list_entry_names_trgm_idx'::regclass);
$$;

SELECT party_list_entries_rebuild();
