-- A small statement file that exercises every kind and every type; the tests
-- create its table themselves (fixture.sql).

-- model: example_item
--   id uuid, name text, note text?, qty bigint, small integer, flag boolean,
--   at timestamptz, day date?, starts time?, tags text[], ref_ids uuid[],
--   data jsonb?, blob bytea?, price numeric?, ratio float8?

-- name: InsertExampleItem :one
-- params: ID uuid, Name text, Note text?, Qty bigint, Small integer, Flag boolean,
--   At timestamptz, Day date?, Starts time?, Tags text[], RefIds uuid[],
--   Data jsonb?, Blob bytea?, Price numeric?, Ratio float8?
-- returns: ExampleItem
INSERT INTO example_item (id, name, note, qty, small, flag, at, day, starts, tags, ref_ids, data, blob, price, ratio)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)
RETURNING *;

-- name: GetExampleItem :one
-- params: ID uuid
-- returns: example_item
SELECT * FROM example_item WHERE id = $1;

-- name: ListExampleItems :many
-- params: Limit integer, Offset integer
-- returns: ExampleItem
SELECT * FROM example_item ORDER BY name, id LIMIT $1 OFFSET $2;

-- name: ListExampleNames :many
-- returns: Name text
SELECT name FROM example_item ORDER BY name;

-- name: CountExampleItems :one
-- returns: Count bigint
SELECT count(*) FROM example_item;

-- name: GetExampleSummary :one
-- params: Name text
-- returns: Items bigint, TotalQty bigint?, FirstDay date?
SELECT count(*), sum(qty)::bigint, min(day) FROM example_item WHERE name = $1;

-- name: SetExampleNote :exec
-- params: ID uuid, Note text?
UPDATE example_item SET note = $2 WHERE id = $1;

-- name: DeleteExampleItem :execrows
-- params: ID uuid
DELETE FROM example_item WHERE id = $1;

-- name: GetExampleMissingNote :one
-- params: ID uuid
-- returns: Note text
SELECT note FROM example_item WHERE id = $1;

-- name: ExampleSleep :exec
-- params: Seconds float8
SELECT pg_sleep($1);

-- name: GetExampleActor :one
-- returns: Actor text
SELECT coalesce(current_setting('nuv.actor_id', true), '');
