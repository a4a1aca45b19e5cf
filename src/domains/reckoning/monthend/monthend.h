// The month-end close of one employee's month: the records that describe the
// month as the close sees it (its statement, days, requested days,
// settlements and the flextime averaging period ending in it), the pure
// rules that judge it (which settlement governs it, its balance, what blocks
// a close, whether it is done or may be reopened, what a close still has to
// do), the loading of those records for a month, and the three actions
// (close, reopen, adjust) that decide what is written and in which order.
// Every write goes through `Steps`, which the API implements over its
// settlement, release and flextime operations.
//
// Dates are "YYYY-MM-DD" text compared as text; amounts of time are minutes.
// Nothing here reads the clock: the current day travels in the row.
//
//   auto month = monthend::MonthOf("2025-02-01");
//   auto facts = monthend::Load(ctx, q, *month, employee_id, today);
//   if (Error err = monthend::Close(ctx, 0, "", std::nullopt, true, steps, facts->front())) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"

namespace daze::monthend {

// ---------------------------------------------------------------------------
// Records

// The five figures of a time balance over a period.
struct Figures {
  int64_t Opening = 0;  // carried into the period
  int64_t Earned = 0;   // recorded minus target, summed over the days
  int64_t Payout = 0;
  int64_t Lieu = 0;  // taken as time off in lieu
  int64_t Closing = 0;

  // Opening + Earned - Payout - Lieu; Closing is not read.
  int64_t Balance() const { return Opening + Earned - Payout - Lieu; }
  bool operator==(const Figures&) const = default;
};

struct Month {
  std::string First;  // the first day
  std::string Last;   // the last day

  Month Previous() const;
  bool Contains(std::string_view date) const { return First <= date && date <= Last; }
  bool Ended(std::string_view today) const { return today > Last; }
  bool operator==(const Month&) const = default;
};

// The month that begins on `first`: a text that is no date fails with the
// parse error, a date other than the first of a month with
// "month <first> does not start on the first".
Result<Month> MonthOf(std::string_view first);

// What the month's stored work-time statement says, apart from the balance:
// a narrow projection of the statement store's listing row
// (worktimestore::ListStatements), not a second model of the statement; its
// overtime figures go to Row::Account. The figures themselves are the
// snapshot's (worktimestatement/snapshot.h).
struct Statement {
  std::string StatementID;
  std::string EmployeeID;
  std::string EmployeeName;
  std::string Error;          // the computation error; empty when none
  std::string ReleaseStatus;  // "unreleased", "released" or "changed"
  int64_t Correction = 0;     // the overtime correction
  std::optional<int64_t> CreditCap;
  std::optional<int64_t> DebitCap;
};

// One day of the month as the statement computed it: a narrow projection of
// a stored statement day (the month-end's own day listing, sql/load.sql)
// with whether a time day is recorded on it; a day without a target or
// absence counts 0 here.
struct Day {
  std::string Date;
  std::string Kind;
  int64_t Recorded = 0;
  int64_t Target = 0;
  int64_t Absence = 0;
  bool Holiday = false;
  bool HasRecord = false;  // a live time day exists on the date
};

// A settlement of the employee that is not superseded.
struct Settlement {
  std::string ID;
  std::string StartsOn, EndsOn;
  bool Closed = false;  // else an open draft
  monthend::Figures Figures;
};

// The flextime averaging period whose last day lies in the month, with its
// current check.
struct Period {
  std::string StartsOn;
  std::string CheckID;  // empty when unchecked
  bool Checked = false;
  bool Stale = false;    // the check no longer matches the months it rests on
  bool Decided = false;  // the check carries a disposition
  int64_t Excess = 0;
  int64_t OverDebit = 0;
};

// Whether the period still wants work: unchecked, stale, or undecided with
// an excess or over-debit. False without a period.
bool Pending(const std::optional<Period>& p);

// Where a month's balance comes from.
using Status = std::string;
inline constexpr std::string_view kProposal = "proposal";
inline constexpr std::string_view kDraft = "draft";
inline constexpr std::string_view kSettled = "settled";

// A month's balance: where it comes from, the settlement it is read from
// (empty for a proposal) and its figures.
struct Balance : Figures {
  monthend::Status Status;
  std::string SettlementID;
};

// What the Draft step reports about an open draft.
struct DraftState {
  std::string ID;
  monthend::Figures Current;    // stored now (the closing is not carried)
  monthend::Figures Prefilled;  // earned and lieu of the facts it was created with
  monthend::Figures Fresh;      // earned and lieu of the facts computed now
  bool HasFacts = false;        // it carries the facts it was created with

  // The figures a close stores: a hand-made change to earned or lieu (its
  // difference from the prefilled figures) survives, the rest follows the
  // records; the payout replaced when given; the closing their balance.
  monthend::Figures Figures(std::optional<int64_t> payout) const;
};

// What a close still has to do.
struct Plan {
  bool Settle = false;  // the settlement has to be closed
  std::string Draft;    // the month's own open draft, reused; empty: create one
  bool Check = false;   // the averaging period needs a new check
  bool operator==(const Plan&) const = default;
};

// The result of checking the averaging period.
struct Check {
  std::string ID;
  bool Decided = false;
  int64_t Excess = 0;
  int64_t OverDebit = 0;
};

// A refused action: forbidden, conflict, or (neither) invalid input. Carried
// as the payload of an error whose text is the detail (`Refused`), found
// with As through any wrapping.
struct Refusal {
  bool Conflict = false;
  bool Forbidden = false;
  std::string Detail;

