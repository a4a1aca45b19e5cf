// The rows of site-meeting series the series operations read and write, and
// what the next protocol of a series is proposed from. Every function runs on
// the caller's connection or transaction; a get reports ErrNoRows when there
// is no row.
//
//   auto basis = protocolstore::NextProtocolBasis(ctx, q.db(), series_id);
//   if (!basis.ok()) return basis.error();
//   int64_t next = basis->MaxSequenceNo + 1;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocolstore/sql/queries.h"

namespace daze::protocolstore {

// The number of live series the filter selects, and a page of them.
Result<int64_t> CountProtocolSeries(const Context& ctx, dbx::DBTX& db, const sql::CountProtocolSeriesParams& p);
Result<std::vector<protocolrows::ProtocolSeries>> ListProtocolSeries(const Context& ctx, dbx::DBTX& db,
                                                                     const sql::ListProtocolSeriesParams& p);
// The stored series locked for its rewrite, a deleted one too; ErrNoRows
// without one.
Result<protocolrows::ProtocolSeries> LockProtocolSeries(const Context& ctx, dbx::DBTX& db, const std::string& id);
// The series written whole (inserted, or the row of its id overwritten); the
// stored row.
Result<protocolrows::ProtocolSeries> WriteProtocolSeries(const Context& ctx, dbx::DBTX& db,
                                                         const sql::UpsertProtocolSeriesParams& p);
// The series locked, then marked deleted; the stored row.
Result<protocolrows::ProtocolSeries> DeleteProtocolSeries(const Context& ctx, dbx::DBTX& db,
                                                          const sql::SoftDeleteProtocolSeriesParams& p);

// The series' open protocol; ErrNoRows when none is open.
Result<sql::GetOpenProtocolForSeriesRow> OpenProtocolOfSeries(const Context& ctx, dbx::DBTX& db,
                                                              const std::string& series_id);
// The number of the series' open protocols.
Result<int64_t> CountOpenProtocolsOfSeries(const Context& ctx, dbx::DBTX& db, const std::string& series_id);

// What the next protocol of a series is proposed from: the newest issued
// protocol (none before the first issue) and the highest sequence number
// the series used, deleted protocols' included.
struct NextProtocolFacts {
  std::optional<sql::GetLatestIssuedProtocolForSeriesRow> Latest;
  int64_t MaxSequenceNo = 0;
};
// The newest issued protocol, then the highest sequence number.
Result<NextProtocolFacts> NextProtocolBasis(const Context& ctx, dbx::DBTX& db, const std::string& series_id);

// 1 when the protocol category exists, else 0.
Result<int64_t> CountProtocolCategory(const Context& ctx, dbx::DBTX& db, const std::string& id);

}  // namespace daze::protocolstore
