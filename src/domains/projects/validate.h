// The validators of project and contractor bodies. Each builds one ordered
// check list (frame/validation.h) and runs it; the first failure is the
// operation's whole answer, and nothing has been written by then.
#pragma once

#include "api/apigen/parts/contractors.h"
#include "api/apigen/parts/projects.h"
#include "base/core/context.h"
#include "data/dbx/handle.h"
#include "frame/validation.h"

namespace daze::projects {

// Contractor bodies of create and update; looks up the project, sub-project,
// company and contact through q, the write's transaction, each held for the
// write (frame::heldLookup) in that order.
problem::Refusal validateContractorInput(const Context& ctx, const dbx::Handle& q, const apigen::ContractorInput& in);
// Project bodies of create and update; looks nothing up.
problem::Refusal validateProjectInput(const apigen::ProjectInput& in);

}  // namespace daze::projects
