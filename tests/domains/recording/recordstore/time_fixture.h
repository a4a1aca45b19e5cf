// Staging helpers for the employment, time day, entry and settlement tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "../../login/fixture.h"
#include "domains/reckoning/worktimestore/sql/queries.h"
#include "domains/recording/recordstore/recordstore.h"
#include "domains/recording/timeguard/sql/queries.h"

namespace daze::querytest {

// Gives the violated constraint's name when the error is a Postgres one, and an empty string for
// no error or an error of another type. A test can therefore compare against a constraint name
// without checking the error's type first.
inline std::string Constraint(const Error& err) {
  const PgError* pg = err ? As<PgError>(err) : nullptr;
  return pg ? pg->constraint : "";
}

// Stages one employee and gives the tests query objects over the one handle from q().db(), so a
// row written through one accessor can be read through another. timeQ and storeQ build the same
// type.
class TimeTest : public QueriesTest {
 protected:
  worktimestore::sql::Queries timeQ() { return worktimestore::sql::Queries(q().db()); }
  worktimestore::sql::Queries storeQ() { return worktimestore::sql::Queries(q().db()); }
  recordstore::sql::Queries recordQ() { return recordstore::sql::Queries(q().db()); }
  timeguard::sql::Queries guardQ() { return timeguard::sql::Queries(q().db()); }

  void SetUp() override {
    QueriesTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function. Without this check the
    // employee would be inserted into a fixture that is not ready.
    if (HasFatalFailure()) return;
    emp_ = NewEmployee("Berger", "Eva");
  }

  // A live day of emp_ ("approved" unless told otherwise).
  recordstore::TimeDay NewDay(Date day, std::string approval = "approved", std::string kind = "arbeitszeit",
                              std::string employee = "") {
    auto d = recordQ().CreateTimeDay(ctx_, {.ID = ids::New(),
                                            .EmployeeID = employee.empty() ? emp_ : employee,
                                            .Day = day,
                                            .Kind = std::move(kind),
                                            .Approval = std::move(approval),
                                            .CreatedAt = At(10),
                                            .UpdatedAt = At(10)});
    // A fatal assertion needs a void function, so a failed insert is only recorded here and the
    // caller goes on with a default TimeDay.
    EXPECT_TRUE(d.ok()) << d.error().message();
    return d.ok() ? *d : recordstore::TimeDay{};
  }

  // Hands back the Result unchecked, unlike NewDay, so a test can provoke a rejected insert and
  // pass its error to Constraint. The period always belongs to emp_.
  Result<worktimestore::sql::TimeSettlement> NewDraft(Date from, Date to,
                                                      std::optional<std::string> supersedes = std::nullopt,
                                                      int64_t opening = 0) {
    return timeQ().CreateTimeSettlement(ctx_, {.ID = ids::New(),
                                               .EmployeeID = emp_,
                                               .PeriodStart = from,
                                               .PeriodEnd = to,
                                               .Status = "draft",
                                               .OpeningBalanceMinutes = opening,
                                               .EarnedMinutes = 0,
                                               .PayoutMinutes = 0,
                                               .LieuMinutes = 0,
                                               .ClosingBalanceMinutes = 0,
                                               .SupersedesID = std::move(supersedes),
                                               .CreatedAt = At(20),
                                               .UpdatedAt = At(20)});
  }

  // Also returns the Result unchecked. The closing balance is passed apart from the two JSON
  // texts, which stay the same whatever balance a test chooses.
  Result<worktimestore::sql::TimeSettlement> Close(const std::string& id, int64_t closing = 0) {
    return timeQ().CloseTimeSettlement(ctx_, {.ID = id,
                                              .ProposedJson = R"({"days":[]})",
                                              .SettledJson = R"({"facts":{"differenceMinutes":0}})",
                                              .ClosingBalanceMinutes = closing,
                                              .ClosedAt = At(30),
                                              .ClosedByID = emp_});
  }

  std::string emp_;
};

}  // namespace daze::querytest
