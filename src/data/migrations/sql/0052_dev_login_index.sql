-- +goose Up

-- Development mode's stand-in login takes the oldest active employee, the
-- holders of the administrator claims first: two probes that each read the
-- live employees in this order and stop at the first active one, instead of
-- sorting all of them.
CREATE INDEX employee_live_created_idx ON employee (created_at, id) WHERE deleted_at IS NULL;
-- The live holders of given claims, for the first probe; without a pending
-- list, which every lookup would read through until the next vacuum.
CREATE INDEX employee_live_claims_idx ON employee USING gin (claims) WITH (fastupdate = off) WHERE deleted_at IS NULL;

-- +goose Down
DROP INDEX employee_live_claims_idx;
DROP INDEX employee_live_created_idx;
