// Freezing the print variants of an issued protocol revision: the earlier
// result of the revision is deleted and the new variants with their
// assignments are inserted, all in one transaction, so a reader never sees a
// revision with part of its variants and a failed freeze leaves the earlier
// result in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "domains/documents/doccore/sql/queries.h"

namespace daze::doccore {

// One variant of the revision with the persons assigned to it. The document,
// revision and variant key of the assignments are taken from the variant.
struct FrozenProtocolVariant {
  sql::CreateProtocolVariantParams variant;
  std::vector<sql::CreateProtocolVariantRecipientParams> recipients;
};

// Replaces the variants and assignments of the document's revision by
// `variants`; an empty list leaves the revision without variants.
inline Error FreezeProtocolVariants(const Context& ctx, dbx::Pool& pool, const std::string& document_id,
                                    int64_t revision, const std::vector<FrozenProtocolVariant>& variants) {
  return dbx::InTx(ctx, pool, {.name = "protocol.variants"}, [&](dbx::Tx& tx) -> Error {
    sql::Queries q(tx);
    DAZE_RETURN_IF_ERROR(
        q.DeleteProtocolVariantRecipients(ctx, {.DocumentID = document_id, .Revision = revision}));
    DAZE_RETURN_IF_ERROR(q.DeleteProtocolVariants(ctx, {.DocumentID = document_id, .Revision = revision}));
    for (const FrozenProtocolVariant& v : variants) {
      sql::CreateProtocolVariantParams p = v.variant;
      p.DocumentID = document_id;
      p.Revision = revision;
      DAZE_RETURN_IF_ERROR(q.CreateProtocolVariant(ctx, p));
      for (sql::CreateProtocolVariantRecipientParams r : v.recipients) {
        r.DocumentID = document_id;
        r.Revision = revision;
        r.VariantKey = p.VariantKey;
        DAZE_RETURN_IF_ERROR(q.CreateProtocolVariantRecipient(ctx, r));
      }
    }
    return Error();
  });
}

}  // namespace daze::doccore
