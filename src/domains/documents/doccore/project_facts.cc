#include "domains/documents/doccore/project_facts.h"

#include <utility>

namespace daze::doccore {

namespace {

projectFactsReader& reader() {
  static projectFactsReader r;
  return r;
}

}  // namespace

void registerProjectFacts(projectFactsReader r) { reader() = std::move(r); }

Result<projectFacts> readProjectFacts(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  if (!reader()) return Error::New("documents: no reader of projects is registered");
  return reader()(ctx, db, project_id);
}

}  // namespace daze::doccore
