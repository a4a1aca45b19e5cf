-- Print variants of an issued protocol revision and which person receives
-- which variant. A freeze replaces the revision's earlier result.

-- model: protocol_variant
--   id uuid, document_id uuid, revision bigint, variant_key text, label text, audience_ids jsonb,
--   item_ids jsonb, entry_ids jsonb, created_at timestamptz

-- model: protocol_variant_recipient
--   id uuid, document_id uuid, revision bigint, recipient_id uuid, variant_key text,
--   frozen_at timestamptz

-- name: ListProtocolVariants :many
-- params: DocumentID uuid, Revision bigint
-- returns: ProtocolVariant
SELECT * FROM protocol_variant WHERE document_id = $1 AND revision = $2
ORDER BY label, variant_key;

-- name: ListProtocolVariantRecipients :many
-- params: DocumentID uuid, Revision bigint
-- returns: ProtocolVariantRecipient
SELECT * FROM protocol_variant_recipient WHERE document_id = $1 AND revision = $2;
