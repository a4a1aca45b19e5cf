-- Booked minutes and overtime minutes summed over a range of days (both ends
-- included) per project, per employee or per calendar month. Only project
-- bookings of live days count (requested and settled days included); an
-- entry on a sub-project counts for the sub-project's project, also for the
-- project filter. Groups without entries are not listed.

-- name: TimeSummaryByProject :many
-- params: Day date, Day_2 date, EmployeeID text?, ProjectID text?
-- returns: ID uuid, Code text, Name text, Minutes bigint, OvertimeMinutes bigint
SELECT p.id, p.number AS code, p.name,
  sum(coalesce(e.corrected_minutes, e.minutes))::bigint AS minutes,
  coalesce(sum(e.overtime_minutes), 0)::bigint AS overtime_minutes
FROM time_entry e
JOIN time_day d ON d.id = e.time_day_id
LEFT JOIN sub_project sp ON sp.id = e.sub_project_id
JOIN project p ON p.id = coalesce(sp.project_id, e.project_id)
WHERE d.day >= $1 AND d.day <= $2
  AND d.deleted_at IS NULL
  AND ($3::text IS NULL OR d.employee_id::text = $3)
  AND ($4::text IS NULL OR p.id::text = $4)
GROUP BY p.id, p.number, p.name
ORDER BY p.number, p.id;

-- name: TimeSummaryByEmployee :many
-- params: Day date, Day_2 date, EmployeeID text?, ProjectID text?
-- returns: ID uuid, Code text?, Name text, Minutes bigint, OvertimeMinutes bigint

-- The name is first, middle and last name, an empty part left out.
SELECT emp.id, NULL::text AS code,
  btrim(CASE WHEN coalesce(c.first_name, '') <> '' THEN c.first_name || ' ' ELSE '' END
     || CASE WHEN coalesce(c.middle_name, '') <> '' THEN c.middle_name || ' ' ELSE '' END
     || coalesce(c.last_name, '')) AS name,
  sum(coalesce(e.corrected_minutes, e.minutes))::bigint AS minutes,
  coalesce(sum(e.overtime_minutes), 0)::bigint AS overtime_minutes
FROM time_entry e
JOIN time_day d ON d.id = e.time_day_id
JOIN employee emp ON emp.id = d.employee_id
JOIN contact c ON c.id = emp.contact_id
LEFT JOIN sub_project sp ON sp.id = e.sub_project_id
WHERE d.day >= $1 AND d.day <= $2
  AND d.deleted_at IS NULL
  AND e.project_id IS NOT NULL
  AND ($3::text IS NULL OR d.employee_id::text = $3)
  AND ($4::text IS NULL OR coalesce(sp.project_id, e.project_id)::text = $4)
GROUP BY emp.id, c.first_name, c.middle_name, c.last_name
ORDER BY c.last_name, c.first_name, emp.id;

-- name: TimeSummaryByMonth :many
-- params: Day date, Day_2 date, EmployeeID text?, ProjectID text?
-- returns: Month text, Minutes bigint, OvertimeMinutes bigint
SELECT to_char(d.day, 'YYYY-MM') AS month,
  sum(coalesce(e.corrected_minutes, e.minutes))::bigint AS minutes,
  coalesce(sum(e.overtime_minutes), 0)::bigint AS overtime_minutes
FROM time_entry e
JOIN time_day d ON d.id = e.time_day_id
LEFT JOIN sub_project sp ON sp.id = e.sub_project_id
WHERE d.day >= $1 AND d.day <= $2
  AND d.deleted_at IS NULL
  AND e.project_id IS NOT NULL
  AND ($3::text IS NULL OR d.employee_id::text = $3)
  AND ($4::text IS NULL OR coalesce(sp.project_id, e.project_id)::text = $4)
GROUP BY 1
ORDER BY 1;
