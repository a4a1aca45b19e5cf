-- The employee's own choices, as the signed-in employee makes them.

-- name: UpdateEmployeeUILanguage :one
-- params: UpdatedByID uuid, UiLanguage text?, UpdatedAt timestamptz
-- returns: UiLanguage text?

-- The employee sets its own language and is recorded as the writer.
UPDATE employee
SET ui_language = $2, updated_at = $3, updated_by_id = $1
WHERE id = $1 AND deleted_at IS NULL
RETURNING ui_language;
