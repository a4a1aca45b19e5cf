-- +goose Up

-- What the contacts' list searches and sorts by, one narrow row for each live
-- contact of a live company: the contact's names as the list sorts them, and
-- lower-cased as its search text compares them, the last and first name and
-- the name of the contact's company. A search reads these rows alone, through
-- their trigram indexes, instead of joining every contact to its company and
-- the company's addressee. The partystore's definitions keep the rows with
-- every write of a contact, a company or an addressee's name, and fill them
-- once they are applied.
CREATE TABLE contact_list_entry (
  contact_id uuid PRIMARY KEY,
  company_id uuid NOT NULL,
  last_name text NOT NULL,
  first_name text,
  last_key text NOT NULL,
  first_key text,
  company_key text
);
CREATE INDEX contact_list_entry_company_idx ON contact_list_entry (company_id);
CREATE INDEX contact_list_entry_last_key_trgm_idx ON contact_list_entry USING gin (last_key gin_trgm_ops);
CREATE INDEX contact_list_entry_first_key_trgm_idx ON contact_list_entry USING gin (first_key gin_trgm_ops);
CREATE INDEX contact_list_entry_company_key_trgm_idx ON contact_list_entry USING gin (company_key gin_trgm_ops);

-- The same for the companies' list, one row for each live company: its name
-- as the list sorts it, and lower-cased as the search compares it.
CREATE TABLE company_list_entry (
  company_id uuid PRIMARY KEY,
  addressee_id uuid NOT NULL,
  name text,
  name_key text
);
CREATE INDEX company_list_entry_addressee_idx ON company_list_entry (addressee_id);
CREATE INDEX company_list_entry_name_key_trgm_idx ON company_list_entry USING gin (name_key gin_trgm_ops);

-- The contacts' own names' trigram indexes served only the contacts' search,
-- which reads the entries now.
DROP INDEX contact_live_last_name_trgm_idx;
DROP INDEX contact_live_first_name_trgm_idx;

-- +goose Down
CREATE INDEX contact_live_last_name_trgm_idx ON contact USING gin (lower(last_name) gin_trgm_ops)
    WHERE deleted_at IS NULL AND company_id IS NOT NULL;
CREATE INDEX contact_live_first_name_trgm_idx ON contact USING gin (lower(first_name) gin_trgm_ops)
    WHERE deleted_at IS NULL AND company_id IS NOT NULL;
DROP TRIGGER IF EXISTS company_list_entry ON company;
DROP TRIGGER IF EXISTS addressee_company_list_entry ON addressee;
DROP FUNCTION IF EXISTS company_list_entry_company_trg();
DROP FUNCTION IF EXISTS company_list_entry_addressee_trg();
DROP FUNCTION IF EXISTS company_list_entry_rebuild();
DROP TABLE company_list_entry;
DROP TRIGGER IF EXISTS contact_list_entry ON contact;
DROP TRIGGER IF EXISTS company_contact_list_entry ON company;
DROP TRIGGER IF EXISTS addressee_contact_list_entry ON addressee;
DROP FUNCTION IF EXISTS contact_list_entry_contact_trg();
DROP FUNCTION IF EXISTS contact_list_entry_company_trg();
DROP FUNCTION IF EXISTS contact_list_entry_addressee_trg();
DROP FUNCTION IF EXISTS contact_list_entry_rebuild();
DROP TABLE contact_list_entry;
