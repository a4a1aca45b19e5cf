-- Protocols (the minutes of one meeting): writing, issuing, reopening,
-- deleting and listing them (the protocol view: protocoldoc/sql/protocol.sql).

-- name: InsertProtocol :exec
-- params: ID uuid, DocumentID uuid, SeriesID uuid, EmployeeID uuid?, SequenceNo bigint,
--   Location text?, StartTime text?, EndTime text?, PreviousProtocolID uuid?, NextSubject text?,
--   NextDate date?, NextStartTime text?, NextEndTime text?, NextLocation text?, IssueDate date?,
--   Notes text?, CreatedAt timestamptz, UpdatedByID uuid?
INSERT INTO protocol (id, document_id, series_id, employee_id, sequence_no, location, start_time,
  end_time, previous_protocol_id, next_subject, next_date, next_start_time, next_end_time,
  next_location, issue_date, notes, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7::time, $8::time, $9, $10, $11, $12::time, $13::time, $14, $15,
  $16, $17, $17, $18);

-- name: UpdateProtocol :execrows
-- params: ID uuid, SeriesID uuid, EmployeeID uuid?, SequenceNo bigint, Location text?,
--   StartTime text?, EndTime text?, NextSubject text?, NextDate date?, NextStartTime text?,
--   NextEndTime text?, NextLocation text?, IssueDate date?, Notes text?, UpdatedAt timestamptz,
--   UpdatedByID uuid?
UPDATE protocol SET
  series_id = $2, employee_id = $3, sequence_no = $4, location = $5,
  start_time = $6::time, end_time = $7::time, next_subject = $8, next_date = $9,
  next_start_time = $10::time, next_end_time = $11::time, next_location = $12,
  issue_date = $13, notes = $14, updated_at = $15, updated_by_id = $16
WHERE id = $1 AND status = 'open' AND deleted_at IS NULL;

-- name: IssueProtocol :execrows
-- params: ID uuid, IssueDate date?, UpdatedAt timestamptz, UpdatedByID uuid?
UPDATE protocol SET status = 'issued', issue_date = $2, updated_at = $3, updated_by_id = $4
WHERE id = $1 AND status = 'open' AND deleted_at IS NULL;

-- name: ReopenProtocol :execrows
-- params: ID uuid, UpdatedAt timestamptz, UpdatedByID uuid?
UPDATE protocol SET status = 'open', updated_at = $2, updated_by_id = $3
WHERE id = $1 AND status IN ('issued', 'open') AND deleted_at IS NULL;

-- name: DeleteProtocol :exec
-- params: ID uuid, DeletedAt timestamptz?, UpdatedByID uuid?
UPDATE protocol SET deleted_at = $2, updated_at = $2, updated_by_id = $3
WHERE id = $1 AND deleted_at IS NULL;

-- Reference form, run by the tests only: the protocol list's total as the
-- list means it. The list counts through protocolstore::ListProtocolRows
-- (protocol_list.cc): CountProtocolsOnKey with a project, sub-project or
-- series; else without a search text the kept totals (all, or of the
-- status), and with one the count ListProtocolPageMatching carries
-- (CountProtocolsMatching for a page past the last match);
-- protocol_list_test.cc holds them to this statement. A change of what the
-- list counts is made in the running forms and here alike.
-- name: CountProtocols :one
-- plan: custom
-- params: ProjectID uuid?, SubProjectID uuid?, SeriesID uuid?, Status text?, Q text?
-- returns: Count bigint
-- The rows ListProtocols selects. Every protocol has its series, project and
-- document, so the series and the document are joined only for the filters
-- that read them.
SELECT count(*)
FROM protocol pr
LEFT JOIN protocol_series s ON s.id = pr.series_id
LEFT JOIN document d ON d.id = pr.document_id
WHERE pr.deleted_at IS NULL
  AND ($1::text IS NULL OR s.project_id::text = $1::text)
  AND ($2::text IS NULL OR s.sub_project_id::text = $2::text)
  AND ($3::text IS NULL OR pr.series_id::text = $3::text)
  AND ($4::text IS NULL OR pr.status = $4::text)
  AND ($5::text IS NULL OR lower(coalesce(pr.number, '')) LIKE lower($5::text)
       OR lower(coalesce(d.subject, '')) LIKE lower($5::text)
       OR lower(coalesce(pr.location, '')) LIKE lower($5::text));

