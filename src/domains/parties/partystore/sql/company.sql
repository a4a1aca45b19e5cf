-- Companies: firms the office works with. A company is live while
-- deleted_at is null; every write below requires a live row, and deleted
-- rows are only read by the contact-sync and address-book change reads.
-- Search texts (Q) are LIKE patterns the caller wraps in "%"; both sides
-- are lower-cased.

-- The live company locked until the transaction ends; a record being
-- inserted that points to it holds its key lock, so this waits for it.
-- name: LockCompany :one
-- params: ID uuid
-- returns: ID uuid
SELECT id FROM company WHERE id = $1 AND deleted_at IS NULL FOR UPDATE;

-- The live company a contact's save names, held until the transaction ends
-- against the company's deletion (which locks it FOR UPDATE before it counts
-- the contacts) but not against a save of its other fields. A deletion that
-- commits while this waits leaves no row: the row is read again after the
-- wait.
-- name: LockNamedCompany :one
-- params: ID uuid
-- returns: ID uuid
SELECT id FROM company WHERE id = $1 AND deleted_at IS NULL FOR KEY SHARE;

-- Reference form, run by the tests only: the companies' total as the list
-- means it. The list counts through partystore::CountCompanies (store.cc):
-- the totals the writes keep without a search text, CountCompaniesMatching
-- with one; search_forms_test.cc holds CountCompaniesMatching to this
-- statement. A change of what the list counts is made in the running forms
-- and here alike.
-- name: CountCompanies :one
-- plan: custom
-- params: Q text?
-- returns: Count bigint
-- Without a search text only the live companies are counted (every company
-- has its addressee); with one, the trigram index finds the names first.
SELECT count(*)
FROM company c
WHERE c.deleted_at IS NULL
  AND ($1::text IS NULL OR EXISTS (SELECT 1 FROM addressee a
                                   WHERE a.id = c.addressee_id AND lower(a.name) LIKE lower($1)));

