-- Time settlements reckon an employee's overtime account over a period of
-- days. A draft is created, its figures negotiated, and it is closed: closing
-- freezes the days of its period and stamps them with the settlement. A closed
-- settlement changes only by being superseded (a month reopened, or a
-- correction draft closed in its place). Status changes are conditional: a
-- statement that matches nothing means the settlement has moved on.
-- A settlement is current when it is closed, or a draft that corrects nothing;
-- current settlements of one employee never share a day. The row model is
-- declared with the work-time store, which reads settlements too.

-- name: CreateTimeSettlement :one
-- params: ID uuid, EmployeeID uuid, PeriodStart date, PeriodEnd date,
--   Status text, OpeningBalanceMinutes bigint, ProposedJson jsonb?,
--   AgreedJson jsonb?, EarnedMinutes bigint, PayoutMinutes bigint,
--   LieuMinutes bigint, ClosingBalanceMinutes bigint, SupersedesID uuid?,
--   Note text?, CreatedAt timestamptz, UpdatedAt timestamptz,
--   UpdatedByID uuid?
-- returns: TimeSettlement
INSERT INTO time_settlement (
  id, employee_id, period_start, period_end, status, opening_balance_minutes,
  proposed_json, agreed_json, earned_minutes, payout_minutes, lieu_minutes,
  closing_balance_minutes, supersedes_id, note, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17)
RETURNING *;

-- name: GetTimeSettlement :one
-- params: ID uuid
-- returns: TimeSettlement
SELECT * FROM time_settlement WHERE id = $1;

-- name: DeleteTimeSettlement :execrows
-- params: ID uuid
DELETE FROM time_settlement WHERE id = $1 AND status = 'draft';

-- name: CanViewTimeSettlement :one
-- params: ID uuid, ViewerSeesAll bigint, ViewerEmployeeID text
-- returns: Count bigint
SELECT count(*) FROM time_settlement
WHERE id = $1 AND ($2::bigint = 1 OR employee_id::text = $3::text);

-- name: CountTimeSettlements :one
-- params: ViewerSeesAll bigint, ViewerEmployeeID text, EmployeeID text?,
--   FromDay date?, ToDay date?
-- returns: Count bigint
-- The range selects every settlement that touches it.
SELECT count(*) FROM time_settlement
WHERE ($1::bigint = 1 OR employee_id::text = $2::text)
  AND ($3::text IS NULL OR employee_id::text = $3::text)
  AND ($4::date IS NULL OR period_end >= $4::date)
  AND ($5::date IS NULL OR period_start <= $5::date);

-- name: ListTimeSettlements :many
-- params: Limit integer, Offset integer, ViewerSeesAll bigint,
--   ViewerEmployeeID text, EmployeeID text?, FromDay date?, ToDay date?
-- returns: TimeSettlement
SELECT * FROM time_settlement
WHERE ($3::bigint = 1 OR employee_id::text = $4::text)
  AND ($5::text IS NULL OR employee_id::text = $5::text)
  AND ($6::date IS NULL OR period_end >= $6::date)
  AND ($7::date IS NULL OR period_start <= $7::date)
ORDER BY period_start DESC, employee_id, id
LIMIT $1 OFFSET $2;

-- name: GetPreviousTimeSettlement :one
-- params: EmployeeID uuid, PeriodStart date
-- returns: TimeSettlement
-- The settlement a new period opens from. A closed settlement and a correction
-- draft of it end on the same day; the closed one wins, so the opening balance
-- does not depend on the physical row order.
SELECT * FROM time_settlement
WHERE employee_id = $1 AND status <> 'superseded' AND period_end < $2
ORDER BY period_end DESC, (status = 'closed') DESC, period_start DESC, id
LIMIT 1;

-- name: CountLaterTimeSettlements :one
-- params: EmployeeID uuid, ID uuid, PeriodEnd date
-- returns: Count bigint
SELECT count(*) FROM time_settlement
WHERE employee_id = $1 AND id <> $2 AND status <> 'superseded' AND period_start > $3;

-- name: CountRequestedTimeDaysInPeriod :one
-- params: EmployeeID uuid, PeriodStart date, PeriodEnd date
-- returns: Count bigint
SELECT count(*) FROM time_day
WHERE employee_id = $1 AND approval = 'requested' AND deleted_at IS NULL
  AND day >= $2 AND day <= $3;

-- name: ListTimeSettlementFacts :many
-- params: EmployeeID uuid, PeriodStart date, PeriodEnd date
-- returns: Day date, Kind text, AbsenceStartTime time?, AbsenceEndTime time?,
--   RecordedMinutes bigint
-- A day's recorded minutes: its entries' corrected minutes where set, else
-- their minutes; 0 for a day without entries.
SELECT d.day, d.kind, d.absence_start_time, d.absence_end_time,
       coalesce(sum(coalesce(e.corrected_minutes, e.minutes)), 0)::bigint AS recorded_minutes
FROM time_day d
LEFT JOIN time_entry e ON e.time_day_id = d.id
WHERE d.employee_id = $1 AND d.deleted_at IS NULL AND d.day >= $2 AND d.day <= $3
GROUP BY d.id
ORDER BY d.day;

-- name: UpdateTimeSettlementDraft :one
-- params: ID uuid, OpeningBalanceMinutes bigint, AgreedJson jsonb?,
--   EarnedMinutes bigint, PayoutMinutes bigint, LieuMinutes bigint,
--   Note text?, UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: TimeSettlement
UPDATE time_settlement
SET opening_balance_minutes = $2, agreed_json = $3, earned_minutes = $4,
    payout_minutes = $5, lieu_minutes = $6, note = $7, updated_at = $8,
    updated_by_id = $9
WHERE id = $1 AND status = 'draft'
RETURNING *;

-- name: RefreshTimeSettlementProposal :one
-- params: ID uuid, ProposedJson jsonb?, UpdatedAt timestamptz,
--   UpdatedByID uuid?
-- returns: TimeSettlement
UPDATE time_settlement
SET proposed_json = $2, updated_at = $3, updated_by_id = $4
WHERE id = $1 AND status = 'draft'
RETURNING *;

-- name: CloseTimeSettlement :one
-- params: ID uuid, ProposedJson jsonb?, SettledJson jsonb?,
--   ClosingBalanceMinutes bigint, ClosedAt timestamptz?, ClosedByID uuid?
-- returns: TimeSettlement
-- A correction enters the overlap rule here, so the settlement it corrects
-- must have been superseded first.
UPDATE time_settlement
SET status = 'closed', proposed_json = $2, settled_json = $3,
    closing_balance_minutes = $4, closed_at = $5, closed_by_id = $6,
    updated_at = $5, updated_by_id = $6
WHERE id = $1 AND status = 'draft'
RETURNING *;

-- name: SupersedeTimeSettlement :exec
-- params: ID uuid, UpdatedAt timestamptz, UpdatedByID uuid?
UPDATE time_settlement
SET status = 'superseded', updated_at = $2, updated_by_id = $3
WHERE id = $1 AND status = 'closed';
