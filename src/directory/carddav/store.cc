// The cards of the address book, read from the company, contact and
// employee views.
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "directory/carddav/carddav.h"

namespace daze::carddav {

using contactsync::Card;

namespace {

// Appends the rows' cards; the first failure is returned.
template <class Row, class Build>
Error append(std::vector<Card>& out, const Result<std::vector<Row>>& rows, Build build) {
  if (!rows.ok()) return rows.error();
  for (const Row& r : *rows) out.push_back(build(r));
  return Error();
}

}  // namespace

Result<std::vector<Card>> Store::Cards(const Context& ctx) const {
  std::vector<contactsync::Card> out;
  if (Error e = append(out, q_.ListCardDAVCompanies(ctx), contactsync::CompanyCard)) return e;
  if (Error e = append(out, q_.ListCardDAVContacts(ctx), contactsync::ContactCard)) return e;
  if (Error e = append(out, q_.ListCardDAVEmployees(ctx), contactsync::EmployeeCard)) return e;
  return out;
}

Result<std::vector<Card>> Store::Changes(const Context& ctx, SysTime since) const {
  std::vector<contactsync::Card> out;
  if (Error e = append(out, q_.ListCardDAVCompanyChanges(ctx, since), contactsync::CompanyCard)) return e;
  if (Error e = append(out, q_.ListCardDAVContactChanges(ctx, since), contactsync::ContactCard)) return e;
  if (Error e = append(out, q_.ListCardDAVEmployeeChanges(ctx, since), contactsync::EmployeeCard)) return e;
  return out;
}

Result<std::optional<Card>> Store::Card(const Context& ctx, std::string_view id) const {
  // A name that is no id names no card.
  if (!ids::IsCanonical(id)) return std::optional<contactsync::Card>();
  const std::string key(id);
  std::optional<contactsync::Card> found;
  auto take = [&](const auto& row, auto build) -> Error {
    if (row.ok()) {
      found = build(*row);
      return Error();
    }
    return Is(row.error(), ErrNoRows) ? Error() : row.error();
  };
  if (Error e = take(q_.GetCardDAVCompany(ctx, key), contactsync::CompanyCard)) return e;
  if (!found) {
    if (Error e = take(q_.GetCardDAVContact(ctx, key), contactsync::ContactCard)) return e;
  }
  if (!found) {
    if (Error e = take(q_.GetCardDAVEmployee(ctx, key), contactsync::EmployeeCard)) return e;
  }
  // A staff person (a contact without a company) is no card of its own.
  if (found && found->Kind == "contact" && found->CompanyID.empty()) found.reset();
  if (found && found->Deleted) found.reset();
  return found;
}

Result<SyncToken> Store::Token(const Context& ctx) const {
  auto st = q_.CardDAVCollectionState(ctx);
  if (!st.ok()) return st.error();
  return SyncToken{.MaxUpdatedAt = st->MaxUpdatedAt, .RowCount = st->RowCount};
}

}  // namespace daze::carddav
