-- +goose Up

-- Documents, invoices and protocols are created split, and the document
-- views are created with the other views.
SELECT 1;

-- +goose Down
SELECT 1;
