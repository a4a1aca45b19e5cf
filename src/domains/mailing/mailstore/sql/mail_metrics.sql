-- Outbox figures for the metrics scrape: per state, how many deliveries and
-- dispatches stand in it, and how long the earliest due delivery has waited
-- (negative when it is planned for later). States without rows are absent.

-- name: MetricsMailDeliveries :many
-- returns: State text, Deliveries bigint, OldestDueAgeSeconds float8
SELECT state, count(*), extract(epoch FROM now() - min(next_attempt_at))::float8
FROM mail_delivery
GROUP BY state;

-- name: MetricsMailDispatches :many
-- returns: State text, Dispatches bigint
SELECT state, count(*) FROM mail_dispatch GROUP BY state;
