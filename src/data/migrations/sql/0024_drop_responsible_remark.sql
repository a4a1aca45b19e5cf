-- +goose Up

-- Entry responsibles are created without a remark.
SELECT 1;

-- +goose Down
SELECT 1;