-- Reference form, run by the tests only: the protocol list's page as the
-- list means it. The list reads it through protocolstore::ListProtocolRows
-- (protocol_list.cc): the ids from ListProtocolPageOnKey (a project,
-- sub-project or series, or no search text), or, for a search text over all
-- protocols, from ListProtocolPageMatching, then the rows from
-- ListProtocolsByIDs; protocol_list_test.cc holds them to this statement. A
-- change of what the list shows is made in the running forms and here
-- alike.
-- name: ListProtocols :many
-- plan: custom
-- params: Limit integer, Offset integer, ProjectID uuid?, SubProjectID uuid?, SeriesID uuid?,
--   Status text?, Q text?
-- returns: ProtocolView
-- Newest first from protocol_created_order_idx; planned per call, so that
-- the filters not given fall away.
SELECT v.*
FROM protocol_view v JOIN document d ON d.id = v.document_id
WHERE v.deleted_at IS NULL
  AND ($3::text IS NULL OR v.project_id::text = $3::text)
  AND ($4::text IS NULL OR v.sub_project_id::text = $4::text)
  AND ($5::text IS NULL OR v.series_id::text = $5::text)
  AND ($6::text IS NULL OR v.status = $6::text)
  AND ($7::text IS NULL OR lower(coalesce(v.number, '')) LIKE lower($7::text)
       OR lower(coalesce(d.subject, '')) LIKE lower($7::text)
       OR lower(coalesce(v.location, '')) LIKE lower($7::text))
ORDER BY v.created_at DESC, v.id
LIMIT $1 OFFSET $2;

-- The same rows and totals as ListProtocols and CountProtocols, read on the
-- keys (migration 0058). The *OnKey forms read the protocols of a series,
-- of the series of a project or sub-project, or of a status, newest first,
-- and test the search on each; the *Matching forms read a search's matches
-- over all protocols from the search indexes of the number, the location and
-- the document's subject (protocol_list.cc picks the form). Ids given as
-- text match the canonical text of a uuid only (canonical_uuids), as the
-- text comparisons of the named statements decide. The *OnKey forms test a
-- document's subject row by row (OFFSET 0 keeps the planner from reading
-- every matching document first): they read few rows, or stop early. Each
-- is planned per call, so that the filters not given fall away; the pages
-- give ids, and ListProtocolsByIDs reads the view of those rows only.

-- name: CountProtocolsOnKey :one
-- plan: custom
-- params: ProjectID text?, SubProjectID text?, SeriesID text?, Status text?, Q text?
-- returns: Count bigint
SELECT count(*) FROM protocol pr
WHERE pr.deleted_at IS NULL
  AND ($1::text IS NULL OR pr.series_id = ANY (ARRAY(
        SELECT s.id FROM protocol_series s WHERE s.project_id = ANY (canonical_uuids(ARRAY[$1::text])))))
  AND ($2::text IS NULL OR pr.series_id = ANY (ARRAY(
        SELECT s.id FROM protocol_series s WHERE s.sub_project_id = ANY (canonical_uuids(ARRAY[$2::text])))))
  AND ($3::text IS NULL OR pr.series_id = ANY (canonical_uuids(ARRAY[$3::text])))
  AND ($4::text IS NULL OR pr.status = $4::text)
  AND ($5::text IS NULL OR lower(COALESCE(pr.number, '')) LIKE lower($5::text)
       OR lower(COALESCE(pr.location, '')) LIKE lower($5::text)
       OR EXISTS (SELECT 1 FROM document d WHERE d.id = pr.document_id
                  AND lower(COALESCE(d.subject, '')) LIKE lower($5::text) OFFSET 0));

