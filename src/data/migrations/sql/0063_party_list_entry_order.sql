-- +goose Up

-- The companies' and contacts' list entries in their lists' order, so that a
-- search text that hits many of them reads the page by walking the order
-- and testing each entry, instead of sorting every hit; one that hits few
-- still takes its hits from the trigram index and sorts them. Both keys are
-- names, which change exactly when the entry is written anyway.
CREATE INDEX company_list_entry_order_idx ON company_list_entry (name NULLS LAST, company_id);
CREATE INDEX contact_list_entry_order_idx ON contact_list_entry (last_name, first_name, contact_id);

-- +goose Down
DROP INDEX contact_list_entry_order_idx;
DROP INDEX company_list_entry_order_idx;
