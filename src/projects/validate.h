// The validators of project and contractor bodies. Each builds one ordered
// check list (handlers/validation.h) and runs it; the first failure is the
// operation's whole answer, and nothing has been written by then.
#pragma once

#include "apigen/parts/contractors.h"
#include "apigen/parts/projects.h"
#include "core/context.h"
#include "dbx/handle.h"
#include "handlers/validation.h"

namespace daze::projects {

using handlers::Refusal;

// Contractor bodies of create and update; looks up the project, sub-project,
// company and contact through q.
Refusal validateContractorInput(const Context& ctx, const dbx::Handle& q, const apigen::ContractorInput& in);
// Project bodies of create and update; looks nothing up.
Refusal validateProjectInput(const apigen::ProjectInput& in);

}  // namespace daze::projects
