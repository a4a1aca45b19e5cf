// The bounds of a document's payment terms, shared by the invoices' writes,
// their deadlines and the printed totals.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "base/core/clock.h"

namespace daze::docbase {

// The most days a skonto deadline lies from its issue date, either way: the
// API refuses more (the invoices' contract, terms.skontoDays), and a stored
// count beyond it stands for the bound (in SQL, invoice_skonto_deadline, for
// never and always). From any issue date before the year 7262 the deadline
// is a date of four-digit year.
inline constexpr int64_t kMaxSkontoDays = 1'000'000;

// The last day on which the skonto may be taken: the issue date plus the
// skonto days, counted in calendar days (a deadline of 0 days is the issue
// date itself), a count beyond the bound standing for the bound. The one
// reckoning of the deadline of the invoices' answers, their issued snapshot
// and their printed totals.
constexpr Date SkontoDeadline(Date issued, int64_t days) {
  return issued + std::chrono::days(std::clamp<int64_t>(days, -kMaxSkontoDays, kMaxSkontoDays));
}

}  // namespace daze::docbase
