// Cutting agreements into reckoning windows, and the small lookups the
// flextime period checks use.
#include <optional>

#include "data/blob/blob.h"
#include "domains/leave/vacation/vacation.h"
#include "domains/reckoning/flextimeperiod/flextimeperiod.h"
#include "domains/reckoning/worktimestatement/flextime.h"

namespace daze::flextimeperiod {

namespace ws = worktimestatement;
using vacation::Date;

namespace {

// The last month the calendar carries: December 9999.
constexpr int64_t kLastMonthIndex = 9999 * 12 + 11;

// The earlier of two days, an empty one ignored; empty when both are.
std::string earliest(const std::string& a, std::string_view b) {
  // An empty date means no end. It would sort before any real date as text, so it has to be
  // handled before the comparison.
  if (a.empty()) return std::string(b);
  if (b.empty() || a <= b) return a;
  return std::string(b);
}

// `first` moved by k periods of `months`; none past December 9999.
std::optional<Date> periodsAfter(Date first, int64_t k, int64_t months) {
  const int64_t room = kLastMonthIndex - vacation::monthIndex(first);
  // Dividing the room instead of multiplying k by months keeps the test from overflowing. From
  // June 9999 there are 6 months of room: two periods of 3 still fit, since 6 / 2 = 3, but three
  // do not, since 6 / 3 = 2.
  if (room < 0 || (k != 0 && months > room / k)) return std::nullopt;
  return ws::AddMonths(first, k * months);
}

// Days from start to end, both included; 0 when either is no date.
int64_t dayCount(std::string_view start, std::string_view end) {
  auto s = vacation::parseDate(start);
  auto e = vacation::parseDate(end);
  if (!s || !e) return 0;
  // Both ends count, so 2024-01-01..2024-03-31 gives 91. An end before the start gives 0 or less,
  // which agreementWindows takes as a reason to stop.
  return (*e - *s).count() + 1;
}

Window windowOf(const ws::Agreement& a, std::string start, std::string end, int64_t index) {
  // DaysInPeriod, IsShort and ShortReason keep their defaults here. The caller sets them once the
  // end is final.
  Window w;
  w.StartsOn = std::move(start);
  w.EndsOn = std::move(end);
  w.Months = a.PeriodMonths;
  w.Index = index;
  w.AgreementStartsOn = a.StartsOn;
  w.FlextimeAgreementID = a.FlextimeAgreementID;
  w.CreditCapMinutes = a.CreditCapMinutes;
  w.DebitCapMinutes = a.DebitCapMinutes;
  w.FictitiousMinutes = a.FictitiousMinutes;
  w.FrameStartsMinutes = a.FrameStartsMinutes;
  w.FrameEndsMinutes = a.FrameEndsMinutes;
  w.WholeDayConsumption = a.WholeDayConsumption;
  return w;
}

void agreementWindows(const ws::Agreement& a, std::string_view employment_ends_on, std::string_view last_of_interest,
                      std::vector<Window>& out) {
  auto first = vacation::parseDate(a.StartsOn);
  if (!first || a.PeriodMonths <= 0) return;
  const std::string limit = earliest(a.EndsOn, employment_ends_on);
  for (int64_t i = 0; i < kMaxWindows; i++) {
    // Both bounds are counted from the agreement's first day, not from the previous window. A
    // window's full end is the day before the next start, so full windows leave no gap: from
    // 2024-01-01 with 3 months, i = 1 gives 2024-04-01..2024-06-30.
    auto from = periodsAfter(*first, i, a.PeriodMonths);
    auto next = periodsAfter(*first, i + 1, a.PeriodMonths);
    if (!from || !next) return;
    std::string start = vacation::stampDate(*from);
    // Starts rise with i, so the first one past the limit ends the agreement's list. A window
    // starting on the limit day itself is still cut.
    if (start > last_of_interest || (!limit.empty() && start > limit)) return;
    Window w = windowOf(a, std::move(start), vacation::stampDate(vacation::prevDay(*next)), i);
    // The comparison is strict: an agreement ending on the window's regular last day leaves a full
    // window, not a short one.
    if (!a.EndsOn.empty() && a.EndsOn < w.EndsOn) {
      w.EndsOn = a.EndsOn;
      w.IsShort = true;
      w.ShortReason = kAgreementEnded;
    }
    // Held against the end as the agreement may already have shortened it, so the earlier date
    // wins. If both end on the same day inside the window, the reason stays kAgreementEnded.
    if (!employment_ends_on.empty() && employment_ends_on < w.EndsOn) {
      w.EndsOn = employment_ends_on;
      w.IsShort = true;
      w.ShortReason = kEmploymentEnded;
    }
    w.DaysInPeriod = dayCount(w.StartsOn, w.EndsOn);
    if (w.DaysInPeriod <= 0) return;
    out.push_back(std::move(w));
  }
}

}  // namespace

std::vector<Window> Windows(const std::vector<ws::Agreement>& agreements, std::string_view employment_ends_on,
                            std::string_view last_day_of_interest) {
  std::vector<Window> out;
  for (const ws::Agreement& a : ws::OrderedAgreements(agreements)) {
    agreementWindows(a, employment_ends_on, last_day_of_interest, out);
  }
  return out;
}

std::string Digest(std::string_view bytes) { return blob::Sha256Hex(bytes); }

std::string WindowSpan(const Window& w) { return w.StartsOn + ".." + w.EndsOn; }

std::pair<Window, bool> WindowStarting(const std::vector<Window>& windows, std::string_view starts_on) {
  for (const Window& w : windows) {
    // Matches the start alone, so a window is still found after its end has been shortened.
    if (w.StartsOn == starts_on) return {w, true};
  }
  return {Window{}, false};
}

Fit DispositionFits(int64_t excess_minutes, int64_t over_debit_minutes, std::string_view disposition,
                    int64_t minutes) {
  if (disposition == "open" || minutes == 0) return {true, 0, ""};
  int64_t limit = excess_minutes;
  std::string_view name = kCreditLimitName;
  // With 0 excess and 300 over-debit, a payout is held against 0 under the credit name, while
  // another disposition may use up to 300 under the debt name. Equal figures stay with the excess.
  if (disposition != "payout" && over_debit_minutes > excess_minutes) {
    limit = over_debit_minutes;
    name = kDebtLimitName;
  }
  return {minutes <= limit, limit, std::string(name)};
}

}  // namespace daze::flextimeperiod
