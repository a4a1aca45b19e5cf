-- Bank transactions: the booked lines of the firm's own accounts, each kept
-- once per account (iban, dedup_key). A match is the invoice payment that
-- names the line; every read finds the matched invoice through it.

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
