// Print variants of an issued protocol: the distributors grouped by what
// they see of the frozen view, each group stored with its recipients and
// its own archived rendering, and the listing of a revision's variants.
//
// The variant set of a revision is replaced in one transaction, so mail
// never reads half a set; the renderings are archived after that commit.
#include <map>

#include "core/errors.h"
#include "domain/domain.h"
#include "ids/ids.h"
#include "json/json.h"
#include "json/writer.h"
#include "db/protocol_variants.h"
#include "service/document.h"
#include "service/document_kinds.h"
#include "documents/docbase/frame.h"
#include "service/templates.h"
#include "service/variants.h"

namespace daze::service {

namespace {

// A compact JSON array of the ids; `null_when_empty` writes no ids as null.
std::string idList(const std::vector<std::string>& ids, bool null_when_empty) {
  // Both forms decode to an empty list later, but the stored text differs: with no ids, the
  // audience column gets "[]" while the item and entry columns get "null".
  if (ids.empty() && null_when_empty) return "null";
  std::string out;
  json::Writer(&out).Strings(ids);
  return out;
}

// A stored id list: an array of texts, null being none.
Result<std::vector<std::string>> decodeIDList(std::string_view column, std::string_view stored) {
  Result<json::Value> v = json::Parse(stored);
  if (!v.ok()) return Wrapf(v.error(), "decode protocol_variant.{}", column);
  std::vector<std::string> out;
  // Null and "[]" both come back as an empty vector, so callers of this helper cannot tell them
  // apart.
  if (v->is_null()) return out;
  if (!v->is_array()) return Errorf("decode protocol_variant.{}: cannot read {} as list", column, v->kind_name());
  for (size_t i = 0; i < v->size(); ++i) {
    const std::string* s = v->At(i).as_string();
    if (s == nullptr) {
      // One element that is not text rejects the whole list, and the error carries its zero-based
      // position: for ["a", 5] it names [1].
      return Errorf("decode protocol_variant.{}: [{}]: cannot read {} as text", column, i, v->At(i).kind_name());
    }
    out.push_back(*s);
  }
  return out;
}

}  // namespace

// Only reads: the groups are derived from the stored snapshot on each call, and writing them is
// left to the caller.
Result<computedVariants> computeProtocolVariants(const Context& ctx, const db::Queries& q,
                                                 const std::string& document_id, int64_t revision) {
  Result<db::IssuedDocumentSnapshot> row =
      q.GetIssuedDocumentSnapshot(ctx, {.DocumentID = document_id, .Revision = revision});
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  Result<issuedSnapshot> snap = decodeIssuedSnapshot(row->SnapshotJson);
  if (!snap.ok()) return snap.error();
  const registeredKind* kind = findDocumentKind(snap->Document.Type);
  // An unregistered kind, a kind without an audience hook and a snapshot without an extension all
  // succeed with no groups. The null test on kind must come first, because the second test
  // dereferences it.
  if (kind == nullptr || kind->AudienceVariants == nullptr || !snap->Extension) return computedVariants{};
  return kind->AudienceVariants(ctx, q, document_id, *snap);
}

Error TemplateService::FreezeProtocolVariants(const Context& ctx, const std::string& document_id,
                                              int64_t revision) const {
  // Everything is computed before the first write, so a missing or undecodable snapshot leaves the
  // stored variants as they were. With no groups the store call below still runs, with an empty
  // set.
  Result<computedVariants> computed = computeProtocolVariants(ctx, db::New(pool_), document_id, revision);
  if (!computed.ok()) return computed.error();
  // One time stamp is shared by all variants and recipients of this run.
  const SysTime now = docbase::NowTime();
  std::vector<db::FrozenProtocolVariant> rows;
  for (const protocolVariantGroup& g : computed->Groups) {
    db::FrozenProtocolVariant v{.variant = {.ID = ids::New(),
                                            .VariantKey = g.Key,
                                            .Label = g.Label,
                                            .AudienceIds = idList(g.AudienceIDs, false),
                                            .ItemIds = idList(g.ItemIDs, true),
                                            .EntryIds = idList(g.EntryIDs, true),
                                            .CreatedAt = now}};
    // Recipients are nested under their variant, so a group with three of them yields one variant
    // row holding three recipient entries.
    for (const std::string& recipient : g.RecipientIDs) {
      v.recipients.push_back({.ID = ids::New(), .RecipientID = recipient, .FrozenAt = now});
    }
    rows.push_back(std::move(v));
  }
  DAZE_RETURN_IF_ERROR(db::FreezeProtocolVariants(ctx, pool_, document_id, revision, rows));
  for (const protocolVariantGroup& g : computed->Groups) {
    // Runs after the variant set is stored, and stops at the first failure: if the second of three
    // groups fails, all three variants stay stored, the first has been archived and the third is
    // not attempted. The group key links each rendering to its variant.
    DAZE_RETURN_IF_ERROR(ArchiveIssuedProtocolVariant(ctx, document_id, revision, g.Key, g.ItemIDs, g.EntryIDs));
  }
  return Error();
}

Result<std::vector<ProtocolVariantSummary>> DocumentService::ListProtocolVariants(const Context& ctx,
                                                                                 const std::string& document_id,
                                                                                 int64_t revision) const {
  const db::Queries q = db::New(pool_);
  Result<std::vector<db::ProtocolVariant>> variants =
      q.ListProtocolVariants(ctx, {.DocumentID = document_id, .Revision = revision});
  if (!variants.ok()) return variants.error();
  Result<std::vector<db::ProtocolVariantRecipient>> recipients =
      q.ListProtocolVariantRecipients(ctx, {.DocumentID = document_id, .Revision = revision});
  if (!recipients.ok()) return recipients.error();
  std::map<std::string, std::vector<std::string>> by_key;
  // Grouping by variant key up front needs one recipient query for the whole revision, and keeps
  // the query's order within each key.
  for (const db::ProtocolVariantRecipient& r : *recipients) by_key[r.VariantKey].push_back(r.RecipientID);

  std::vector<ProtocolVariantSummary> out;
  for (const db::ProtocolVariant& v : *variants) {
    Result<std::vector<std::string>> audiences = decodeIDList("audience_ids", v.AudienceIds);
    // A single unreadable list fails the whole listing; no partial result is returned.
    if (!audiences.ok()) return audiences.error();
    // Decoded only to be counted: a stored null gives an ItemCount of 0, a list of two ids gives
    // 2.
    Result<std::vector<std::string>> items = decodeIDList("item_ids", v.ItemIds);
    if (!items.ok()) return items.error();
    ProtocolVariantSummary s{.VariantKey = v.VariantKey,
                             .Label = v.Label,
                             .AudienceIDs = std::move(*audiences),
                             .ItemCount = static_cast<int64_t>(items->size())};
    // A variant without recipients keeps an empty list. Recipients whose key matches no listed
    // variant do not appear in the result.
    if (auto r = by_key.find(v.VariantKey); r != by_key.end()) s.RecipientIDs = r->second;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace daze::service
