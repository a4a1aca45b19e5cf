-- +goose Up

-- A contact's list entry names its company instead of carrying a copy of the
-- company's name: a contact found through its company's name is found by
-- joining the companies whose entries match (their trigram index) to their
-- contacts' entries (one lookup a company, contact_list_entry_company_idx
-- below), so that a company's
-- rename writes its own entry alone, whatever its number of contacts. The
-- contacts' trigram index covers their own names only.
DROP INDEX contact_list_entry_keys_trgm_idx;
ALTER TABLE contact_list_entry DROP COLUMN company_key, ADD COLUMN company_id uuid;
UPDATE contact_list_entry e SET company_id = ct.company_id FROM contact ct WHERE ct.id = e.contact_id;
DELETE FROM contact_list_entry WHERE company_id IS NULL;
ALTER TABLE contact_list_entry ALTER COLUMN company_id SET NOT NULL;
CREATE INDEX contact_list_entry_names_trgm_idx ON contact_list_entry
  USING gin (last_key gin_trgm_ops, first_key gin_trgm_ops);
-- A company's contacts' entries in the list's order: counted and read from
-- the index alone, one lookup a matching company.
CREATE INDEX contact_list_entry_company_idx ON contact_list_entry (company_id, last_name, first_name, contact_id);

-- +goose Down
DROP INDEX contact_list_entry_company_idx;
DROP INDEX contact_list_entry_names_trgm_idx;
ALTER TABLE contact_list_entry DROP COLUMN company_id, ADD COLUMN company_key text;
UPDATE contact_list_entry e SET company_key = lower(a.name)
FROM contact ct JOIN company co ON co.id = ct.company_id JOIN addressee a ON a.id = co.addressee_id
WHERE ct.id = e.contact_id;
CREATE INDEX contact_list_entry_keys_trgm_idx ON contact_list_entry
  USING gin (last_key gin_trgm_ops, first_key gin_trgm_ops, company_key gin_trgm_ops);
