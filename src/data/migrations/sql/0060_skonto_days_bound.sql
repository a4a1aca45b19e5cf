-- +goose Up

-- A skonto's days at most a million, as the API takes them: the deadline,
-- its issue date plus these days, stays a date the answers can write (a
-- four-digit year) from any issue date before the year 7262, and the
-- register's rules and the invoice's deadline read the same count. A count
-- stored beyond it already stood for "never" and keeps doing so at the bound.
UPDATE invoice_totals SET skonto_days = 1000000 WHERE skonto_days > 1000000;
UPDATE invoice_issued_totals SET skonto_days = 1000000 WHERE skonto_days > 1000000;
ALTER TABLE invoice_totals DROP CONSTRAINT invoice_totals_skonto_days_check,
  ADD CONSTRAINT invoice_totals_skonto_days_check CHECK (skonto_days BETWEEN 0 AND 1000000);
ALTER TABLE invoice_issued_totals DROP CONSTRAINT invoice_issued_totals_skonto_days_check,
  ADD CONSTRAINT invoice_issued_totals_skonto_days_check CHECK (skonto_days BETWEEN 0 AND 1000000);

-- +goose Down
ALTER TABLE invoice_issued_totals DROP CONSTRAINT invoice_issued_totals_skonto_days_check,
  ADD CONSTRAINT invoice_issued_totals_skonto_days_check CHECK (skonto_days >= 0);
ALTER TABLE invoice_totals DROP CONSTRAINT invoice_totals_skonto_days_check,
  ADD CONSTRAINT invoice_totals_skonto_days_check CHECK (skonto_days >= 0);
