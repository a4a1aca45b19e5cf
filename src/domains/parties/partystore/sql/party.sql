-- The party directory: companies, the contact persons of companies and the
-- firm's active employees in one alphabetical list. The page query returns
-- kind, id and sort key; the records of a page are loaded by kind with the
-- *ByIDs reads (the employees' one is the staff store's, staff/staffstore/sql/directory.sql).
-- Kinds are "company", "person" and "employee"; an empty Kinds list means
-- all three. Sort keys are lower-cased and trimmed: a company's name (else
-- its legal name), a person's "last first".

-- name: ListParties :many
-- params: Limit integer, Offset integer, Kinds text[], Q text?
-- returns: Kind text, ID text, SortName text
SELECT kind, id, sort_name FROM (
  SELECT 'company'::text AS kind, c.id::text AS id,
    lower(btrim(coalesce(nullif(btrim(a.name), ''), a.legal_name, ''))) AS sort_name
  FROM company c
  JOIN addressee a ON a.id = c.addressee_id
  WHERE c.deleted_at IS NULL
    AND (cardinality($3::text[]) = 0 OR 'company' = ANY($3::text[]))
    AND ($4::text IS NULL OR lower(a.name) LIKE lower($4) OR lower(a.legal_name) LIKE lower($4))
  UNION ALL
  SELECT 'person', ct.id::text,
    lower(btrim(ct.last_name || ' ' || coalesce(ct.first_name, '')))
  FROM contact ct
  JOIN company co ON co.id = ct.company_id
  JOIN addressee a ON a.id = co.addressee_id
  WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL
    AND (cardinality($3::text[]) = 0 OR 'person' = ANY($3::text[]))
    AND ($4::text IS NULL
         OR lower(ct.last_name) LIKE lower($4)
         OR lower(ct.first_name) LIKE lower($4)
         OR lower(coalesce(ct.first_name, '') || ' ' || ct.last_name) LIKE lower($4)
         OR lower(ct.last_name || ' ' || coalesce(ct.first_name, '')) LIKE lower($4)
         OR lower(a.name) LIKE lower($4))
  UNION ALL
  SELECT 'employee', e.id::text,
    lower(btrim(e.last_name || ' ' || coalesce(e.first_name, '')))
  FROM employee_view e
  WHERE e.deleted_at IS NULL AND e.is_active
    AND (cardinality($3::text[]) = 0 OR 'employee' = ANY($3::text[]))
    AND ($4::text IS NULL
         OR lower(e.last_name) LIKE lower($4)
         OR lower(e.first_name) LIKE lower($4)
         OR lower(coalesce(e.first_name, '') || ' ' || e.last_name) LIKE lower($4)
         OR lower(e.last_name || ' ' || coalesce(e.first_name, '')) LIKE lower($4))
) parties
ORDER BY sort_name, id
LIMIT $1 OFFSET $2;

-- name: CountParties :one
-- params: Kinds text[], Q text?
-- returns: Count bigint
SELECT
  (SELECT count(*)
   FROM company c
   JOIN addressee a ON a.id = c.addressee_id
   WHERE c.deleted_at IS NULL
     AND (cardinality($1::text[]) = 0 OR 'company' = ANY($1::text[]))
     AND ($2::text IS NULL OR lower(a.name) LIKE lower($2) OR lower(a.legal_name) LIKE lower($2)))
  + (SELECT count(*)
     FROM contact ct
     JOIN company co ON co.id = ct.company_id
     JOIN addressee a ON a.id = co.addressee_id
     WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL
       AND (cardinality($1::text[]) = 0 OR 'person' = ANY($1::text[]))
       AND ($2::text IS NULL
            OR lower(ct.last_name) LIKE lower($2)
            OR lower(ct.first_name) LIKE lower($2)
            OR lower(coalesce(ct.first_name, '') || ' ' || ct.last_name) LIKE lower($2)
            OR lower(ct.last_name || ' ' || coalesce(ct.first_name, '')) LIKE lower($2)
            OR lower(a.name) LIKE lower($2)))
  + (SELECT count(*)
     FROM employee_view e
     WHERE e.deleted_at IS NULL AND e.is_active
       AND (cardinality($1::text[]) = 0 OR 'employee' = ANY($1::text[]))
       AND ($2::text IS NULL
            OR lower(e.last_name) LIKE lower($2)
            OR lower(e.first_name) LIKE lower($2)
            OR lower(coalesce(e.first_name, '') || ' ' || e.last_name) LIKE lower($2)
            OR lower(e.last_name || ' ' || coalesce(e.first_name, '')) LIKE lower($2)));

-- name: ListCompaniesByIDs :many
-- params: Ids text[]
-- returns: CompanyView
SELECT * FROM company_view WHERE id = ANY(canonical_uuids($1::text[])) AND deleted_at IS NULL;

-- name: ListContactsByIDs :many
-- params: Ids text[]
-- returns: ContactView
SELECT * FROM contact_view
WHERE id = ANY(canonical_uuids($1::text[])) AND deleted_at IS NULL AND company_deleted_at IS NULL;

-- name: GetPartyKind :one
-- params: ID uuid
-- returns: Kind text, SortName text
-- An employee is found whether active or not, as long as it is not deleted.
SELECT 'company'::text,
  lower(btrim(coalesce(nullif(btrim(a.name), ''), a.legal_name, '')))
FROM company c
JOIN addressee a ON a.id = c.addressee_id
WHERE c.id = $1 AND c.deleted_at IS NULL
UNION ALL
SELECT 'person', lower(btrim(ct.last_name || ' ' || coalesce(ct.first_name, '')))
FROM contact ct
JOIN company co ON co.id = ct.company_id
WHERE ct.id = $1 AND ct.deleted_at IS NULL AND co.deleted_at IS NULL
UNION ALL
SELECT 'employee', lower(btrim(sp.last_name || ' ' || coalesce(sp.first_name, '')))
FROM employee e
JOIN contact sp ON sp.id = e.contact_id
WHERE e.id = $1 AND e.deleted_at IS NULL;
