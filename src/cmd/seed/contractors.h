// The contractors of the projects: partner firms contracted for a trade,
// one after the other, each filed in the state as soon as it exists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"

namespace daze::seed {

class Generator;
struct Company;

// A partner firm other than the client when eight draws find one; else the
// ninth draw's firm. Without firms: an empty record and no draw.
Company ContractorCompany(Generator& g, const std::string& client_id);

// "AUF-<number without its "P-">-<nn>".
std::string ContractNumber(std::string_view project_number, int index);

// The body of every contractor the step creates, in creation order, with
// the draws of the step (none hangs on what the server answers).
std::vector<json::Value> PlanContractors(Generator& g);

Error SeedContractors(Generator& g, const Context& ctx);

}  // namespace daze::seed
