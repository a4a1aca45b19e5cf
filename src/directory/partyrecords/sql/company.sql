-- Companies: firms the office works with. A company is live while
-- deleted_at is null; every write requires a live row (the writes are the
-- party store's, parties/partystore/sql/company.sql), and deleted rows are
-- only read by the contact-sync and address-book change reads.
-- Search texts (Q) are LIKE patterns the caller wraps in "%"; both sides
-- are lower-cased.

-- model: company_view
--   id uuid, addressee_id uuid, contact_details_id uuid?, name text?,
--   legal_name text?, salutation text?, attention text?, department text?,
--   property_ref text?, vat_id text?, endpoint_scheme text?, endpoint_id text?,
--   address_id uuid?, line1 text?, line2 text?, street text?,
--   postal_code text?, city text?, country text?, phone text?, mobile text?,
--   fax text?, email text?, web text?, trade_id text?, profession text?,
--   contact_note text?, photo_sha text?, photo_width bigint?,
--   photo_height bigint?, photo_thumb_sha text?, photo_source_sha text?,
--   photo_source_width bigint?, photo_source_height bigint?,
--   photo_crop_x bigint?, photo_crop_y bigint?, photo_crop_size bigint?,
--   deleted_at timestamptz?, created_at timestamptz, updated_at timestamptz,
--   updated_by_id uuid?

-- name: GetCompany :one
-- params: ID uuid
-- returns: CompanyView
SELECT * FROM company_view WHERE id = $1 AND deleted_at IS NULL;

-- name: HoldCompany :one
-- params: ID uuid
-- returns: ID uuid
-- The live company under the share lock of a write that names it (a
-- project's client, a contractor, an invoice's recipient), until that write
-- ends: FOR KEY SHARE waits for no edit of the company but for its deletion
-- (the party store's LockCompany), and after one reads the row as the
-- deletion left it. No row for a deleted company.
SELECT id FROM company WHERE id = $1 AND deleted_at IS NULL FOR KEY SHARE;

-- name: CountCompanyRows :one
-- params: ID uuid
-- returns: Count bigint
-- The company of the id, deleted or not: 1, else 0.
SELECT count(*) FROM company WHERE id = $1;

-- Reference form, run by the tests only: the companies' page as the list
-- means it. The API's list reads its list entries instead
-- (partystore::ListCompanies and partystore::SearchCompanies,
-- domains/parties/partystore/store.cc): ListCompaniesPage without a search
-- text, ListCompaniesGathered or ListCompaniesWalked with one;
-- search_forms_test.cc holds them to this statement. A change of what the
-- list shows is made in the running forms and here alike.
-- name: ListCompanies :many
-- plan: custom
-- params: Limit integer, Offset integer, Q text?
-- returns: CompanyView
-- In name order from addressee_name_idx, each addressee's live company from
-- company_live_addressee_idx (ties of a name sorted by id as they come); a
-- search text may instead start from the trigram index, hence planned per
-- call.
SELECT * FROM company_view
WHERE deleted_at IS NULL
  AND ($3::text IS NULL OR lower(name) LIKE lower($3))
ORDER BY name NULLS LAST, id
LIMIT $1 OFFSET $2;

-- name: ListCompaniesPage :many
-- params: Limit integer, Offset integer
-- returns: CompanyView
-- The rows of ListCompanies without a search text, in the same order: the
-- same statement every call, so that the connection keeps its plan (name
-- order from addressee_name_idx, each addressee's live company from
-- company_live_addressee_idx) once PostgreSQL judges it no worse than one
-- planned for the values.
SELECT * FROM company_view
WHERE deleted_at IS NULL
ORDER BY name NULLS LAST, id
LIMIT $1 OFFSET $2;
