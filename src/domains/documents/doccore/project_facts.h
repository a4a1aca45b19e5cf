// What the document core reads of a document's project: its number and name,
// for the letter head of a print and the issued snapshot, through the
// projects' store (projectstore::GetProject).
//
//   Result<projectFacts> p = readProjectFacts(ctx, q.db(), project_id);
//   if (!p.ok()) return docbase::wrapNotFound(p.error());  // ErrNoRows: not live
#pragma once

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
Result<projectFacts> readProjectFacts(const Context& ctx, dbx::DBTX& db, const std::string& project_id);

}  // namespace daze::doccore
