-- Leave profiles: the facts besides employment periods and booked days
-- that an employee's statutory leave is computed from, with nine ordered
-- lists of dated records. There is no update: a save deletes the profile
-- (its records go with it by cascade) and inserts it again under new ids.

-- model: leave_profile
--   id uuid, employee_id uuid, country text, born_on date?, as_of date?, calendar_switch_on date?,
--   calendar_switch_basis text?, calendar_switch_twelfths_for_newcomers boolean,
--   calendar_switch_higher_measure_in_majority_year boolean, exit_on date?, exit_kind text?,
--   parental_reduction_declared_on date?, parental_reduction_over_grant_reduced boolean,
--   verjaehrung_einrede_waived boolean?, agreement_basis text?, agreement_base_days_num bigint?,
--   agreement_base_days_den bigint?, agreement_zusatzurlaub_days_num bigint?,
--   agreement_zusatzurlaub_days_den bigint?, agreement_rounding text,
--   agreement_carryover_until date?, agreement_carryover_without_reason boolean,
--   agreement_incapacity_carryover_months bigint, agreement_max_carryover_weeks_num bigint?,
--   agreement_max_carryover_weeks_den bigint?, agreement_grace_months bigint?,
--   agreement_at_least_equivalent_overall boolean, created_at timestamptz, updated_at timestamptz,
--   updated_by_id uuid?

-- model: leave_absence
--   id uuid, leave_profile_id uuid, sort_order bigint, starts_on date, ends_on date?, reason text,
--   evidence text, evidence_sha256 text?, evidence_filename text?, evidence_content_type text?,
--   continued_pay boolean, incapacity_percent bigint, self_inflicted boolean,
--   conflicting_work_causal boolean, events bigint

-- model: leave_payout
--   id uuid, leave_profile_id uuid, sort_order bigint, paid_on date, weeks_num bigint,
--   weeks_den bigint

-- model: leave_carryover
--   id uuid, leave_profile_id uuid, sort_order bigint, leave_year_starts_on date, reason text,
--   weeks_num bigint?, weeks_den bigint?, days_num bigint?, days_den bigint?, minutes_num bigint?,
--   minutes_den bigint?

-- model: leave_notice
--   id uuid, leave_profile_id uuid, sort_order bigint, leave_year_starts_on date, notified_on date,
--   balance_stated_weeks_num bigint?, balance_stated_weeks_den bigint?,
--   balance_stated_days_num bigint?, balance_stated_days_den bigint?, delivery_evidence text,
--   delivery_evidence_sha256 text?, delivery_evidence_filename text?,
--   delivery_evidence_content_type text?

-- model: leave_prior_service
--   id uuid, leave_profile_id uuid, sort_order bigint, kind text, starts_on date?, ends_on date?,
--   completed boolean, foreign_service boolean, months bigint, interruption_months bigint,
--   ended_by text

-- model: leave_prior_employer_leave
--   id uuid, leave_profile_id uuid, sort_order bigint, leave_year_starts_on date, days_num bigint,
--   days_den bigint, evidence text

-- model: leave_severely_disabled
--   id uuid, leave_profile_id uuid, sort_order bigint, starts_on date, ends_on date?

-- model: leave_hausgemeinschaft
--   id uuid, leave_profile_id uuid, sort_order bigint, starts_on date, ends_on date?

-- model: leave_night_heavy_work
--   id uuid, leave_profile_id uuid, sort_order bigint, leave_year_starts_on date, nights bigint

