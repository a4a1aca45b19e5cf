-- The audit log as administrators read it: entries written by the audit
-- triggers, newest first, with the acting employee's name.

-- name: ListAuditLog :many
-- params: Limit integer, Offset integer, Q text?, Tables text[], TableName text?, RowID text?,
--   ActorID text?, Op text?, Since timestamptz?, Until timestamptz?
-- returns: Seq bigint, At timestamptz, TableName text, RowID text, Op text, ActorID uuid?,
--   Changes jsonb, ActorFirstName text?, ActorLastName text?
SELECT a.seq, a.at, a.table_name, a.row_id, a.op, a.actor_id, a.changes, c.first_name, c.last_name
FROM audit_log a
LEFT JOIN employee e ON e.id = a.actor_id
LEFT JOIN contact c ON c.id = e.contact_id
WHERE ($3::text IS NULL OR lower(a.changes::text) LIKE lower($3::text))
  AND a.table_name = ANY ($4::text[])
  AND ($5::text IS NULL OR a.table_name = $5::text)
  AND ($6::text IS NULL OR a.row_id = $6::text)
  AND ($7::text IS NULL OR a.actor_id::text = $7::text)
  AND ($8::text IS NULL OR a.op = $8::text)
  AND ($9::timestamptz IS NULL OR a.at >= $9::timestamptz)
  AND ($10::timestamptz IS NULL OR a.at <= $10::timestamptz)
ORDER BY a.seq DESC
LIMIT $1 OFFSET $2;

-- name: CountAuditLog :one
-- params: Q text?, Tables text[], TableName text?, RowID text?, ActorID text?, Op text?,
--   Since timestamptz?, Until timestamptz?
-- returns: Count bigint
SELECT count(*)
FROM audit_log a
WHERE ($1::text IS NULL OR lower(a.changes::text) LIKE lower($1::text))
  AND a.table_name = ANY ($2::text[])
  AND ($3::text IS NULL OR a.table_name = $3::text)
  AND ($4::text IS NULL OR a.row_id = $4::text)
  AND ($5::text IS NULL OR a.actor_id::text = $5::text)
  AND ($6::text IS NULL OR a.op = $6::text)
  AND ($7::timestamptz IS NULL OR a.at >= $7::timestamptz)
  AND ($8::timestamptz IS NULL OR a.at <= $8::timestamptz);