-- name: ListProtocolPageOnKey :many
-- plan: custom
-- params: Limit integer, Offset integer, ProjectID text?, SubProjectID text?, SeriesID text?,
--   Status text?, Q text?
-- returns: ID uuid
SELECT pr.id FROM protocol pr
WHERE pr.deleted_at IS NULL
  AND ($3::text IS NULL OR pr.series_id = ANY (ARRAY(
        SELECT s.id FROM protocol_series s WHERE s.project_id = ANY (canonical_uuids(ARRAY[$3::text])))))
  AND ($4::text IS NULL OR pr.series_id = ANY (ARRAY(
        SELECT s.id FROM protocol_series s WHERE s.sub_project_id = ANY (canonical_uuids(ARRAY[$4::text])))))
  AND ($5::text IS NULL OR pr.series_id = ANY (canonical_uuids(ARRAY[$5::text])))
  AND ($6::text IS NULL OR pr.status = $6::text)
  AND ($7::text IS NULL OR lower(COALESCE(pr.number, '')) LIKE lower($7::text)
       OR lower(COALESCE(pr.location, '')) LIKE lower($7::text)
       OR EXISTS (SELECT 1 FROM document d WHERE d.id = pr.document_id
                  AND lower(COALESCE(d.subject, '')) LIKE lower($7::text) OFFSET 0))
ORDER BY pr.created_at DESC, pr.id
LIMIT $1 OFFSET $2;

-- name: CountProtocolsMatching :one
-- plan: custom
-- params: Status text?, Q text
-- returns: Count bigint
WITH m AS (
  SELECT x.id, x.status, x.created_at FROM protocol x
  WHERE x.deleted_at IS NULL AND lower(COALESCE(x.number, '')) LIKE lower($2::text)
  UNION
  SELECT x.id, x.status, x.created_at FROM protocol x
  WHERE x.deleted_at IS NULL AND lower(COALESCE(x.location, '')) LIKE lower($2::text)
  UNION
  SELECT x.id, x.status, x.created_at FROM protocol x
  WHERE x.deleted_at IS NULL AND x.document_id = ANY (ARRAY(
    SELECT d.id FROM document d
    WHERE lower(d.subject) LIKE lower($2::text) OR (d.subject IS NULL AND '' LIKE lower($2::text)))))
SELECT count(*) FROM m WHERE ($1::text IS NULL OR m.status = $1::text);

-- name: ListProtocolPageMatching :many
-- plan: custom
-- params: Limit integer, Offset integer, Status text?, Q text
-- returns: ID uuid, Total bigint
-- The page of a search's matches with the count of all of them on each row
-- (the count reads every match anyway, and the page orders those it read:
-- one pass over the indexes instead of two). A page past the last match
-- has no row to carry the count: CountProtocolsMatching gives it then.
WITH m AS (
  SELECT x.id, x.status, x.created_at FROM protocol x
  WHERE x.deleted_at IS NULL AND lower(COALESCE(x.number, '')) LIKE lower($4::text)
  UNION
  SELECT x.id, x.status, x.created_at FROM protocol x
  WHERE x.deleted_at IS NULL AND lower(COALESCE(x.location, '')) LIKE lower($4::text)
  UNION
  SELECT x.id, x.status, x.created_at FROM protocol x
  WHERE x.deleted_at IS NULL AND x.document_id = ANY (ARRAY(
    SELECT d.id FROM document d
    WHERE lower(d.subject) LIKE lower($4::text) OR (d.subject IS NULL AND '' LIKE lower($4::text)))))
SELECT m.id, count(*) OVER () FROM m WHERE ($3::text IS NULL OR m.status = $3::text)
ORDER BY m.created_at DESC, m.id
LIMIT $1 OFFSET $2;

-- name: ListProtocolsByIDs :many
-- params: Ids uuid[]
-- returns: ProtocolView
-- In the order of the ids.
SELECT * FROM protocol_view WHERE id = ANY($1::uuid[])
ORDER BY array_position($1::uuid[], id);

-- name: ListProtocolItemCounts :many
-- params: ProtocolIds text[]
-- returns: ProtocolID uuid, ItemCount bigint
SELECT protocol_id, count(*)::bigint
FROM protocol_entry
WHERE protocol_id = ANY (canonical_uuids($1::text[]))
GROUP BY protocol_id;
