-- +goose Up

-- What the companies' and the contacts' lists search and sort by, one narrow
-- row for each live company and one for each live contact of a live company:
-- the names as the lists sort them, and lower-cased as their search texts
-- compare them (a contact's last and first name and its company's name). A
-- search reads these rows alone, through their trigram indexes, instead of
-- joining the addressees that match to their companies and those to their
-- contacts. The partystore's definitions keep the rows with every write of a
-- company, a contact or an addressee's name, and fill them once they are
-- applied.
CREATE TABLE company_list_entry (
  company_id uuid PRIMARY KEY,
  name text,
  name_key text
);
CREATE INDEX company_list_entry_name_key_trgm_idx ON company_list_entry USING gin (name_key gin_trgm_ops);

CREATE TABLE contact_list_entry (
  contact_id uuid PRIMARY KEY,
  last_name text NOT NULL,
  first_name text,
  last_key text NOT NULL,
  first_key text,
  company_key text
);
-- One index over the three keys: a write of the row enters it once.
CREATE INDEX contact_list_entry_keys_trgm_idx ON contact_list_entry
  USING gin (last_key gin_trgm_ops, first_key gin_trgm_ops, company_key gin_trgm_ops);

-- The contacts' own names' trigram indexes served only the contacts' search,
-- which reads the entries now.
DROP INDEX contact_live_last_name_trgm_idx;
DROP INDEX contact_live_first_name_trgm_idx;

-- +goose Down
CREATE INDEX contact_live_last_name_trgm_idx ON contact USING gin (lower(last_name) gin_trgm_ops)
    WHERE deleted_at IS NULL AND company_id IS NOT NULL;
CREATE INDEX contact_live_first_name_trgm_idx ON contact USING gin (lower(first_name) gin_trgm_ops)
    WHERE deleted_at IS NULL AND company_id IS NOT NULL;
DROP TRIGGER IF EXISTS contact_list_entry ON contact;
DROP TRIGGER IF EXISTS contact_list_entry_update ON contact;
DROP TRIGGER IF EXISTS company_list_entry ON company;
DROP TRIGGER IF EXISTS company_list_entry_update ON company;
DROP TRIGGER IF EXISTS addressee_list_entry ON addressee;
DROP FUNCTION IF EXISTS contact_list_entry_trg();
DROP FUNCTION IF EXISTS company_list_entry_trg();
DROP FUNCTION IF EXISTS addressee_list_entry_trg();
DROP FUNCTION IF EXISTS party_list_entries_rebuild();
DROP TABLE contact_list_entry;
DROP TABLE company_list_entry;
