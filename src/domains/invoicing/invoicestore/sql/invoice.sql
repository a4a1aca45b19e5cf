-- Invoices: the invoice row with its party and stored totals, the read model
-- invoice_view, the status moves (open -> issued -> canceled), list and
-- summary, the replace-all children (lines, adjustments, VAT groups,
-- deductions), the totals and taxes frozen at issue, and the billing chain.

-- model: invoice_party
--   invoice_id uuid, company_id uuid?, contact_id uuid?, name text,
--   legal_name text?, salutation text?, attention text?, department text?,
--   property_ref text?, vat_id text?, endpoint_scheme text?, endpoint_id text?,
--   address_line1 text?, address_line2 text?, street text?, postal_code text?,
--   city text?, country text?, created_at timestamptz, updated_at timestamptz

-- model: invoice_issued_totals
--   invoice_id uuid, number text, project_id uuid?, issue_date date,
--   billing_kind text, predecessor_invoice_id uuid?,
--   line_extension_cents bigint, discount_bp bigint,
--   allowance_total_cents bigint, tax_exclusive_cents bigint,
--   vat_cents bigint, tax_inclusive_cents bigint, skonto_bp bigint,
--   skonto_days bigint, skonto_cents bigint, prior_net_cents bigint,
--   prior_vat_cents bigint, prior_gross_cents bigint, payable_cents bigint,
--   created_at timestamptz, updated_at timestamptz

-- model: invoice_issued_tax
--   invoice_id uuid, tax_category text, vat_bp bigint, base_cents bigint,
--   vat_cents bigint, sort_order bigint

-- name: UpsertInvoice :one
-- params: ID uuid, DocumentID uuid?, Direction text, ProjectID uuid,
--   SubProjectID uuid?, ContractorID uuid?, IssueDate date?, DueDate date?,
--   ServiceStartsOn date?, ServiceEndsOn date?, BillingKind text,
--   PredecessorInvoiceID uuid?, BuyerReference text?, Notes text?,
--   CreatedAt timestamptz, UpdatedByID uuid?, CorrectsInvoiceID uuid?,
--   Number text?
-- returns: ID uuid
-- Only an open, live invoice is changed; otherwise no row comes back. The
-- document, the status and the creation time are never changed here.
INSERT INTO invoice AS i (id, document_id, number, status, direction, project_id, sub_project_id,
                          contractor_id, issue_date, due_date, service_starts_on, service_ends_on,
                          billing_kind, predecessor_invoice_id, buyer_reference, notes, created_at,
                          updated_at, updated_by_id, corrects_invoice_id)
VALUES ($1, $2, $18, 'open', $3, $4, $5, $6, $7, $8, $9, $10, $11::text, $12, $13, $14, $15, $15, $16, $17)
ON CONFLICT (id) DO UPDATE SET
  number = EXCLUDED.number,
  direction = EXCLUDED.direction,
  project_id = EXCLUDED.project_id,
  sub_project_id = EXCLUDED.sub_project_id,
  contractor_id = EXCLUDED.contractor_id,
  issue_date = EXCLUDED.issue_date,
  due_date = EXCLUDED.due_date,
  service_starts_on = EXCLUDED.service_starts_on,
  service_ends_on = EXCLUDED.service_ends_on,
  billing_kind = EXCLUDED.billing_kind,
  predecessor_invoice_id = EXCLUDED.predecessor_invoice_id,
  buyer_reference = EXCLUDED.buyer_reference,
  notes = EXCLUDED.notes,
  corrects_invoice_id = EXCLUDED.corrects_invoice_id,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
WHERE i.status = 'open' AND i.deleted_at IS NULL
RETURNING id;

-- name: IssueInvoice :execrows
-- params: ID uuid, Number text?, IssueDate date?, DueDate date?,
--   UpdatedAt timestamptz, UpdatedByID uuid?
UPDATE invoice
SET number = $2, status = 'issued', issue_date = $3, due_date = $4, updated_at = $5, updated_by_id = $6
WHERE id = $1 AND status = 'open' AND deleted_at IS NULL;

-- name: IssueInvoiceReturning :one
-- params: ID uuid, Number text?, IssueDate date?, DueDate date?,
--   UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: InvoiceView
-- IssueInvoice answering with the invoice's view row as the update left it
-- (no row when the invoice is not open): the view as this statement sees it,
-- with the columns the update sets taken from what it returns; the parties,
-- totals and payments the view joins are as the transaction wrote them.
WITH issued AS (
  UPDATE invoice
  SET number = $2, status = 'issued', issue_date = $3, due_date = $4, updated_at = $5, updated_by_id = $6
  WHERE id = $1 AND status = 'open' AND deleted_at IS NULL
  RETURNING id, number, status, issue_date, due_date, updated_at, updated_by_id
)
SELECT r.*
FROM issued u
JOIN invoice_view v ON v.id = u.id
CROSS JOIN LATERAL jsonb_populate_record(v, to_jsonb(u)) r;

-- name: CancelInvoice :execrows
-- params: ID uuid, UpdatedAt timestamptz, UpdatedByID uuid?
UPDATE invoice SET status = 'canceled', updated_at = $2, updated_by_id = $3
WHERE id = $1 AND status = 'issued' AND deleted_at IS NULL;

-- name: DeleteInvoice :exec
-- params: ID uuid, DeletedAt timestamptz?, UpdatedByID uuid?
UPDATE invoice SET deleted_at = $2, updated_at = $2, updated_by_id = $3
WHERE id = $1 AND deleted_at IS NULL;

-- name: LockInvoice :one
-- params: ID uuid
-- returns: ID uuid
-- The lock every writer of an invoice and its document takes first: the
-- live invoice row, held until the transaction ends, in the mode of the
-- payments' LockInvoiceForPayment (docs/queries.md, "Locks"). No row for a
-- missing or deleted invoice.
SELECT id FROM invoice WHERE id = $1 AND deleted_at IS NULL FOR NO KEY UPDATE;

