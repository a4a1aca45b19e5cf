// The run marks of the background sweeps (config/orgsettings/sql/sweep.sql).
#include "config/orgsettings/orgsettings.h"

namespace daze::orgsettings {

Error StampSweep(const Context& ctx, dbx::DBTX& db, Sweep sweep, std::optional<SysTime> at) {
  switch (sweep) {
    case Sweep::Worktime:
      return sql::Queries(db).SetWorktimeSweepRanAt(ctx, at);
    case Sweep::Vacation:
      return sql::Queries(db).SetVacationSweepRanAt(ctx, at);
  }
  return Errorf("unknown sweep {}", static_cast<int>(sweep));
}

}  // namespace daze::orgsettings
