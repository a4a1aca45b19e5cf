// Print variants of an issued revision: the groups its kind computes, each
// stored with its recipients and its own archived rendering.
//
// The variant set of a revision is replaced in one transaction, so mail
// never reads half a set; the renderings are archived after that commit.
#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "base/json/writer.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/documents/doccore/protocol_variants.h"
#include "domains/documents/doccore/sql/queries.h"
#include "domains/documents/doccore/templates.h"
#include "domains/documents/doccore/variants.h"

namespace daze::doccore {

namespace {

// A compact JSON array of the ids; `null_when_empty` writes no ids as null.
std::string idList(const std::vector<std::string>& ids, bool null_when_empty) {
  if (ids.empty() && null_when_empty) return "null";
  std::string out;
  json::Writer(&out).Strings(ids);
  return out;
}

}  // namespace

Result<computedVariants> computeProtocolVariants(const Context& ctx, const dbx::Handle& q,
                                                 const std::string& document_id, int64_t revision) {
  Result<sql::IssuedDocumentSnapshot> row =
      sql::Queries(q.db()).GetIssuedDocumentSnapshot(ctx, {.DocumentID = document_id, .Revision = revision});
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  Result<issuedSnapshot> snap = decodeIssuedSnapshot(row->SnapshotJson);
  if (!snap.ok()) return snap.error();
  const documentKind* kind = findDocumentKind(snap->Document.Type);
  if (kind == nullptr || !snap->Extension) return computedVariants{};
  return kind->AudienceVariants(ctx, q, document_id, *snap);
}

Error TemplateService::FreezeProtocolVariants(const Context& ctx, const std::string& document_id,
                                              int64_t revision) const {
  Result<computedVariants> computed = computeProtocolVariants(ctx, dbx::Handle(pool_), document_id, revision);
  if (!computed.ok()) return computed.error();
  const SysTime now = Now();
  std::vector<FrozenProtocolVariant> rows;
  for (const protocolVariantGroup& g : computed->Groups) {
    FrozenProtocolVariant v{.variant = {.ID = ids::New(),
                                        .VariantKey = g.Key,
                                        .Label = g.Label,
                                        .AudienceIds = idList(g.AudienceIDs, false),
                                        .ItemIds = idList(g.ItemIDs, true),
                                        .EntryIds = idList(g.EntryIDs, true),
                                        .CreatedAt = now}};
    for (const std::string& recipient : g.RecipientIDs) {
      v.recipients.push_back({.ID = ids::New(), .RecipientID = recipient, .FrozenAt = now});
    }
    rows.push_back(std::move(v));
  }
  DAZE_RETURN_IF_ERROR(doccore::FreezeProtocolVariants(ctx, pool_, document_id, revision, rows));
  for (const protocolVariantGroup& g : computed->Groups) {
    DAZE_RETURN_IF_ERROR(ArchiveIssuedProtocolVariant(ctx, document_id, revision, g.Key, g.ItemIDs, g.EntryIDs));
  }
  return Error();
}

}  // namespace daze::doccore
