// The bounds of a document's payment terms, shared by the invoices' writes,
// their deadlines and the printed totals.
#pragma once

#include <cstdint>

namespace daze::docbase {

// The most days a skonto deadline lies from its issue date, either way: the
// API refuses more (the invoices' contract, terms.skontoDays), and a stored
// count beyond it stands for the bound (in SQL, invoice_skonto_deadline, for
// never and always). From any issue date before the year 7262 the deadline
// is a date of four-digit year.
inline constexpr int64_t kMaxSkontoDays = 1'000'000;

}  // namespace daze::docbase
