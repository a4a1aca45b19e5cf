-- +goose Up

-- The contact list's search and first page over the live contacts of
-- companies (staff persons, who have no company, and deleted contacts are
-- left out, so that neither the search nor the page steps over them): the
-- names by trigram for a searched page and its count, which find the
-- matching rows without reading the table, and the list's order with its
-- tie-break, which hands the page its rows in order; the same order within
-- each company for the page of a company's contacts.
CREATE INDEX contact_live_last_name_trgm_idx ON contact USING gin (lower(last_name) gin_trgm_ops)
    WHERE deleted_at IS NULL AND company_id IS NOT NULL;
CREATE INDEX contact_live_first_name_trgm_idx ON contact USING gin (lower(first_name) gin_trgm_ops)
    WHERE deleted_at IS NULL AND company_id IS NOT NULL;
CREATE INDEX contact_live_name_order_idx ON contact (last_name, first_name, id)
    WHERE deleted_at IS NULL AND company_id IS NOT NULL;
CREATE INDEX contact_live_company_order_idx ON contact (company_id, last_name, first_name, id)
    WHERE deleted_at IS NULL;

-- +goose Down
DROP INDEX contact_live_company_order_idx;
DROP INDEX contact_live_name_order_idx;
DROP INDEX contact_live_first_name_trgm_idx;
DROP INDEX contact_live_last_name_trgm_idx;
