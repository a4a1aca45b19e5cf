// The exact totals of the big lists' default pages, and the rows of the
// invoice register's sums that the invoice store keeps and reads, kept
// current by the writes: each write's trigger appends a
// delta row (writers never wait on a shared row), the fold job folds them
// into one row per key, and a read sums a key's rows: a bounded number,
// whatever the size of the table.
//
//   auto n = tally::Count(ctx, db, tally::kCompany);           // live companies
//   auto d = tally::CountGroup(ctx, db, tally::kTimeDay, employee_id);
//
// A load with the triggers off (a restore) calls Rebuild before it commits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/jobs/jobs.h"

namespace daze::dbx {
class DBTX;
class Pool;
}  // namespace daze::dbx

namespace daze::tally {

// The kinds counted: live rows (deleted_at null) of each table; contacts of
// a live company; recorded days grouped by employee.
inline constexpr std::string_view kCompany = "company";
inline constexpr std::string_view kContact = "contact";
inline constexpr std::string_view kProject = "project";
inline constexpr std::string_view kProtocol = "protocol";
inline constexpr std::string_view kEmployee = "employee";
inline constexpr std::string_view kTimeDay = "time_day";
// Live projects grouped by status (grp the status id, sub "none" for none).
inline constexpr std::string_view kProjectStatus = "project_status";
// Live protocols grouped by status.
inline constexpr std::string_view kProtocolStatus = "protocol_status";

Result<int64_t> Count(const Context& ctx, dbx::DBTX& db, std::string_view kind);
Result<int64_t> CountGroup(const Context& ctx, dbx::DBTX& db, std::string_view kind, std::string_view group);

// Folds the committed delta rows; returns how many it folded.
Result<int64_t> Fold(const Context& ctx, dbx::Pool& pool);

// Counts everything again from the tables, on the caller's connection (in
// the loading transaction).
Error Rebuild(const Context& ctx, dbx::DBTX& db);

// The job "list_tally_fold" (arguments: the empty object), every minute.
class FoldWorker : public jobs::Worker {
 public:
  static constexpr std::string_view kKind = "list_tally_fold";
  explicit FoldWorker(dbx::Pool* pool) : pool_(pool) {}
  std::string Kind() const override { return std::string(kKind); }
  Error Work(const Context& ctx, const jobs::Job& job) override;
  static jobs::PeriodicJob Periodic();

 private:
  dbx::Pool* pool_;
};

}  // namespace daze::tally
