// Print variants of an issued revision: readers who see the same part of
// it share one variant, named by the key of that projection (the key mail
// computes live for a recipient). The document's kind computes the
// variants (documentKind::AudienceVariants, for protocols its audiences);
// TemplateService::FreezeProtocolVariants stores them with their
// recipients and archives a rendering per variant; the protocols domain
// lists them (domains/protocols/protocoldoc/variants.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"

namespace daze::doccore {

// One variant as computed: its key, the label it is stored under, the
// union of its recipients' audiences (sorted), the visible item and entry
// ids (sorted) and its recipients in distributor order.
struct protocolVariantGroup {
  std::string Key;
  std::string Label;
  std::vector<std::string> AudienceIDs;
  std::vector<std::string> ItemIDs;
  std::vector<std::string> EntryIDs;
  std::vector<std::string> RecipientIDs;
};

struct computedVariants {
  std::vector<protocolVariantGroup> Groups;  // in order of first appearance
};

// The variants of the revision's snapshot with the audience memberships as
// they stand: none for a snapshot without protocol view or project; "not
// found" without a snapshot.
Result<computedVariants> computeProtocolVariants(const Context& ctx, const dbx::Handle& q,
                                                 const std::string& document_id, int64_t revision);

}  // namespace daze::doccore
