// The demo firm's projects with their sub-projects, and the parties of each
// project (client, manager, planners, builder).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "cmd/seed/client.h"
#include "cmd/seed/counts.h"
#include "cmd/seed/rng.h"

namespace daze::seed {

class Generator;

// The number the projects step gives the project of plan index `index`
// ("P-25001" for 0).
std::string ProjectNumber(int64_t index);

// Fails, naming the project, when the target holds a project with one of
// the numbers the projects step would give at this scale: an earlier run got
// that far, and what hangs on its projects is not reused.
Error RefuseSeededProjects(const Context& ctx, const ApiClient& client, const ScaleConfig& cfg);

// One name per project of the scale: the 120 kind and place pairs shuffled
// (119 draws); past 120, ", Bauteil <n>" is added.
std::vector<std::string> ProjectNames(Rng& rng, int64_t count);

struct ProjectPlan {
  json::Value project;
  std::vector<json::Value> sub_projects;  // their project id filled in on sending
};

struct ParticipantPlan {
  std::string project_id;
  std::vector<json::Value> parties;
};

// A party of a project as the responsible of a protocol item: a firm that
// takes part in the project, or, when none does, a role's name.
struct Responsible {
  std::optional<std::string> company_id;
  std::string name;
};

struct State;

// The projects of the scale with their sub-projects, over the firms and
// employees of the state, drawing in a fixed order.
std::vector<ProjectPlan> PlanProjects(Rng& rng, const State& st);
// The parties of each project of the state, drawing in a fixed order.
std::vector<ParticipantPlan> PlanParticipants(Rng& rng, const State& st);

// Files the parties of the plans in the state as the participants step
// does: the counter, and each project's employees and firms once each.
void FileParticipants(const std::vector<ParticipantPlan>& plans, State* st);

Error SeedProjects(Generator& g, const Context& ctx);
Error SeedProjectParticipants(Generator& g, const Context& ctx);

Responsible ProjectParty(Generator& g, int64_t index, const std::string& project_id);
// One of the project's sub-projects with the given chance in percent; no
// draw when it has none.
std::optional<std::string> OptionalSubProjectID(Generator& g, const std::string& project_id, int percent);

}  // namespace daze::seed
