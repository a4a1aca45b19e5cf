/*
 * Gives service code a transaction with a search indexer bound to it, and settles edge cases of
 * actors, dates, ids, errors and document types. The helpers keep no state between calls. Input
 * that cannot be read leads to a fallback value, not an error.
 */
#include "service/frame.h"

#include "auth/auth.h"
#include "core/errors.h"
#include "doctype/doctype.h"
#include "domain/domain.h"
#include "ids/ids.h"

namespace daze::service {

Error InTx(const Context& ctx, dbx::Pool& pool, const std::function<Error(const db::Queries&, search::Indexer&)>& fn) {
  return dbx::InTx(ctx, pool, [&](dbx::Tx& tx) -> Error {
    // Queries and indexer share this transaction and live only until fn returns, so fn must not
    // keep references to them.
    const db::Queries q = db::New(tx);
    search::Indexer ix(q);
    return fn(q, ix);
  });
}

std::optional<std::string> ActorFromContext(const Context& ctx) {
  const auth::Principal* p = auth::PrincipalFromContext(ctx);
  if (p == nullptr) return std::nullopt;
  Result<ids::Uuid> id = ids::ParseUuid(p->EmployeeID);
  // The all-zero UUID stands for no employee, in whichever form it is written.
  if (!id.ok() || id->IsZero()) return std::nullopt;
  return p->EmployeeID;
}

SysTime NowTime() { return std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now()); }

// Flooring keeps instants before 1970 on their own UTC day: 1969-12-31 23:00 gives 1969-12-31,
// where truncation toward zero would give 1970-01-01.
std::string FormatLocalDate(SysTime t) { return FormatDate(std::chrono::floor<std::chrono::days>(t)); }

SysTime LocalDateToTime(std::string_view date) {
  std::optional<std::chrono::year_month_day> d = ParseDate(date);
  if (!d) return NowTime();
  // A day beyond the range of instants (after 2262) counts as no date.
  std::optional<SysTime> t = InstantOf(std::chrono::sys_days(*d), std::chrono::nanoseconds(0));
  return t ? *t : NowTime();
}

bool given(const std::optional<std::string>& id) { return id && !id->empty(); }

bool sameID(std::string_view a, std::string_view b) {
  Result<ids::Uuid> x = ids::ParseUuid(a);
  Result<ids::Uuid> y = ids::ParseUuid(b);
  // Comparing parsed values lets different spellings of one UUID match; if either fails to parse,
  // the texts must be identical.
  if (x.ok() && y.ok()) return *x == *y;
  return a == b;
}

Error wrapNotFound(const Error& err) {
  if (Is(err, ErrNoRows)) return domain::ErrNotFound;
  return err;
}

bool numberedDocType(std::string_view doc_type) {
  auto [info, ok] = doctype::For(doc_type);
  // An unknown type yields false.
  return ok && info.Numbered;
}

bool revisedInPlaceDocType(std::string_view doc_type) {
  auto [info, ok] = doctype::For(doc_type);
  return ok && info.RevisedInPlace;
}

}  // namespace daze::service
