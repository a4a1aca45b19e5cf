-- The bank ledger: the booked lines of the firm's own accounts
-- (bank_transaction), each kept once per account (iban, dedup_key). A match
-- is the invoice payment that names the line; every read finds the matched
-- invoice through it. The statements store one line or a statement's set,
-- read one line and set its state, list and count the lines, and read the own
-- accounts' IBANs and the open invoices a transaction may match.

-- model: bank_transaction
--   id uuid, iban text, dedup_key text, booked_on date, value_on date?,
--   amount_cents bigint, currency text, counterpart_name text?,
--   counterpart_iban text?, reference text?, remittance_text text?,
--   bank_tx_id text?, state text, matched_at timestamptz?,
--   created_by_id uuid?, created_at timestamptz, updated_at timestamptz,
--   updated_by_id uuid?

-- name: InsertBankTransaction :execrows
-- params: ID uuid, Iban text, DedupKey text, BookedOn date, ValueOn date?,
--   AmountCents bigint, Currency text, CounterpartName text?,
--   CounterpartIban text?, Reference text?, RemittanceText text?,
--   BankTxID text?, CreatedByID uuid?, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?
-- A line already stored for the account inserts nothing (0 rows).
INSERT INTO bank_transaction (id, iban, dedup_key, booked_on, value_on, amount_cents, currency,
                              counterpart_name, counterpart_iban, reference, remittance_text, bank_tx_id,
                              state, matched_at, created_by_id, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, 'open', NULL, $13, $14, $15, $16)
ON CONFLICT (iban, dedup_key) DO NOTHING;

-- name: GetBankTransaction :one
-- params: ID uuid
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
WHERE b.id = $1;

-- name: SetBankTransactionState :one
-- params: ID uuid, MatchedAt timestamptz?, UpdatedAt timestamptz,
--   UpdatedByID uuid?, ToState text, FromState text
-- returns: BankTransaction
-- Compare and set on the expected state: no row when the line left it.
UPDATE bank_transaction
SET state = $5::text, matched_at = $2, updated_at = $3, updated_by_id = $4
WHERE id = $1 AND state = $6::text
RETURNING *;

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
