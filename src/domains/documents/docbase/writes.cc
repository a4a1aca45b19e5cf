// Helpers the document writes share: the acting employee, local dates read and
// printed, id comparison, not-found mapping and the document type's flags.
#include "domains/documents/docbase/writes.h"

#include "api/auth/auth.h"
#include "base/core/errors.h"
#include "base/doctype/doctype.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"

namespace daze::docbase {

std::optional<std::string> ActorFromContext(const Context& ctx) {
  const auth::Principal* p = auth::PrincipalFromContext(ctx);
  if (p == nullptr) return std::nullopt;
  Result<ids::Uuid> id = ids::ParseUuid(p->EmployeeID);
  // The all-zero UUID stands for no employee, in whichever form it is written.
  if (!id.ok() || id->IsZero()) return std::nullopt;
  return p->EmployeeID;
}

std::string FormatLocalDate(SysTime t) { return FormatDate(std::chrono::floor<std::chrono::days>(t)); }

Result<Date> LocalDay(std::string_view date, std::string_view name) {
  std::optional<std::chrono::year_month_day> d = ParseDate(date);
  if (!d) return errors::Detailf(errors::ErrValidation, "{} must be a local date in YYYY-MM-DD form", name);
  return Date(*d);
}

Result<std::optional<Date>> NullLocalDay(const std::optional<std::string>& date, std::string_view name) {
  if (!date || date->empty()) return std::optional<Date>();
  DAZE_ASSIGN_OR_RETURN(Date d, LocalDay(*date, name));
  return std::optional<Date>(d);
}

bool given(const std::optional<std::string>& id) { return id && !id->empty(); }

bool sameID(std::string_view a, std::string_view b) {
  Result<ids::Uuid> x = ids::ParseUuid(a);
  Result<ids::Uuid> y = ids::ParseUuid(b);
  if (x.ok() && y.ok()) return *x == *y;
  return a == b;
}

Error wrapNotFound(const Error& err) {
  if (Is(err, ErrNoRows)) return errors::ErrNotFound;
  return err;
}

bool numberedDocType(std::string_view doc_type) {
  auto [info, ok] = doctype::For(doc_type);
  return ok && info.Numbered;
}

bool revisedInPlaceDocType(std::string_view doc_type) {
  auto [info, ok] = doctype::For(doc_type);
  return ok && info.RevisedInPlace;
}

}  // namespace daze::docbase
