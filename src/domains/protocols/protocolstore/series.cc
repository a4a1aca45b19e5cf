// The series' rows, their open protocols and the basis of the next
// protocol's proposal, each read or write one statement.
#include "domains/protocols/protocolstore/series.h"

#include "base/core/errors.h"

namespace daze::protocolstore {

// Like the other one-line functions here, this builds a short-lived Queries on the caller's
// connection, so the statement joins whatever transaction the caller has open, and its error comes
// back unchanged.
Result<int64_t> CountProtocolSeries(const Context& ctx, dbx::DBTX& db, const sql::CountProtocolSeriesParams& p) {
  return sql::Queries(db).CountProtocolSeries(ctx, p);
}

Result<std::vector<protocolrows::ProtocolSeries>> ListProtocolSeries(const Context& ctx, dbx::DBTX& db,
                                                                     const sql::ListProtocolSeriesParams& p) {
  return sql::Queries(db).ListProtocolSeries(ctx, p);
}

// The lock protects a read-then-write only while the caller's transaction stays open, so the later
// WriteProtocolSeries must run on the same db.
Result<protocolrows::ProtocolSeries> LockProtocolSeries(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).LockProtocolSeries(ctx, id);
}

Result<protocolrows::ProtocolSeries> WriteProtocolSeries(const Context& ctx, dbx::DBTX& db,
                                                         const sql::UpsertProtocolSeriesParams& p) {
  return sql::Queries(db).UpsertProtocolSeries(ctx, p);
}

Result<protocolrows::ProtocolSeries> DeleteProtocolSeries(const Context& ctx, dbx::DBTX& db,
                                                          const sql::SoftDeleteProtocolSeriesParams& p) {
  // Locked first: a protocol write filing into the series (it holds the row)
  // commits before the deletion, or starts after it.
  if (auto locked = sql::Queries(db).LockProtocolSeries(ctx, p.ID); !locked.ok()) return locked.error();
  // Reached only when the locking read found a row; for an unknown id the caller gets that read's
  // error and nothing is written.
  return sql::Queries(db).SoftDeleteProtocolSeries(ctx, p);
}

Result<sql::GetOpenProtocolForSeriesRow> OpenProtocolOfSeries(const Context& ctx, dbx::DBTX& db,
                                                              const std::string& series_id) {
  return sql::Queries(db).GetOpenProtocolForSeries(ctx, series_id);
}

Result<int64_t> CountOpenProtocolsOfSeries(const Context& ctx, dbx::DBTX& db, const std::string& series_id) {
  return sql::Queries(db).CountOpenProtocolsForSeries(ctx, series_id);
}

Result<NextProtocolFacts> NextProtocolBasis(const Context& ctx, dbx::DBTX& db, const std::string& series_id) {
  const sql::Queries q(db);
  NextProtocolFacts out;
  // A series without an issued protocol is a normal case: ErrNoRows leaves Latest empty and the
  // function goes on, while any other error ends it.
  if (auto l = q.GetLatestIssuedProtocolForSeries(ctx, series_id); l.ok()) {
    out.Latest = std::move(*l);
  } else if (!Is(l.error(), ErrNoRows)) {
    return l.error();
  }
  // Asked separately because the newest issued protocol need not carry the highest number: with
  // number 4 issued and a deleted 5, Latest is 4 but MaxSequenceNo is 5, so the caller proposes 6.
  Result<int64_t> max = q.GetMaxProtocolSequenceForSeries(ctx, series_id);
  if (!max.ok()) return max.error();
  out.MaxSequenceNo = *max;
  return out;
}

Result<int64_t> CountProtocolCategory(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).CountProtocolCategory(ctx, id);
}

}  // namespace daze::protocolstore
