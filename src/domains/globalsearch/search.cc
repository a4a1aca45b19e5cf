// The global search: which kinds of records the caller may find (the
// enabled modules choose the types and the registered document kinds the
// search lists, the finance claim or the management of a project the
// documents of kinds with restricted figures), the search service's hits and
// their API form. Ranking, matching and display texts are the service's.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/modules/modules.h"
#include "directory/searchindex/searchindex.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/globalsearch/globalsearch.h"
#include "domains/projects/projectaccess/financials.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::globalsearch {

namespace {

constexpr int64_t kSearchDefaultLimit = 20;

// A search type, the module it needs (or the second one that also
// suffices) and the record name of its hits; in the order in which enabled
// types are searched when the request names none.
struct searchType {
  std::string_view Type;
  std::string_view Capability;
  std::string_view OrCapability;
  std::string_view Record;
};
constexpr searchType kSearchTypes[] = {
    {"company", "companies", "", "companies"},  {"contact", "contacts", "", "contacts"},
    {"project", "projects", "", "projects"},    {"document", "documents", "protocol", "documents"},
    {"employee", "employees", "", "employees"}, {"protocol_item", "protocol", "", "items"},
};

const searchType* findSearchType(std::string_view type) {
  for (const searchType& t : kSearchTypes) {
    if (t.Type == type) return &t;
  }
  return nullptr;
}

bool searchTypeEnabled(const modules::Effective& cfg, const searchType& t) {
  return modules::CapabilityEnabled(cfg, t.Capability) ||
         (!t.OrCapability.empty() && modules::CapabilityEnabled(cfg, t.OrCapability));
}

apigen::SearchHit searchHitToAPI(const searchindex::Hit& h) {
  const searchType* t = findSearchType(h.EntityType);
  apigen::SearchHit out{.EntityId = h.EntityID,
                        .EntityType = h.EntityType,
                        .Key = h.EntityType == "project" ? h.ProjectNumber : h.EntityID,
                        .Label = h.Label,
                        .Record = std::string(t ? t->Record : std::string_view(h.EntityType)),
                        .ScoreBp = h.ScoreBP,
                        .Summary = h.Summary,
                        .UpdatedAt = frame::instantFrom(h.UpdatedAt)};
  if (h.EntityType == "project" || h.EntityType == "document" || h.EntityType == "protocol_item") {
    out.ProjectNumber = frame::textOrNull(h.ProjectNumber);
  }
  if (h.EntityType == "document") {
    out.DocType = frame::textOrNull(h.DocType);
    out.Status = frame::textOrNull(h.Status);
    out.Party = frame::textOrNull(h.Party);
    const doccore::documentKind* kind = doccore::findDocumentKind(h.DocType);
    if (kind != nullptr && kind->Facts().Financial) out.AmountCents = h.AmountCents;
    out.PartyRole = h.Direction == "incoming" ? "supplier" : "customer";
  }
  return out;
}

}  // namespace

apigen::Reply API::Search(const Context& ctx, apigen::SearchRequestObject& request) {
  const int64_t limit = request.Params.Limit.value_or(kSearchDefaultLimit);
  auto cfg = srv_.effectiveOrgConfig(ctx, srv_.Q);
  if (!cfg.ok()) return frame::answer(cfg.problem());

  std::vector<std::string> types;
  if (request.Params.Types && !request.Params.Types->empty()) {
    for (const std::string& named : *request.Params.Types) {
      const searchType* t = findSearchType(named);
      // The contract admits no other value; the service refuses it anyway.
      if (t && !searchTypeEnabled(**cfg, *t)) {
        return frame::answer(problem::Validation("capability " + std::string(t->Capability) + " is disabled"));
      }
      types.push_back(named);
    }
  } else {
    for (const searchType& t : kSearchTypes) {
      if (searchTypeEnabled(**cfg, t)) types.emplace_back(t.Type);
    }
    if (types.empty()) {
      apigen::Search200JSONResponse none;
      none.Body.Items.emplace();
      none.Body.Limit = limit;
      return none;
    }
  }

  // A kind whose figures only "finance:read" and the project's manager read
  // (its fact) is shown without a project check to a reader the rule
  // (projectaccess::readsProjectFigures) lets read a project that has no
  // manager, that is every project; to anyone else only on the projects the
  // acting employee manages, which the search's statements match.
  const std::optional<projectaccess::figuresReader> reader = projectaccess::figuresReaderOf(ctx);
  const bool every_project =
      reader && projectaccess::readsProjectFigures(*reader, [] { return Result<std::optional<std::string>>(std::nullopt); })
                    .value_or(false);
  searchindex::Viewer viewer{.finance_read = every_project, .employee_id = frame::currentEmployeeID(ctx)};
  for (const doccore::documentKind* k : doccore::documentKinds()) {
    const doccore::kindFacts& f = k->Facts();
    if (!f.Searchable) continue;
    if (modules::CapabilityEnabled(**cfg, f.Capability)) viewer.doc_types.emplace_back(f.Type);
    if (f.FiguresReaders != doccore::kindFacts::figuresReaders::Everyone) viewer.financial_doc_types.emplace_back(f.Type);
    if (!f.DraftSearchLabel.empty()) viewer.draft_labels.push_back({.doc_type = f.Type, .label = f.DraftSearchLabel});
  }

  auto hits = searchindex::Service(*srv_.DB).Search(ctx, request.Params.Q, types,
                                          static_cast<int>(std::clamp<int64_t>(limit, INT_MIN, INT_MAX)), viewer);
  if (!hits.ok()) {
    if (Is(hits.error(), searchindex::ErrQueryTooShort))
      return frame::answer(problem::Validation(searchindex::ErrQueryTooShort.message()));
    if (Is(hits.error(), searchindex::ErrInvalidType)) return frame::answer(problem::Validation(hits.error().message()));
    return frame::answer(problem::Internal(hits.error()));
  }
  apigen::Search200JSONResponse r;
  r.Body.Items.emplace();
  r.Body.Items->reserve(hits->size());
  for (const searchindex::Hit& h : *hits) r.Body.Items->push_back(searchHitToAPI(h));
  r.Body.Limit = limit;
  return r;
}

}  // namespace daze::globalsearch
