-- Contact persons of companies. The contact table also holds the staff
-- persons of employees (no company); contact_view shows only contacts that
-- belong to a company. A contact is live while its deleted_at is null; the
-- address-book reads also require its company to be live, so the contacts of
-- a deleted company disappear with it without being changed.

-- The live contact of a live company locked until the transaction ends; a
-- record being inserted that points to it holds its key lock, so this waits
-- for it.
-- name: LockContact :one
-- params: ID uuid
-- returns: ID uuid
SELECT ct.id FROM contact ct JOIN company co ON co.id = ct.company_id
WHERE ct.id = $1 AND ct.deleted_at IS NULL AND co.deleted_at IS NULL
FOR UPDATE OF ct;

-- Reference form, run by the tests only: the contacts' page as the list
-- means it. The list reads it through partystore::ListContacts (store.cc):
-- ListContactsPage without a search text, ListContactsMatching with one;
-- search_forms_test.cc holds both to this statement. A change of what the
-- list shows is made in the running forms and here alike.
-- name: ListContacts :many
-- plan: custom
-- params: Limit integer, Offset integer, Q text?
-- returns: ContactView
-- In name order from contact_name_idx (ties by id as they come); a search
-- text may start elsewhere, hence planned per call.
SELECT * FROM contact_view
WHERE deleted_at IS NULL AND company_deleted_at IS NULL
  AND ($3::text IS NULL
       OR lower(last_name) LIKE lower($3)
       OR lower(first_name) LIKE lower($3)
       OR lower(company_name) LIKE lower($3))
ORDER BY last_name, first_name, id
LIMIT $1 OFFSET $2;

-- name: ListContactsPage :many
-- params: Limit integer, Offset integer
-- returns: ContactView
-- The rows of ListContacts without a search text, in the same order: the
-- page is cut from contact_live_name_order_idx (the live contacts of
-- companies in the list's order, those of deleted companies left out through
-- company_deleted_idx) before anything is joined, so that the view's joins
-- are planned and started for the page's rows only (no Memoize sized for
-- the estimate of the whole join). PostgreSQL plans it for the values of
-- each call: a plan for any LIMIT assumes a tenth of the rows.
WITH p AS (
  SELECT ct.id, ct.last_name, ct.first_name
  FROM contact ct
  WHERE ct.deleted_at IS NULL AND ct.company_id IS NOT NULL
    AND NOT EXISTS (SELECT 1 FROM company co WHERE co.id = ct.company_id AND co.deleted_at IS NOT NULL)
  ORDER BY ct.last_name, ct.first_name, ct.id
  LIMIT $1 OFFSET $2
)
SELECT v.* FROM p JOIN contact_view v ON v.id = p.id
ORDER BY p.last_name, p.first_name, p.id;

-- Reference form, run by the tests only: the contacts' total as the list
-- means it. The list counts through partystore::CountContacts (store.cc):
-- the totals the writes keep without a search text, CountContactsMatching
-- with one; search_forms_test.cc holds CountContactsMatching to this
-- statement. A change of what the list counts is made in the running forms
-- and here alike.
-- name: CountContacts :one
-- plan: custom
-- params: Q text?
-- returns: Count bigint
-- The live contacts of live companies. Without a search text: the live
-- contacts that have a company less those whose company is deleted (few,
-- through company_deleted_idx), so that no company is joined to every
-- contact. With one, the company's name is joined too (every company has
-- its addressee).
SELECT CASE WHEN $1::text IS NULL
  THEN (SELECT count(*) FROM contact ct WHERE ct.deleted_at IS NULL AND ct.company_id IS NOT NULL)
       - (SELECT count(*) FROM company co JOIN contact ct ON ct.company_id = co.id
          WHERE co.deleted_at IS NOT NULL AND ct.deleted_at IS NULL)
  ELSE (SELECT count(*)
        FROM contact ct
        JOIN company co ON co.id = ct.company_id
        LEFT JOIN addressee a ON a.id = co.addressee_id
        WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL
          AND (lower(ct.last_name) LIKE lower($1)
               OR lower(ct.first_name) LIKE lower($1)
               OR lower(a.name) LIKE lower($1)))
END;

