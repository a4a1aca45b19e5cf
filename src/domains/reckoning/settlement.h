// Time settlements: the facts of a period (per-day target, recorded and
// absence minutes), the three documents a settlement row stores (proposed
// facts, agreed lines, settled statement), the API record of a row, and the
// lifecycle routines the settlement operations and the month-end close share:
// creating a draft, loading one, who may read it, and closing it. The
// lifecycle routines return errors; their refusals carry a payload that
// the error-to-answer table answers, once, for the operations and the close. Every
// routine that takes a query object works on the caller's transaction when
// it is given one and opens none of its own. Included by the closing files
// only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/apigen/parts/time.h"
#include "api/apigen/shared.h"
#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/reckoning/reckoning.h"
#include "domains/reckoning/worktimestore/reckoning_rows.h"
#include "domains/reckoning/worktimestore/sql/queries.h"
#include "domains/recording/refusal.h"
#include "frame/frame.h"
#include "net/problem/problem.h"

namespace daze::reckoning {

// ---------------------------------------------------------------------------
// Facts and documents

// The public holidays of a span as the facts use them: the dates, whether
// they could be looked up, and the lookup's error when not.
struct settlementHolidayDays {
  std::set<std::string> Days;
  bool Known = false;
  Error Err;
};

// The holidays from `first` to `last` through the statement store's lookup
// (the organisation's region, two-year windows, the shared cache); never
// fails: a failure leaves them unknown and empty.
settlementHolidayDays settlementHolidays(const Stores& stores, const Context& ctx, const dbx::Handle& q,
                                         Date first, Date last);

// The facts of the employee's days from `start` to `end`, read through q;
// a failed query or an unusable period is returned. `holidays`, when given,
// receives the holiday lookup the facts rest on.
Result<apigen::TimeSettlementFacts> settlementFacts(const Stores& stores, const Context& ctx,
                                                    const dbx::Handle& q, const std::string& employee_id, Date start,
                                                    Date end, settlementHolidayDays* holidays = nullptr);

// The absence minutes of the facts' days whose kind is time off in lieu.
int64_t proposedLieuMinutes(const apigen::TimeSettlementFacts& facts);

// The stored documents as JSON text for a JSONB column.
Result<std::string> encodeJSON(const apigen::TimeSettlementFacts& facts);
Result<std::string> encodeJSON(const std::vector<apigen::TimeSettlementLine>& agreed_lines);
Result<std::string> encodeJSON(const apigen::TimeSettlementStatement& statement);

// The stored documents read back: unknown keys are ignored, a value of the
// wrong type fails. Null or empty text: no lines, no facts, no statement.
Result<std::vector<apigen::TimeSettlementLine>> decodeAgreed(const std::optional<std::string>& text);
Result<std::optional<apigen::TimeSettlementFacts>> decodeFacts(const std::optional<std::string>& text);
Result<std::optional<apigen::TimeSettlementStatement>> decodeStatement(const std::optional<std::string>& text);

// The API record of a stored row; a document that does not decode fails.
Result<apigen::TimeSettlement> mapTimeSettlement(const worktimestore::sql::TimeSettlement& row);

// ---------------------------------------------------------------------------
// Lifecycle

// The figures the month-end close hands a new draft.
struct settlementFigures {
  int64_t Opening = 0;
  int64_t Earned = 0;
  int64_t Payout = 0;
  int64_t Lieu = 0;
};

// Requested days of the period still await a decision: answered 409
// "requests_pending" with the period and their count.
struct settlementRequestsPending {
  Date start;
  Date end;
  int64_t count = 0;
};
// The period's public holidays could not be looked up: answered as the
// holiday lookup's failure `cause`.
struct settlementHolidaysUnknown {
  Error cause;
};
// A write failed with `cause`: answered as the settlement constraint it
// broke (overlap, same start date, missing reference), else as an internal
// failure.
struct settlementWriteFailed {
  Error cause;
};

// The errors of the routines below are answered by problem::FromTagged:
// their refusals (recording::Refused, 404, 409 or 400 with the text) and
// the failures above (settlementAnswers); anything else the internal problem.

// One row by id; refused (404 "time settlement not found") for an id that
// is no UUID or names no row; a failed read as it is.
Result<worktimestore::sql::TimeSettlement> timeSettlementOf(const Context& ctx, const dbx::Handle& q,
                                                            const std::string& id);

// 403 unless the caller holds worktime:read or the settlement is their own.
problem::Refusal requireTimeSettlementView(const Context& ctx, const dbx::Handle& q, const std::string& id);

// January 1 and December 31 of the year; none without a year.
std::optional<std::pair<Date, Date>> settlementYearRange(std::optional<int32_t> year);

// A new draft, on q, of input whose fields the caller has checked: the API
// passes no figures (the opening balance comes from the previous
// settlement, earned and lieu from the facts), the month-end close its own;
// a correction copies the figures of the statement it replaces. Refused for
// a period that ends before it starts, an unknown employee, a correction of
// a settlement that is unknown, another employee's or not closed, and a
// write that breaks a settlement constraint.
Result<worktimestore::sql::TimeSettlement> createSettlement(const Stores& stores, const Context& ctx,
                                                            const dbx::Handle& q,
                                                            const std::optional<settlementFigures>& figures,
                                                            const apigen::TimeSettlementCreate& in);

// Closes a draft on the caller's transaction: facts computed anew, the
// statement frozen, the closing balance fixed, the period's days stamped,
// the replaced settlement of a correction superseded, statements
// recomputed. Refused for a row that is no draft, while a later settlement
// exists, the holidays cannot be looked up or requested days await a
// decision, and when the replaced settlement is no longer the closed one or
// a payout names it.
Result<worktimestore::sql::TimeSettlement> closeSettlement(const Stores& stores, const Context& ctx,
                                                           const dbx::Handle& q, const std::string& id);

// Refused (409) while a current flextime payout decision names the
// settlement; a failed read as it is.
Error excessPaidBy(const Context& ctx, const dbx::Handle& q, const std::string& settlement_id);

}  // namespace daze::reckoning
