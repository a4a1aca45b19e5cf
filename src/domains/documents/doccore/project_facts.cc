// Reading a project's number and name through the projects' store.
#include "domains/documents/doccore/project_facts.h"

#include "domains/projects/projectstore/projectstore.h"

namespace daze::doccore {

Result<projectFacts> readProjectFacts(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  auto p = projectstore::GetProject(ctx, db, project_id);
  if (!p.ok()) return p.error();
  return projectFacts{.Number = p->Number, .Name = p->Name};
}

}  // namespace daze::doccore
