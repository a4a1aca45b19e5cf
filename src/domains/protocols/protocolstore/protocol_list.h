// A page of the protocol list with its total, read on the keys and the
// search indexes: the same rows and total as the statements ListProtocols
// and CountProtocols give for the same filter, at the cost of the page and
// the matching rows rather than of the table.
//
//   auto page = protocolstore::ListProtocolRows(ctx, q.db(), {.Limit = 50, .Status = "issued"});
//   use(page->Rows, page->Total);
#pragma once

#include <cstdint>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/protocols/protocolstore/sql/queries.h"

namespace daze::protocolstore {

struct ProtocolRows {
  std::vector<protocoldoc::sql::ProtocolView> Rows;
  int64_t Total = 0;
};

// The filter as ListProtocols takes it: Q is the LIKE pattern (null: no
// search).
Result<ProtocolRows> ListProtocolRows(const Context& ctx, dbx::DBTX& db, const sql::ListProtocolsParams& p);

}  // namespace daze::protocolstore
