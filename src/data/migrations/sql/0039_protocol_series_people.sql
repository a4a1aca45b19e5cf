-- +goose Up

-- A fresh database holds no protocol series whose roster needs copying.
SELECT 1;

-- +goose Down
SELECT 1;