-- name: CountCompaniesMatching :one
-- params: Q text
-- returns: Count bigint
-- CountCompanies for a search text, counted from the live companies' list
-- entries (company_list_entry, kept by the partystore's definitions) whose
-- lower-cased name matches, through their trigram index, with no company or
-- addressee read. One shape for every text, so that the connection keeps
-- its plan.
SELECT count(*) FROM company_list_entry e WHERE e.name_key LIKE lower($1);

-- The page of ListCompanies for a search text (the same rows in the same
-- order), from the entries CountCompaniesMatching counts, in two forms that
-- partystore::SearchCompanies chooses between by that count (store.cc), cut
-- to the page before the page's rows are joined to the view. Neither leaves
-- the choice to the planner's guess of where the hits lie in the order.
-- name: ListCompaniesGathered :many
-- params: Limit integer, Offset integer, Q text
-- returns: CompanyView
-- For a text with few hits: the hits gathered first (through the trigram
-- index; the materialized set has no order the order index could give) and
-- the page's rows taken from them by a sort that keeps only the first
-- Offset + Limit.
WITH hits AS MATERIALIZED (
  SELECT e.company_id AS id, e.name
  FROM company_list_entry e
  WHERE e.name_key LIKE lower($3)
), p AS (
  SELECT h.id, h.name FROM hits h
  ORDER BY h.name NULLS LAST, h.id
  LIMIT $1 OFFSET $2
)
SELECT v.* FROM p JOIN company_view v ON v.id = p.id
ORDER BY p.name NULLS LAST, p.id;

-- name: ListCompaniesLeading :many
-- params: Limit integer, Offset integer, Q text, Rows integer
-- returns: CompanyView
-- The page of ListCompaniesWalked as far as the first Rows entries of the
-- list's order hold it: those entries walked along
-- company_list_entry_order_idx (the inner LIMIT bounds the walk whatever
-- the text), each tested. A full page, or one that ends with the last hit
-- the count found, is the page; partystore::LeadingPageIsWhole says which.
WITH p AS (
  SELECT l.id, l.name
  FROM (SELECT e.company_id AS id, e.name, e.name_key
        FROM company_list_entry e
        ORDER BY e.name NULLS LAST, e.company_id
        LIMIT $4) l
  WHERE l.name_key LIKE lower($3)
  ORDER BY l.name NULLS LAST, l.id
  LIMIT $1 OFFSET $2
)
SELECT v.* FROM p JOIN company_view v ON v.id = p.id
ORDER BY p.name NULLS LAST, p.id;

-- name: ListCompaniesWalked :many
-- params: Limit integer, Offset integer, Q text
-- returns: CompanyView
-- For a text with many hits: company_list_entry_order_idx walked in the
-- list's order, each entry tested, until the page is full. The name is
-- compared as an expression no index holds (name_key || ''), so that the
-- trigram index is never taken for a sort of every hit.
WITH p AS (
  SELECT e.company_id AS id, e.name
  FROM company_list_entry e
  WHERE (e.name_key || '') LIKE lower($3)
  ORDER BY e.name NULLS LAST, e.company_id
  LIMIT $1 OFFSET $2
)
SELECT v.* FROM p JOIN company_view v ON v.id = p.id
ORDER BY p.name NULLS LAST, p.id;

-- name: UpsertCompany :one
-- params: ID uuid, AddresseeID uuid, ContactDetailsID uuid?, TradeID text?,
--   Profession text?, ContactNote text?, LegalNameKey text?,
--   CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: ID uuid, AddresseeID uuid, ContactDetailsID uuid?, TradeID text?,
--   Profession text?, ContactNote text?, LegalNameKey text?,
--   DeletedAt timestamptz?, CreatedAt timestamptz, UpdatedAt timestamptz,
--   UpdatedByID uuid?

-- A deleted company is left alone: no row comes back.
INSERT INTO company AS c (id, addressee_id, contact_details_id, trade_id, profession,
  contact_note, legal_name_key, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)
ON CONFLICT (id) DO UPDATE SET
  addressee_id = EXCLUDED.addressee_id,
  contact_details_id = EXCLUDED.contact_details_id,
  trade_id = EXCLUDED.trade_id,
  profession = EXCLUDED.profession,
  contact_note = EXCLUDED.contact_note,
  legal_name_key = EXCLUDED.legal_name_key,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
WHERE c.deleted_at IS NULL
RETURNING c.id, c.addressee_id, c.contact_details_id, c.trade_id, c.profession,
  c.contact_note, c.legal_name_key, c.deleted_at, c.created_at, c.updated_at,
  c.updated_by_id;

-- name: UpdateCompanyExpected :one
-- params: AddresseeID uuid, ContactDetailsID uuid?, TradeID text?,
--   Profession text?, ContactNote text?, LegalNameKey text?,
--   UpdatedAt timestamptz, UpdatedByID uuid?, ID uuid,
--   ExpectedUpdatedAt timestamptz
-- returns: ID uuid

-- Optimistic update: only the version the caller loaded (exact to the
-- microsecond) is changed; anything else gives no row. The version always
-- moves, also when the given time is not after the stored one.
UPDATE company SET
  addressee_id = $1,
  contact_details_id = $2,
  trade_id = $3,
  profession = $4,
  contact_note = $5,
  legal_name_key = $6,
  updated_at = GREATEST($7, updated_at + interval '1 microsecond'),
  updated_by_id = $8
WHERE id = $9 AND deleted_at IS NULL AND updated_at = $10
RETURNING id;

-- name: SoftDeleteCompany :one
-- params: ID uuid, DeletedAt timestamptz, UpdatedByID uuid?
-- returns: ID uuid, AddresseeID uuid, ContactDetailsID uuid?, TradeID text?,
--   Profession text?, ContactNote text?, LegalNameKey text?,
--   DeletedAt timestamptz?, CreatedAt timestamptz, UpdatedAt timestamptz,
--   UpdatedByID uuid?
UPDATE company SET deleted_at = $2, updated_at = $2, updated_by_id = $3
WHERE id = $1 AND deleted_at IS NULL
RETURNING id, addressee_id, contact_details_id, trade_id, profession, contact_note,
  legal_name_key, deleted_at, created_at, updated_at, updated_by_id;

-- name: CountCompanyReferences :one
-- params: CompanyID uuid?
-- returns: Count integer

-- Live records that point to the company; template assignments always count.
SELECT ((SELECT count(*) FROM contact WHERE company_id = $1 AND deleted_at IS NULL)
      + (SELECT count(*) FROM project WHERE client_company_id = $1 AND deleted_at IS NULL)
      + (SELECT count(*) FROM invoice_party ip JOIN invoice i ON i.id = ip.invoice_id
         WHERE ip.company_id = $1 AND i.deleted_at IS NULL)
      + (SELECT count(*) FROM contractor WHERE company_id = $1 AND deleted_at IS NULL)
      + (SELECT count(*) FROM template_assignment WHERE company_id = $1))::integer;

-- name: CountLiveCompaniesByLegalNameKey :one
-- params: LegalNameKey text?, ExcludeID text?
-- returns: Count bigint
SELECT count(*)
FROM company c
JOIN addressee a ON a.id = c.addressee_id
WHERE c.deleted_at IS NULL
  AND lower(btrim(a.legal_name)) = $1
  AND ($2::text IS NULL OR c.id::text <> $2);