-- name: LockInvoiceInChain :many
-- params: ID uuid
-- returns: ID uuid
-- LockInvoice for the issue: the live invoice row and, before it, the live
-- row of the predecessor it names in a billing chain, in the order of the
-- predecessor's cancellation, which locks the predecessor before the open
-- successors it repoints (the rows are locked as sorted). The predecessor is
-- the one named before the wait: the caller reads the invoice again and
-- compares. No row of the invoice for a missing or deleted one.
SELECT x.id FROM invoice x
WHERE x.deleted_at IS NULL
  AND (x.id = $1 OR x.id = (SELECT i.predecessor_invoice_id FROM invoice i
                            WHERE i.id = $1 AND i.billing_kind <> 'standalone'))
ORDER BY x.id = $1
FOR NO KEY UPDATE OF x;

-- name: ExistsInvoice :one
-- params: ID uuid
-- returns: Count bigint
SELECT count(*) FROM invoice WHERE id = $1 AND deleted_at IS NULL;

-- name: GetInvoice :one
-- params: ID uuid
-- returns: InvoiceView
SELECT * FROM invoice_view WHERE id = $1 AND deleted_at IS NULL;

-- name: GetInvoiceByDocument :one
-- params: DocumentID uuid?
-- returns: InvoiceView
SELECT * FROM invoice_view WHERE document_id = $1 AND deleted_at IS NULL;

-- name: ListInvoices :many
-- plan: custom
-- params: Limit integer, Offset integer, ViewerSeesAll boolean,
--   ViewerEmployeeID text, Direction text?, ContractorID text?,
--   ProjectID text?, SubProjectID text?, Status text?, Today timestamptz,
--   Q text?
-- returns: InvoiceView
-- The register's page in its reference form: the server never runs it. The
-- table test (register_forms_test.cc) holds the running form to it over
-- every filter: ListInvoiceRegisterPage (over the register's rows), which
-- listInvoicePage runs (invoice.cc), with ListInvoiceRegisterWalkPage and
-- ListInvoiceRegisterHitPage for a search text; a new filter is a parameter here, in them and in
-- SumInvoiceRegister, an entry of forEachRegisterFilter (invoice.h), which
-- fills every form's parameters and which the kept sums' forms leave to
-- the counted sums unless they declare it, and a column of the register's
-- rows if the filter reads one.
-- Status besides the stored ones: "overdue" (issued, due before the UTC date
-- of Today) and "partlyPaid" (issued, paid above nothing), each the rule of
-- the register's definitions (invoice_register_overdue,
-- invoice_register_partly_paid) that the sums and the kept sums apply too.
-- The page's ids come first, in the register's order (the issue date, else
-- the creation date: the connection's time zone is UTC, so the creation date
-- is the UTC one; for "overdue" the due date first); the view is built for
-- those rows only.
-- Planned per call: the filters that are not given fall away, and the ids
-- given (as text: one that is no canonical uuid names no invoice) reach the
-- indexes.
WITH page AS (
  SELECT i.id,
         CASE WHEN $9::text = 'overdue' THEN i.due_date END AS due_key,
         COALESCE(i.issue_date, (i.created_at AT TIME ZONE 'UTC')::date) AS day_key,
         i.number,
         i.created_at
  FROM invoice i
  LEFT JOIN invoice_party ip ON ip.invoice_id = i.id
  LEFT JOIN document d ON d.id = i.document_id
  WHERE i.deleted_at IS NULL
    AND ($3::boolean OR EXISTS (SELECT 1 FROM project p
                                WHERE p.id = i.project_id AND p.deleted_at IS NULL AND p.manager_id::text = $4::text))
    AND ($5::text IS NULL OR i.direction = $5::text)
    AND ($6::text IS NULL OR i.contractor_id = ANY (canonical_uuids(ARRAY[$6::text])))
    AND ($7::text IS NULL OR i.project_id = ANY (canonical_uuids(ARRAY[$7::text])))
    AND ($8::text IS NULL OR i.sub_project_id = ANY (canonical_uuids(ARRAY[$8::text])))
    AND CASE $9::text
          WHEN 'overdue' THEN invoice_register_overdue(i.status, i.due_date, ($10::timestamptz AT TIME ZONE 'UTC')::date)
          WHEN 'partlyPaid' THEN invoice_register_partly_paid(
                                   i.status,
                                   (SELECT sum(x.amount_cents) FROM invoice_payment x WHERE x.invoice_id = i.id))
          ELSE $9::text IS NULL OR i.status = $9::text
        END
    AND ($11::text IS NULL OR lower(i.number) LIKE lower($11::text)
         OR lower(ip.name) LIKE lower($11::text) OR lower(d.subject) LIKE lower($11::text))
  ORDER BY CASE WHEN $9::text = 'overdue' THEN i.due_date END ASC NULLS LAST,
           COALESCE(i.issue_date, (i.created_at AT TIME ZONE 'UTC')::date) DESC,
           i.number DESC NULLS FIRST,
           i.created_at DESC,
           i.id
  LIMIT $1 OFFSET $2
)
SELECT v.* FROM page
JOIN invoice_view v ON v.id = page.id
ORDER BY page.due_key ASC NULLS LAST, page.day_key DESC, page.number DESC NULLS FIRST, page.created_at DESC, page.id;

