-- The earlier invoices an e-invoice refers to, read with the export.

-- name: GetCorrectedInvoiceReference :one
-- params: InvoiceID uuid
-- returns: Number text, IssueDate date, BillingKind text
-- The invoice that this one corrects as it was issued: its number, issue
-- date and billing kind, frozen then. No row when it corrects none.
SELECT t.number, t.issue_date, t.billing_kind
FROM invoice i
JOIN invoice_issued_totals t ON t.invoice_id = i.corrects_invoice_id
WHERE i.id = $1;
