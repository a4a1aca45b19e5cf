// Projects: the firm's building projects and what hangs off them. A
// project with its client and owner (each saved as a frozen copy of the
// party's addressee) and its number; its participants and their roles; its
// numbered sub-projects; the protocol audiences drawn from its people; and
// the contractors the firm awarded work to within it.
//
// This folder holds the operation adapters of the contract's parts
// "projects", "project-participants", "sub-projects", "protocol-audiences" and
// "contractors": they check the request, write the rows through the
// projects' store (projects/projectstore, with their search entries) in one
// transaction or call the audience service
// (projects/projectaudience/audience.h), and map rows and errors to
// answers. What follows a write of participants runs on its transaction
// (the followers handed to Attach). A project's booked hours are a time summary of the recorded time,
// the answer of the reader handed to Attach (projectHours).
//
//   projects::Attach(srv, numbering, recording::ProjectHours, {protocolpeople::RefreshRecipientRoles});  // as
//   assembly::Attach does
#pragma once

#include "api/apigen/parts/contractors.h"
#include "api/apigen/parts/project_participants.h"
#include "api/apigen/parts/projects.h"
#include "api/apigen/parts/protocol_audiences.h"
#include "api/apigen/parts/sub_projects.h"
#include <functional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/numbering/numbers/numbers.h"
#include "frame/frame.h"

namespace daze::projects {

// The answer to a project's booked hours over the asked range, grouped as
// asked and as far as the caller may see them: a summary of the recorded
// time, which the recording domain gives (assembly::Attach hands it over).
using projectHours =
    std::function<apigen::Reply(frame::Frame& srv, const Context& ctx, apigen::GetProjectHoursRequestObject& request)>;

// What follows a write of a project's participants (a create, an update or
// a delete), on the write's transaction with the project's id: the protocols
// re-derive their recipients' roles. An error rolls the write back and is
// answered as internal.
using participantFollower = std::function<Error(const Context& ctx, const dbx::Handle& q, const std::string& project_id)>;
// The server's followers run in the order handed to Attach.

// The operations of projects, participants, sub-projects, audiences and
// contractors over the frame's services (its pool, checks and search), the
// numbering of project numbers and the reader of booked hours.
class API final : public apigen::ProjectsServer,
                  public apigen::ProjectParticipantsServer,
                  public apigen::SubProjectsServer,
                  public apigen::ProtocolAudiencesServer,
                  public apigen::ContractorsServer {
 public:
  API(frame::Frame& srv, numbers::Numbering numbering, projectHours hours,
      std::vector<participantFollower> followers = {})
      : srv_(srv), numbering_(std::move(numbering)), hours_(std::move(hours)), followers_(std::move(followers)) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_PROJECTS_OPERATIONS              // projects.cc, audiences.cc, participants.cc, sub_projects.cc
  DAZE_APIGEN_PROJECT_PARTICIPANTS_OPERATIONS  // participants.cc
  DAZE_APIGEN_SUB_PROJECTS_OPERATIONS          // sub_projects.cc
  DAZE_APIGEN_PROTOCOL_AUDIENCES_OPERATIONS    // audiences.cc
  DAZE_APIGEN_CONTRACTORS_OPERATIONS           // contractors.cc

 private:
  frame::Frame& srv_;
  numbers::Numbering numbering_;
  projectHours hours_;
  std::vector<participantFollower> followers_;
};

// Serves the parts "projects", "project-participants", "sub-projects",
// "protocol-audiences" and "contractors" on the server with an API that the
// server keeps, numbering over the process's sandbox, the booked hours
// through `hours`, what follows a write of participants through
// `followers`.
void Attach(frame::Frame& srv, const numbers::Numbering& numbering, projectHours hours,
            std::vector<participantFollower> followers = {});

// The entries of the error-to-answer table for the financial view's refusals
// (projectaccess), which invoices answer too.
std::span<const problem::Entry> financialAnswers();

}  // namespace daze::projects
