// Project numbers, names and plans with sub-projects, the refusal to seed over
// seeded projects, the parties planned per project and their creation as participants.
#include "cmd/seed/projects.h"

#include <set>

#include <fmt/format.h>

#include "cmd/seed/data.h"
#include "cmd/seed/parallel.h"
#include "cmd/seed/seed.h"

namespace daze::seed {
namespace {

constexpr std::string_view kProjectKinds[10] = {"Wohnanlage", "Sanierung",  "Aufstockung",  "Kindergarten",
                                                "Bürohaus",   "Dachausbau", "Schule",       "Ärztezentrum",
                                                "Werkstätte", "Gemeindezentrum"};
constexpr std::string_view kProjectPlaces[12] = {"Murfeld",    "Schlossberg", "Liebenau", "Andritz",
                                                 "Gösting",    "Eggenberg",   "Waltendorf", "Puntigam",
                                                 "Straßgang",  "Mariatrost",  "Ries",     "Wetzelsdorf"};
constexpr std::string_view kSubProjectPhases[6] = {"Vorentwurf",         "Entwurf",       "Einreichplanung",
                                                   "Ausführungsplanung", "Ausschreibung", "ÖBA"};
constexpr std::string_view kBillingModes[2] = {"standard", "separate"};
constexpr std::string_view kPartyRoles[6] = {"Architektur",  "ÖBA",          "Fachplanung",
                                             "Bauleitung",   "Auftraggeber", "Projektleitung"};

struct ProjectResult {
  Project project;
  std::vector<SubProject> sub_projects;
};

struct Party {
  std::string role, company_id, contact_id, employee_id, note;
  json::Value ToJSON() const {
    json::Object o{{"roleId", role}};
    if (!company_id.empty()) o.emplace_back("companyId", company_id);
    if (!contact_id.empty()) o.emplace_back("contactId", contact_id);
    if (!employee_id.empty()) o.emplace_back("employeeId", employee_id);
    if (!note.empty()) o.emplace_back("note", note);
    return o;
  }
};

// Keeps the order of first appearance, which ProjectParty later indexes into, and drops empty ids,
// so a party without a company adds none.
void AppendOnce(std::vector<std::string>* list, const std::string& id) {
  if (id.empty()) return;
  for (const std::string& have : *list) {
    if (have == id) return;
  }
  list->push_back(id);
}

}  // namespace

// Index 0 gives P-25001. The three digits are a minimum: index 999 gives P-251000.
// RefuseSeededProjects recognises an earlier run by these exact strings, so a changed format would
// no longer match projects already on a target.
std::string ProjectNumber(int64_t index) { return fmt::format("P-25{:03d}", index + 1); }

Error RefuseSeededProjects(const Context& ctx, const ApiClient& client, const ScaleConfig& cfg) {
  std::set<std::string> numbers;
  // Just the numbers this scale would use are looked for: with three projects planned, P-25003 on
  // the target stops the run and P-25004 does not.
  for (int64_t i = 0; i < cfg.projects; ++i) numbers.insert(ProjectNumber(i));
  Result<std::vector<Project>> got = ListAll<Project>(ctx, client, "/v1/projects");
  if (!got.ok()) return got.error();
  for (const Project& p : *got) {
    if (numbers.contains(p.number)) {
      return Errorf(
          "the target already holds project {} {} of an earlier run; projects and what hangs on them are not "
          "reused, so the demo cannot be completed on this target: seed an empty one",
          p.number, Quote(p.name));
    }
  }
  return {};
}

std::vector<std::string> ProjectNames(Rng& rng, int64_t count) {
  std::vector<std::string> pairs;
  for (std::string_view kind : kProjectKinds) {
    for (std::string_view place : kProjectPlaces) pairs.push_back(fmt::format("{} {}", kind, place));
  }
  rng.ShuffleVector(pairs);
  std::vector<std::string> names;
  for (int64_t k = 0; k < count; ++k) {
    const std::string& entry = pairs[static_cast<size_t>(k) % pairs.size()];
    // The ten kinds and twelve places make 120 pairs, so names repeat a pair only after all are
    // used: k = 120 takes the first pair again, with q = 1, and adds ", Bauteil 2".
    const int64_t q = k / static_cast<int64_t>(pairs.size());
    names.push_back(q >= 1 ? fmt::format("{}, Bauteil {}", entry, q + 1) : entry);
  }
  return names;
}

// Plans without asking the server, so PlanCounts and SeedProjects can share it. The draws per
// project come in a fixed order, and adding, dropping or moving one changes the rest of the plan.
// The state needs at least one company and one employee, since their numbers bound the index
// draws.
std::vector<ProjectPlan> PlanProjects(Rng& rng, const State& st) {
  const std::vector<std::string> names = ProjectNames(rng, st.cfg.projects);
  std::vector<ProjectPlan> plans;
  for (int64_t i = 0; i < st.cfg.projects; ++i) {
    const uint64_t u = static_cast<uint64_t>(i);
    const Company& client = st.companies[rng.Below(st.companies.size())];
    const SiteAddress& site = kSiteAddresses[(rng.Below(18) + 3 * u) % 18];
    const Employee& drawn = st.employees[rng.Below(st.employees.size())];
    // The first three projects go to the dev employee. The draw above is made for them too, so the
    // draws that follow do not depend on this choice.
    const Employee& manager = i < 3 ? st.dev_employee : drawn;
    const ProjectStatusRow& status = kProjectStatuses[rng.Below(5)];
    const int64_t sum = static_cast<int64_t>(35000 + rng.Below(420000)) * 100;
    const uint64_t n_subs = rng.Below(static_cast<uint64_t>(st.cfg.sub_project_max) + 1);
    ProjectPlan plan;
    plan.project = json::Object{
        {"number", ProjectNumber(i)},
        {"name", names[u]},
        {"client", json::Object{{"companyId", client.id}}},
        {"managerId", manager.id},
        {"statusId", status.id},
        {"contractSumCents", sum},
        {"siteAddress", json::Object{{"street", site.street},
                                     {"postalCode", site.postal_code},
                                     {"city", site.city},
                                     {"country", site.country}}},
    };
    for (uint64_t k = 0; k < n_subs; ++k) {
      // The project's id is not known until the server has answered, so SeedProjects fills it in.
      // Phases repeat after six: the seventh sub-project has number 7 and is named Vorentwurf
      // again.
      plan.sub_projects.push_back(json::Object{{"projectId", ""},
                                               {"subNo", static_cast<int64_t>(k + 1)},
                                               {"name", kSubProjectPhases[k % 6]},
                                               {"billingMode", kBillingModes[rng.Below(2)]}});
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

Error SeedProjects(Generator& g, const Context& ctx) {
  State& st = g.state;
  // All draws happen here, before the parallel work, so thread timing cannot change the plan.
  const std::vector<ProjectPlan> plans = PlanProjects(g.rng, st);
  const ApiClient& client = g.client;
  std::vector<ProjectResult> results;
  if (Error err = InParallel(
          ctx, plans,
          [&client](const Context& c, const ProjectPlan& p) -> Result<ProjectResult> {
            ProjectResult r;
            if (Error err = client.Post(c, "/v1/projects", p.project, 201, &r.project)) return err;
            // A copy, because the plan is const and the new project's id has to be set in it. That
            // id is also why the project is posted before its sub-projects.
            for (json::Value sub : p.sub_projects) {
              sub.Set("projectId", r.project.id);
              SubProject s;
              if (Error err = client.Post(c, "/v1/sub-projects", sub, 201, &s)) return err;
              r.sub_projects.push_back(std::move(s));
            }
            return r;
          },
          &results)) {
    return err;
  }
  // The state is changed only here, after the parallel part has ended, so the workers need no lock
  // for it; an error above leaves its lists and counts as they were.
  for (ProjectResult& r : results) {
    st.projects.push_back(r.project);
    ++st.counts.projects;
    st.keys.project_numbers.push_back(r.project.number);
    st.counts.sub_projects += static_cast<int64_t>(r.sub_projects.size());
    auto& subs = st.sub_projects_by_pr[r.project.id];
    for (SubProject& s : r.sub_projects) subs.push_back(std::move(s));
  }
  return {};
}

namespace {

// The participant plans of every project with the parties kept for each.
std::vector<ParticipantPlan> PlanParties(Rng& rng, const State& st, std::vector<std::vector<Party>>* parties_of) {
  const uint64_t n_emp = st.employees.size(), n_co = st.companies.size();
  std::vector<ParticipantPlan> plans;
  for (size_t j = 0; j < st.projects.size(); ++j) {
    const Project& p = st.projects[j];
    std::vector<Party> parties;
    if (!p.client_company_id.empty()) {
      Party client{.role = "trade:700", .company_id = p.client_company_id};
      auto it = st.contacts_by_co.find(p.client_company_id);
      if (it != st.contacts_by_co.end() && !it->second.empty()) {
        client.contact_id = it->second[rng.Below(it->second.size())].id;
      }
      parties.push_back(client);
    }
    if (!p.manager_id.empty()) {
      parties.push_back({.role = "trade:761", .employee_id = p.manager_id, .note = "Projektleitung"});
    }
    // c is 0 or 1 and the loop includes it, so one or two employees are drawn. With s = 4, j = 2,
    // k = 1 and ten employees, the index is (4 + 6 + 1) % 10 = 1. If the manager comes up, the
    // place is dropped and not drawn again.
    const uint64_t c = rng.Below(2);
    for (uint64_t k = 0; k <= c; ++k) {
      const uint64_t s = rng.Below(n_emp);
      const Employee& e = st.employees[(s + 3 * j + k) % n_emp];
      if (e.id != p.manager_id) parties.push_back({.role = "trade:703", .employee_id = e.id, .note = "Fachplanung"});
    }
    if (j % 3 == 0 && st.dev_employee.id != p.manager_id) {
      parties.push_back({.role = "trade:740", .employee_id = st.dev_employee.id, .note = "Fachplanung"});
    }
    if (n_co > 0) {
      const uint64_t s = rng.Below(n_co);
      const Company& b = st.companies[(s + 7 * j) % n_co];
      if (b.id != p.client_company_id) parties.push_back({.role = "trade:201", .company_id = b.id});
    }
    std::set<std::string> keys;
    std::vector<Party> kept;
    for (Party& party : parties) {
      // The role is part of the key, the contact and the note are not: an employee may stand in a
      // project under two roles, but once in each, and the first entry wins. Two draws can meet:
      // with two employees and j = 0, s = 0 for k = 0 and s = 1 for k = 1 both give index 0.
      if (keys.insert(party.role + "|" + party.company_id + "|" + party.employee_id).second) {
        kept.push_back(std::move(party));
      }
    }
    ParticipantPlan plan{.project_id = p.id};
    for (const Party& party : kept) plan.parties.push_back(party.ToJSON());
    plans.push_back(std::move(plan));
    parties_of->push_back(std::move(kept));
  }
  return plans;
}

}  // namespace

// Makes the same draws as SeedProjectParticipants, through PlanParties, but sends nothing; the
// list of kept parties is thrown away.
std::vector<ParticipantPlan> PlanParticipants(Rng& rng, const State& st) {
  std::vector<std::vector<Party>> parties_of;
  return PlanParties(rng, st, &parties_of);
}

Error SeedProjectParticipants(Generator& g, const Context& ctx) {
  State& st = g.state;
  std::vector<std::vector<Party>> parties_of;
  const std::vector<ParticipantPlan> plans = PlanParties(g.rng, st, &parties_of);
  const ApiClient& client = g.client;
  std::vector<Nothing> done;
  if (Error err = InParallel(
          ctx, plans,
          [&client](const Context& c, const ParticipantPlan& p) -> Result<Nothing> {
            for (const json::Value& party : p.parties) {
              if (Error err = client.Post(c, "/v1/projects/" + p.project_id + "/participants", party, 201)) return err;
            }
            return Nothing{};
          },
          &done)) {
    return err;
  }
  FileParticipants(plans, &st);
  return {};
}

// Counts every party, yet lists each id once per project: an employee under two roles adds 2 to
// the count and one entry to the list. PlanCounts files its participants here too, so planned and
// seeded figures are counted alike.
void FileParticipants(const std::vector<ParticipantPlan>& plans, State* st) {
  const auto text = [](const json::Value& party, std::string_view key) {
    const json::Value* v = party.Find(key);
    return v && v->as_string() ? *v->as_string() : std::string();
  };
  for (const ParticipantPlan& plan : plans) {
    for (const json::Value& party : plan.parties) {
      ++st->counts.project_participants;
      AppendOnce(&st->participant_employees[plan.project_id], text(party, "employeeId"));
      AppendOnce(&st->participant_companies[plan.project_id], text(party, "companyId"));
    }
  }
}

// Takes the project's companies in turn: index 5 with three companies gives entry 2. The index
// must not be negative. Without companies, or with an id the state does not hold, it returns a
// drawn role name and no id. Only this path draws, so the companies filed also affect the random
// sequence.
Responsible ProjectParty(Generator& g, int64_t index, const std::string& project_id) {
  const State& st = g.state;
  auto it = st.participant_companies.find(project_id);
  if (it != st.participant_companies.end() && !it->second.empty()) {
    const std::string& id = it->second[static_cast<size_t>(index) % it->second.size()];
    for (const Company& co : st.companies) {
      if (co.id == id) return {id, co.name};
    }
  }
  return {std::nullopt, std::string(kPartyRoles[g.rng.Below(6)])};
}

std::optional<std::string> OptionalSubProjectID(Generator& g, const std::string& project_id, int percent) {
  auto it = g.state.sub_projects_by_pr.find(project_id);
  if (it == g.state.sub_projects_by_pr.end() || it->second.empty()) return std::nullopt;
  // With percent 30 the draws 0 to 29 pass, so 0 never gives a sub-project and 100 always does.
  // The function makes no draw for a project without sub-projects, one when it stops here and two
  // when it picks.
  if (g.rng.Below(100) >= static_cast<uint64_t>(percent)) return std::nullopt;
  return it->second[g.rng.Below(it->second.size())].id;
}

}  // namespace daze::seed
