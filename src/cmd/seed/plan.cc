// The plan's figures, replayed from the random source: the firms, the staff,
// the projects and their parties are planned over stand-in ids, in the order
// and with the draws of the seeding run.

#include "cmd/seed/plan.h"

#include <algorithm>

#include <fmt/format.h>

#include "cmd/seed/companies.h"
#include "cmd/seed/data.h"
#include "cmd/seed/employees.h"
#include "cmd/seed/projects.h"
#include "cmd/seed/seed.h"

namespace daze::seed {
namespace {

std::string TextAt(const json::Value& v, std::string_view a, std::string_view b = {}) {
  const json::Value* x = v.Find(a);
  if (x && !b.empty()) x = x->Find(b);
  return x && x->as_string() ? *x->as_string() : std::string();
}

}  // namespace

Planned PlanCounts(uint64_t seed, const ScaleConfig& cfg, int64_t protocol_categories) {
  Planned out;
  Counts& c = out.counts;
  c.settings = 1;
  c.trades = static_cast<int64_t>(kTrades.size());
  c.activities = static_cast<int64_t>(kActivities.size());
  c.project_statuses = static_cast<int64_t>(kProjectStatuses.size());
  c.number_ranges = static_cast<int64_t>(kNumberRanges.size());
  // The document templates with one assignment each, and the protocol
  // template with one assignment per protocol category.
  c.templates = static_cast<int64_t>(kDocumentTemplates.size()) + 1;
  c.template_assignments = static_cast<int64_t>(kDocumentTemplates.size()) + protocol_categories;

  // The steps before the firms draw nothing; the anchor moves dates, never
  // the number of draws.
  Rng rng(seed);
  State st;
  st.cfg = cfg;
  for (const CompanyPlan& p : PlanCompanies(rng, cfg)) {
    Company co;
    co.id = fmt::format("company-{}", st.companies.size());
    auto& contacts = st.contacts_by_co[co.id];
    for (size_t k = 0; k < p.contacts.size(); ++k) contacts.push_back(Contact{.id = fmt::format("{}-{}", co.id, k)});
    c.contacts += static_cast<int64_t>(p.contacts.size());
    st.companies.push_back(std::move(co));
  }
  c.companies = static_cast<int64_t>(st.companies.size());

  st.dev_employee.id = "employee-0";
  st.employees.push_back(st.dev_employee);
  for (const EmployeePlan& p : PlanEmployees(rng, DefaultAnchor(), std::max<int64_t>(cfg.employees - 1, 0))) {
    st.employees.push_back(Employee{.id = fmt::format("employee-{}", p.index + 1)});
  }
  c.employees = static_cast<int64_t>(st.employees.size());

  for (const ProjectPlan& p : PlanProjects(rng, st)) {
    Project pr;
    pr.id = fmt::format("project-{}", st.projects.size());
    pr.manager_id = TextAt(p.project, "managerId");
    pr.client_company_id = TextAt(p.project, "client", "companyId");
    c.sub_projects += static_cast<int64_t>(p.sub_projects.size());
    st.projects.push_back(std::move(pr));
  }
  c.projects = static_cast<int64_t>(st.projects.size());
  for (const ParticipantPlan& p : PlanParticipants(rng, st)) c.project_participants += static_cast<int64_t>(p.parties.size());

  // Two series for every third project where the scale allows two, one
  // otherwise; each series holds at least three meetings.
  for (int64_t j = 0; j < cfg.projects; ++j) c.protocol_series += cfg.protocol_series_max > 1 && j % 3 == 0 ? 2 : 1;
  c.protocolen = 3 * c.protocol_series;
  // The first project always has two invoices.
  c.invoices = cfg.projects > 0 ? 2 : 0;
  c.documents = c.protocolen + c.invoices;
  // Working days within the months of working time.
  c.time_days = cfg.time_months > 0 ? 1 : 0;
  c.time_entries = cfg.time_months > 0 && cfg.projects > 0 ? 1 : 0;
  // The four standing transactions of the statement.
  c.bank_transactions = 4;
  out.at_least = {"photos", "contractors", "protocolen", "documents", "invoices", "time_days", "time_entries",
                  "bank_transactions"};
  return out;
}

std::vector<std::string> ShortOfPlan(const Counts& got, const Planned& plan) {
  std::vector<std::string> out;
  const std::vector<CountField> have = got.Fields(), want = plan.counts.Fields();
  for (size_t i = 0; i < have.size(); ++i) {
    if (have[i].value >= want[i].value) continue;
    const bool least = std::find(plan.at_least.begin(), plan.at_least.end(), want[i].name) != plan.at_least.end();
    out.push_back(least ? fmt::format("{}: {}, the plan creates at least {}", have[i].name, have[i].value, want[i].value)
                        : fmt::format("{}: {} of the {} the plan creates", have[i].name, have[i].value, want[i].value));
  }
  return out;
}

}  // namespace daze::seed
