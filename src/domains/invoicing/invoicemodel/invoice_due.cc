// The skonto deadline from the issue date, the sum owed on a day, and whether a
// payment settles, with sums clamped at the int64 range.
#include "domains/invoicing/invoicemodel/invoice_due.h"

#include <limits>

#include "domains/documents/docbase/terms.h"

namespace daze::invoicemodel {

namespace {

// Figures come from checked totals; should a stored row still be extreme,
// the sum stops at the range's end instead of wrapping.
int64_t addClamped(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

}  // namespace

std::chrono::year_month_day dateOnly(SysTime t) {
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t));
}

std::optional<std::chrono::year_month_day> InvoiceDue::SkontoUntil() const {
  if (SkontoCents <= 0 || !IssueDate || !IssueDate->ok()) return std::nullopt;
  return std::chrono::year_month_day(docbase::SkontoDeadline(std::chrono::sys_days(*IssueDate), SkontoDays));
}

int64_t InvoiceDue::FullCents() const { return SkontoCents > 0 ? addClamped(PayableCents, SkontoCents) : PayableCents; }

int64_t InvoiceDue::On(std::chrono::year_month_day day) const {
  const std::optional<std::chrono::year_month_day> until = SkontoUntil();
  if (until && std::chrono::sys_days(day) > std::chrono::sys_days(*until)) return FullCents();
  return PayableCents;
}

int64_t InvoiceDue::On(SysTime t) const { return On(dateOnly(t)); }

int64_t InvoiceDue::OpenOn(std::string_view status, int64_t paid_cents, std::chrono::year_month_day day) const {
  if (status == "open") return PayableCents - paid_cents;
  if (status == "issued") return On(day) - paid_cents;
  return 0;
}

bool InvoiceDue::Settled(int64_t paid_cents, std::optional<std::chrono::year_month_day> last_paid) const {
  if (paid_cents <= 0) return false;
  if (paid_cents >= FullCents()) return true;
  if (last_paid) return paid_cents >= On(*last_paid);
  return false;
}

}  // namespace daze::invoicemodel
