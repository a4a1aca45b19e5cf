// Labels and the listing of a protocol revision's stored audience variants.
#include "domains/protocols/protocoldoc/variants.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "base/core/errors.h"
#include "base/json/json.h"

namespace daze::protocoldoc {

namespace {

// A stored id list: an array of texts, null being none.
Result<std::vector<std::string>> decodeIDList(std::string_view column, std::string_view stored) {
  // Malformed JSON comes back with the column name in front, so the failing field can be told from
  // its neighbour.
  Result<json::Value> v = json::Parse(stored);
  if (!v.ok()) return Wrapf(v.error(), "decode protocol_variant.{}", column);
  std::vector<std::string> out;
  // A stored JSON null gives an empty list, the same as "[]". Another kind, such as an object or a
  // single text, is an error.
  if (v->is_null()) return out;
  if (!v->is_array()) return Errorf("decode protocol_variant.{}: cannot read {} as list", column, v->kind_name());
  for (size_t i = 0; i < v->size(); ++i) {
    // One element that is not text fails the whole list instead of being skipped, since a
    // shortened list would give a wrong item count. The index counts from zero: ["a", 7] is
    // reported at [1].
    const std::string* s = v->At(i).as_string();
    if (s == nullptr) {
      return Errorf("decode protocol_variant.{}: [{}]: cannot read {} as text", column, i, v->At(i).kind_name());
    }
    out.push_back(*s);
  }
  return out;
}

}  // namespace

Result<std::vector<ProtocolVariantSummary>> ListProtocolVariants(const Context& ctx, dbx::DBTX& db,
                                                                 const std::string& document_id, int64_t revision) {
  const sql::Queries q(db);
  Result<std::vector<sql::ProtocolVariant>> variants =
      q.ListProtocolVariants(ctx, {.DocumentID = document_id, .Revision = revision});
  if (!variants.ok()) return variants.error();
  Result<std::vector<sql::ProtocolVariantRecipient>> recipients =
      q.ListProtocolVariantRecipients(ctx, {.DocumentID = document_id, .Revision = revision});
  if (!recipients.ok()) return recipients.error();
  // Recipients are grouped by variant key up front, so one query serves all variants. Within a
  // variant they keep the order of the query.
  std::map<std::string, std::vector<std::string>> by_key;
  for (const sql::ProtocolVariantRecipient& r : *recipients) by_key[r.VariantKey].push_back(r.RecipientID);

  std::vector<ProtocolVariantSummary> out;
  for (const sql::ProtocolVariant& v : *variants) {
    Result<std::vector<std::string>> audiences = decodeIDList("audience_ids", v.AudienceIds);
    if (!audiences.ok()) return audiences.error();
    // Only the number of item ids is used below, yet the list is decoded in full, so a broken one
    // fails the listing.
    Result<std::vector<std::string>> items = decodeIDList("item_ids", v.ItemIds);
    if (!items.ok()) return items.error();
    ProtocolVariantSummary s{.VariantKey = v.VariantKey,
                             .Label = v.Label,
                             .AudienceIDs = std::move(*audiences),
                             .ItemCount = static_cast<int64_t>(items->size())};
    // A variant nobody receives keeps an empty recipient list. A recipient row whose key matches
    // no listed variant does not appear in the result.
    if (auto r = by_key.find(v.VariantKey); r != by_key.end()) s.RecipientIDs = r->second;
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<sql::ProtocolVariantRecipient>> ListProtocolVariantRecipients(const Context& ctx, dbx::DBTX& db,
                                                                                const std::string& document_id,
                                                                                int64_t revision) {
  return sql::Queries(db).ListProtocolVariantRecipients(ctx, {.DocumentID = document_id, .Revision = revision});
}

std::string labelForAudiences(std::vector<std::string> names) {
  if (names.empty()) return "Extern";
  // Sorting makes the label independent of the order passed in: {"Mieter", "Bauherr"} and its
  // reverse both give "Bauherr + Mieter". The names are a by-value copy, so the caller's list
  // keeps its order. Equal names are not merged.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " + ") + n;
  return out;
}

}  // namespace daze::protocoldoc
