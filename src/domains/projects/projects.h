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
// transaction or call the audience and roster services
// (domains/protocols/protocolpeople/audience.h, roster.h), and map rows and errors to
// answers. A project's booked hours are a time summary of the recorded time
// (recording::ProjectHours in domains/recording/recording.h).
//
//   srv.AttachAdapter<projects::API>();  // as projects::Attach does
#pragma once

#include "api/apigen/parts/contractors.h"
#include "api/apigen/parts/project_participants.h"
#include "api/apigen/parts/projects.h"
#include "api/apigen/parts/protocol_audiences.h"
#include "api/apigen/parts/sub_projects.h"
#include "domains/numbering/numbering.h"
#include "frame/frame.h"

namespace daze::projects {

// The operations of projects, participants, sub-projects, audiences and
// contractors over the frame's services (its pool, checks and search) and
// the numbering of project numbers.
class API final : public apigen::ProjectsServer,
                  public apigen::ProjectParticipantsServer,
                  public apigen::SubProjectsServer,
                  public apigen::ProtocolAudiencesServer,
                  public apigen::ContractorsServer {
 public:
  API(frame::Frame& srv, numbering::Numbering numbering) : srv_(srv), numbering_(std::move(numbering)) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_PROJECTS_OPERATIONS              // projects.cc, audiences.cc, participants.cc, sub_projects.cc
  DAZE_APIGEN_PROJECT_PARTICIPANTS_OPERATIONS  // participants.cc
  DAZE_APIGEN_SUB_PROJECTS_OPERATIONS          // sub_projects.cc
  DAZE_APIGEN_PROTOCOL_AUDIENCES_OPERATIONS    // audiences.cc
  DAZE_APIGEN_CONTRACTORS_OPERATIONS           // contractors.cc

 private:
  frame::Frame& srv_;
  numbering::Numbering numbering_;
};

// Serves the parts "projects", "project-participants", "sub-projects",
// "protocol-audiences" and "contractors" on the server with an API that the
// server keeps, numbering over the process's sandbox; registers the answers
// of the financial view's refusals (projectaccess), which invoices answer too.
void Attach(frame::Frame& srv, const numbering::Numbering& numbering);

// Supplies what lower packages read of projects: the number and name the
// document core prints and snapshots, and the manager the collaboration
// server admits to a financial document's room. assembly::Attach calls it at
// start, before serving.
void RegisterProjectReaders();

}  // namespace daze::projects
