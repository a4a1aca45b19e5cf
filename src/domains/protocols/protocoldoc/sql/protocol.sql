-- Protocols (the minutes of one meeting) and the protocol view.

-- model: protocol_view
--   id uuid, document_id uuid, series_id uuid, number text?, status text, project_id uuid,
--   sub_project_id uuid?, project_number text, project_name text, issue_date date?, notes text?,
--   employee_id uuid?, sequence_no bigint, location text?, start_time text?, end_time text?,
--   previous_protocol_id uuid?, next_subject text?, next_date date?, next_start_time text?,
--   next_end_time text?, next_location text?, created_at timestamptz, updated_at timestamptz,
--   updated_by_id uuid?, deleted_at timestamptz?

-- name: GetProtocol :one
-- params: ID uuid
-- returns: ProtocolView
SELECT * FROM protocol_view WHERE id = $1 AND deleted_at IS NULL;

-- name: GetProtocolByDocument :one
-- params: DocumentID uuid
-- returns: ProtocolView
SELECT * FROM protocol_view WHERE document_id = $1 AND deleted_at IS NULL;
