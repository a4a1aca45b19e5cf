// The party directory: companies, the people of live companies and the
// firm's active colleagues in one alphabetical book, each entry with the
// whole record it stands for. A page costs a fixed number of statements:
// page and count, then one batch read per kind (and the employees' bulk
// details), never one per row.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/modules/modules.h"
#include "data/dbx/handle.h"
#include "domains/parties/parties.h"
#include "domains/parties/partystore/sql/queries.h"
#include "domains/parties/api_records.h"
#include "frame/gates.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::parties {

namespace {

constexpr std::string_view kPartyNotFound = "party not found";

constexpr std::string_view kPartyKinds[] = {"company", "person", "employee"};

// The requested kinds (all three when none are named) whose module is on.
std::vector<std::string> enabledPartyKinds(const modules::Effective& cfg,
                                           const std::optional<std::vector<std::string>>& requested) {
  std::vector<std::string> wanted;
  if (requested && !requested->empty()) {
    wanted = *requested;
  } else {
    wanted.assign(std::begin(kPartyKinds), std::end(kPartyKinds));
  }
  std::vector<std::string> kept;
  for (std::string& kind : wanted) {
    std::string_view capability = frame::partyKindCapability(kind);
    if (!capability.empty() && modules::CapabilityEnabled(cfg, capability)) kept.push_back(std::move(kind));
  }
  return kept;
}

// The records of a page's rows, in page order; a row whose record no longer
// loads is left out. The first failing read is the error.
Result<std::vector<apigen::Party>> hydrateParties(frame::Frame& s, const colleagueRecords& colleagues,
                                                  const Context& ctx,
                                                  const std::vector<sql::ListPartiesRow>& rows,
                                                  const modules::Effective& cfg) {
  std::vector<std::string> company_ids, person_ids, employee_ids;
  for (const sql::ListPartiesRow& r : rows) {
    if (r.Kind == "company") company_ids.push_back(r.ID);
    if (r.Kind == "person") person_ids.push_back(r.ID);
    if (r.Kind == "employee") employee_ids.push_back(r.ID);
  }

  std::map<std::string, apigen::Company, std::less<>> companies;
  if (!company_ids.empty()) {
    auto found = partystore::ListCompaniesByIDs(ctx, s.Q.db(), company_ids);
    if (!found.ok()) return found.error();
    for (const CompanyView& v : *found) companies.emplace(v.ID, companyToAPI(v));
  }
  std::map<std::string, apigen::Contact, std::less<>> people;
  if (!person_ids.empty()) {
    auto found = partystore::ListContactsByIDs(ctx, s.Q.db(), person_ids);
    if (!found.ok()) return found.error();
    for (const ContactView& v : *found) people.emplace(v.ID, contactToAPI(v));
  }
  std::map<std::string, apigen::Employee, std::less<>> employees;
  if (!employee_ids.empty() && colleagues.ByIDs != nullptr) {
    auto found = colleagues.ByIDs(s, ctx, employee_ids, cfg);
    if (!found.ok()) return found.error();
    employees = std::move(*found);
  }

  // The record of the row into the entry; false when it did not load.
  auto take = [](const auto& loaded, const std::string& id, auto& slot) {
    auto it = loaded.find(id);
    if (it == loaded.end()) return false;
    slot = it->second;
    return true;
  };
  std::vector<apigen::Party> out;
  out.reserve(rows.size());
  for (const sql::ListPartiesRow& r : rows) {
    apigen::Party p{.Id = r.ID, .Kind = r.Kind, .SortName = r.SortName};
    bool loaded = false;
    if (r.Kind == "company") loaded = take(companies, r.ID, p.Company);
    if (r.Kind == "person") loaded = take(people, r.ID, p.Person);
    if (r.Kind == "employee") loaded = take(employees, r.ID, p.Employee);
    // Deleted or deactivated since the page was read: left out.
    if (loaded) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

apigen::Reply API::ListParties(const Context& ctx, apigen::ListPartiesRequestObject& request) {
  auto cfg = srv_.effectiveOrgConfig(ctx, srv_.Q);
  if (!cfg.ok()) return frame::answer(cfg.problem());
  const frame::listWindow w = frame::windowOf(request.Params.Limit, request.Params.Offset);
  std::vector<std::string> kinds = enabledPartyKinds(**cfg, request.Params.Kinds);
  if (kinds.empty()) return frame::pageReply<apigen::ListParties200JSONResponse>(frame::Page<apigen::Party>{}, w);

  const std::optional<std::string> pattern = frame::likeParam(request.Params.Q);
  problem::OrProblem<frame::Page<sql::ListPartiesRow>> page = frame::listAndCount(
      ctx, dbx::Bind<partystore::ListParties>(srv_.Q.db()),
      sql::ListPartiesParams{.Limit = static_cast<int32_t>(w.Limit),
                             .Offset = static_cast<int32_t>(w.Offset),
                             .Kinds = kinds,
                             .Q = pattern},
      dbx::Bind<partystore::CountParties>(srv_.Q.db()), sql::CountPartiesParams{.Kinds = kinds, .Q = pattern},
      [](const sql::ListPartiesRow& r) { return r; });
  if (!page.ok()) return frame::answer(std::move(page).problem());

  auto items = hydrateParties(srv_, colleagues_, ctx, page->Items, **cfg);
  if (!items.ok()) return frame::answer(problem::Internal(items.error()));
  return frame::pageReply<apigen::ListParties200JSONResponse>(
      frame::Page<apigen::Party>{.Items = std::move(*items), .Total = page->Total}, w);
}

apigen::Reply API::GetParty(const Context& ctx, apigen::GetPartyRequestObject& request) {
  const std::string& id = request.Id;
  // No party has an id that is no UUID; the database is not asked.
  if (!frame::isUUID(id)) return frame::answer(problem::NotFound(std::string(kPartyNotFound)));
  auto kind_or = frame::getOrProblem(ctx, dbx::Bind<partystore::PartyKindAndSortName>(srv_.Q.db()), id, kPartyNotFound);
  if (!kind_or.ok()) return frame::answer(std::move(kind_or).problem());
  auto& kind = *kind_or;

  apigen::Party out{.Id = id, .Kind = kind.Kind, .SortName = kind.SortName};
  if (kind.Kind == "company") {
    auto row_or = frame::getOrProblem(ctx, dbx::Bind<partyrecords::GetCompany>(srv_.Q.db()), id, kPartyNotFound);
    if (!row_or.ok()) return frame::answer(std::move(row_or).problem());
    auto& row = *row_or;
    out.Company = companyToAPI(row);
  } else if (kind.Kind == "person") {
    auto row_or = frame::getOrProblem(ctx, dbx::Bind<partyrecords::GetContact>(srv_.Q.db()), id, kPartyNotFound);
    if (!row_or.ok()) return frame::answer(std::move(row_or).problem());
    auto& row = *row_or;
    out.Person = contactToAPI(row);
  } else if (kind.Kind == "employee" && colleagues_.One != nullptr) {
    problem::OrProblem<apigen::Employee> e = colleagues_.One(srv_, ctx, id);
    if (!e.ok()) return frame::answer(e.problem());
    out.Employee = *e;
  } else {
    return frame::answer(problem::NotFound(std::string(kPartyNotFound)));
  }
  return frame::reply<apigen::GetParty200JSONResponse>(std::move(out));
}

}  // namespace daze::parties
