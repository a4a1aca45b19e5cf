-- Invoice payments: manual ones and those a bank match created. Every change
-- of an invoice's payments runs in a transaction that first locks the
-- invoice with LockInvoiceForPayment; the payment service then settles the
-- invoice between "issued" and "paid".

-- model: invoice_payment
--   id uuid, invoice_id uuid, amount_cents bigint, paid_on date,
--   bank_transaction_id uuid?, created_at timestamptz, created_by_id uuid?

-- name: LockInvoiceForPayment :one
-- params: ID uuid
-- returns: ID uuid, Direction text, Status text, IssueDate date?,
--   PayableCents bigint, SkontoCents bigint, SkontoDays bigint,
--   PaidCents bigint, LastPaidOn date
-- Locks the live invoice row only. Under READ COMMITTED the sums come from
-- the snapshot taken before a wait for the lock: callers run the statement
-- again once they hold the lock and use that second result.
SELECT i.id, i.direction, i.status, i.issue_date,
       COALESCE(t.payable_cents, 0), COALESCE(t.skonto_cents, 0), COALESCE(t.skonto_days, 0),
       (SELECT COALESCE(sum(p.amount_cents), 0)::bigint FROM invoice_payment p WHERE p.invoice_id = i.id),
       (SELECT COALESCE(max(p.paid_on), DATE '1970-01-01') FROM invoice_payment p WHERE p.invoice_id = i.id)
FROM invoice i
LEFT JOIN invoice_totals t ON t.invoice_id = i.id
WHERE i.id = $1 AND i.deleted_at IS NULL
FOR NO KEY UPDATE OF i;

-- name: GetInvoicePayment :one
-- params: ID uuid
-- returns: InvoicePayment
SELECT * FROM invoice_payment WHERE id = $1;

-- name: ListInvoicePayments :many
-- params: InvoiceID uuid
-- returns: InvoicePayment
SELECT * FROM invoice_payment WHERE invoice_id = $1 ORDER BY paid_on, id;

-- name: InsertInvoicePayment :one
-- params: ID uuid, InvoiceID uuid, AmountCents bigint, PaidOn date,
--   BankTransactionID uuid?, CreatedAt timestamptz, CreatedByID uuid?
-- returns: InvoicePayment
INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, bank_transaction_id, created_at, created_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7)
RETURNING *;

-- name: DeleteManualInvoicePayment :execrows
-- params: ID uuid, InvoiceID uuid
DELETE FROM invoice_payment WHERE id = $1 AND invoice_id = $2 AND bank_transaction_id IS NULL;

-- name: DeleteBankInvoicePayment :one
-- params: BankTransactionID uuid?
-- returns: InvoiceID uuid
DELETE FROM invoice_payment WHERE bank_transaction_id = $1 RETURNING invoice_id;

-- name: MoveInvoicePayments :exec
-- params: ToInvoiceID uuid, FromInvoiceID uuid
UPDATE invoice_payment SET invoice_id = $1 WHERE invoice_id = $2;

-- name: SetInvoicePaymentStatus :exec
-- params: Status text, UpdatedAt timestamptz, UpdatedByID uuid?, ID uuid
-- Moves a live invoice between "issued" and "paid" only.
UPDATE invoice SET status = $1::text, updated_at = $2, updated_by_id = $3
WHERE id = $4 AND status IN ('issued', 'paid') AND $1::text IN ('issued', 'paid') AND deleted_at IS NULL;
