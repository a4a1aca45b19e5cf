-- The run marks of the background sweeps: each stamps the instant of its last
-- complete run in the settings row, read back by the sweep's own store.

-- name: SetWorktimeSweepRanAt :exec
-- params: WorktimeSweepRanAt timestamptz?

-- Creates the settings row when it is missing; touches no other setting.
INSERT INTO setting (id, worktime_sweep_ran_at) VALUES (1, $1)
ON CONFLICT (id) DO UPDATE SET worktime_sweep_ran_at = EXCLUDED.worktime_sweep_ran_at;

-- name: SetVacationSweepRanAt :exec
-- params: VacationSweepRanAt timestamptz?

-- Creates the settings row when it is missing; touches no other setting.
INSERT INTO setting (id, vacation_sweep_ran_at) VALUES (1, $1)
ON CONFLICT (id) DO UPDATE SET vacation_sweep_ran_at = EXCLUDED.vacation_sweep_ran_at;
