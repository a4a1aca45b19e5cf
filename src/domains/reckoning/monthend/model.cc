// The rules that judge one employee's month: its governing settlement, its
// balance, the counted days, what blocks a close, and what a close still has
// to do.
#include <fmt/format.h>

#include <array>
#include <chrono>

#include "domains/reckoning/monthend/monthend.h"
#include "domains/recording/daykind/daykind.h"

namespace daze::monthend {

namespace {

using std::chrono::days;
using std::chrono::months;
using std::chrono::sys_days;
using std::chrono::year_month_day;

struct blockerReason {
  std::string_view code, reason;
};

// Listed in the order in which Row::Blocker tests them, with the two later-month codes sharing its
// last step. The array size has to grow with a new code, and Reason answers an empty text for a
// code that is not listed.
constexpr std::array<blockerReason, 8> kReasons{{
    {kRunning, "the month has not ended yet"},
    {kError, "the Monatsnachweis carries a computation error"},
    {kRequests, "requested days in this month await a decision"},
    {kMissingDays, "working days in this month have no record"},
    {kPreviousOpen, "the previous month is not settled"},
    {kOtherDraft, "a settlement draft spans this and other months"},
    {kLaterDraft, "a later month has a settlement draft"},
    {kLaterSettled, "a later month is already settled"},
}};

std::string dayText(sys_days d) { return FormatDate(d); }

// The first day of the date's month and the month's last day.
Month monthAround(year_month_day first) {
  // Works from any day of the month and across a year end: 2024-12-15 gives start 2024-12-01, and
  // 2025-01-01 minus one day gives 2024-12-31.
  const year_month_day start{first.year(), first.month(), std::chrono::day{1}};
  const sys_days last = sys_days(start + months{1}) - days{1};
  return Month{dayText(sys_days(start)), dayText(last)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Months, periods, refusals, blockers

Result<Month> MonthOf(std::string_view first) {
  const std::optional<year_month_day> d = ParseDate(first);
  if (!d) return Errorf("month {} is not a date in YYYY-MM-DD form", Quote(first));
  // A day inside the month is refused, not rounded down, so 2025-02-15 never silently becomes
  // February.
  if (d->day() != std::chrono::day{1}) return Errorf("month {} does not start on the first", first);
  return monthAround(*d);
}

Month Month::Previous() const {
  const std::optional<year_month_day> d = ParseDate(First);
  if (!d) return {};
  // One day before the first is always in the month before, whatever its length: 2025-03-01 leads
  // to 2025-02-28, which monthAround widens to all of February.
  return monthAround(year_month_day(sys_days(*d) - days{1}));
}

bool Pending(const std::optional<Period>& p) {
  if (!p) return false;
  // Tested before Decided, so a disposition on a stale check does not settle the period.
  if (!p->Checked || p->Stale) return true;
  return !p->Decided && (p->Excess > 0 || p->OverDebit > 0);
}

daze::Error Refused(Refusal r) {
  // The text is copied out first because r itself moves into the payload, which keeps its own
  // Detail for the answer.
  std::string text = r.Detail;
  return daze::Error::WithPayload(std::move(text), std::move(r));
}
daze::Error Conflict(std::string detail) { return Refused({.Conflict = true, .Detail = std::move(detail)}); }
daze::Error Forbidden(std::string detail) { return Refused({.Forbidden = true, .Detail = std::move(detail)}); }
daze::Error Invalid(std::string detail) { return Refused({.Detail = std::move(detail)}); }

std::string_view Reason(std::string_view blocker) {
  for (const blockerReason& r : kReasons) {
    if (r.code == blocker) return r.reason;
  }
  return {};
}

Figures DraftState::Figures(std::optional<int64_t> payout) const {
  // Without creation facts the base is Current itself, so the stored figures cancel out and Fresh
  // is taken as it is. With them, stored earned 150, prefilled 120 and fresh 130 give 150 + 130 -
  // 120 = 160: the 30 added by hand survive.
  const monthend::Figures& base = HasFacts ? Prefilled : Current;
  monthend::Figures out = Current;
  out.Earned = Current.Earned + Fresh.Earned - base.Earned;
  out.Lieu = Current.Lieu + Fresh.Lieu - base.Lieu;
  if (payout) out.Payout = *payout;
  // Has to come last, since Balance reads the figures set above. A payout of 0 that is given
  // replaces the stored one; only nullopt keeps it.
  out.Closing = out.Balance();
  return out;
}

// ---------------------------------------------------------------------------
// The row

std::pair<Status, Settlement> Row::Current() const {
  const Settlement* covering = nullptr;
  for (const Settlement& s : Settlements) {
    // The month's own draft wins at once, even over a closed settlement seen earlier. A draft with
    // other bounds is passed over here and turns up in spanning instead.
    if (!s.Closed && s.StartsOn == Month.First && s.EndsOn == Month.Last) return {Status(kDraft), s};
    // A longer closed settlement governs too: 2025-01-01 to 2025-03-31 settles February.
    // Overwriting covering makes the last match win.
    if (s.Closed && s.StartsOn <= Month.First && s.EndsOn >= Month.Last) covering = &s;
  }
  if (covering) return {Status(kSettled), *covering};
  return {Status(kProposal), Settlement{}};
}

std::pair<Settlement, bool> Row::settled() const {
  auto [status, s] = Current();
  return {std::move(s), status == kSettled};
}

// In a running month today is left out along with the future: judged on 2025-02-10, days up to
// 2025-02-09 count. Once the month has ended every day counts.
bool Row::counted(const monthend::Day& d) const { return Month.Ended(Today) || d.Date < Today; }

std::pair<int64_t, int64_t> Row::Totals() const {
  int64_t target = 0, recorded = 0;
  for (const monthend::Day& d : Days) {
    if (!counted(d)) continue;
    target += d.Target;
    recorded += d.Recorded;
  }
  return {target, recorded};
}

std::pair<int64_t, int64_t> Row::accrued() const {
  int64_t earned = 0, lieu = 0;
  for (const monthend::Day& d : Days) {
    if (!counted(d)) continue;
    // A counted day without a record still costs its target: 0 recorded against 480 gives -480.
    earned += d.Recorded - d.Target;
    if (daykind::TreatmentOf(d.Kind) == daykind::kLieu) lieu += d.Absence;
  }
  return {earned, lieu};
}

std::vector<std::string> Row::Missing() const {
  std::vector<std::string> out;
  for (const monthend::Day& d : Days) {
    // Goes by the record, not by its minutes, so a day recorded with 0 minutes is not missing.
    if (d.Date < Today && d.Target > 0 && !d.Holiday && !d.HasRecord) out.push_back(d.Date);
  }
  return out;
}

Balance Row::Balance() const {
  auto [status, s] = Current();
  monthend::Balance out;
  out.Status = status;
  if (status == kDraft) {
    // The cast assigns only the Figures part and leaves Status and SettlementID alone. A draft's
    // closing is then computed from its figures, while a settled month keeps the stored closing.
    static_cast<monthend::Figures&>(out) = s.Figures;
    out.SettlementID = s.ID;
    out.Closing = s.Figures.Balance();
    return out;
  }
  if (status == kSettled) {
    static_cast<monthend::Figures&>(out) = s.Figures;
    out.SettlementID = s.ID;
    return out;
  }
  static_cast<monthend::Figures&>(out) = Account;
  if (!Month.Ended(Today)) {
    const auto [earned, lieu] = accrued();
    out.Earned = earned;
    out.Lieu = lieu;
    // What the statement's closing holds beyond its own balance (a carried
    // correction) stays.
    out.Closing = out.monthend::Figures::Balance() + (Account.Closing - Account.Balance());
  }
  return out;
}

bool Row::previousOpen() const {
  if (!PreviousEmployed) return false;
  const Settlement* last = nullptr;
  for (const Settlement& s : Settlements) {
    if (s.EndsOn < Month.First && (!last || s.EndsOn > last->EndsOn)) last = &s;
  }
  // An employee with no earlier settlement at all is not held up, so a first settlement may begin
  // in any month.
  if (!last) return false;
  if (!last->Closed) return true;
  // Finds gaps: for March 2025, a last closed settlement ending 2025-01-31 differs from
  // 2025-02-28, so February is still open.
  return last->EndsOn != Month.Previous().Last;
}

const Settlement* Row::spanning() const {
  for (const Settlement& s : Settlements) {
    if (s.Closed || s.StartsOn > Month.Last || s.EndsOn < Month.First) continue;
    if (s.StartsOn == Month.First && s.EndsOn == Month.Last) continue;
    return &s;
  }
  return nullptr;
}

const Settlement* Row::later() const {
  const Settlement* first = nullptr;
  for (const Settlement& s : Settlements) {
    if (s.StartsOn <= Month.Last) continue;
    if (!first) first = &s;
    // A closed settlement is preferred to an earlier draft, so with a draft for March and a closed
    // April, February reports later_settled. This relies on ascending order only for which of
    // several is first.
    if (first->Closed) return first;
    if (s.Closed) return &s;
  }
  return first;
}

Blocker Row::Blocker() const {
  // A settled month skips all the other tests; only a computation error is still reported. For the
  // rest the order decides which single code is shown, so a running month with an error says
  // "running".
  if (Current().first == kSettled) return Failed ? monthend::Blocker(kError) : monthend::Blocker();
  if (!Month.Ended(Today)) return monthend::Blocker(kRunning);
  if (Failed) return monthend::Blocker(kError);
  if (!Requested.empty()) return monthend::Blocker(kRequests);
  if (!Missing().empty()) return monthend::Blocker(kMissingDays);
  if (previousOpen()) return monthend::Blocker(kPreviousOpen);
  if (spanning()) return monthend::Blocker(kOtherDraft);
  if (const Settlement* l = later()) return monthend::Blocker(l->Closed ? kLaterSettled : kLaterDraft);
  return {};
}

std::string Row::Blocking() const {
  // Prefers the overlapping draft to a later settlement, the same order as in Blocker, so the id
  // fits the code when one of these is the blocker.
  if (const Settlement* s = spanning()) return s->ID;
  if (const Settlement* l = later()) return l->ID;
  return {};
}

bool Row::Done() const { return Current().first == kSettled && Released && !Pending(Period); }

bool Row::Reopenable() const {
  if (Current().first != kSettled) return false;
  for (const Settlement& s : Settlements) {
    // Any later settlement prevents reopening, open or closed. One that began before this month
    // and runs past its end does not, as only the start is compared.
    if (s.StartsOn > Month.Last) return false;
  }
  return true;
}

Plan Row::Plan() const {
  auto [status, s] = Current();
  monthend::Plan out;
  out.Settle = status != kSettled;
  if (status == kDraft) out.Draft = s.ID;
  // Settling always asks for a new check when a period ends in the month; a month already settled
  // asks only if the check is absent or stale. The has_value test must stay first, as it guards
  // the dereferences.
  out.Check = Period.has_value() && (out.Settle || !Period->Checked || Period->Stale);
  return out;
}

void Row::Refresh(const std::string& draft_id, const DraftState& state) {
  for (Settlement& s : Settlements) {
    // nullopt keeps the payout stored on the draft. Balance reads its figures from Settlements, so
    // it shows the new ones from here on.
    if (!s.Closed && s.ID == draft_id) s.Figures = state.Figures(std::nullopt);
  }
}

}  // namespace daze::monthend
