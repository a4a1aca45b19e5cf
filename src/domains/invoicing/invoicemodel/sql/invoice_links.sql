-- The invoice reads the document core and the invoice model share below the
-- invoice store: the links of an invoice and its billing chain.

-- name: GetInvoiceLinks :one
-- params: ID uuid
-- returns: CorrectsInvoiceID uuid?, CorrectsNumber text?,
--   PredecessorNumber text?, CorrectedByID uuid?, CorrectedByNumber text?
-- The correcting invoice: a live one, issued (or later) before open, the
-- newest first. Its candidates come from the index on the corrected invoice
-- alone (OFFSET 0 keeps the liveness test out of the scan): a plan made
-- while the table looked small would otherwise walk the live invoices'
-- list index row by row and filter, for every invoice that is read.
SELECT i.corrects_invoice_id, c.number, p.number, cb.id, cb.number
FROM invoice i
LEFT JOIN invoice c ON c.id = i.corrects_invoice_id
LEFT JOIN invoice p ON p.id = i.predecessor_invoice_id
LEFT JOIN LATERAL (
  SELECT x.id, x.number
  FROM (SELECT y.id, y.number, y.status, y.created_at, y.deleted_at FROM invoice y
        WHERE y.corrects_invoice_id = i.id OFFSET 0) x
  WHERE x.deleted_at IS NULL
  ORDER BY (x.status = 'open'), x.created_at DESC, x.id DESC
  LIMIT 1
) cb ON true
WHERE i.id = $1;

-- name: ListInvoiceChain :many
-- params: InvoiceID uuid
-- returns: InvoiceID uuid, Number text, IssueDate date, BillingKind text,
--   NetCents bigint, VatCents bigint, GrossCents bigint
-- Walks the predecessor links frozen at issue back to the start of the
-- chain; each invoice with what it added over its predecessor, oldest first.
-- A link that comes round again ends the walk.
WITH RECURSIVE chain AS (
  SELECT t.invoice_id, t.predecessor_invoice_id, 1 AS depth
  FROM invoice_issued_totals t WHERE t.invoice_id = $1
  UNION ALL
  SELECT t.invoice_id, t.predecessor_invoice_id, c.depth + 1
  FROM chain c JOIN invoice_issued_totals t ON t.invoice_id = c.predecessor_invoice_id
) CYCLE invoice_id SET looped USING path
SELECT t.invoice_id, t.number, t.issue_date, t.billing_kind,
       t.tax_exclusive_cents - t.prior_net_cents,
       t.vat_cents - t.prior_vat_cents,
       t.tax_inclusive_cents - t.prior_gross_cents
FROM chain c JOIN invoice_issued_totals t ON t.invoice_id = c.invoice_id
WHERE NOT c.looped
ORDER BY c.depth DESC;
