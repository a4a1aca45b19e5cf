// The parties' operations put on the server, with the frame's reader of a party's kind.
#include "domains/parties/parties.h"

#include <utility>

#include "domains/parties/partystore/store.h"

namespace daze::parties {

void Attach(frame::Frame& srv, colleagueRecords colleagues) {
  srv.Resources.PartyKind = [&srv](const Context& ctx, const std::string& party_id) -> Result<std::string> {
    return partystore::PartyKind(ctx, srv.Q.db(), party_id);
  };
  srv.AttachAdapter<API>(std::move(colleagues));
}

}  // namespace daze::parties
