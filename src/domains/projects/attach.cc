#include "domains/collab/server.h"
#include "domains/documents/doccore/project_facts.h"
#include "domains/projects/projects.h"
#include "domains/projects/projectstore/projectstore.h"

namespace daze::projects {

void Attach(frame::Frame& srv, const numbering::Numbering& numbering) { srv.AttachAdapter<API>(numbering); }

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
