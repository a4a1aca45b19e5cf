-- Postal addresses, addressees (the printed name block of a party) and
-- contact details. Rows are inserted or overwritten in place, never deleted;
-- a row no party refers to any longer stays readable by its id.

-- model: address
--   id uuid, line1 text?, line2 text?, street text?, postal_code text?,
--   city text?, country text?, created_at timestamptz, updated_at timestamptz

-- model: addressee
--   id uuid, name text?, legal_name text?, salutation text?, attention text?,
--   department text?, property_ref text?, vat_id text?, endpoint_scheme text?,
--   endpoint_id text?, address_id uuid?, created_at timestamptz,
--   updated_at timestamptz

-- model: contact_details
--   id uuid, phone text?, mobile text?, fax text?, email text?, web text?,
--   created_at timestamptz, updated_at timestamptz

-- name: GetAddress :one
-- params: ID uuid
-- returns: Address
SELECT * FROM address WHERE id = $1;

-- name: GetAddressee :one
-- params: ID uuid
-- returns: Addressee
SELECT * FROM addressee WHERE id = $1;

-- name: UpsertAddress :one
-- params: ID uuid, Line1 text?, Line2 text?, Street text?, PostalCode text?,
--   City text?, Country text?, CreatedAt timestamptz, UpdatedAt timestamptz
-- returns: Address
INSERT INTO address (id, line1, line2, street, postal_code, city, country, created_at, updated_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)
ON CONFLICT (id) DO UPDATE SET
  line1 = EXCLUDED.line1,
  line2 = EXCLUDED.line2,
  street = EXCLUDED.street,
  postal_code = EXCLUDED.postal_code,
  city = EXCLUDED.city,
  country = EXCLUDED.country,
  updated_at = EXCLUDED.updated_at
RETURNING *;

-- name: UpsertAddressee :one
-- params: ID uuid, Name text?, LegalName text?, Salutation text?,
--   Attention text?, Department text?, PropertyRef text?, VatID text?,
--   EndpointScheme text?, EndpointID text?, AddressID uuid?,
--   CreatedAt timestamptz, UpdatedAt timestamptz
-- returns: Addressee
INSERT INTO addressee (id, name, legal_name, salutation, attention, department, property_ref,
  vat_id, endpoint_scheme, endpoint_id, address_id, created_at, updated_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)
ON CONFLICT (id) DO UPDATE SET
  name = EXCLUDED.name,
  legal_name = EXCLUDED.legal_name,
  salutation = EXCLUDED.salutation,
  attention = EXCLUDED.attention,
  department = EXCLUDED.department,
  property_ref = EXCLUDED.property_ref,
  vat_id = EXCLUDED.vat_id,
  endpoint_scheme = EXCLUDED.endpoint_scheme,
  endpoint_id = EXCLUDED.endpoint_id,
  address_id = EXCLUDED.address_id,
  updated_at = EXCLUDED.updated_at
RETURNING *;

-- name: CreateContactDetails :one
-- params: ID uuid, Phone text?, Mobile text?, Fax text?, Email text?,
--   Web text?, CreatedAt timestamptz, UpdatedAt timestamptz
-- returns: ContactDetails
INSERT INTO contact_details (id, phone, mobile, fax, email, web, created_at, updated_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8)
RETURNING *;

-- The broker's address for contact details a returning sign-in finds
-- without one.
-- name: FillContactDetailsEmail :exec
-- params: AuthEmail text?, UpdatedAt timestamptz, ContactDetailsID uuid

-- Rows that have an e-mail are not touched at all.
UPDATE contact_details
SET email = coalesce($1, email), updated_at = $2
WHERE id = $3 AND coalesce(email, '') = '';
