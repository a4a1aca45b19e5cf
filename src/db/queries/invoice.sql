-- The invoice rows the document core, the search index and the invoice model
-- read below the invoice store: the read model invoice_view, lines,
-- adjustments, VAT groups and deductions, the links of an invoice and its
-- billing chain.

-- model: invoice_view
--   id uuid, document_id uuid?, number text?, status text, direction text,
--   project_id uuid, sub_project_id uuid?, contractor_id uuid?,
--   project_number text, project_name text,
--   recipient_company_id uuid?, recipient_contact_id uuid?,
--   recipient_name text?, recipient_legal_name text?,
--   recipient_salutation text?, recipient_attention text?,
--   recipient_department text?, recipient_property_ref text?,
--   recipient_vat_id text?, recipient_endpoint_scheme text?,
--   recipient_endpoint_id text?, recipient_address_line1 text?,
--   recipient_address_line2 text?, recipient_street text?,
--   recipient_postal_code text?, recipient_city text?, recipient_country text?,
--   issue_date date?, due_date date?, service_starts_on date?,
--   service_ends_on date?, billing_kind text, predecessor_invoice_id uuid?,
--   buyer_reference text?, notes text?,
--   items_total_cents bigint, discount_bp bigint, discount_cents bigint,
--   net_cents bigint, vat_cents bigint, gross_cents bigint, skonto_bp bigint,
--   skonto_days bigint, skonto_cents bigint, deduction_net_cents bigint,
--   deduction_vat_cents bigint, deduction_gross_cents bigint,
--   payable_cents bigint, paid_cents bigint, paid_date date?,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?,
--   deleted_at timestamptz?

-- model: invoice_line
--   id uuid, invoice_id uuid, sort_order bigint, position text?, body text?,
--   amount_cents bigint?, vat_bp bigint, tax_category text, formula text?,
--   is_subtotal boolean

-- model: invoice_adjustment
--   id uuid, invoice_id uuid, sort_order bigint, kind text, label text?,
--   mode text?, rate_bp bigint?, amount_cents bigint?, base_ref text?

-- model: invoice_vat_group
--   invoice_id uuid, tax_category text, vat_bp bigint, base_cents bigint,
--   vat_cents bigint, sort_order bigint

-- model: invoice_deduction
--   invoice_id uuid, tax_category text, vat_bp bigint, base_cents bigint,
--   vat_cents bigint, sort_order bigint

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
