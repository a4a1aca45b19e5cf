// Tests of the leave-law engine's door: an unknown jurisdiction, the dispatch by
// country, and a consumption that gives the same result when repeated.
#include <gtest/gtest.h>

#include "domains/leave/vacation/engine.h"

namespace daze::vacation {
namespace {

// Drives the engine in two steps: Accrue takes a country code and an employment and gives an
// accrual or an error, and Consume on that accrual settles a list of leave taken. The employment
// built here has one contract without an end date and 480 minutes on Monday to Friday. The checks
// read the outcome through balances, year kinds and errors.
Employment EngineEmp(std::string from, std::string asOf) {
  Contract c;
  c.StartsOn = std::move(from);
  c.Pattern.Cycle = {{480, 480, 480, 480, 480, 0, 0}};
  // Five days of 480 minutes make 2400, so the contract works exactly its own reference week.
  c.ReferenceMinutesPerWeek = 2400;
  Employment e;
  e.Contracts = {c};
  e.AsOf = std::move(asOf);
  e.BornOn = "1990-01-01";
  return e;
}

Taken EngineTake(std::string from, std::string to) {
  Taken t;
  t.StartsOn = std::move(from);
  t.EndsOn = std::move(to);
  return t;
}

TEST(Engine, UnknownJurisdiction) {
  // Codes match exactly and in lower case: the capital in "De" is enough for a refusal, and an
  // empty code gets no default.
  for (const char* country : {"AT", "", "fr", "De"}) {
    auto a = Accrue(country, EngineEmp("2024-01-01", "2024-12-31"));
    ASSERT_FALSE(a.ok()) << country;
    EXPECT_EQ(a.error(), ErrUnknownJurisdiction);
    EXPECT_EQ(a.error().message(), "vacation: unknown jurisdiction");
  }
  // With a known code the same empty contract list is refused by the rules of that country, so the
  // error constant shows which one was reached.
  Employment none = EngineEmp("2024-01-01", "2024-12-31");
  none.Contracts.clear();
  EXPECT_EQ(Accrue("at", none).error(), ErrATContracts);
  EXPECT_EQ(Accrue("de", none).error(), ErrDEContracts);
  EXPECT_EQ(Accrue("ch", none).error(), ErrCHNoContracts);
}

TEST(Engine, DispatchesByCountry) {
  const Employment e = EngineEmp("2024-01-01", "2024-12-31");
  struct Case {
    const char* country;
    const char* kind;
  };
  for (const Case& c : {Case{"at", "arbeitsjahr"}, Case{"de", "kalenderjahr"}, Case{"ch", "arbeitsjahr"}}) {
    auto a = Accrue(c.country, e);
    ASSERT_TRUE(a.ok()) << c.country << ": " << a.error().message();
    auto s = a->Consume({});
    ASSERT_TRUE(s.ok()) << c.country << ": " << s.error().message();
    // The next check indexes the first year, so an empty list must stop the test here.
    ASSERT_FALSE(s->Years.empty());
    EXPECT_EQ(s->Years[0].Kind, c.kind) << c.country;
    EXPECT_EQ(s->AsOf, "2024-12-31");
  }
  EXPECT_TRUE(std::holds_alternative<DEEntitlement>(Accrue("de", e)->entitlement()));
}

TEST(Engine, ConsumeIsRepeatable) {
  for (const char* country : {"at", "de", "ch"}) {
    SCOPED_TRACE(country);
    auto a = Accrue(country, EngineEmp("2024-01-01", "2024-12-31"));
    ASSERT_TRUE(a.ok()) << a.error().message();
    auto with = a->Consume({EngineTake("2024-03-04", "2024-03-08")});
    ASSERT_TRUE(with.ok()) << with.error().message();
    auto without = a->Consume({});
    ASSERT_TRUE(without.ok());
    // Without this difference the equality below would also hold for a Consume that ignored the
    // leave passed in.
    EXPECT_FALSE(with->Balance.Equal(without->Balance));
    auto again = a->Consume({EngineTake("2024-03-04", "2024-03-08")});
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(with->Balance.Equal(again->Balance));

    // A failing consumption leaves the accrual usable.
    auto bad = a->Consume({EngineTake("2024-03-08", "2024-03-01")});
    ASSERT_FALSE(bad.ok());
    auto after = a->Consume({});
    ASSERT_TRUE(after.ok());
    EXPECT_TRUE(after->Balance.Equal(without->Balance));
  }
  // The accrual holds its own employment.
  Employment caller = EngineEmp("2024-01-01", "2024-12-31");
  auto held = Accrue("de", caller);
  ASSERT_TRUE(held.ok());
  // Emptied only after Accrue: a result that still read the caller's contracts would now find
  // none.
  caller.Contracts.clear();
  EXPECT_TRUE(held->Consume({}).ok());

  auto de = Accrue("de", EngineEmp("2024-01-01", "2024-12-31"));
  // 2024-03-10 is a Sunday inside the employment, so it is the missing workday that triggers this
  // message.
  EXPECT_EQ(de->Consume({EngineTake("2024-03-10", "2024-03-10")}).error().message(),
            "vacation: de a taken day is not a workday or lies outside the employment");
}

}  // namespace
}  // namespace daze::vacation
