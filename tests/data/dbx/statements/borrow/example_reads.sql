-- Statements of a second package over the example's table: they return the
-- example package's row model instead of declaring one of their own.

-- name: ListExampleItemsFlagged :many
-- params: Flag boolean
-- returns: ExampleItem
SELECT * FROM example_item WHERE flag = $1 ORDER BY name, id;
