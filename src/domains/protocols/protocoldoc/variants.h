// The audience variants of an issued protocol as the protocols domain sees
// them: the label a variant is stored under and the listing of a revision's
// stored variants. The variants are computed by the protocol kind (protocoldoc.cc)
// and stored by TemplateService::FreezeProtocolVariants (domains/documents/doccore/variants.h).
//
//   auto variants = protocoldoc::ListProtocolVariants(ctx, q.db(), document_id, revision);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/protocols/protocoldoc/sql/queries.h"

namespace daze::protocoldoc {

// One stored variant as listed.
struct ProtocolVariantSummary {
  std::string VariantKey;
  std::string Label;
  std::vector<std::string> AudienceIDs;
  int64_t ItemCount = 0;
  std::vector<std::string> RecipientIDs;
};

// The audience variants stored for the revision, by label, then key, each
// with its recipients. A stored id list that does not decode is the error
// ("decode protocol_variant.audience_ids: ...").
Result<std::vector<ProtocolVariantSummary>> ListProtocolVariants(const Context& ctx, dbx::DBTX& db,
                                                                 const std::string& document_id, int64_t revision);

// Who receives which stored variant of the revision (the mail of an issued
// protocol goes out per variant).
Result<std::vector<sql::ProtocolVariantRecipient>> ListProtocolVariantRecipients(const Context& ctx, dbx::DBTX& db,
                                                                                const std::string& document_id,
                                                                                int64_t revision);

// The label of a print variant: the names of its audiences sorted and
// joined by " + "; "Extern" without names.
std::string labelForAudiences(std::vector<std::string> names);

}  // namespace daze::protocoldoc
