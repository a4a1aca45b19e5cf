// Contractors: the contract numbers, the firm pick and the step against a
// real server.
#include <gtest/gtest.h>

#include "cmd/seed/contractors.h"
#include "target.h"

namespace daze::seed {
namespace {

// A leading "P-" is cut and the index, counted from 1, is added with two digits. "X-7" and the
// bare "P" lack that prefix and stay whole, while "P-" leaves nothing between the two hyphens.
TEST(Contractors, ContractNumbersDropTheProjectPrefixOnly) {
  struct Case {
    const char* number;
    int index;
    const char* want;
  } cases[] = {
      {"P-26001", 0, "AUF-26001-01"}, {"P-26001", 1, "AUF-26001-02"}, {"X-7", 11, "AUF-X-7-12"},
      {"P", 0, "AUF-P-01"},           {"P-", 0, "AUF--01"},
  };
  for (const Case& c : cases) EXPECT_EQ(ContractNumber(c.number, c.index), c.want) << c.number;
}

TEST(Contractors, TheClientIsTakenOnlyWhenEveryDrawHitsIt) {
  ApiClient client("http://127.0.0.1:1");
  Generator g(client, 1, Ymd(2026, 3, 18), nullptr, ScaleConfig{});
  EXPECT_EQ(ContractorCompany(g, "c1").id, "");  // no firms, no draw
  Rng untouched(1);
  EXPECT_EQ(g.rng.Next(), untouched.Next());

  Company only;
  only.id = "c1";
  g.state.companies = {only};
  // The copy keeps the source's state before the call. With the client as the one firm, every draw
  // hits it, and nine draws later it is taken after all.
  Rng counted = g.rng;
  EXPECT_EQ(ContractorCompany(g, "c1").id, "c1");
  for (int k = 0; k < 9; ++k) counted.Below(1);
  EXPECT_EQ(g.rng.Next(), counted.Next());

  Company other;
  other.id = "c2";
  g.state.companies = {only, other};
  // With two firms, nine hits on the client in a row have a chance of about 1 in 512 per call. The
  // fixed seed makes the outcome the same on every run.
  for (int k = 0; k < 20; ++k) EXPECT_EQ(ContractorCompany(g, "c1").id, "c2");
}

TEST_F(SeedTarget, ContractorsForEveryProject) {
  ApiClient c(url_);
  Generator g(c, 8, Ymd(2026, 3, 18), nullptr, *ConfigForScale("small"));
  Error err = RunNamedSteps(g, {"org config", "lookups", "organization settings", "number ranges", "companies",
                                "employees", "projects", "project participants", "contractors"});
  ASSERT_FALSE(err) << err.message();
  const State& st = g.state;
  ASSERT_FALSE(st.contractors.empty());
  EXPECT_EQ(st.counts.contractors, static_cast<int64_t>(st.contractors.size()));
  EXPECT_EQ(st.contractors[0].company_id, st.companies[0].id);
  for (const Project& p : st.projects) {
    const auto& list = st.contractors_by_pr.at(p.id);
    ASSERT_GE(list.size(), 1u);
    ASSERT_LE(list.size(), 2u);
    for (const Contractor& k : list) {
      EXPECT_EQ(k.project_id, p.id);
      ASSERT_TRUE(k.contract_sum_cents);
      EXPECT_EQ(*k.contract_sum_cents % 100, 0);
      // Both sides are scaled by 100 to stay in whole numbers: the sum lies between 6 and 15
      // percent of the project's. The 10000 allows for one euro lost in cutting to whole euros.
      // For a project of 1000050 cents, 6 percent is 60003, and 60000 still passes.
      EXPECT_GE(*k.contract_sum_cents * 100, p.contract_sum_cents * 6 - 10000) << p.number;
      EXPECT_LE(*k.contract_sum_cents * 100, p.contract_sum_cents * 15) << p.number;
    }
  }
  EXPECT_EQ(Scalar("SELECT string_agg(contract_no, ',' ORDER BY contract_no) FROM contractor WHERE contract_no LIKE 'AUF-25001-%'"),
            st.contractors_by_pr.at(st.projects[0].id).size() == 1 ? "AUF-25001-01" : "AUF-25001-01,AUF-25001-02");
}

}  // namespace
}  // namespace daze::seed
