-- +goose Up

-- A company's entry keeps how many contacts' entries name it (its live
-- contacts while it is live), so that a search through the companies' names
-- counts the contacts it finds from the matching companies' entries alone,
-- instead of looking each company's contacts up. The partystore's
-- definitions keep it with every contact's entry written or removed.
ALTER TABLE company_list_entry ADD COLUMN contacts integer NOT NULL DEFAULT 0;
UPDATE company_list_entry co SET contacts = n.contacts
FROM (SELECT e.company_id, count(*) AS contacts FROM contact_list_entry e GROUP BY e.company_id) n
WHERE n.company_id = co.company_id;

-- The contacts' entries in the list's order with what a search tests of
-- each (its names' keys and its company), so that a walk of the order reads
-- the index alone where the table's pages are all visible.
DROP INDEX contact_list_entry_order_idx;
CREATE INDEX contact_list_entry_order_idx ON contact_list_entry (last_name, first_name, contact_id)
  INCLUDE (last_key, first_key, company_id);

-- +goose Down
DROP INDEX contact_list_entry_order_idx;
CREATE INDEX contact_list_entry_order_idx ON contact_list_entry (last_name, first_name, contact_id);
ALTER TABLE company_list_entry DROP COLUMN contacts;
