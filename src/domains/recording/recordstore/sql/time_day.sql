-- Time days: one live record per employee and date, with its kind, approval,
-- optional partial absence span and the stamp of the closed settlement that
-- covers it. Deleting a day sets deleted_at; "live" means deleted_at is null,
-- "unsettled" means settled_in_id is null.
--
-- updated_at is the day's version token. A write that moves it never lets it
-- stand still: the new value is the caller's instant or, when that is not
-- later, one microsecond after the stored value (the database keeps
-- microseconds), so a reader holding the old token always sees the change.
--
-- A closed settlement freezes the days of its period: the trigger
-- time_day_settled_ck refuses inserting a day into a closed period and every
-- update that sets employee_id or day. Writers ask first which of their
-- (employee, date) pairs are settled (ListClosedTimeSettlementsForDays).

-- model: time_day
--   id uuid, employee_id uuid, day date, kind text, approval text,
--   absence_start_time time?, absence_end_time time?, travel_note text?,
--   note text?, overtime_carry_minutes bigint?, settled_in_id uuid?,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?,
--   deleted_at timestamptz?

-- name: CreateTimeDay :one
-- params: ID uuid, EmployeeID uuid, Day date, Kind text, Approval text,
--   AbsenceStartTime time?, AbsenceEndTime time?, TravelNote text?,
--   Note text?, OvertimeCarryMinutes bigint?, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: TimeDay
INSERT INTO time_day (
  id, employee_id, day, kind, approval, absence_start_time, absence_end_time,
  travel_note, note, overtime_carry_minutes, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)
RETURNING *;

-- name: InsertTimeDays :exec
-- params: Days text
-- One JSON array of day objects, all inserted by this one statement: any
-- failing row (a settled date, a second live day of an employee on a date,
-- also within the document, a missing kind) stores nothing. Unknown keys are
-- ignored; a missing key reads as null.
INSERT INTO time_day (
  id, employee_id, day, kind, approval, absence_start_time, absence_end_time,
  travel_note, note, overtime_carry_minutes, created_at, updated_at, updated_by_id)
SELECT d.id, d.employee_id, d.day, d.kind::day_kind, d.approval,
       d.absence_start_time, d.absence_end_time, d.travel_note, d.note,
       d.overtime_carry_minutes, d.created_at, d.updated_at, d.updated_by_id
FROM jsonb_to_recordset($1::text::jsonb) AS d (
  id uuid, employee_id uuid, day date, kind text, approval text,
  absence_start_time time, absence_end_time time, travel_note text, note text,
  overtime_carry_minutes bigint, created_at timestamptz, updated_at timestamptz,
  updated_by_id uuid);

-- name: GetTimeDay :one
-- params: ID uuid
-- returns: TimeDay
SELECT * FROM time_day WHERE id = $1 AND deleted_at IS NULL;

-- name: GetTimeDayByEmployeeDay :one
-- params: EmployeeID uuid, Day date
-- returns: TimeDay
SELECT * FROM time_day
WHERE employee_id = $1 AND day = $2 AND deleted_at IS NULL;

-- name: UpdateTimeDay :one
-- params: ID uuid, EmployeeID uuid, Day date, Kind text,
--   AbsenceStartTime time?, AbsenceEndTime time?, TravelNote text?,
--   Note text?, OvertimeCarryMinutes bigint?, UpdatedAt timestamptz,
--   UpdatedByID uuid?, Approval text, ExpectedUpdatedAt timestamptz
-- returns: TimeDay
-- Setting employee_id and day always fires the freeze trigger, so a day in a
-- closed period is refused even when neither changes.
UPDATE time_day
SET employee_id = $2, day = $3, kind = $4, absence_start_time = $5,
    absence_end_time = $6, travel_note = $7, note = $8,
    overtime_carry_minutes = $9,
    updated_at = greatest($10::timestamptz, updated_at + interval '1 microsecond'),
    updated_by_id = $11, approval = $12
WHERE id = $1 AND deleted_at IS NULL AND updated_at = $13
RETURNING *;

-- name: BumpOpenTimeDay :one
-- params: UpdatedAt timestamptz, UpdatedByID uuid?, ID uuid
-- returns: TimeDay
-- Locks a live, unsettled day for an entry change and moves its token.
UPDATE time_day
SET updated_at = greatest($1::timestamptz, updated_at + interval '1 microsecond'),
    updated_by_id = $2
WHERE id = $3 AND deleted_at IS NULL AND settled_in_id IS NULL
RETURNING *;

