-- The later invoices of a billing chain, which keep an invoice from being deleted;
-- the invoices that name an invoice, which keep it in its project, with the
-- locks of those links and the projects of named invoices; the links of a
-- chain walked back, under the lock of the project's chains.

-- name: CountInvoiceReferences :one
-- params: ID uuid?
-- returns: Count bigint
SELECT count(*) FROM invoice WHERE predecessor_invoice_id = $1 AND deleted_at IS NULL;

-- name: CountInvoicesNaming :one
-- params: ID uuid
-- returns: Count bigint
-- The live invoices but the invoice itself that name it as predecessor or
-- as the invoice they correct, whatever their status.
SELECT count(*) FROM invoice
WHERE (predecessor_invoice_id = $1 OR corrects_invoice_id = $1) AND id <> $1 AND deleted_at IS NULL;

-- name: LockNamedInvoices :many
-- params: IDs text[]
-- returns: ID uuid
-- The share locks of the invoices a write names (docs/queries.md, "Locks"):
-- taken after the writer's own lock and before it reads them, in the order
-- of their ids. They let the issue, the cancellation, the payments and the
-- edits of those invoices run (FOR KEY SHARE waits for none of them) and
-- hold off a change of their project (LockInvoiceForMove). A text that is
-- no id, or an id of no invoice, locks nothing.
SELECT id FROM invoice WHERE id = ANY(canonical_uuids($1::text[])) ORDER BY id FOR KEY SHARE;

-- name: LockInvoiceForMove :one
-- params: ID uuid
-- returns: ID uuid
-- The lock of a change of the live invoice's project, taken under the
-- invoice's own lock (LockInvoice) and before the check that no invoice
-- names it: it waits for the writes that hold the invoice in
-- LockNamedInvoices, and every later one waits for it.
SELECT id FROM invoice WHERE id = $1 AND deleted_at IS NULL FOR UPDATE;

-- name: ListInvoiceProjects :many
-- params: IDs text[]
-- returns: ID uuid, ProjectID uuid
-- The projects of the invoices among the ids, deleted ones included.
SELECT id, project_id FROM invoice WHERE id = ANY(canonical_uuids($1::text[]));

-- name: LockInvoiceChains :exec
-- params: ProjectID uuid
-- The lock of the project's billing chains, held until the transaction ends
-- (docs/queries.md, "Locks"): a write that links an invoice to a
-- predecessor takes it after its invoice locks and before it walks the
-- chain (ListInvoiceChainLinks), so that two writes never close a loop
-- between them, each walking the chain the other changes. An invoice's
-- predecessor is of its own project.
SELECT pg_advisory_xact_lock(7004, hashtext($1::uuid::text));

-- name: ListInvoiceChainLinks :many
-- params: ID uuid, Bound integer
-- returns: ID uuid, PredecessorInvoiceID uuid?
-- The live links of a billing chain from the invoice back: the invoice
-- first, then the predecessor of each, at most Bound rows. Every invoice is
-- followed, deleted or not and of any billing kind; a chain that comes round
-- is followed round again until the bound.
WITH RECURSIVE walk AS (
  SELECT i.id, i.predecessor_invoice_id, 1 AS depth FROM invoice i WHERE i.id = $1
  UNION ALL
  SELECT i.id, i.predecessor_invoice_id, w.depth + 1
  FROM walk w JOIN invoice i ON i.id = w.predecessor_invoice_id
  WHERE w.depth < $2
)
SELECT id, predecessor_invoice_id FROM walk ORDER BY depth;
