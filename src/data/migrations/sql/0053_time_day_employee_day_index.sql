-- +goose Up

-- The live days of one employee in a window of days, with their ids, read
-- from the index alone: the work-time figures of a page of recorded days read
-- each window's days so, whatever the other employees recorded.
CREATE INDEX time_day_employee_day_idx ON time_day (employee_id, day) INCLUDE (id) WHERE deleted_at IS NULL;

-- +goose Down
DROP INDEX time_day_employee_day_idx;
