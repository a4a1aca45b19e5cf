#include "domains/collab/server.h"
#include "domains/documents/doccore/project_facts.h"
#include "domains/projects/projectaccess/financials.h"
#include "domains/projects/projects.h"
#include "domains/projects/projectstore/projectstore.h"

namespace daze::projects {

namespace {

// The answers of the financial view's refusals.
std::span<const problem::Entry> financialAnswers() {
  static constexpr problem::Entry kEntries[] = {
      {[](const Error& err) { return Is(err, projectaccess::ErrNoPrincipal); },
       [](const Error&) { return frame::noPrincipalProblem(); }},
      {[](const Error& err) { return Is(err, projectaccess::ErrProjectNotFound); },
       [](const Error& err) { return problem::NotFound(err.message()); }},
      {[](const Error& err) { return Is(err, projectaccess::ErrFinancialsRestricted); },
       [](const Error& err) { return problem::Forbidden(err.message()); }},
  };
  return kEntries;
}

}  // namespace

void Attach(frame::Frame& srv, const numbering::Numbering& numbering) {
  problem::Register(financialAnswers());
  srv.AttachAdapter<API>(numbering);
}

void RegisterProjectReaders() {
  doccore::registerProjectFacts(
      [](const Context& ctx, dbx::DBTX& db, const std::string& id) -> Result<doccore::projectFacts> {
        auto p = projectstore::GetProject(ctx, db, id);
        if (!p.ok()) return p.error();
        return doccore::projectFacts{.Number = p->Number, .Name = p->Name};
      });
  collab::RegisterProjectManagers(
      [](const Context& ctx, dbx::DBTX& db, const std::string& id) -> Result<std::optional<std::string>> {
        auto p = projectstore::GetProject(ctx, db, id);
        if (!p.ok()) return p.error();
        return p->ManagerID;
      });
}

}  // namespace daze::projects
