-- The later invoices of a billing chain, which keep an invoice from being deleted.

-- name: CountInvoiceReferences :one
-- params: ID uuid?
-- returns: Count bigint
SELECT count(*) FROM invoice WHERE predecessor_invoice_id = $1 AND deleted_at IS NULL;
