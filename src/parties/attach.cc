#include "parties/parties.h"

#include <utility>

#include "parties/partystore/store.h"

namespace daze::parties {

void Attach(handlers::Frame& srv, colleagueRecords colleagues) {
  srv.Resources.PartyKind = [&srv](const Context& ctx, const std::string& party_id) -> Result<std::string> {
    return partystore::PartyKind(ctx, srv.Q.db(), party_id);
  };
  srv.AttachAdapter<API>(std::move(colleagues));
}

}  // namespace daze::parties
