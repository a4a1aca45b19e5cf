// A seeding run: the steps in order with their progress lines, the state read back
// from a seeded server, and the run itself (seed, refuse a non-empty target, or verify only).
#include <time.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/core/clock.h"
#include "cmd/seed/bank_statement.h"
#include "cmd/seed/companies.h"
#include "cmd/seed/contractors.h"
#include "cmd/seed/documents.h"
#include "cmd/seed/monthend.h"
#include "cmd/seed/photos.h"
#include "cmd/seed/plan.h"
#include "cmd/seed/projects.h"
#include "cmd/seed/protocols.h"
#include "cmd/seed/seed.h"
#include "cmd/seed/setup.h"
#include "cmd/seed/timetracking.h"

namespace daze::seed {
namespace {

using Steady = std::chrono::steady_clock;

// A stream that drops what it is given.
std::ostream& Discard() {
  static std::ostream sink(nullptr);
  return sink;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

Date DefaultAnchor() {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  using namespace std::chrono;
  return sys_days(year(local.tm_year + 1900) / month(static_cast<unsigned>(local.tm_mon + 1)) /
                  day(static_cast<unsigned>(local.tm_mday)));
}

std::string AddLimitOffset(std::string_view path, int64_t limit, int64_t offset) {
  return Query(std::string(path), {{"limit", std::to_string(limit)}, {"offset", std::to_string(offset)}});
}

Generator::Generator(const ApiClient& c, uint64_t seed, Date a, std::ostream* p, ScaleConfig cfg)
    : client(c), rng(seed), anchor(a), progress(p ? p : &Discard()) {
  state.cfg = cfg;
  state.seed = seed;
}

const std::vector<Generator::Step>& Generator::Steps() {
  static const std::vector<Step> steps = {
      {"org config", SeedOrgConfig},
      {"lookups", SeedLookups},
      {"organization settings", SeedOrganizationSettings},
      {"mail", SeedMail},
      {"number ranges", SeedNumberRanges},
      {"companies", SeedCompanies},
      {"employees", SeedEmployees},
      {"photos", SeedPhotos},
      {"projects", SeedProjects},
      {"project participants", SeedProjectParticipants},
      {"document templates", SeedDocumentTemplates},
      {"protocol group templates", SeedProtocolGroupAssignments},
      {"contractors", SeedContractors},
      {"protocolen", SeedProtocolen},
      {"documents", SeedDocuments},
      {"bank transactions", SeedBankTransactions},
      {"time tracking", SeedTimeTracking},
      {"month-end", SeedMonthEnd},
  };
  return steps;
}

void Generator::Note(std::string_view step, std::string_view text) {
  notes_.push_back({std::string(step), std::string(text)});
}

void Generator::FlushNotes() {
  for (const auto& [step, text] : notes_) *progress << fmt::format("{}: {}\n", step, text);
  notes_.clear();
  progress->flush();
}

Error Generator::RunSteps(const Context& ctx, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    if (!step.run) continue;
    const Counts before = state.counts;
    const Steady::time_point start = Steady::now();
    if (Error err = step.run(*this, ctx)) {
      FlushNotes();
      return Wrap(err, step.name);
    }
    // A step that made no records but says what it did (the org config's
    // module switches) shows that in place of "no changes".
    std::string delta = CountDelta(before, state.counts);
    if (delta == "no changes" && !notes_.empty() && notes_.front().first == step.name) {
      delta = std::move(notes_.front().second);
      notes_.erase(notes_.begin());
    }
    *progress << fmt::format("{}: {} ({})\n", step.name, delta, ProgressDuration(Steady::now() - start));
    FlushNotes();
  }
  return {};
}

Result<State> LoadExistingState(const Context& ctx, const ApiClient& client, uint64_t seed, const ScaleConfig& cfg) {
  State st;
  st.cfg = cfg;
  st.seed = seed;
#define SEED_LOAD(field, type, path)                           \
  {                                                            \
    auto got = ListAll<type>(ctx, client, path);               \
    if (!got.ok()) return got.error();                         \
    st.field = std::move(*got);                                \
  }
  SEED_LOAD(companies, Company, "/v1/companies")
  SEED_LOAD(employees, Employee, "/v1/employees")
  SEED_LOAD(projects, Project, "/v1/projects")
  SEED_LOAD(contractors, Contractor, "/v1/contractors")
  SEED_LOAD(templates, Template, "/v1/templates")
  SEED_LOAD(assignments, TemplateAssignment, "/v1/template-assignments")
  SEED_LOAD(documents, Document, "/v1/invoices")
  SEED_LOAD(bank_transactions, BankTransaction, "/v1/bank/transactions")
  SEED_LOAD(time_days, TimeDay, "/v1/time/days")
  SEED_LOAD(protocol_series, ProtocolSeries, "/v1/protocol-series")
  SEED_LOAD(protocolen, Protocol, "/v1/protocols")
#undef SEED_LOAD

  for (const Employee& e : st.employees) {
    if (EqualFold(e.email, kDevEmployeeEmail)) {
      st.dev_employee = e;
      break;
    }
  }
  Counts& c = st.counts;
  for (const Company& co : st.companies) {
    auto contacts = ListAll<Contact>(ctx, client, "/v1/companies/" + co.id + "/contacts");
    if (!contacts.ok()) return contacts.error();
    c.contacts += static_cast<int64_t>(contacts->size());
    for (const Contact& k : *contacts) c.photos += k.has_photo;
    st.contacts_by_co[co.id] = std::move(*contacts);
  }
  for (const Project& p : st.projects) {
    auto subs = ListAll<SubProject>(ctx, client, "/v1/projects/" + p.id + "/sub-projects");
    if (!subs.ok()) return subs.error();
    c.sub_projects += static_cast<int64_t>(subs->size());
    st.sub_projects_by_pr[p.id] = std::move(*subs);
    ListResponse<RawJSON> parties;
    if (Error err = client.Get(ctx, AddLimitOffset("/v1/projects/" + p.id + "/participants", 1, 0), &parties)) {
      return err;
    }
    c.project_participants += parties.total;
  }

  c.companies = static_cast<int64_t>(st.companies.size());
  c.employees = static_cast<int64_t>(st.employees.size());
  c.projects = static_cast<int64_t>(st.projects.size());
  c.contractors = static_cast<int64_t>(st.contractors.size());
  c.templates = static_cast<int64_t>(st.templates.size());
  c.template_assignments = static_cast<int64_t>(st.assignments.size());
  c.bank_transactions = static_cast<int64_t>(st.bank_transactions.size());
  c.time_days = static_cast<int64_t>(st.time_days.size());
  c.protocol_series = static_cast<int64_t>(st.protocol_series.size());
  c.protocolen = static_cast<int64_t>(st.protocolen.size());
  c.documents = static_cast<int64_t>(st.documents.size() + st.protocolen.size());
  for (const TimeDay& d : st.time_days) c.time_entries += static_cast<int64_t>(d.entries.size());
  for (const Employee& e : st.employees) c.photos += e.has_photo;
  for (const Company& co : st.companies) c.photos += co.has_photo;
  for (const Document& d : st.documents) c.invoices += d.doc_type == "invoice";

  for (const Contractor& k : st.contractors) st.contractors_by_pr[k.project_id].push_back(k);
  for (const Document& d : st.documents) {
    if (d.doc_no && !d.doc_no->empty()) {
      st.issued_documents.push_back(d);
      st.keys.document_numbers.push_back(*d.doc_no);
    }
  }
  for (const Project& p : st.projects) st.keys.project_numbers.push_back(p.number);
  for (const TimeDay& d : st.time_days) st.keys.time_days_by_emp_code.push_back(d.employee_id + "|" + d.day);

  struct {
    std::string_view path;
    int64_t* count;
  } lookups[] = {{"/v1/lookups/trades", &c.trades},
                 {"/v1/lookups/activities", &c.activities},
                 {"/v1/lookups/project-statuses", &c.project_statuses}};
  for (const auto& l : lookups) {
    ArrayLength len;
    if (Error err = client.Get(ctx, l.path, &len)) return err;
    *l.count = len.n;
  }
  ListResponse<RawJSON> ranges;
  if (Error err = client.Get(ctx, "/v1/number-ranges?limit=1&offset=0", &ranges)) return err;
  c.number_ranges = ranges.total;
  RawJSON settings;
  if (Error err = client.Get(ctx, "/v1/org/settings", &settings)) return err;
  c.settings = 1;
  return st;
}

Error Run(const Context& ctx, Options opts, RunResult* result) {
  *result = RunResult{};
  if (opts.base_url.empty()) opts.base_url = kDefaultBaseURL;
  std::ostream& out = opts.out ? *opts.out : Discard();
  std::ostream* err_out = opts.err ? opts.err : &Discard();

  Result<ScaleConfig> cfg = ConfigForScale(opts.scale);
  if (!cfg.ok()) return cfg.error();

  const Steady::time_point start = Steady::now();
  ApiClient client(opts.base_url, opts.client);

  ListResponse<Company> probe;
  if (Error err = client.Get(ctx, "/v1/companies?limit=1&offset=0", &probe)) return err;

  if (probe.total > 0 && !opts.force) {
    if (!opts.verify) {
      return Errorf("target is not empty: /v1/companies reports total={} (use --force to override)", probe.total);
    }
    // Verify only: read the target back and check it.
    const Steady::time_point vstart = Steady::now();
    Result<State> st = LoadExistingState(ctx, client, opts.seed, *cfg);
    if (!st.ok()) return st.error();
    Result<Planned> planned =
        PlanForTarget(ctx, client, opts.seed, *cfg, opts.anchor ? *opts.anchor : DefaultAnchor());
    if (!planned.ok()) return planned.error();
    const Planned& plan = *planned;
    VerifyResult vr = Verify(ctx, client, &*st);
    // A target that holds less than the plan creates is not the demo, even
    // when what it holds is sound.
    std::vector<std::string> short_of = ShortOfPlan(st->counts, plan);
    short_of.insert(short_of.end(), plan.unplanned.begin(), plan.unplanned.end());
    vr.failures.insert(vr.failures.begin(), short_of.begin(), short_of.end());
    result->elapsed = Steady::now() - vstart;
    result->created = st->counts;
    result->expected = plan.counts;
    result->keys = st->keys;
    result->verification = vr;
    PrintSummary(out, result->elapsed, result->created, result->expected);
    return vr.Failed();
  }

  if (opts.force) {
    // What hangs on the projects is not reused: refuse before changing
    // anything when an earlier run got that far.
    if (Error err = RefuseSeededProjects(ctx, client, *cfg)) return Wrap(err, "projects");
  }
  Date anchor = opts.anchor ? *opts.anchor : DefaultAnchor();
  Generator gen(client, opts.seed, anchor, err_out, *cfg);
  gen.reuse = opts.force;
  if (Error err = gen.Seed(ctx)) return err;

  BusinessKeys keys = gen.state.keys;
  keys.project_numbers = Sorted(std::move(keys.project_numbers));
  keys.document_numbers = Sorted(std::move(keys.document_numbers));
  keys.time_days_by_emp_code = Sorted(std::move(keys.time_days_by_emp_code));
  gen.state.keys = keys;
  result->elapsed = Steady::now() - start;
  result->created = result->expected = gen.state.counts;
  result->keys = std::move(keys);

  if (opts.verify) {
    result->verification = Verify(ctx, client, &gen.state);
    if (Error err = result->verification.Failed()) return err;
  }
  PrintSummary(out, result->elapsed, result->created, result->expected);
  return {};
}

}  // namespace daze::seed