-- name: SummarizeInvoices :one
-- plan: custom
-- params: Today timestamptz, ViewerSeesAll boolean, ViewerEmployeeID text,
--   Direction text?, ContractorID text?, ProjectID text?, SubProjectID text?,
--   Status text?, Q text?
-- returns: Total bigint, AmountCents bigint, OpenCents bigint
-- The register's sums in their reference form: the server never runs it.
-- The table test (register_forms_test.cc) and the kept sums' test
-- (kept_sums.h) hold the running forms to it: SumInvoiceRegister (over the
-- register's rows) and the kept sums (SumKeptInvoiceRegister...), which
-- summarizeInvoices chooses between (invoice.cc). The rows ListInvoices
-- selects with the same filters. The amount counts the early-payment
-- discount in; the open amount only once its deadline (issue date plus the
-- discount days) lies before today. Read from the invoice, its totals and
-- its payments, not the view. The rules are the register's functions
-- (sql/definitions/invoice_register.sql), which the kept sums' triggers
-- apply too.
SELECT count(*),
       COALESCE(sum(invoice_register_amount(i.status, t.payable_cents, t.skonto_cents)), 0)::bigint,
       COALESCE(sum(invoice_register_open_on(i.status, i.issue_date, t.payable_cents, t.skonto_cents, t.skonto_days,
                                             pay.paid_cents, ($1::timestamptz AT TIME ZONE 'UTC')::date)), 0)::bigint
FROM invoice i
LEFT JOIN invoice_totals t ON t.invoice_id = i.id
LEFT JOIN (SELECT x.invoice_id, sum(x.amount_cents) AS paid_cents FROM invoice_payment x GROUP BY x.invoice_id) pay
  ON pay.invoice_id = i.id
LEFT JOIN invoice_party ip ON ip.invoice_id = i.id
LEFT JOIN document d ON d.id = i.document_id
WHERE i.deleted_at IS NULL
  AND ($2::boolean OR EXISTS (SELECT 1 FROM project p
                              WHERE p.id = i.project_id AND p.deleted_at IS NULL AND p.manager_id::text = $3::text))
  AND ($4::text IS NULL OR i.direction = $4::text)
  AND ($5::text IS NULL OR i.contractor_id = ANY (canonical_uuids(ARRAY[$5::text])))
  AND ($6::text IS NULL OR i.project_id = ANY (canonical_uuids(ARRAY[$6::text])))
  AND ($7::text IS NULL OR i.sub_project_id = ANY (canonical_uuids(ARRAY[$7::text])))
  AND CASE $8::text
        WHEN 'overdue' THEN invoice_register_overdue(i.status, i.due_date, ($1::timestamptz AT TIME ZONE 'UTC')::date)
        WHEN 'partlyPaid' THEN invoice_register_partly_paid(i.status, pay.paid_cents)
        ELSE $8::text IS NULL OR i.status = $8::text
      END
  AND ($9::text IS NULL OR lower(i.number) LIKE lower($9::text)
       OR lower(ip.name) LIKE lower($9::text) OR lower(d.subject) LIKE lower($9::text));

-- name: ListInvoiceRegisterPage :many
-- plan: custom
-- params: Limit integer, Offset integer, ViewerSeesAll boolean,
--   ViewerEmployeeID text, Direction text?, ContractorID text?,
--   ProjectID text?, SubProjectID text?, Status text?, Today timestamptz,
--   Q text?
-- returns: InvoiceView
-- ListInvoices' page (the same rows in the same order) read from the
-- register's rows (invoice_register_row, one narrow row per live invoice
-- that the writes keep: the definitions' triggers) and the view built for
-- the page's rows only. A search text takes the candidates of the rows'
-- search index (the three fields in one text, a line break between them)
-- and tests each field alone, as ListInvoices does, unless the pattern is a
-- plain text between its two wildcards (no wildcard, escape or line break
-- within): such a text is within the three fields' text exactly when it is
-- within one of them, and the test folds away when the statement is planned.
-- Planned per call, the statement walks the order index of the page's
-- filter (or the overdue list's) where the text hits many rows and reads
-- the few hits and sorts them where it hits few.
WITH page AS (
  SELECT r.invoice_id AS id,
         CASE WHEN $9::text = 'overdue' THEN r.due_date END AS due_key,
         COALESCE(r.issue_date, (r.created_at AT TIME ZONE 'UTC')::date) AS day_key,
         r.number,
         r.created_at
  FROM invoice_register_row r
  WHERE ($3::boolean OR r.project_id = ANY (ARRAY(SELECT p.id FROM project p
                                                  WHERE p.deleted_at IS NULL AND p.manager_id = ANY (canonical_uuids(ARRAY[$4::text])))))
    AND ($5::text IS NULL OR r.direction = $5::text)
    AND ($6::text IS NULL OR r.contractor_id = ANY (canonical_uuids(ARRAY[$6::text])))
    AND ($7::text IS NULL OR r.project_id = ANY (canonical_uuids(ARRAY[$7::text])))
    AND ($8::text IS NULL OR r.sub_project_id = ANY (canonical_uuids(ARRAY[$8::text])))
    AND CASE $9::text
          WHEN 'overdue' THEN invoice_register_overdue(r.status, r.due_date, ($10::timestamptz AT TIME ZONE 'UTC')::date)
          WHEN 'partlyPaid' THEN invoice_register_partly_paid(r.status, r.paid_cents)
          ELSE $9::text IS NULL OR r.status = $9::text
        END
    AND ($11::text IS NULL
         OR (r.search LIKE lower($11::text)
             AND (lower($11::text) ~ '^%[^%_\\\n]+%$'
                  OR lower(r.number) LIKE lower($11::text) OR r.name_lc LIKE lower($11::text)
                  OR r.subject_lc LIKE lower($11::text))))
  ORDER BY CASE WHEN $9::text = 'overdue' THEN r.due_date END ASC NULLS LAST,
           COALESCE(r.issue_date, (r.created_at AT TIME ZONE 'UTC')::date) DESC,
           r.number DESC NULLS FIRST,
           r.created_at DESC,
           r.invoice_id
  LIMIT $1 OFFSET $2
)
SELECT v.* FROM page
JOIN invoice_view v ON v.id = page.id
ORDER BY page.due_key ASC NULLS LAST, page.day_key DESC, page.number DESC NULLS FIRST, page.created_at DESC, page.id;

-- name: ListInvoiceRegisterHitPage :many
-- plan: custom
-- params: Limit integer, Offset integer, ViewerSeesAll boolean,
--   ViewerEmployeeID text, Direction text?, ContractorID text?,
--   ProjectID text?, SubProjectID text?, Status text?, Today timestamptz,
--   Q text?, Bound bigint
-- returns: ID uuid, Hits bigint
-- ListInvoiceRegisterPage's ids for a search text, read from the hits
-- alone: the register's rows its filters select, at most one more than
-- Bound of them, gathered from the search index in one pass (the subquery
-- asks for no order, so the planner never walks an order index testing
-- each row against the text), counted on the way and the page sorted from
-- them. Hits, on each row, is their number, at most Bound + 1: within the
-- bound the rows are the page's ids in the register's order
-- (ListInvoiceViewsByIDs reads their rows); beyond it they are none of it,
-- and listInvoicePage runs ListInvoiceRegisterPage, whose walk along the
-- order meets so many hits soon. A page past the last hit has no row.
SELECT h.id, h.n FROM (
  SELECT x.*, count(*) OVER () AS n FROM (
    SELECT r.invoice_id AS id,
           CASE WHEN $9::text = 'overdue' THEN r.due_date END AS due_key,
           COALESCE(r.issue_date, (r.created_at AT TIME ZONE 'UTC')::date) AS day_key,
           r.number,
           r.created_at
    FROM invoice_register_row r
    WHERE ($3::boolean OR r.project_id = ANY (ARRAY(SELECT p.id FROM project p
                                                    WHERE p.deleted_at IS NULL AND p.manager_id = ANY (canonical_uuids(ARRAY[$4::text])))))
      AND ($5::text IS NULL OR r.direction = $5::text)
      AND ($6::text IS NULL OR r.contractor_id = ANY (canonical_uuids(ARRAY[$6::text])))
      AND ($7::text IS NULL OR r.project_id = ANY (canonical_uuids(ARRAY[$7::text])))
      AND ($8::text IS NULL OR r.sub_project_id = ANY (canonical_uuids(ARRAY[$8::text])))
      AND CASE $9::text
            WHEN 'overdue' THEN invoice_register_overdue(r.status, r.due_date, ($10::timestamptz AT TIME ZONE 'UTC')::date)
            WHEN 'partlyPaid' THEN invoice_register_partly_paid(r.status, r.paid_cents)
            ELSE $9::text IS NULL OR r.status = $9::text
          END
      AND ($11::text IS NULL
           OR (r.search LIKE lower($11::text)
               AND (lower($11::text) ~ '^%[^%_\\\n]+%$'
                    OR lower(r.number) LIKE lower($11::text) OR r.name_lc LIKE lower($11::text)
                    OR r.subject_lc LIKE lower($11::text))))
    LIMIT $12::bigint + 1) x) h
ORDER BY h.due_key ASC NULLS LAST, h.day_key DESC, h.number DESC NULLS FIRST, h.created_at DESC, h.id
LIMIT $1 OFFSET $2;

-- name: ListInvoiceRegisterWalkPage :many
-- plan: custom
-- params: Limit integer, Offset integer, ViewerSeesAll boolean,
--   ViewerEmployeeID text, Direction text?, ContractorID text?,
--   ProjectID text?, SubProjectID text?, Status text?, Today timestamptz,
--   Q text?, Scan bigint
-- returns: ID uuid
-- ListInvoiceRegisterPage's ids for a search text among the first Scan rows
-- of the register's order that the other filters select: the walk along
-- the order stops after Scan rows whatever it found (the text is tested
-- above the subquery's limit, which the planner cannot pass). The rows are
-- the page exactly when they fill it, for the first Scan rows of the order
-- hold the first hits; fewer, and listInvoicePage reads the page from the
-- hits (ListInvoiceRegisterHitPage).
SELECT w.id FROM (
  SELECT r.invoice_id AS id, r.search, r.number, r.name_lc, r.subject_lc,
         CASE WHEN $9::text = 'overdue' THEN r.due_date END AS due_key,
         COALESCE(r.issue_date, (r.created_at AT TIME ZONE 'UTC')::date) AS day_key,
         r.created_at
  FROM invoice_register_row r
  WHERE ($3::boolean OR r.project_id = ANY (ARRAY(SELECT p.id FROM project p
                                                  WHERE p.deleted_at IS NULL AND p.manager_id = ANY (canonical_uuids(ARRAY[$4::text])))))
    AND ($5::text IS NULL OR r.direction = $5::text)
    AND ($6::text IS NULL OR r.contractor_id = ANY (canonical_uuids(ARRAY[$6::text])))
    AND ($7::text IS NULL OR r.project_id = ANY (canonical_uuids(ARRAY[$7::text])))
    AND ($8::text IS NULL OR r.sub_project_id = ANY (canonical_uuids(ARRAY[$8::text])))
    AND CASE $9::text
          WHEN 'overdue' THEN invoice_register_overdue(r.status, r.due_date, ($10::timestamptz AT TIME ZONE 'UTC')::date)
          WHEN 'partlyPaid' THEN invoice_register_partly_paid(r.status, r.paid_cents)
          ELSE $9::text IS NULL OR r.status = $9::text
        END
  ORDER BY CASE WHEN $9::text = 'overdue' THEN r.due_date END ASC NULLS LAST,
           COALESCE(r.issue_date, (r.created_at AT TIME ZONE 'UTC')::date) DESC,
           r.number DESC NULLS FIRST,
           r.created_at DESC,
           r.invoice_id
  LIMIT $12::bigint) w
WHERE $11::text IS NULL
   OR (w.search LIKE lower($11::text)
       AND (lower($11::text) ~ '^%[^%_\\\n]+%$'
            OR lower(w.number) LIKE lower($11::text) OR w.name_lc LIKE lower($11::text)
            OR w.subject_lc LIKE lower($11::text)))
ORDER BY w.due_key ASC NULLS LAST, w.day_key DESC, w.number DESC NULLS FIRST, w.created_at DESC, w.id
LIMIT $1 OFFSET $2;

-- name: ListInvoiceViewsByIDs :many
-- params: Ids uuid[]
-- returns: InvoiceView
-- The live invoices among the ids, in the order of the ids.
SELECT * FROM invoice_view WHERE id = ANY($1::uuid[]) AND deleted_at IS NULL
ORDER BY array_position($1::uuid[], id);

-- name: SumInvoiceRegister :one
-- plan: custom
-- params: Today timestamptz, ViewerSeesAll boolean, ViewerEmployeeID text,
--   Direction text?, ContractorID text?, ProjectID text?, SubProjectID text?,
--   Status text?, Q text?
-- returns: Total bigint, AmountCents bigint, OpenCents bigint
-- SummarizeInvoices' sums (the same rows, the same rules) over the rows that
-- ListInvoiceRegisterPage's filters select, read from the register's rows
-- alone: each row holds its invoice's totals and paid sum, so the selected
-- rows are summed where they are found (by the search index, a filter's
-- index, or the whole narrow table when they are most of it).
SELECT count(*),
       COALESCE(sum(invoice_register_amount(r.status, r.payable_cents, r.skonto_cents)), 0)::bigint,
       COALESCE(sum(invoice_register_open_on(r.status, r.issue_date, r.payable_cents, r.skonto_cents, r.skonto_days,
                                             r.paid_cents, ($1::timestamptz AT TIME ZONE 'UTC')::date)), 0)::bigint
FROM invoice_register_row r
WHERE ($2::boolean OR r.project_id = ANY (ARRAY(SELECT p.id FROM project p
                                                WHERE p.deleted_at IS NULL AND p.manager_id = ANY (canonical_uuids(ARRAY[$3::text])))))
  AND ($4::text IS NULL OR r.direction = $4::text)
  AND ($5::text IS NULL OR r.contractor_id = ANY (canonical_uuids(ARRAY[$5::text])))
  AND ($6::text IS NULL OR r.project_id = ANY (canonical_uuids(ARRAY[$6::text])))
  AND ($7::text IS NULL OR r.sub_project_id = ANY (canonical_uuids(ARRAY[$7::text])))
  AND CASE $8::text
        WHEN 'overdue' THEN invoice_register_overdue(r.status, r.due_date, ($1::timestamptz AT TIME ZONE 'UTC')::date)
        WHEN 'partlyPaid' THEN invoice_register_partly_paid(r.status, r.paid_cents)
        ELSE $8::text IS NULL OR r.status = $8::text
      END
  AND ($9::text IS NULL
       OR (r.search LIKE lower($9::text)
           AND (lower($9::text) ~ '^%[^%_\\\n]+%$'
                OR lower(r.number) LIKE lower($9::text) OR r.name_lc LIKE lower($9::text)
                OR r.subject_lc LIKE lower($9::text))));

-- name: SumKeptInvoiceRegister :one
-- params: Today timestamptz, Direction text?, Status text?
-- returns: Total bigint, AmountCents bigint, OpenCents bigint
-- SummarizeInvoices' sums over every live invoice of a direction and a
-- stored status (either or both absent: all), read from the sums the writes
-- keep (the definitions' "invoice" rows: grp the direction, sub the status)
-- as of the UTC date of Today: a bounded number of rows, whatever the size
-- of the register.
SELECT COALESCE(sum(x.n), 0)::bigint, COALESCE(sum(x.amount_cents), 0)::bigint,
       COALESCE(sum(x.open_cents), 0)::bigint
FROM (SELECT grp, sub, day, n, amount_cents, open_cents FROM list_tally WHERE kind = 'invoice'
      UNION ALL
      SELECT grp, sub, day, n, amount_cents, open_cents FROM list_tally_delta WHERE kind = 'invoice') x
WHERE ($2::text IS NULL OR x.grp = $2::text)
  AND ($3::text IS NULL OR x.sub = $3::text)
  AND invoice_register_counts_on(x.day, ($1::timestamptz AT TIME ZONE 'UTC')::date);

-- name: SumKeptInvoiceRegisterOfKind :one
-- params: Today timestamptz, Kind text, Direction text?
-- returns: Total bigint, AmountCents bigint, OpenCents bigint
-- SumKeptInvoiceRegister over the issued invoices of one of the register's
-- states that hang on more than the stored status ("invoice_overdue": an
-- invoice counts after its due date; "invoice_partly_paid"), grp the
-- direction.
SELECT COALESCE(sum(x.n), 0)::bigint, COALESCE(sum(x.amount_cents), 0)::bigint,
       COALESCE(sum(x.open_cents), 0)::bigint
FROM (SELECT grp, day, n, amount_cents, open_cents FROM list_tally WHERE kind = $2
      UNION ALL
      SELECT grp, day, n, amount_cents, open_cents FROM list_tally_delta WHERE kind = $2) x
WHERE ($3::text IS NULL OR x.grp = $3::text)
  AND invoice_register_counts_on(x.day, ($1::timestamptz AT TIME ZONE 'UTC')::date);

-- name: SumKeptInvoiceRegisterOfProjects :one
-- plan: custom
-- params: Today timestamptz, ViewerSeesAll boolean, ViewerEmployeeID text,
--   Direction text?, ProjectID text?, Status text?
-- returns: Total bigint, AmountCents bigint, OpenCents bigint
-- SummarizeInvoices' sums for a register narrowed to projects (one project,
-- the projects the viewer manages, or both), read from the sums the writes
-- keep by project (the definitions' "invoice_project" rows): a bounded
-- number of rows per project, whatever the size of the register. A viewer
-- who sees all names the project (as text: one that is no canonical uuid
-- names none); a manager's projects are the live ones he manages, as the
-- register reads them now.
SELECT COALESCE(sum(x.n), 0)::bigint, COALESCE(sum(x.amount_cents), 0)::bigint,
       COALESCE(sum(x.open_cents), 0)::bigint
FROM (SELECT grp, sub, day, n, amount_cents, open_cents FROM list_tally
      WHERE kind = 'invoice_project' AND grp = ANY (ARRAY(
              SELECT p.id::text FROM project p
              WHERE ($2::boolean AND p.id = ANY (canonical_uuids(ARRAY[$5::text])))
                 OR (NOT $2::boolean AND p.deleted_at IS NULL AND p.manager_id = ANY (canonical_uuids(ARRAY[$3::text]))
                     AND ($5::text IS NULL OR p.id = ANY (canonical_uuids(ARRAY[$5::text]))))))
      UNION ALL
      SELECT grp, sub, day, n, amount_cents, open_cents FROM list_tally_delta
      WHERE kind = 'invoice_project' AND grp = ANY (ARRAY(
              SELECT p.id::text FROM project p
              WHERE ($2::boolean AND p.id = ANY (canonical_uuids(ARRAY[$5::text])))
                 OR (NOT $2::boolean AND p.deleted_at IS NULL AND p.manager_id = ANY (canonical_uuids(ARRAY[$3::text]))
                     AND ($5::text IS NULL OR p.id = ANY (canonical_uuids(ARRAY[$5::text]))))))) x
WHERE invoice_project_sub_matches(x.sub, $4::text, $6::text)
  AND invoice_register_counts_on(x.day, ($1::timestamptz AT TIME ZONE 'UTC')::date);

-- name: UpsertInvoiceParty :exec
-- params: InvoiceID uuid, CompanyID uuid?, ContactID uuid?, Name text,
--   LegalName text?, Salutation text?, Attention text?, Department text?,
--   PropertyRef text?, VatID text?, EndpointScheme text?, EndpointID text?,
--   AddressLine1 text?, AddressLine2 text?, Street text?, PostalCode text?,
--   City text?, Country text?, CreatedAt timestamptz, UpdatedAt timestamptz
-- A stored party equal to the given one stays as it is, unwritten (no new
-- row version, no audit entry to weigh): its updated_at tells when it last
-- changed.
INSERT INTO invoice_party (invoice_id, company_id, contact_id, name, legal_name, salutation, attention,
                           department, property_ref, vat_id, endpoint_scheme, endpoint_id, address_line1,
                           address_line2, street, postal_code, city, country, created_at, updated_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20)
ON CONFLICT (invoice_id) DO UPDATE SET
  company_id = EXCLUDED.company_id,
  contact_id = EXCLUDED.contact_id,
  name = EXCLUDED.name,
  legal_name = EXCLUDED.legal_name,
  salutation = EXCLUDED.salutation,
  attention = EXCLUDED.attention,
  department = EXCLUDED.department,
  property_ref = EXCLUDED.property_ref,
  vat_id = EXCLUDED.vat_id,
  endpoint_scheme = EXCLUDED.endpoint_scheme,
  endpoint_id = EXCLUDED.endpoint_id,
  address_line1 = EXCLUDED.address_line1,
  address_line2 = EXCLUDED.address_line2,
  street = EXCLUDED.street,
  postal_code = EXCLUDED.postal_code,
  city = EXCLUDED.city,
  country = EXCLUDED.country,
  updated_at = EXCLUDED.updated_at
WHERE (invoice_party.company_id, invoice_party.contact_id, invoice_party.name, invoice_party.legal_name,
       invoice_party.salutation, invoice_party.attention, invoice_party.department, invoice_party.property_ref,
       invoice_party.vat_id, invoice_party.endpoint_scheme, invoice_party.endpoint_id, invoice_party.address_line1,
       invoice_party.address_line2, invoice_party.street, invoice_party.postal_code, invoice_party.city,
       invoice_party.country)
  IS DISTINCT FROM (EXCLUDED.company_id, EXCLUDED.contact_id, EXCLUDED.name, EXCLUDED.legal_name,
                    EXCLUDED.salutation, EXCLUDED.attention, EXCLUDED.department, EXCLUDED.property_ref,
                    EXCLUDED.vat_id, EXCLUDED.endpoint_scheme, EXCLUDED.endpoint_id, EXCLUDED.address_line1,
                    EXCLUDED.address_line2, EXCLUDED.street, EXCLUDED.postal_code, EXCLUDED.city,
                    EXCLUDED.country);

-- name: UpsertInvoiceTotals :exec
-- params: InvoiceID uuid, ItemsTotalCents bigint, DiscountBp bigint,
--   DiscountCents bigint, NetCents bigint, VatCents bigint, GrossCents bigint,
--   SkontoBp bigint, SkontoDays bigint, SkontoCents bigint,
--   DeductionNetCents bigint, DeductionVatCents bigint,
--   DeductionGrossCents bigint, PayableCents bigint, CreatedAt timestamptz
-- Stored totals equal to the given ones stay as they are, unwritten: their
-- updated_at tells when they last changed.
INSERT INTO invoice_totals (invoice_id, items_total_cents, discount_bp, discount_cents, net_cents, vat_cents,
                            gross_cents, skonto_bp, skonto_days, skonto_cents, deduction_net_cents,
                            deduction_vat_cents, deduction_gross_cents, payable_cents, created_at, updated_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $15)
ON CONFLICT (invoice_id) DO UPDATE SET
  items_total_cents = EXCLUDED.items_total_cents,
  discount_bp = EXCLUDED.discount_bp,
  discount_cents = EXCLUDED.discount_cents,
  net_cents = EXCLUDED.net_cents,
  vat_cents = EXCLUDED.vat_cents,
  gross_cents = EXCLUDED.gross_cents,
  skonto_bp = EXCLUDED.skonto_bp,
  skonto_days = EXCLUDED.skonto_days,
  skonto_cents = EXCLUDED.skonto_cents,
  deduction_net_cents = EXCLUDED.deduction_net_cents,
  deduction_vat_cents = EXCLUDED.deduction_vat_cents,
  deduction_gross_cents = EXCLUDED.deduction_gross_cents,
  payable_cents = EXCLUDED.payable_cents,
  updated_at = EXCLUDED.updated_at
WHERE (invoice_totals.items_total_cents, invoice_totals.discount_bp, invoice_totals.discount_cents,
       invoice_totals.net_cents, invoice_totals.vat_cents, invoice_totals.gross_cents, invoice_totals.skonto_bp,
       invoice_totals.skonto_days, invoice_totals.skonto_cents, invoice_totals.deduction_net_cents,
       invoice_totals.deduction_vat_cents, invoice_totals.deduction_gross_cents, invoice_totals.payable_cents)
  IS DISTINCT FROM (EXCLUDED.items_total_cents, EXCLUDED.discount_bp, EXCLUDED.discount_cents,
                    EXCLUDED.net_cents, EXCLUDED.vat_cents, EXCLUDED.gross_cents, EXCLUDED.skonto_bp,
                    EXCLUDED.skonto_days, EXCLUDED.skonto_cents, EXCLUDED.deduction_net_cents,
                    EXCLUDED.deduction_vat_cents, EXCLUDED.deduction_gross_cents, EXCLUDED.payable_cents);

-- Children of an invoice, written by deleting all rows of the invoice and
-- inserting the new ones in the saving transaction; its lines by deleting
-- and inserting only those that changed (DeleteInvoiceLinesByID,
-- InsertInvoiceLineSet).

-- name: DeleteInvoiceLines :exec
-- params: InvoiceID uuid
DELETE FROM invoice_line WHERE invoice_id = $1;

-- name: InsertInvoiceLine :one
-- params: ID uuid, InvoiceID uuid, SortOrder bigint, Position text?,
--   Body text?, AmountCents bigint?, VatBp bigint, TaxCategory text,
--   Formula text?, IsSubtotal boolean
-- returns: InvoiceLine
INSERT INTO invoice_line (id, invoice_id, sort_order, position, body, amount_cents, vat_bp, tax_category,
                          formula, is_subtotal)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8::text, $9, $10)
RETURNING *;

-- name: DeleteInvoiceLinesByID :exec
-- params: InvoiceID uuid, IDs text[]
-- The lines of the invoice among the given ones.
DELETE FROM invoice_line WHERE invoice_id = $1 AND id = ANY (canonical_uuids($2::text[]));

-- name: InsertInvoiceLineSet :exec
-- params: InvoiceID uuid, Lines jsonb
-- Lines of the invoice in one statement: Lines is a JSON array of objects
-- with the members id, sort_order, position, body, amount_cents, vat_bp,
-- tax_category, formula and is_subtotal.
INSERT INTO invoice_line (id, invoice_id, sort_order, position, body, amount_cents, vat_bp, tax_category,
                          formula, is_subtotal)
SELECT i.id, $1, i.sort_order, i.position, i.body, i.amount_cents, i.vat_bp, i.tax_category::tax_category,
       i.formula, i.is_subtotal
FROM jsonb_to_recordset($2::jsonb) AS i(id uuid, sort_order bigint, position text, body text, amount_cents bigint,
                                        vat_bp bigint, tax_category text, formula text, is_subtotal boolean)
ORDER BY i.sort_order;

-- name: ListInvoiceLines :many
-- params: InvoiceID uuid
-- returns: InvoiceLine
SELECT * FROM invoice_line WHERE invoice_id = $1 ORDER BY sort_order;

-- name: DeleteInvoiceAdjustments :exec
-- params: InvoiceID uuid
DELETE FROM invoice_adjustment WHERE invoice_id = $1;

-- name: InsertInvoiceAdjustment :one
-- params: ID uuid, InvoiceID uuid, SortOrder bigint, Kind text, Label text?,
--   Mode text?, RateBp bigint?, AmountCents bigint?, BaseRef text?
-- returns: InvoiceAdjustment
INSERT INTO invoice_adjustment (id, invoice_id, sort_order, kind, label, mode, rate_bp, amount_cents, base_ref)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)
RETURNING *;

-- name: ListInvoiceAdjustments :many
-- params: InvoiceID uuid
-- returns: InvoiceAdjustment
SELECT * FROM invoice_adjustment WHERE invoice_id = $1 ORDER BY sort_order, id;

-- name: ListInvoiceAdjustmentsForInvoices :many
-- params: InvoiceIds text[]
-- returns: InvoiceAdjustment
SELECT * FROM invoice_adjustment WHERE invoice_id = ANY(canonical_uuids($1::text[]))
ORDER BY invoice_id, sort_order, id;

-- name: DeleteInvoiceDeductions :exec
-- params: InvoiceID uuid
DELETE FROM invoice_deduction WHERE invoice_id = $1;

-- name: InsertInvoiceDeductions :exec
-- params: InvoiceID uuid, TaxCategories text[], VatBps text[], BaseCents text[],
--   VatCents text[]
-- One statement for all deductions of the invoice, inserted in the given order
-- with sort orders from 0; the numbers in their decimal text.
INSERT INTO invoice_deduction (invoice_id, tax_category, vat_bp, base_cents, vat_cents, sort_order)
SELECT $1::uuid, g.tax_category, g.vat_bp::bigint, g.base_cents::bigint, g.vat_cents::bigint, g.ord - 1
FROM unnest($2::text[], $3::text[], $4::text[], $5::text[])
     WITH ORDINALITY AS g (tax_category, vat_bp, base_cents, vat_cents, ord)
ORDER BY g.ord;

-- name: ListInvoiceDeductions :many
-- params: InvoiceID uuid
-- returns: InvoiceDeduction
SELECT * FROM invoice_deduction WHERE invoice_id = $1 ORDER BY sort_order;

-- name: ListInvoiceDeductionsForInvoices :many
-- params: InvoiceIds text[]
-- returns: InvoiceDeduction
SELECT * FROM invoice_deduction WHERE invoice_id = ANY(canonical_uuids($1::text[]))
ORDER BY invoice_id, sort_order;

-- name: DeleteInvoiceVatGroups :exec
-- params: InvoiceID uuid
DELETE FROM invoice_vat_group WHERE invoice_id = $1;

-- name: InsertInvoiceVatGroup :exec
-- params: InvoiceID uuid, TaxCategory text, VatBp bigint, BaseCents bigint,
--   VatCents bigint, SortOrder bigint
INSERT INTO invoice_vat_group (invoice_id, tax_category, vat_bp, base_cents, vat_cents, sort_order)
VALUES ($1, $2::text, $3, $4, $5, $6);

-- name: InsertInvoiceVatGroups :exec
-- params: InvoiceID uuid, TaxCategories text[], VatBps text[], BaseCents text[],
--   VatCents text[]
-- One statement for all VAT groups of the invoice, inserted in the given order
-- with sort orders from 0; the numbers in their decimal text.
INSERT INTO invoice_vat_group (invoice_id, tax_category, vat_bp, base_cents, vat_cents, sort_order)
SELECT $1::uuid, g.tax_category, g.vat_bp::bigint, g.base_cents::bigint, g.vat_cents::bigint, g.ord - 1
FROM unnest($2::text[], $3::text[], $4::text[], $5::text[])
     WITH ORDINALITY AS g (tax_category, vat_bp, base_cents, vat_cents, ord)
ORDER BY g.ord;

-- name: ListInvoiceVatGroups :many
-- params: InvoiceID uuid
-- returns: InvoiceVatGroup
SELECT * FROM invoice_vat_group WHERE invoice_id = $1 ORDER BY sort_order;

-- name: ListInvoiceVatGroupsForInvoices :many
-- params: InvoiceIds text[]
-- returns: InvoiceVatGroup
SELECT * FROM invoice_vat_group WHERE invoice_id = ANY(canonical_uuids($1::text[]))
ORDER BY invoice_id, sort_order;

-- name: UpsertInvoiceIssuedTotals :exec
-- params: InvoiceID uuid, Number text, ProjectID uuid?, IssueDate date,
--   BillingKind text, PredecessorInvoiceID uuid?, LineExtensionCents bigint,
--   DiscountBp bigint, AllowanceTotalCents bigint, TaxExclusiveCents bigint,
--   VatCents bigint, TaxInclusiveCents bigint, SkontoBp bigint,
--   SkontoDays bigint, SkontoCents bigint, PriorNetCents bigint,
--   PriorVatCents bigint, PriorGrossCents bigint, PayableCents bigint,
--   CreatedAt timestamptz, UpdatedAt timestamptz
INSERT INTO invoice_issued_totals (
    invoice_id, number, project_id, issue_date, billing_kind, predecessor_invoice_id, line_extension_cents,
    discount_bp, allowance_total_cents, tax_exclusive_cents, vat_cents, tax_inclusive_cents, skonto_bp,
    skonto_days, skonto_cents, prior_net_cents, prior_vat_cents, prior_gross_cents, payable_cents,
    created_at, updated_at)
VALUES ($1, $2, $3, $4, $5::text, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21)
ON CONFLICT (invoice_id) DO UPDATE SET
  number = EXCLUDED.number,
  project_id = EXCLUDED.project_id,
  issue_date = EXCLUDED.issue_date,
  billing_kind = EXCLUDED.billing_kind,
  predecessor_invoice_id = EXCLUDED.predecessor_invoice_id,
  line_extension_cents = EXCLUDED.line_extension_cents,
  discount_bp = EXCLUDED.discount_bp,
  allowance_total_cents = EXCLUDED.allowance_total_cents,
  tax_exclusive_cents = EXCLUDED.tax_exclusive_cents,
  vat_cents = EXCLUDED.vat_cents,
  tax_inclusive_cents = EXCLUDED.tax_inclusive_cents,
  skonto_bp = EXCLUDED.skonto_bp,
  skonto_days = EXCLUDED.skonto_days,
  skonto_cents = EXCLUDED.skonto_cents,
  prior_net_cents = EXCLUDED.prior_net_cents,
  prior_vat_cents = EXCLUDED.prior_vat_cents,
  prior_gross_cents = EXCLUDED.prior_gross_cents,
  payable_cents = EXCLUDED.payable_cents,
  updated_at = EXCLUDED.updated_at;

-- name: InsertInvoiceIssuedTax :exec
-- params: InvoiceID uuid, TaxCategory text, VatBp bigint, BaseCents bigint,
--   VatCents bigint, SortOrder bigint
INSERT INTO invoice_issued_tax (invoice_id, tax_category, vat_bp, base_cents, vat_cents, sort_order)
VALUES ($1, $2::text, $3, $4, $5, $6);

-- name: InsertInvoiceIssuedTaxes :exec
-- params: InvoiceID uuid, TaxCategories text[], VatBps text[], BaseCents text[],
--   VatCents text[]
-- One statement for all issued VAT groups of the invoice, inserted in the given order
-- with sort orders from 0; the numbers in their decimal text.
INSERT INTO invoice_issued_tax (invoice_id, tax_category, vat_bp, base_cents, vat_cents, sort_order)
SELECT $1::uuid, g.tax_category, g.vat_bp::bigint, g.base_cents::bigint, g.vat_cents::bigint, g.ord - 1
FROM unnest($2::text[], $3::text[], $4::text[], $5::text[])
     WITH ORDINALITY AS g (tax_category, vat_bp, base_cents, vat_cents, ord)
ORDER BY g.ord;

-- name: ListInvoiceIssuedTaxes :many
-- params: InvoiceID uuid
-- returns: InvoiceIssuedTax
SELECT * FROM invoice_issued_tax WHERE invoice_id = $1 ORDER BY sort_order;

-- name: ListInvoiceSuccessors :many
-- params: InvoiceID uuid?
-- returns: ID uuid, Status text, BillingKind text
SELECT id, status, billing_kind FROM invoice
WHERE predecessor_invoice_id = $1 AND deleted_at IS NULL AND status <> 'canceled'
ORDER BY id;

-- name: RepointOpenInvoiceSuccessors :many
-- params: ToInvoiceID uuid?, FromInvoiceID uuid?
-- returns: ID uuid
UPDATE invoice SET predecessor_invoice_id = $1
WHERE predecessor_invoice_id = $2 AND status = 'open' AND deleted_at IS NULL
RETURNING id;

-- name: InsertInvoiceDeduction :exec
-- params: InvoiceID uuid, TaxCategory text, VatBp bigint, BaseCents bigint,
--   VatCents bigint, SortOrder bigint
-- One deduction of the invoice at its position; InsertInvoiceDeductions
-- writes all of an invoice's deductions in one statement.
INSERT INTO invoice_deduction (invoice_id, tax_category, vat_bp, base_cents, vat_cents, sort_order)
VALUES ($1, $2::text, $3, $4, $5, $6);
