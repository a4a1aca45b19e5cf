-- The primary-key read of the pool benchmark, on the table `pgbench -i`
-- creates (the same statement pgbench's select-only script runs).

-- name: GetAccountBalance :one
-- params: Aid integer
-- returns: Abalance integer
SELECT abalance FROM pgbench_accounts WHERE aid = $1;
