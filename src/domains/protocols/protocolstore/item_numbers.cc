// The numbering of protocol items: the series' and category's context fields,
// the section's, and the assignment that keeps an item's stored number.
#include "domains/protocols/protocolstore/item_numbers.h"

#include "base/core/clock.h"
#include "base/core/errors.h"
#include "base/core/unicode.h"

namespace daze::protocolstore {

namespace {

// A missing row of a query: the item, category or section is not there.
bool missingRow(const Error& err) { return Is(err, ErrNoRows); }

}  // namespace

// Fields shared by the items of one series are read here, while the section can differ per item
// and is read in assignFor. The reads go through the caller's query object, so they also see rows
// its transaction has written but not yet committed.
Result<itemNumbering> newItemNumbering(const Context& ctx, const dbx::Handle& q, const numbers::Numbering& numbering,
                                       const std::string& project_id, const std::string& series_id) {
  json::Object fields;
  if (!series_id.empty()) {
    auto series = protocolrows::GetProtocolSeries(ctx, q.db(), series_id);
    if (!series.ok()) return series.error();
    fields.emplace_back("series_id", json::Value(series->ID));
    fields.emplace_back("series_title", json::Value(series->Title));
    if (series->CategoryID) {
      fields.emplace_back("category_id", json::Value(*series->CategoryID));
      // The category's id is already in the fields at this point, so a missing category row costs
      // only code, name and sort order. Any other read error ends the preparation.
      auto category = protocolrows::GetProtocolCategory(ctx, q.db(), *series->CategoryID);
      if (category.ok()) {
        fields.emplace_back("category_code", json::Value(std::string(TrimUnicodeSpace(category->Code))));
        fields.emplace_back("category_name", json::Value(category->Name));
        fields.emplace_back("category_sort_order", json::Value(static_cast<long long>(category->SortOrder)));
      } else if (!missingRow(category.error())) {
        return category.error();
      }
    }
  }
  return itemNumbering(numbering, project_id, std::move(fields));
}

Error addSectionFields(const Context& ctx, const dbx::Handle& q, json::Object& fields, std::string_view section_id) {
  if (TrimUnicodeSpace(section_id).empty()) return Error();
  // The id goes in as given; only the blank test looks at a trimmed form. It is added before the
  // lookup, so it remains as the one section field when the lookup value is missing.
  fields.emplace_back("section_role_id", json::Value(std::string(section_id)));
  auto section = protocolrows::GetLookupValue(ctx, q.db(), std::string(section_id));
  if (!section.ok()) return missingRow(section.error()) ? Error() : section.error();
  fields.emplace_back("section_code", json::Value(std::string(TrimUnicodeSpace(section->Code))));
  fields.emplace_back("section_name", json::Value(section->Name));
  fields.emplace_back("section_sort_order", json::Value(static_cast<long long>(section->SortOrder)));
  return Error();
}

Result<itemNumber> itemNumbering::assignFor(const Context& ctx, const dbx::Handle& q,
                                            const std::optional<protocolrows::ProtocolItem>& stored,
                                            std::string_view section_id) const {
  // This return must come before the allocation, or rewriting an item would draw a new number. It
  // also comes before the check of numbering_, so a default-constructed object can still answer
  // for numbered items. A stored item without a number goes on and gets one.
  if (stored && stored->ItemNo) return itemNumber{stored->ItemNo, stored->Rank};
  json::Object fields;
  fields.emplace_back("project_id", json::Value(projectID_));
  fields.insert(fields.end(), series_.begin(), series_.end());
  DAZE_RETURN_IF_ERROR(addSectionFields(ctx, q, fields, section_id));
  if (!numbering_) return Error::New("item numbering is not prepared");
  // The time of day is cut off for the allocation: 4 March 23:30 counts as 4 March.
  auto out = numbering_->AllocateNumber(ctx, q, "protocol_item", projectID_, fields,
                                        std::chrono::floor<std::chrono::days>(Now()));
  if (!out.ok()) return out.error();
  itemNumber n{.Number = out->Number};
  // An empty rank stays nullopt, so callers can tell "no rank" from a rank without looking at the
  // text.
  if (!out->Rank.empty()) n.Rank = out->Rank;
  return n;
}

}  // namespace daze::protocolstore