-- name: BumpOpenTimeDayExpected :one
-- params: UpdatedAt timestamptz, UpdatedByID uuid?, ID uuid,
--   ExpectedUpdatedAt timestamptz
-- returns: TimeDay
UPDATE time_day
SET updated_at = greatest($1::timestamptz, updated_at + interval '1 microsecond'),
    updated_by_id = $2
WHERE id = $3 AND deleted_at IS NULL AND settled_in_id IS NULL AND updated_at = $4
RETURNING *;

-- name: ApproveTimeDays :many
-- params: At timestamptz, UpdatedByID uuid?, Ids text[]
-- returns: EmployeeID uuid, Kind text
-- Only requested, live, unsettled days change; other ids are skipped.
UPDATE time_day
SET approval = 'approved',
    updated_at = greatest($1::timestamptz, updated_at + interval '1 microsecond'),
    updated_by_id = $2
WHERE id = ANY (canonical_uuids($3::text[]))
  AND approval = 'requested' AND deleted_at IS NULL AND settled_in_id IS NULL
RETURNING employee_id, kind;

-- name: SoftDeleteTimeDays :exec
-- params: At timestamptz, Ids text[]
-- Settled days are not excluded: callers check the freeze first.
UPDATE time_day
SET deleted_at = $1, updated_at = $1
WHERE id = ANY (canonical_uuids($2::text[])) AND deleted_at IS NULL;

-- name: DeleteTimeDay :exec
-- params: ID uuid, DeletedAt timestamptz?
-- The day and its entries stay stored.
UPDATE time_day
SET deleted_at = $2, updated_at = $2
WHERE id = $1 AND deleted_at IS NULL;

-- name: CanViewTimeDay :one
-- params: ID uuid, ViewerSeesAll bigint, ViewerEmployeeID text
-- returns: Count bigint
SELECT count(*) FROM time_day
WHERE id = $1 AND deleted_at IS NULL
  AND ($2::bigint = 1 OR employee_id::text = $3::text);

-- Reference form, run by the tests only: the recorded days' total as the
-- list means it. The list counts through recordstore::CountTimeDays
-- (recordstore.cc): the kept totals without a period, CountTimeDaysOnKey
-- with one, or when a viewer who sees only their own days asks for another
-- employee's; time_day_list_test.cc holds them to this statement. A change
-- of what the list counts is made in the running forms and here alike.
-- name: CountTimeDays :one
-- plan: custom
-- params: ViewerSeesAll bigint, ViewerEmployeeID text, EmployeeID text?,
--   FromDay date?, ToDay date?
-- returns: Count bigint
SELECT count(*) FROM time_day
WHERE deleted_at IS NULL
  AND ($1::bigint = 1 OR employee_id::text = $2::text)
  AND ($3::text IS NULL OR employee_id::text = $3::text)
  AND ($4::date IS NULL OR day >= $4::date)
  AND ($5::date IS NULL OR day <= $5::date);

-- Reference form, run by the tests only: the recorded days' page as the
-- list means it. The list reads it through recordstore::ListTimeDays
-- (recordstore.cc), which runs ListTimeDaysOnKey; time_day_list_test.cc
-- holds that to this statement. A change of what the list shows is made in
-- the running form and here alike.
-- name: ListTimeDays :many
-- plan: custom
-- params: Limit integer, Offset integer, ViewerSeesAll bigint,
--   ViewerEmployeeID text, EmployeeID text?, FromDay date?, ToDay date?
-- returns: TimeDay
-- In the order of time_day_order_idx; planned per call, so that the filters
-- not given fall away.
SELECT * FROM time_day
WHERE deleted_at IS NULL
  AND ($3::bigint = 1 OR employee_id::text = $4::text)
  AND ($5::text IS NULL OR employee_id::text = $5::text)
  AND ($6::date IS NULL OR day >= $6::date)
  AND ($7::date IS NULL OR day <= $7::date)
ORDER BY day DESC, employee_id, id
LIMIT $1 OFFSET $2;

-- The same totals and pages as CountTimeDays and ListTimeDays, with the
-- employee ids compared on the key: a text that is the canonical text of a
-- uuid matches that uuid, any other text nothing (canonical_uuids), as the
-- text comparison above decides. One employee's days in a period are then
-- read from time_day_employee_day_idx, not from all days of the period.

-- name: CountTimeDaysOnKey :one
-- plan: custom
-- params: ViewerSeesAll bigint, ViewerEmployeeID text, EmployeeID text?,
--   FromDay date?, ToDay date?
-- returns: Count bigint
SELECT count(*) FROM time_day
WHERE deleted_at IS NULL
  AND ($1::bigint = 1 OR employee_id = ANY (canonical_uuids(ARRAY[$2::text])))
  AND ($3::text IS NULL OR employee_id = ANY (canonical_uuids(ARRAY[$3::text])))
  AND ($4::date IS NULL OR day >= $4::date)
  AND ($5::date IS NULL OR day <= $5::date);

