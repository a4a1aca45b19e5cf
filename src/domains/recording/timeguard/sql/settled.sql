-- The freeze guard of recorded days: which (employee, date) pairs lie in a
-- closed time settlement. Every writer of days and entries asks it first.

-- name: ListClosedTimeSettlementsForDays :many
-- params: Pairs text
-- returns: EmployeeID uuid, Day date, ID uuid, PeriodStart date,
--   PeriodEnd date
-- The freeze guard: each (employee, date) pair of the JSON array that lies in
-- a closed settlement of that employee, with the settlement.
SELECT p.employee_id, p.day, s.id, s.period_start, s.period_end
FROM jsonb_to_recordset($1::text::jsonb) AS p (employee_id uuid, day date)
JOIN time_settlement s
  ON s.employee_id = p.employee_id AND s.status = 'closed'
 AND s.period_start <= p.day AND p.day <= s.period_end
ORDER BY p.employee_id, p.day, s.period_start;
