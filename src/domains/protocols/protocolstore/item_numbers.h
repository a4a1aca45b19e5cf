// The numbers of protocol items: drawn from the "protocol_item" range with
// the project as scope, the context fields of the item's series, its
// category and the item's section. An item keeps the number it has.
//
//   auto items = protocolstore::newItemNumbering(ctx, q, numbers, project_id, series_id);
//   auto [number, rank] = *items->assignFor(ctx, q, stored_item, section_id);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "data/dbx/handle.h"
#include "domains/numbering/numbers/numbers.h"
#include "domains/protocols/protocolrows/protocolrows.h"

namespace daze::protocolstore {

// The number and rank of one item; the rank only when the rule gave one.
struct itemNumber {
  std::optional<std::string> Number;
  std::optional<std::string> Rank;
};

// Prepared once for a project and a series, reused for several items; every
// call runs on the query object of the caller's transaction.
class itemNumbering {
 public:
  itemNumbering() = default;
  itemNumbering(numbers::Numbering numbering, std::string project_id, json::Object series)
      : numbering_(std::move(numbering)), projectID_(std::move(project_id)), series_(std::move(series)) {}

  // The stored number and rank of an item already read that has a number
  // (nullopt: there is none); otherwise the next number of the range (locking
  // the project's state until the transaction ends).
  Result<itemNumber> assignFor(const Context& ctx, const dbx::Handle& q,
                               const std::optional<protocolrows::ProtocolItem>& stored,
                               std::string_view section_id) const;

 private:
  std::optional<numbers::Numbering> numbering_;
  std::string projectID_;
  json::Object series_;
};

// The series fields (series id and title, the category's id, trimmed code,
// name and sort order) read once; an empty series id gives none. A missing
// series is an error, a missing category leaves only its id.
Result<itemNumbering> newItemNumbering(const Context& ctx, const dbx::Handle& q, const numbers::Numbering& numbering,
                                       const std::string& project_id, const std::string& series_id);

// Adds section_role_id and, when the lookup value exists, the section's
// trimmed code, name and sort order; a blank section id adds nothing.
Error addSectionFields(const Context& ctx, const dbx::Handle& q, json::Object& fields, std::string_view section_id);

}  // namespace daze::protocolstore