-- name: ListTimeDaysOnKey :many
-- plan: custom
-- params: Limit integer, Offset integer, ViewerSeesAll bigint,
--   ViewerEmployeeID text, EmployeeID text?, FromDay date?, ToDay date?
-- returns: TimeDay
SELECT * FROM time_day
WHERE deleted_at IS NULL
  AND ($3::bigint = 1 OR employee_id = ANY (canonical_uuids(ARRAY[$4::text])))
  AND ($5::text IS NULL OR employee_id = ANY (canonical_uuids(ARRAY[$5::text])))
  AND ($6::date IS NULL OR day >= $6::date)
  AND ($7::date IS NULL OR day <= $7::date)
ORDER BY day DESC, employee_id, id
LIMIT $1 OFFSET $2;

-- name: ListOpenTimeDaysByEmployeeDays :many
-- params: Pairs text
-- returns: TimeDay
-- One JSON array of {"employee_id", "day"} objects; a pair given twice
-- yields its day twice.
SELECT d.* FROM jsonb_to_recordset($1::text::jsonb) AS p (employee_id uuid, day date)
JOIN time_day d ON d.employee_id = p.employee_id AND d.day = p.day
WHERE d.deleted_at IS NULL;

-- name: ListRequestedTimeDays :many
-- returns: ID uuid, EmployeeID uuid, Day date, Kind text,
--   AbsenceStartTime time?, AbsenceEndTime time?
SELECT id, employee_id, day, kind, absence_start_time, absence_end_time
FROM time_day
WHERE approval = 'requested' AND deleted_at IS NULL AND settled_in_id IS NULL
ORDER BY employee_id, day;

-- name: ListRequestedTimeDaysIn :many
-- params: FromDay date, ToDay date, EmployeeID text?
-- returns: EmployeeID uuid, Day date, Kind text
SELECT employee_id, day, kind
FROM time_day
WHERE approval = 'requested' AND deleted_at IS NULL AND settled_in_id IS NULL
  AND day >= $1 AND day <= $2
  AND ($3::text IS NULL OR employee_id::text = $3::text)
ORDER BY employee_id, day;

-- name: CountRequestedTimeDays :one
-- returns: Count bigint
SELECT count(*) FROM time_day
WHERE approval = 'requested' AND deleted_at IS NULL AND settled_in_id IS NULL;

-- name: CountRequestedQuotaDaysByEmployee :one
-- params: EmployeeID uuid, Kinds text[]
-- returns: Count bigint
SELECT count(*) FROM time_day
WHERE employee_id = $1 AND kind::text = ANY ($2::text[])
  AND approval = 'requested' AND deleted_at IS NULL AND settled_in_id IS NULL;

-- name: ListAbsenceDays :many
-- params: FromDay date, ToDay date
-- returns: EmployeeID uuid, Day date, Kind text, Approval text,
--   AbsenceStartTime time?, AbsenceEndTime time?
SELECT employee_id, day, kind, approval, absence_start_time, absence_end_time
FROM time_day
WHERE deleted_at IS NULL AND kind <> 'arbeitszeit' AND day >= $1 AND day <= $2
ORDER BY day, employee_id;

-- A closed time settlement stamps the days of its period; superseding it
-- releases them.

-- name: ClaimTimeDaysForSettlement :exec
-- params: SettlementID uuid?, EmployeeID uuid, PeriodStart date, PeriodEnd date
-- Writes only settled_in_id: updated_at stays and the freeze trigger does not
-- fire.
UPDATE time_day
SET settled_in_id = $1
WHERE employee_id = $2 AND deleted_at IS NULL AND day >= $3 AND day <= $4;

-- name: ReleaseTimeDaysFromSettlement :exec
-- params: SettlementID uuid?
-- Live and deleted days alike.
UPDATE time_day SET settled_in_id = NULL WHERE settled_in_id = $1;

-- name: ListTimeDaysByEmployeeDays :many
-- params: EmployeeIds text[], Days text[]
-- returns: TimeDay
-- The live days of many (employee, day) pairs at once, the n-th employee id
-- with the n-th day ("YYYY-MM-DD"); a pair without a day gives no row.
SELECT t.* FROM time_day t
JOIN unnest($1::text[], $2::text[]) AS p(employee_id, day)
  ON t.employee_id = p.employee_id::uuid AND t.day = p.day::date
WHERE t.deleted_at IS NULL;
