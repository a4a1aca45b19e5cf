// Projects and their parties: the names and the steps against a real server.
#include <gtest/gtest.h>

#include <set>

#include "cmd/seed/projects.h"
#include "target.h"

namespace daze::seed {
namespace {

// A second generator with the same seed repeats the draws the shuffle is expected to make. If both
// then give the same next number, ProjectNames used up exactly that much randomness; a change
// there would shift all values drawn later from the same generator.
TEST(Projects, NamesShuffleTheKindsAndPlacesWithOneDrawPerPairButOne) {
  Rng rng(4), counted(4);
  const std::vector<std::string> names = ProjectNames(rng, 121);
  // Shuffling 120 pairs takes 119 draws, from Below(120) down to Below(2); the last pair left
  // needs none.
  for (uint64_t i = 119; i >= 1; --i) counted.Below(i + 1);
  EXPECT_EQ(rng.Next(), counted.Next());
  ASSERT_EQ(names.size(), 121u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 120).size(), 120u);
  // Name 121 starts over at the first pair, and the suffix keeps it distinct.
  EXPECT_EQ(names[120], names[0] + ", Bauteil 2");
  for (const std::string& n : names) EXPECT_NE(n.find(' '), std::string::npos) << n;
}

TEST_F(SeedTarget, ProjectsAndTheirParties) {
  ApiClient c(url_);
  Generator g(c, 3, Ymd(2026, 3, 18), nullptr, *ConfigForScale("small"));
  // The order matters: projects need firms as clients and employees as managers, and participants
  // need the projects.
  Error err = RunNamedSteps(g, {"org config", "lookups", "organization settings", "number ranges", "companies",
                                "employees", "projects", "project participants"});
  ASSERT_FALSE(err) << err.message();
  const State& st = g.state;
  ASSERT_EQ(st.projects.size(), 6u);
  EXPECT_EQ(st.counts.projects, 6);
  EXPECT_EQ(st.keys.project_numbers.front(), "P-25001");
  EXPECT_EQ(st.keys.project_numbers.back(), "P-25006");
  int64_t subs = 0;
  for (size_t i = 0; i < st.projects.size(); ++i) {
    const Project& p = st.projects[i];
    // The first three projects belong to the administrator, which the check on P-25001 below
    // relies on.
    if (i < 3) {
      EXPECT_EQ(p.manager_id, st.dev_employee.id) << i;
    }
    EXPECT_FALSE(p.client_company_id.empty());
    // A project without sub-projects may have no entry, and at() would throw for it. The
    // conditional yields a temporary vector, which the const reference keeps alive for the loop
    // body.
    const auto& list = st.sub_projects_by_pr.count(p.id) ? st.sub_projects_by_pr.at(p.id) : std::vector<SubProject>{};
    EXPECT_LE(list.size(), 2u);
    for (size_t k = 0; k < list.size(); ++k) {
      // Sub-project numbers start at 1 within each project.
      EXPECT_EQ(list[k].sub_no, static_cast<int64_t>(k + 1));
      EXPECT_EQ(list[k].name, k == 0 ? "Vorentwurf" : "Entwurf");
    }
    subs += static_cast<int64_t>(list.size());

    // The parties: client first, the manager, never the administrator as an
    // extra planner where they manage.
    const auto& emps = st.participant_employees.at(p.id);
    const auto& cos = st.participant_companies.at(p.id);
    EXPECT_EQ(cos.front(), p.client_company_id);
    EXPECT_EQ(emps.front(), p.manager_id);
    // A set as large as the list means that nobody takes part twice, not even a manager who could
    // also be drawn as planner.
    EXPECT_EQ(std::set<std::string>(emps.begin(), emps.end()).size(), emps.size());
  }
  EXPECT_EQ(st.counts.sub_projects, subs);
  EXPECT_EQ(Scalar("SELECT count(*) FROM project"), "6");
  // The rows in the database must match the step's own count, so a party dropped or written twice
  // would show.
  EXPECT_EQ(Scalar("SELECT count(*) FROM project_participant"), std::to_string(st.counts.project_participants));
  // Project 0 is managed by the administrator, who is therefore no extra
  // "trade:740" party there.
  EXPECT_EQ(Scalar("SELECT count(*) FROM project_participant pp JOIN project p ON p.id = pp.project_id "
                   "WHERE p.number = 'P-25001' AND pp.role_id = 'trade:740'"),
            "0");

  // A party as responsible wraps round the project's firms.
  const std::string& p0 = st.projects[0].id;
  const auto& cos = st.participant_companies.at(p0);
  // The index equals the number of firms, one past the last: with 3 firms, 3 wraps to 0 and gives
  // the first.
  Responsible r = ProjectParty(g, static_cast<int64_t>(cos.size()), p0);
  EXPECT_EQ(r.company_id, cos[0]);
  // An unknown project has no firms to wrap round, so the answer carries a name but no company id.
  Responsible none = ProjectParty(g, 0, "no-such-project");
  EXPECT_FALSE(none.company_id);
  EXPECT_FALSE(none.name.empty());
}

}  // namespace
}  // namespace daze::seed
