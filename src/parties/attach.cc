#include "parties/parties.h"

#include "parties/sql/queries.h"

namespace daze::parties {

void Attach(handlers::Frame& srv) {
  srv.Resources.PartyKind = [&srv](const Context& ctx, const std::string& party_id) -> Result<std::string> {
    auto party = sql::Queries(srv.Q.db()).GetPartyKind(ctx, party_id);
    if (!party) return party.error();
    return std::move(party->Kind);
  };
  srv.AttachAdapter<API>();
}

}  // namespace daze::parties
