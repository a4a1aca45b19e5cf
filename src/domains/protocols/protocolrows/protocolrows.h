// Single rows of protocol series and items, and the list entries their
// numbers and records name (a section's trade or role, a series' category),
// read on the caller's connection or transaction. The protocol services
// write these rows; the packages below them read them here.
//
//   Result<protocolrows::ProtocolSeries> series = protocolrows::GetProtocolSeries(ctx, q.db(), id);
//
// A missing row is the database's no-rows error.
#pragma once

#include <functional>
#include <string>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/protocols/protocolrows/sql/queries.h"

namespace daze::protocolrows {

using ProtocolItem = sql::ProtocolItem;
using ProtocolSeries = sql::ProtocolSeries;

Result<ProtocolItem> GetProtocolItem(const Context& ctx, dbx::DBTX& db, const std::string& id);
Result<ProtocolSeries> GetProtocolSeries(const Context& ctx, dbx::DBTX& db, const std::string& id);

// Any list entry by id; the code is empty when it has none.
Result<sql::GetLookupValueRow> GetLookupValue(const Context& ctx, dbx::DBTX& db, const std::string& id);
// An entry of the protocol categories by id; another list's entry is none.
Result<sql::GetProtocolCategoryRow> GetProtocolCategory(const Context& ctx, dbx::DBTX& db, const std::string& id);

}  // namespace daze::protocolrows