-- The live contacts of live companies that a search text matches, from the
-- list entries (contact_list_entry and company_list_entry, kept by the
-- partystore's definitions): the contacts' entries whose lower-cased last or
-- first name matches, through their trigram index, and the contacts of the
-- companies whose entry's name matches (the companies through theirs, each
-- one's entry counting its contacts' entries), with no contact, company or
-- addressee read. One shape for every text, so that the connection keeps
-- its plan.
-- name: CountContactsMatching :one
-- params: Q text
-- returns: Count bigint
-- CountContacts for a search text: those found by their own names, plus
-- the matching companies' counts of their contacts, less those among the
-- first whose company matches (the two sets of hits joined by a hash of
-- the smaller).
WITH firms AS MATERIALIZED (
  SELECT co.company_id, co.contacts FROM company_list_entry co WHERE co.name_key LIKE lower($1)
), own AS MATERIALIZED (
  SELECT e.company_id FROM contact_list_entry e WHERE e.last_key LIKE lower($1) OR e.first_key LIKE lower($1)
)
SELECT (SELECT count(*) FROM own)
     + (SELECT coalesce(sum(f.contacts), 0) FROM firms f)
     - (SELECT count(*) FROM own o JOIN firms f ON f.company_id = o.company_id);

-- The page of ListContacts for a search text (the same rows in the same
-- order) from the entries CountContactsMatching counts, in two forms that
-- partystore::SearchContacts chooses between by that count (store.cc), cut
-- to the page before the page's rows are joined to the view (which reads
-- the company's name).
-- name: ListContactsGathered :many
-- params: Limit integer, Offset integer, Q text
-- returns: ContactView
-- For a text with few hits: the hits gathered first (by the names' trigram
-- index, and the matching companies' contacts by one scan of
-- contact_list_entry_company_idx for the companies' ids, a lookup each, from
-- the index alone), and the page taken from them by a sort that keeps only
-- the first Offset + Limit.
WITH hits AS MATERIALIZED (
  SELECT e.contact_id AS id, e.last_name, e.first_name
  FROM contact_list_entry e
  WHERE e.last_key LIKE lower($3) OR e.first_key LIKE lower($3)
  UNION
  SELECT e.contact_id, e.last_name, e.first_name
  FROM contact_list_entry e
  WHERE e.company_id = ANY (ARRAY(SELECT co.company_id FROM company_list_entry co WHERE co.name_key LIKE lower($3)))
), p AS (
  SELECT h.id, h.last_name, h.first_name FROM hits h
  ORDER BY h.last_name, h.first_name, h.id
  LIMIT $1 OFFSET $2
)
SELECT v.* FROM p JOIN contact_view v ON v.id = p.id
ORDER BY p.last_name, p.first_name, p.id;

-- name: ListContactsLeading :many
-- params: Limit integer, Offset integer, Q text, Rows integer
-- returns: ContactView
-- The page of ListContactsWalked as far as the first Rows entries of the
-- list's order hold it: those entries walked along
-- contact_list_entry_order_idx (the inner LIMIT bounds the walk whatever
-- the text), each tested by its names and its company among the matching
-- ones. A full page, or one that ends with the last hit the count found, is
-- the page; partystore::LeadingPageIsWhole says which.
WITH firms AS MATERIALIZED (
  SELECT co.company_id FROM company_list_entry co WHERE co.name_key LIKE lower($3)
), p AS (
  SELECT l.id, l.last_name, l.first_name
  FROM (SELECT e.contact_id AS id, e.last_name, e.first_name, e.last_key, e.first_key, e.company_id
        FROM contact_list_entry e
        ORDER BY e.last_name, e.first_name, e.contact_id
        LIMIT $4) l
  WHERE l.last_key LIKE lower($3) OR l.first_key LIKE lower($3)
     OR l.company_id IN (SELECT f.company_id FROM firms f)
  ORDER BY l.last_name, l.first_name, l.id
  LIMIT $1 OFFSET $2
)
SELECT v.* FROM p JOIN contact_view v ON v.id = p.id
ORDER BY p.last_name, p.first_name, p.id;

-- name: ListContactsWalked :many
-- params: Limit integer, Offset integer, Q text
-- returns: ContactView
-- For a text with many hits: contact_list_entry_order_idx walked in the
-- list's order, each entry tested by its names (as expressions no index
-- holds, so that the trigram index is never taken for a sort of every hit)
-- and by its company among the matching ones (gathered once, hashed), until
-- the page is full.
WITH firms AS MATERIALIZED (
  SELECT co.company_id FROM company_list_entry co WHERE co.name_key LIKE lower($3)
), p AS (
  SELECT e.contact_id AS id, e.last_name, e.first_name
  FROM contact_list_entry e
  WHERE (e.last_key || '') LIKE lower($3) OR (e.first_key || '') LIKE lower($3)
     OR e.company_id IN (SELECT f.company_id FROM firms f)
  ORDER BY e.last_name, e.first_name, e.contact_id
  LIMIT $1 OFFSET $2
)
SELECT v.* FROM p JOIN contact_view v ON v.id = p.id
ORDER BY p.last_name, p.first_name, p.id;

