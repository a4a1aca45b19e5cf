-- Freezing the print variants of an issued protocol revision: the earlier
-- result of the revision is deleted and the new variants with the persons
-- receiving them are inserted (the tables: protocoldoc's variant.sql).

-- name: CreateProtocolVariant :exec
-- params: ID uuid, DocumentID uuid, Revision bigint, VariantKey text, Label text,
--   AudienceIds jsonb, ItemIds jsonb, EntryIds jsonb, CreatedAt timestamptz
INSERT INTO protocol_variant (id, document_id, revision, variant_key, label, audience_ids,
  item_ids, entry_ids, created_at)
VALUES ($1, $2, $3, $4, $5, $6::jsonb, $7::jsonb, $8::jsonb, $9);

-- name: CreateProtocolVariantRecipient :exec
-- params: ID uuid, DocumentID uuid, Revision bigint, RecipientID uuid, VariantKey text,
--   FrozenAt timestamptz
INSERT INTO protocol_variant_recipient (id, document_id, revision, recipient_id, variant_key,
  frozen_at)
VALUES ($1, $2, $3, $4, $5, $6);

-- name: DeleteProtocolVariants :exec
-- params: DocumentID uuid, Revision bigint
DELETE FROM protocol_variant WHERE document_id = $1 AND revision = $2;

-- name: DeleteProtocolVariantRecipients :exec
-- params: DocumentID uuid, Revision bigint
DELETE FROM protocol_variant_recipient WHERE document_id = $1 AND revision = $2;
