#include "parties/parties.h"

#include "parties/partystore/store.h"

namespace daze::parties {

void Attach(handlers::Frame& srv) {
  srv.Resources.PartyKind = [&srv](const Context& ctx, const std::string& party_id) -> Result<std::string> {
    return partystore::PartyKind(ctx, srv.Q.db(), party_id);
  };
  srv.AttachAdapter<API>();
}

}  // namespace daze::parties