-- Reference form, run by the tests only: a company's contacts as its list
-- means them. The list reads them through partystore::ListCompanyContacts
-- (store.cc), which runs ListContactsByCompanyPage; search_forms_test.cc
-- holds that to this statement. A change of what the list shows is made in
-- the running form and here alike.
-- name: ListContactsByCompany :many
-- params: CompanyID uuid?, Limit integer, Offset integer
-- returns: ContactView
SELECT * FROM contact_view
WHERE company_id = $1 AND deleted_at IS NULL AND company_deleted_at IS NULL
ORDER BY last_name, first_name, id
LIMIT $2 OFFSET $3;

-- name: ListContactsByCompanyPage :many
-- params: CompanyID uuid?, Limit integer, Offset integer
-- returns: ContactView
-- The rows of ListContactsByCompany in the same order: the page cut from
-- contact_live_company_order_idx (nothing while the company is deleted)
-- before its rows are joined to the view, so that a late page of a company
-- with many contacts costs a page too (ListContactsByCompany joins every row
-- it skips).
WITH p AS (
  SELECT ct.id, ct.last_name, ct.first_name
  FROM contact ct
  WHERE ct.company_id = $1 AND ct.deleted_at IS NULL
    AND EXISTS (SELECT 1 FROM company co WHERE co.id = $1 AND co.deleted_at IS NULL)
  ORDER BY ct.last_name, ct.first_name, ct.id
  LIMIT $2 OFFSET $3
)
SELECT v.* FROM p JOIN contact_view v ON v.id = p.id
ORDER BY p.last_name, p.first_name, p.id;

-- name: CountContactsByCompany :one
-- params: CompanyID uuid?
-- returns: Count bigint
SELECT count(*) FROM contact WHERE company_id = $1 AND deleted_at IS NULL;

-- name: UpsertContact :one
-- params: ID uuid, CompanyID uuid?, Gender text?, Pronouns text?, Title text?,
--   FirstName text?, LastName text, AddressID uuid?, ContactDetailsID uuid?,
--   Note text?, CreatedAt timestamptz, UpdatedAt timestamptz,
--   UpdatedByID uuid?
-- returns: ID uuid, CompanyID uuid?, Gender text?, Pronouns text?,
--   Title text?, FirstName text?, LastName text, AddressID uuid?,
--   ContactDetailsID uuid?, Note text?, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?

-- A deleted contact is left alone: no row comes back. Middle name and photo
-- are not touched.
INSERT INTO contact AS ct (id, company_id, gender, pronouns, title, first_name, last_name,
  address_id, contact_details_id, note, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)
ON CONFLICT (id) DO UPDATE SET
  company_id = EXCLUDED.company_id,
  gender = EXCLUDED.gender,
  pronouns = EXCLUDED.pronouns,
  title = EXCLUDED.title,
  first_name = EXCLUDED.first_name,
  last_name = EXCLUDED.last_name,
  address_id = EXCLUDED.address_id,
  contact_details_id = EXCLUDED.contact_details_id,
  note = EXCLUDED.note,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
WHERE ct.deleted_at IS NULL
RETURNING ct.id, ct.company_id, ct.gender, ct.pronouns, ct.title, ct.first_name,
  ct.last_name, ct.address_id, ct.contact_details_id, ct.note, ct.created_at,
  ct.updated_at, ct.updated_by_id;

-- name: UpdateContactExpected :one
-- params: CompanyID uuid?, Gender text?, Pronouns text?, Title text?,
--   FirstName text?, LastName text, AddressID uuid?, ContactDetailsID uuid?,
--   Note text?, UpdatedAt timestamptz, UpdatedByID uuid?, ID uuid,
--   ExpectedUpdatedAt timestamptz
-- returns: ID uuid

-- Optimistic update as UpdateCompanyExpected; the version always moves.
UPDATE contact SET
  company_id = $1,
  gender = $2,
  pronouns = $3,
  title = $4,
  first_name = $5,
  last_name = $6,
  address_id = $7,
  contact_details_id = $8,
  note = $9,
  updated_at = GREATEST($10, updated_at + interval '1 microsecond'),
  updated_by_id = $11
WHERE id = $12 AND deleted_at IS NULL AND updated_at = $13
RETURNING id;

-- name: DeleteContact :exec
-- params: ID uuid, DeletedAt timestamptz, UpdatedByID uuid?
UPDATE contact SET deleted_at = $2, updated_at = $2, updated_by_id = $3
WHERE id = $1 AND deleted_at IS NULL;

-- name: CountContactReferences :one
-- params: ContactID uuid?
-- returns: Count integer
SELECT ((SELECT count(*) FROM invoice_party ip JOIN invoice i ON i.id = ip.invoice_id
         WHERE ip.contact_id = $1 AND i.deleted_at IS NULL)
      + (SELECT count(*) FROM contractor WHERE contact_id = $1 AND deleted_at IS NULL))::integer;
