-- The bank import and the ledger's pages: storing a statement's transactions,
-- listing and counting them, the own accounts' IBANs and the open invoices a
-- transaction may match.

-- name: InsertBankTransactionSet :execrows
-- params: Rows jsonb, ActorID uuid?, At timestamptz
-- One statement for many lines: Rows is a JSON array of objects with the
-- members id, iban, dedup_key, booked_on, value_on, amount_cents, currency,
-- counterpart_name, counterpart_iban, reference, remittance_text and
-- bank_tx_id. A line already stored for its account, or earlier in the same
-- set, inserts nothing; the count is of the lines inserted.
INSERT INTO bank_transaction (id, iban, dedup_key, booked_on, value_on, amount_cents, currency,
                              counterpart_name, counterpart_iban, reference, remittance_text, bank_tx_id,
                              state, matched_at, created_by_id, created_at, updated_at, updated_by_id)
SELECT r.id, r.iban, r.dedup_key, r.booked_on, r.value_on, r.amount_cents, r.currency,
       r.counterpart_name, r.counterpart_iban, r.reference, r.remittance_text, r.bank_tx_id,
       'open', NULL, $2, $3, $3, $2
FROM jsonb_to_recordset($1::jsonb) AS r(id uuid, iban text, dedup_key text, booked_on date, value_on date,
                                        amount_cents bigint, currency text, counterpart_name text,
                                        counterpart_iban text, reference text, remittance_text text,
                                        bank_tx_id text)
ON CONFLICT (iban, dedup_key) DO NOTHING;

-- name: ListBankTransactions :many
-- params: Limit integer, Offset integer, State text?
-- returns: ID uuid, Iban text, DedupKey text, BookedOn date, ValueOn date?,
--   AmountCents bigint, Currency text, CounterpartName text?,
--   CounterpartIban text?, Reference text?, RemittanceText text?,
--   BankTxID text?, State text, MatchedAt timestamptz?, CreatedByID uuid?,
--   CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?,
--   MatchedInvoiceID uuid?, MatchedInvoiceNumber text?,
--   MatchedRecipientName text?, MatchedStatus text?, MatchedIssueDate date?,
--   MatchedPayableCents bigint, MatchedSkontoCents bigint,
--   MatchedSkontoDays bigint, MatchedPaidCents bigint
SELECT b.*, p.invoice_id, v.number, v.recipient_name, v.status, v.issue_date,
       COALESCE(v.payable_cents, 0), COALESCE(v.skonto_cents, 0), COALESCE(v.skonto_days, 0),
       COALESCE(v.paid_cents, 0)
FROM bank_transaction b
LEFT JOIN invoice_payment p ON p.bank_transaction_id = b.id
LEFT JOIN invoice_view v ON v.id = p.invoice_id
WHERE $3::text IS NULL OR b.state = $3::text
ORDER BY COALESCE(b.value_on, b.booked_on) DESC, b.id DESC
LIMIT $1 OFFSET $2;

-- name: CountBankTransactions :one
-- params: State text?
-- returns: Count bigint
SELECT count(*) FROM bank_transaction WHERE $1::text IS NULL OR state = $1::text;

-- name: ListBankAccountIbans :many
-- returns: Iban text
SELECT DISTINCT iban FROM bank_transaction ORDER BY iban;

-- name: ListOpenInvoicesForMatching :many
-- returns: ID uuid, Number text?, RecipientName text?, IssueDate date?,
--   PayableCents bigint, SkontoCents bigint, SkontoDays bigint,
--   PaidCents bigint
SELECT id, number, recipient_name, issue_date, payable_cents, skonto_cents, skonto_days, paid_cents
FROM invoice_view
WHERE deleted_at IS NULL AND direction = 'outgoing' AND status = 'issued'
ORDER BY issue_date DESC, id;
