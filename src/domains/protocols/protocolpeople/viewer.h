// Viewers of protocols from the database: the audiences a person or firm
// belongs to in a project, the viewer of a share-link or collaboration
// guest, single item and entry checks, and the project's "all" audience
// (the default audience of every projection). Every function reads through
// the given query object (the pool's or a transaction's).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "domains/protocols/protocolpeople/sql/queries.h"
#include "domains/protocols/protocolvis/protocolvis.h"

namespace daze::protocolpeople {

// The id of the project's "all" audience; empty when it has none.
Result<std::string> ProjectAllAudienceID(const Context& ctx, const dbx::Handle& q, const std::string& project_id);

// The project's live participants whose company or contact is the given
// one, by id; nothing read and nothing found without either.
Result<std::vector<std::string>> ParticipantIDsForParty(const Context& ctx, const dbx::Handle& q,
                                                        const std::string& project_id,
                                                        const std::optional<std::string>& company_id,
                                                        const std::optional<std::string>& contact_id);

// The project's audiences (the first 500 in list order) that hold any of
// the participants, in list order.
Result<std::vector<std::string>> ResolveProjectAudienceIDs(const Context& ctx, const dbx::Handle& q,
                                                           const std::string& project_id,
                                                           const std::vector<std::string>& participant_ids);

// The audiences of a party; a party not involved in the project (or none)
// belongs to the "all" audience only.
Result<std::vector<std::string>> RecipientAudienceIDs(const Context& ctx, const dbx::Handle& q,
                                                      const std::string& project_id,
                                                      const std::optional<std::string>& company_id,
                                                      const std::optional<std::string>& contact_id);

// A protocol recipient's audiences: through its participant when it is
// linked to one (a deleted participant belongs to no audience), else as
// RecipientAudienceIDs.
Result<std::vector<std::string>> VariantAudienceIDsForRecipient(const Context& ctx, const dbx::Handle& q,
                                                                const std::string& project_id,
                                                                const std::optional<std::string>& participant_id,
                                                                const std::optional<std::string>& company_id,
                                                                const std::optional<std::string>& contact_id);

// The distributors of the protocol of a document, in their order: the
// recipients its issue sends to.
Result<std::vector<sql::ListProtocolDistributorsRow>> ListProtocolDistributors(const Context& ctx, dbx::DBTX& db,
                                                                               const std::string& document_id);

// The viewer of a guest (never full). On an error it sees nothing and must
// not be used.
struct ShareViewerResult {
  protocolvis::Viewer Viewer;
  Error Err;
};
ShareViewerResult ShareViewer(const Context& ctx, const dbx::Handle& q, const std::string& project_id,
                              const std::optional<std::string>& company_id,
                              const std::optional<std::string>& contact_id);

// Whether the viewer sees the item by its own audience (else the project's
// "all" audience); its entries are not consulted. An unknown item is not
// visible, without an error.
Result<bool> ItemVisibleTo(const Context& ctx, const dbx::Handle& q, const std::string& item_id,
                           const protocolvis::Viewer& viewer);
// Whether the viewer sees the entry (its audience, else its item's, else
// the "all" audience, and its item's). An unknown entry is not visible.
Result<bool> EntryVisibleTo(const Context& ctx, const dbx::Handle& q, const std::string& entry_id,
                            const protocolvis::Viewer& viewer);

}  // namespace daze::protocolpeople
