// The reads of the party store that are not one generated statement's call.
#include "parties/partystore/store.h"

namespace daze::partystore {

Result<std::string> PartyKind(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  auto party = sql::Queries(db).GetPartyKind(ctx, id);
  if (!party) return party.error();
  return std::move(party->Kind);
}

}  // namespace daze::partystore
