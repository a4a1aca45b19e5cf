-- The distributors of an issued protocol, as the outbox and the protocol's
-- document kind both read them.

-- name: ListProtocolDistributors :many
-- params: DocumentID uuid
-- returns: ID uuid, SortOrder bigint, Name text, Email text, ParticipantID uuid?,
--   CompanyID uuid?, ContactID uuid?
SELECT r.id, r.sort_order, r.name, coalesce(r.email, ''), r.participant_id, r.company_id,
       r.contact_id
FROM protocol_recipient r
JOIN protocol p ON p.id = r.protocol_id
WHERE p.document_id = $1 AND r.is_distributor
ORDER BY r.sort_order, r.id;
