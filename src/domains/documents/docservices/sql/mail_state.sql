-- The sent state a document shows, read from the mail outbox: per document
-- its newest dispatch and the figures of its deliveries.

-- name: ListLatestMailDispatchForDocuments :many
-- params: DocumentIds text[]
-- returns: SubjectID uuid, ID uuid, Purpose text, State text,
--   IdentityKind mail_identity_kind, FallbackApplied boolean, RequestedByID uuid?,
--   CreatedAt timestamptz, SettledAt timestamptz?, RecipientCount bigint,
--   AcceptedCount bigint, FirstError text?

-- Per document its newest dispatch (creation instant, then the greater id),
-- with the delivery figures of that dispatch only.
SELECT l.subject_id, l.id, l.purpose, l.state, l.identity_kind, l.fallback_applied,
       l.requested_by_id, l.created_at, l.settled_at, c.recipients, c.accepted,
       (SELECT x.last_error FROM mail_delivery x
        WHERE x.dispatch_id = l.id AND x.last_error IS NOT NULL
        ORDER BY x.sort_order, x.id LIMIT 1)
FROM (
  SELECT DISTINCT ON (d.subject_id) d.*
  FROM mail_dispatch d
  WHERE d.subject_kind = 'document' AND d.subject_id = ANY ($1::text[]::uuid[])
  ORDER BY d.subject_id, d.created_at DESC, d.id DESC
) l
CROSS JOIN LATERAL (
  SELECT count(*) AS recipients, count(*) FILTER (WHERE x.state = 'accepted') AS accepted
  FROM mail_delivery x
  WHERE x.dispatch_id = l.id
) c
ORDER BY l.subject_id;