  const std::string& Error() const { return Detail; }
  bool operator==(const Refusal&) const = default;
};
daze::Error Refused(Refusal r);
daze::Error Conflict(std::string detail);
daze::Error Forbidden(std::string detail);
daze::Error Invalid(std::string detail);

// A requested day with its kind.
struct RequestedDay {
  std::string Day;
  std::string Kind;
};

// Why a month cannot be closed; empty when nothing blocks it.
using Blocker = std::string;
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kRequests = "requests";
inline constexpr std::string_view kMissingDays = "missing_days";
inline constexpr std::string_view kPreviousOpen = "previous_open";
inline constexpr std::string_view kOtherDraft = "other_draft";
inline constexpr std::string_view kLaterDraft = "later_draft";
inline constexpr std::string_view kLaterSettled = "later_settled";

// The sentence of a blocker code; empty for an unknown code.
std::string_view Reason(std::string_view blocker);

// One employee's month as the close sees it.
struct Row {
  monthend::Month Month;
  std::string Today;  // the day at which the row is judged
  bool Failed = false;
  bool Released = false;
  monthend::Figures Account;  // the statement's overtime account
  std::vector<monthend::Day> Days;              // ascending
  std::vector<std::string> Requested;           // days awaiting approval, ascending
  std::vector<monthend::Settlement> Settlements;  // ascending by StartsOn
  bool PreviousEmployed = false;  // a statement exists for the month before
  std::optional<monthend::Period> Period;

  // The governing settlement: the month's own open draft, else the last
  // closed settlement covering the whole month, else a proposal (no
  // settlement).
  std::pair<monthend::Status, monthend::Settlement> Current() const;
  // The governing settlement and whether the month is settled.
  std::pair<monthend::Settlement, bool> settled() const;
  monthend::Balance Balance() const;
  // Target and recorded minutes of the counted days.
  std::pair<int64_t, int64_t> Totals() const;
  // Earned and lieu minutes of the counted days.
  std::pair<int64_t, int64_t> accrued() const;
  // Working days before today without a record, ascending.
  std::vector<std::string> Missing() const;
  bool previousOpen() const;
  monthend::Blocker Blocker() const;
  // The open draft overlapping the month without spanning it, else the
  // later settlement; empty when neither.
  std::string Blocking() const;
  bool Done() const;
  bool Reopenable() const;
  monthend::Plan Plan() const;
  // Gives every open settlement with the id the figures a close would store
  // now (no payout); only this row changes.
  void Refresh(const std::string& draft_id, const DraftState& state);

  // The first settlement starting after the month, replaced by the first
  // closed one among them when it is open; nullptr when none.
  const monthend::Settlement* later() const;

 private:
  bool counted(const monthend::Day& d) const;
  // The first open settlement that overlaps the month without spanning it.
  const monthend::Settlement* spanning() const;
};

// One employee and month: the statement and the row in one record.
struct Facts : Statement, Row {};

// ---------------------------------------------------------------------------
// Loading

// One Facts per stored work-time statement of the month (of the employee
// when given; at most 10000), in statement order, with today's date as
// `Today`; the period is left for the caller. Five queries whatever the
// number of employees; the first that fails is returned. Takes no locks.
Result<std::vector<Facts>> Load(const Context& ctx, const dbx::Handle& q, const Month& month,
                                const std::optional<std::string>& employee, SysTime today);

// ---------------------------------------------------------------------------
// Actions

// The writes an action may cause. Errors pass through the actions unchanged.
class Steps {
 public:
  virtual ~Steps() = default;
  // Checks the averaging period of the facts (Period present) and records
  // the check as its current one.
  virtual Result<monthend::Check> Check(const Context& ctx, const Facts& facts) = 0;
  // An open settlement of the facts' employee spanning exactly the month,
  // prefilled with opening, earned, payout and lieu; its id.
  virtual Result<std::string> CreateDraft(const Context& ctx, const Facts& facts, const Figures& figures) = 0;
  // Records "lapsed" or "carried_by_agreement" of the minutes on the check.
  virtual daze::Error Dispose(const Context& ctx, const monthend::Check& check, std::string_view disposition,
                              int64_t minutes, const std::optional<std::string>& reason) = 0;
  virtual Result<DraftState> Draft(const Context& ctx, const std::string& id) = 0;
  virtual daze::Error Release(const Context& ctx, const std::string& statement_id) = 0;
  // Closes the draft: the month becomes settled.
  virtual daze::Error Settle(const Context& ctx, const std::string& id) = 0;
  // Supersedes the closed settlement: its months and days are open again.
  virtual daze::Error Supersede(const Context& ctx, const std::string& id) = 0;
  // Stores earned, payout and lieu on the still open draft; its opening stays.
  virtual daze::Error UpdateDraft(const Context& ctx, const std::string& id, const Figures& figures) = 0;
};

// Settles the month (reusing or creating its draft, the payout in its
// figures), releases its statement, checks the averaging period when the
// plan asks and records the disposition when one is given. `payout` 0: none;
// `disposition` empty: none; `linked`: the principal has an employee.
daze::Error Close(const Context& ctx, int64_t payout, std::string_view disposition,
                  const std::optional<std::string>& reason, bool linked, Steps& steps, const Facts& facts);
// Opens a settled month again; nothing when it is not settled.
daze::Error Reopen(const Context& ctx, Steps& steps, const Facts& facts);
// The month's own draft, created from the proposal when it has none.
Result<std::string> Adjust(const Context& ctx, Steps& steps, const Facts& facts);

// The first refusal of a close, else its plan.
Result<monthend::Plan> validateClose(const Facts& facts, int64_t payout, std::string_view disposition,
                                     const std::optional<std::string>& reason, bool linked);
// The draft a close settles: the given one brought up to date (written only
// when earned, lieu or payout changed), else a new one from the proposal.
Result<std::string> draftFor(const Context& ctx, const std::string& draft_id, int64_t payout, Steps& steps,
                             const Facts& facts);

}  // namespace daze::monthend
