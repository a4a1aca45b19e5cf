// What the document core reads of a document's project: its number and name,
// for the letter head of a print and the issued snapshot. The projects'
// domain supplies the reader at start (projects::RegisterProjectReaders,
// which assembly::Attach calls); the core never reads a project itself.
//
//   Result<projectFacts> p = readProjectFacts(ctx, q.db(), project_id);
//   if (!p.ok()) return docbase::wrapNotFound(p.error());  // ErrNoRows: not live
#pragma once

#include <functional>
#include <string>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"

namespace daze::doccore {

struct projectFacts {
  std::string Number;
  std::string Name;
};

// The live project's facts; ErrNoRows when there is none.
using projectFactsReader =
    std::function<Result<projectFacts>(const Context& ctx, dbx::DBTX& db, const std::string& project_id)>;

// Sets the reader (a second call replaces the first). Called at start,
// before any document is read.
void registerProjectFacts(projectFactsReader reader);

// The facts through the registered reader; the error of an unset reader
// when none is registered.
Result<projectFacts> readProjectFacts(const Context& ctx, dbx::DBTX& db, const std::string& project_id);

}  // namespace daze::doccore
