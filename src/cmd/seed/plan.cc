// The plan's figures, replayed from the random source: the firms, the staff,
// the projects and their parties, the contractors, the protocols and the
// invoices are planned over stand-in ids, in the order and with the draws of
// the seeding run; the photos and the recorded days follow from them, the day
// and the target's holidays.

#include "cmd/seed/plan.h"

#include <algorithm>

#include <fmt/format.h>

#include "cmd/seed/companies.h"
#include "cmd/seed/contractors.h"
#include "cmd/seed/documents.h"
#include "cmd/seed/data.h"
#include "cmd/seed/employees.h"
#include "cmd/seed/photos.h"
#include "cmd/seed/projects.h"
#include "cmd/seed/protocols.h"
#include "cmd/seed/seed.h"
#include "cmd/seed/timetracking.h"

namespace daze::seed {
namespace {

std::string TextAt(const json::Value& v, std::string_view a, std::string_view b = {}) {
  const json::Value* x = v.Find(a);
  if (x && !b.empty()) x = x->Find(b);
  return x && x->as_string() ? *x->as_string() : std::string();
}

}  // namespace

std::pair<Date, Date> HolidayWindow(uint64_t seed, const ScaleConfig& cfg, Date anchor) {
  Rng rng(seed);
  (void)PlanCompanies(rng, cfg);
  Date earliest = AddMonths(anchor, -kDevMonthsBack);
  for (const EmployeePlan& p : PlanEmployees(rng, anchor, std::max<int64_t>(cfg.employees - 1, 0))) {
    earliest = std::min(earliest, p.entry);
  }
  return {earliest, anchor};
}

Result<Planned> PlanForTarget(const Context& ctx, const ApiClient& client, uint64_t seed, const ScaleConfig& cfg,
                              Date anchor) {
  ArrayLength categories;
  if (Error err = client.Get(ctx, "/v1/lookups/protocol-categories", &categories)) return err;
  const auto [from, to] = HolidayWindow(seed, cfg, anchor);
  Result<HolidayMap> holidays = LoadHolidays(ctx, client, from, to);
  Planned plan = PlanCounts(seed, cfg, categories.n, anchor, holidays.ok() ? *holidays : HolidayMap{});
  if (!holidays.ok()) {
    plan.counts.time_days = plan.counts.time_entries = 0;
    for (const char* name : {"time_days", "time_entries"}) {
      plan.unplanned.push_back(fmt::format("{}: not worked out without the target's public holidays: {}", name,
                                           holidays.error().message()));
    }
  }
  return plan;
}

Planned PlanCounts(uint64_t seed, const ScaleConfig& cfg, int64_t protocol_categories, Date anchor,
                   const HolidayMap& holidays) {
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

  // The steps before the firms draw nothing. The firms, contacts and staff
  // carry what their photos are picked by (names, e-mail, VAT id). The
  // steps' own planners draw from a generator whose client is never asked.
  const ApiClient idle("");
  Generator g(idle, seed, anchor, nullptr, cfg);
  Rng& rng = g.rng;
  State& st = g.state;
  st.holidays = holidays;
  for (const CompanyPlan& p : PlanCompanies(rng, cfg)) {
    Company co;
    (void)co.Read(p.company);
    co.id = fmt::format("company-{}", st.companies.size());
    auto& contacts = st.contacts_by_co[co.id];
    for (size_t k = 0; k < p.contacts.size(); ++k) {
      Contact contact;
      (void)contact.Read(p.contacts[k]);
      contact.id = fmt::format("{}-{}", co.id, k);
      contacts.push_back(std::move(contact));
    }
    c.contacts += static_cast<int64_t>(p.contacts.size());
    st.companies.push_back(std::move(co));
  }
  c.companies = static_cast<int64_t>(st.companies.size());

  const auto employee = [](std::string id, const EmployeeInput& in, Date entry, std::optional<Date> left) {
    return Employee{.id = std::move(id),
                    .first_name = in.first_name,
                    .last_name = in.last_name,
                    .email = in.email,
                    .entered_on = entry,
                    .left_on = left};
  };
  const EmployeeInput dev_input = DevEmployeeInput(anchor);
  const Date dev_entry = AddMonths(anchor, -kDevMonthsBack);
  st.dev_employee = employee("employee-0", dev_input, dev_entry, std::nullopt);
  st.employees.push_back(st.dev_employee);
  st.rhythm_by_emp[st.dev_employee.id] = RhythmOf(anchor, holidays, 1, dev_entry, std::nullopt, -6, dev_input);
  for (const EmployeePlan& p : PlanEmployees(rng, anchor, std::max<int64_t>(cfg.employees - 1, 0))) {
    Employee e = employee(fmt::format("employee-{}", p.index + 1), p.input, p.entry, p.left_on);
    if (p.index == 0) st.month_end.missing = e.id;
    if (p.index == 1) st.month_end.changed = e.id;
    if (p.index == 2) st.month_end.period = e.id;
    st.rhythm_by_emp[e.id] =
        RhythmOf(anchor, holidays, p.index, p.entry, p.left_on, kGoalHours[static_cast<size_t>(p.index) % 12], p.input);
    st.employees.push_back(std::move(e));
  }
  c.employees = static_cast<int64_t>(st.employees.size());
  c.photos = static_cast<int64_t>(PlanPhotos(st).size());

  for (const ProjectPlan& p : PlanProjects(rng, st)) {
    Project pr;
    pr.id = fmt::format("project-{}", st.projects.size());
    pr.number = TextAt(p.project, "number");
    pr.name = TextAt(p.project, "name");
    pr.manager_id = TextAt(p.project, "managerId");
    pr.client_company_id = TextAt(p.project, "client", "companyId");
    if (const json::Value* sum = p.project.Find("contractSumCents"); sum && sum->as_int64()) {
      pr.contract_sum_cents = *sum->as_int64();
    }
    auto& subs = st.sub_projects_by_pr[pr.id];
    for (size_t k = 0; k < p.sub_projects.size(); ++k) {
      subs.push_back(SubProject{.id = fmt::format("{}-{}", pr.id, k), .project_id = pr.id});
    }
    c.sub_projects += static_cast<int64_t>(p.sub_projects.size());
    st.projects.push_back(std::move(pr));
  }
  c.projects = static_cast<int64_t>(st.projects.size());
  FileParticipants(PlanParticipants(rng, st), &st);
  c.project_participants = st.counts.project_participants;

  // The two template steps draw nothing; the contractors, the protocols and
  // the invoices are replayed from the steps' own planners, in the run's
  // order.
  for (const json::Value& body : PlanContractors(g)) {
    Contractor k{.id = fmt::format("contractor-{}", st.contractors.size()), .project_id = TextAt(body, "projectId")};
    k.company_id = TextAt(body, "companyId");
    k.name = TextAt(body, "name");
    k.trade = TextAt(body, "trade");
    if (const json::Value* sum = body.Find("contractSumCents"); sum && sum->as_int64()) k.contract_sum_cents = *sum->as_int64();
    st.contractors_by_pr[k.project_id].push_back(k);
    st.contractors.push_back(std::move(k));
  }
  c.contractors = static_cast<int64_t>(st.contractors.size());
  const PlannedProtocols protocols = PlanProtocols(g);
  c.protocol_series = protocols.series;
  c.protocolen = protocols.protocolen;
  c.invoices = PlanInvoices(g);
  c.documents = c.protocolen + c.invoices;
  // The recorded days of the time-tracking and month-end steps, and the
  // entries they book at least.
  const PlannedTime time = PlanTimeCounts(st, anchor);
  c.time_days = time.days;
  c.time_entries = time.least_entries;
  // The four standing transactions of the statement.
  c.bank_transactions = 4;
  out.at_least = {"time_entries", "bank_transactions"};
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