-- name: InsertLeaveProfile :one
-- params: id uuid, employee_id uuid, country text, born_on date?, as_of date?, calendar_switch_on date?,
--   calendar_switch_basis text?, calendar_switch_twelfths_for_newcomers boolean,
--   calendar_switch_higher_measure_in_majority_year boolean, exit_on date?, exit_kind text?,
--   parental_reduction_declared_on date?, parental_reduction_over_grant_reduced boolean,
--   verjaehrung_einrede_waived boolean?, agreement_basis text?, agreement_base_days_num bigint?,
--   agreement_base_days_den bigint?, agreement_zusatzurlaub_days_num bigint?,
--   agreement_zusatzurlaub_days_den bigint?, agreement_rounding text,
--   agreement_carryover_until date?, agreement_carryover_without_reason boolean,
--   agreement_incapacity_carryover_months bigint, agreement_max_carryover_weeks_num bigint?,
--   agreement_max_carryover_weeks_den bigint?, agreement_grace_months bigint?,
--   agreement_at_least_equivalent_overall boolean, created_at timestamptz, updated_at timestamptz,
--   updated_by_id uuid?
-- returns: ID uuid
INSERT INTO leave_profile (
  id, employee_id, country, born_on, as_of, calendar_switch_on, calendar_switch_basis,
  calendar_switch_twelfths_for_newcomers, calendar_switch_higher_measure_in_majority_year, exit_on,
  exit_kind, parental_reduction_declared_on, parental_reduction_over_grant_reduced,
  verjaehrung_einrede_waived, agreement_basis, agreement_base_days_num, agreement_base_days_den,
  agreement_zusatzurlaub_days_num, agreement_zusatzurlaub_days_den, agreement_rounding,
  agreement_carryover_until, agreement_carryover_without_reason,
  agreement_incapacity_carryover_months, agreement_max_carryover_weeks_num,
  agreement_max_carryover_weeks_den, agreement_grace_months, agreement_at_least_equivalent_overall,
  created_at, updated_at, updated_by_id)
VALUES (
  $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21,
  $22, $23, $24, $25, $26, $27, $28, $29, $30)
RETURNING id;

-- name: GetLeaveProfileByEmployee :one
-- params: EmployeeID uuid
-- returns: LeaveProfile
SELECT * FROM leave_profile WHERE employee_id = $1;

-- name: DeleteLeaveProfileByEmployee :exec
-- params: EmployeeID uuid
DELETE FROM leave_profile WHERE employee_id = $1;

-- name: InsertLeaveAbsence :exec
-- params: id uuid, leave_profile_id uuid, sort_order bigint, starts_on date, ends_on date?, reason text,
--   evidence text, evidence_sha256 text?, evidence_filename text?, evidence_content_type text?,
--   continued_pay boolean, incapacity_percent bigint, self_inflicted boolean,
--   conflicting_work_causal boolean, events bigint
INSERT INTO leave_absence (
  id, leave_profile_id, sort_order, starts_on, ends_on, reason, evidence, evidence_sha256,
  evidence_filename, evidence_content_type, continued_pay, incapacity_percent, self_inflicted,
  conflicting_work_causal, events)
VALUES (
  $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15);

-- name: ListLeaveAbsences :many
-- params: LeaveProfileID uuid
-- returns: LeaveAbsence
SELECT * FROM leave_absence WHERE leave_profile_id = $1 ORDER BY sort_order;

-- name: InsertLeavePayout :exec
-- params: id uuid, leave_profile_id uuid, sort_order bigint, paid_on date, weeks_num bigint,
--   weeks_den bigint
INSERT INTO leave_payout (
  id, leave_profile_id, sort_order, paid_on, weeks_num, weeks_den)
VALUES (
  $1, $2, $3, $4, $5, $6);

-- name: ListLeavePayouts :many
-- params: LeaveProfileID uuid
-- returns: LeavePayout
SELECT * FROM leave_payout WHERE leave_profile_id = $1 ORDER BY sort_order;

-- name: InsertLeaveCarryover :exec
-- params: id uuid, leave_profile_id uuid, sort_order bigint, leave_year_starts_on date, reason text,
--   weeks_num bigint?, weeks_den bigint?, days_num bigint?, days_den bigint?, minutes_num bigint?,
--   minutes_den bigint?
INSERT INTO leave_carryover (
  id, leave_profile_id, sort_order, leave_year_starts_on, reason, weeks_num, weeks_den, days_num,
  days_den, minutes_num, minutes_den)
VALUES (
  $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11);

-- name: ListLeaveCarryovers :many
-- params: LeaveProfileID uuid
-- returns: LeaveCarryover
SELECT * FROM leave_carryover WHERE leave_profile_id = $1 ORDER BY sort_order;

