// What an invoice with skonto costs on a given day, and whether a paid sum
// settles it. Works on calendar days: an instant is reduced to its UTC date
// before it is compared or shifted.
//
//   InvoiceDue due{.PayableCents = 9700, .SkontoCents = 300, .SkontoDays = 14, .IssueDate = issued};
//   int64_t owed = due.On(today);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/core/clock.h"

namespace daze::invoicemodel {

struct InvoiceDue {
  int64_t PayableCents = 0;  // skonto already taken off
  int64_t SkontoCents = 0;
  int64_t SkontoDays = 0;
  std::optional<std::chrono::year_month_day> IssueDate;

  // The last day on which skonto may be taken: the issue date plus the
  // skonto days; none without a positive skonto or an issue date.
  std::optional<std::chrono::year_month_day> SkontoUntil() const;
  // The amount owed on the day: the payable amount, plus the skonto once
  // the day is after the deadline.
  int64_t On(std::chrono::year_month_day day) const;
  int64_t On(SysTime t) const;
  // What is still open on the day of an invoice in the status, paid_cents
  // paid: of a draft ("open") the payable amount less the paid sum, of an
  // issued one what it costs on the day (On) less the paid sum, of any other
  // (cancelled) nothing. The one reckoning of the open sum the invoices'
  // answers and the bank's matches show.
  int64_t OpenOn(std::string_view status, int64_t paid_cents, std::chrono::year_month_day day) const;
  // Whether the paid sum settles the invoice: never with nothing paid;
  // always once it reaches the full amount; otherwise when it reaches what
  // was owed on the day of the last payment (when that day is known).
  bool Settled(int64_t paid_cents, std::optional<std::chrono::year_month_day> last_paid) const;

  // The payable amount plus the skonto when positive.
  int64_t FullCents() const;
};

// The UTC calendar date of an instant.
std::chrono::year_month_day dateOnly(SysTime t);

}  // namespace daze::invoicemodel
