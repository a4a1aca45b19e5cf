-- Protocol series: the recurring meetings of a project. The row as the
-- item numbering and the template choice read it too; the series' own
-- statements are in protocols/protocolstore/sql/protocol_series.sql.

-- model: protocol_series
--   id uuid, project_id uuid, sub_project_id uuid?, category_id text?, template_id uuid?,
--   title text, default_location text?, deleted_at timestamptz?, created_at timestamptz,
--   updated_at timestamptz, updated_by_id uuid?

-- name: GetProtocolSeries :one
-- params: ID uuid
-- returns: ProtocolSeries
SELECT * FROM protocol_series WHERE id = $1;