-- name: InsertLeaveNotice :exec
-- params: id uuid, leave_profile_id uuid, sort_order bigint, leave_year_starts_on date, notified_on date,
--   balance_stated_weeks_num bigint?, balance_stated_weeks_den bigint?,
--   balance_stated_days_num bigint?, balance_stated_days_den bigint?, delivery_evidence text,
--   delivery_evidence_sha256 text?, delivery_evidence_filename text?,
--   delivery_evidence_content_type text?
INSERT INTO leave_notice (
  id, leave_profile_id, sort_order, leave_year_starts_on, notified_on, balance_stated_weeks_num,
  balance_stated_weeks_den, balance_stated_days_num, balance_stated_days_den, delivery_evidence,
  delivery_evidence_sha256, delivery_evidence_filename, delivery_evidence_content_type)
VALUES (
  $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13);

-- name: ListLeaveNotices :many
-- params: LeaveProfileID uuid
-- returns: LeaveNotice
SELECT * FROM leave_notice WHERE leave_profile_id = $1 ORDER BY sort_order;

-- name: InsertLeavePriorService :exec
-- params: id uuid, leave_profile_id uuid, sort_order bigint, kind text, starts_on date?, ends_on date?,
--   completed boolean, foreign_service boolean, months bigint, interruption_months bigint,
--   ended_by text
INSERT INTO leave_prior_service (
  id, leave_profile_id, sort_order, kind, starts_on, ends_on, completed, foreign_service, months,
  interruption_months, ended_by)
VALUES (
  $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11);

-- name: ListLeavePriorService :many
-- params: LeaveProfileID uuid
-- returns: LeavePriorService
SELECT * FROM leave_prior_service WHERE leave_profile_id = $1 ORDER BY sort_order;

-- name: InsertLeavePriorEmployerLeave :exec
-- params: id uuid, leave_profile_id uuid, sort_order bigint, leave_year_starts_on date, days_num bigint,
--   days_den bigint, evidence text
INSERT INTO leave_prior_employer_leave (
  id, leave_profile_id, sort_order, leave_year_starts_on, days_num, days_den, evidence)
VALUES (
  $1, $2, $3, $4, $5, $6, $7);

-- name: ListLeavePriorEmployerLeave :many
-- params: LeaveProfileID uuid
-- returns: LeavePriorEmployerLeave
SELECT * FROM leave_prior_employer_leave WHERE leave_profile_id = $1 ORDER BY sort_order;

-- name: InsertLeaveSeverelyDisabled :exec
-- params: id uuid, leave_profile_id uuid, sort_order bigint, starts_on date, ends_on date?
INSERT INTO leave_severely_disabled (
  id, leave_profile_id, sort_order, starts_on, ends_on)
VALUES (
  $1, $2, $3, $4, $5);

-- name: ListLeaveSeverelyDisabled :many
-- params: LeaveProfileID uuid
-- returns: LeaveSeverelyDisabled
SELECT * FROM leave_severely_disabled WHERE leave_profile_id = $1 ORDER BY sort_order;

-- name: InsertLeaveHausgemeinschaft :exec
-- params: id uuid, leave_profile_id uuid, sort_order bigint, starts_on date, ends_on date?
INSERT INTO leave_hausgemeinschaft (
  id, leave_profile_id, sort_order, starts_on, ends_on)
VALUES (
  $1, $2, $3, $4, $5);

-- name: ListLeaveHausgemeinschaft :many
-- params: LeaveProfileID uuid
-- returns: LeaveHausgemeinschaft
SELECT * FROM leave_hausgemeinschaft WHERE leave_profile_id = $1 ORDER BY sort_order;

-- name: InsertLeaveNightHeavyWork :exec
-- params: id uuid, leave_profile_id uuid, sort_order bigint, leave_year_starts_on date, nights bigint
INSERT INTO leave_night_heavy_work (
  id, leave_profile_id, sort_order, leave_year_starts_on, nights)
VALUES (
  $1, $2, $3, $4, $5);

-- name: ListLeaveNightHeavyWork :many
-- params: LeaveProfileID uuid
-- returns: LeaveNightHeavyWork
SELECT * FROM leave_night_heavy_work WHERE leave_profile_id = $1 ORDER BY sort_order;
