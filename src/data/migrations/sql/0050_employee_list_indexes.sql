-- +goose Up

-- The employee list counts the undeleted employees from this index alone
-- (its page walks contact_name_idx in its order and looks up each contact's
-- employee by employee_contact_idx).
CREATE INDEX employee_live_idx ON employee (id) WHERE deleted_at IS NULL;

-- +goose Down
DROP INDEX employee_live_idx;
