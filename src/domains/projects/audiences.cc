// Protocol audiences of a project: list, create, read, rename, delete, and
// the members of an audience (read for every kind, replaced for custom ones).
// The rules live in the audience service; these operations read the request,
// call it and map its errors.
#include "domains/projects/projects.h"

#include <functional>

#include "domains/projects/projectstore/projectstore.h"
#include "domains/projects/projectaudience/audience.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::projects {

namespace sql = projectstore::sql;

namespace {

// Used both for an id that is not a UUID and as the not found text given to FromError, so a
// malformed id reads to the caller like an unknown one.
constexpr std::string_view kAudienceNotFound = "audience not found";

// The one mapping from a stored audience to the API, used by list, create, read and update. A
// field added here shows up in all four answers.
apigen::ProtocolAudience audienceResponse(const projectaudience::sql::ProtocolAudience& r) {
  return apigen::ProtocolAudience{.Audit = frame::auditOf(r.CreatedAt, r.UpdatedAt, r.UpdatedByID),
                                  .Code = r.Code,
                                  .Id = r.ID,
                                  .Kind = r.Kind,
                                  .Name = r.Name,
                                  .ProjectId = r.ProjectID,
                                  .SortOrder = r.SortOrder};
}

// Takes the members by value so that the id list can be moved instead of copied; callers hand over
// their result with std::move.
apigen::ProtocolAudienceMembership membershipResponse(projectaudience::AudienceMembers m) {
  return apigen::ProtocolAudienceMembership{
      .AudienceId = std::move(m.AudienceID), .Kind = std::move(m.Kind), .ParticipantIds = std::move(m.ParticipantIDs)};
}

// Shared by create and update. The editor is taken from the request context and not from the body,
// so a client cannot name someone else. An omitted kind reaches the service as a plain string,
// which means the service cannot tell it from an empty one.
projectaudience::AudienceInput audienceInput(const Context& ctx, const apigen::ProtocolAudienceInput& in) {
  return projectaudience::AudienceInput{.Kind = in.Kind.value_or(""),
                                       .Code = in.Code,
                                       .Name = in.Name,
                                       .SortOrder = in.SortOrder,
                                       .ParticipantIDs = in.ParticipantIds,
                                       .UpdatedByID = frame::nullCurrentEmployee(ctx)};
}

// The gate of the two operations addressed by project id, list and create. The others are
// addressed by audience id and do not come through here.
problem::OrProblem<sql::ProjectView> audienceProject(const Context& ctx, const dbx::Handle& q, const std::string& id) {
  return frame::liveRow(ctx, dbx::Bind<projectstore::GetProject>(q.db()), id,
                           "project not found");
}

}  // namespace

apigen::Reply API::ListProjectAudiences(const Context& ctx, apigen::ListProjectAudiencesRequestObject& request) {
  // Loading the project first makes an unknown project answer with a problem rather than with an
  // empty page.
  auto project_or = audienceProject(ctx, srv_.Q, request.Id);
  if (!project_or.ok()) return frame::answer(std::move(project_or).problem());
  auto& project = *project_or;
  // The same window drives the query and the page reply, so the reply describes the slice that was
  // really asked for.
  const frame::listWindow w = frame::windowOf(request.Params.Limit, request.Params.Offset);
  auto page = projectaudience::NewAudienceService(*srv_.DB).ListAudiences(ctx, project.ID, static_cast<int32_t>(w.Limit),
                                                             static_cast<int32_t>(w.Offset));
  if (!page.ok()) return frame::answer(problem::FromError(page.error()));
  // Total is taken from the service's page and not from the number of items copied below, since
  // the window may cut the list short.
  frame::Page<apigen::ProtocolAudience> out{.Total = page->Total};
  for (const projectaudience::sql::ProtocolAudience& r : page->Items) out.Items.push_back(audienceResponse(r));
  return frame::pageReply<apigen::ListProjectAudiences200JSONResponse>(std::move(out), w);
}

apigen::Reply API::CreateProjectAudience(const Context& ctx, apigen::CreateProjectAudienceRequestObject& request) {
  auto project_or = audienceProject(ctx, srv_.Q, request.Id);
  if (!project_or.ok()) return frame::answer(std::move(project_or).problem());
  auto& project = *project_or;
  auto row = projectaudience::NewAudienceService(*srv_.DB).CreateAudience(ctx, project.ID, audienceInput(ctx, request.Body));
  // No audience text is passed to FromError here, unlike in the operations below: the request
  // names no existing audience that could be missing.
  if (!row.ok()) return frame::answer(problem::FromError(row.error()));
  return frame::reply<apigen::CreateProjectAudience201JSONResponse>(audienceResponse(*row));
}

apigen::Reply API::GetProtocolAudience(const Context& ctx, apigen::GetProtocolAudienceRequestObject& request) {
  // The format is checked before the service is called, so a malformed id ends as not found and
  // never reaches the query.
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound(std::string(kAudienceNotFound)));
  auto row = projectaudience::NewAudienceService(*srv_.DB).GetAudience(ctx, request.Id);
  if (!row.ok()) return frame::answer(problem::FromError(row.error(), kAudienceNotFound));
  return frame::reply<apigen::GetProtocolAudience200JSONResponse>(audienceResponse(*row));
}

apigen::Reply API::UpdateProtocolAudience(const Context& ctx, apigen::UpdateProtocolAudienceRequestObject& request) {
  // Building the input before the id check has no effect on the data: it just collects values, and
  // a malformed id still returns before the service is called.
  projectaudience::AudienceInput in = audienceInput(ctx, request.Body);
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound(std::string(kAudienceNotFound)));
  auto row = projectaudience::NewAudienceService(*srv_.DB).UpdateAudience(ctx, request.Id, in);
  if (!row.ok()) return frame::answer(problem::FromError(row.error(), kAudienceNotFound));
  return frame::reply<apigen::UpdateProtocolAudience200JSONResponse>(audienceResponse(*row));
}

apigen::Reply API::DeleteProtocolAudience(const Context& ctx, apigen::DeleteProtocolAudienceRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound(std::string(kAudienceNotFound)));
  if (Error err = projectaudience::NewAudienceService(*srv_.DB).DeleteAudience(ctx, request.Id)) {
    // This test has to come before the general mapping. The database refuses to drop an audience
    // that other rows still point to, and that refusal becomes a conflict with a text of its own.
    if (problem::IsForeignKeyViolation(err)) {
      return frame::answer(problem::Conflict("audience is still used by an item or an entry"));
    }
    return frame::answer(problem::FromError(err, kAudienceNotFound));
  }
  return apigen::DeleteProtocolAudience204Response{};
}

apigen::Reply API::ListProtocolAudienceMembers(const Context& ctx,
                                                  apigen::ListProtocolAudienceMembersRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound(std::string(kAudienceNotFound)));
  // Members are resolved by a free function of the audience module that takes the database handle
  // directly, not by the audience service as in the replacement below.
  auto members = projectaudience::ResolveAudienceMembers(ctx, *srv_.DB, request.Id);
  if (!members.ok()) return frame::answer(problem::FromError(members.error(), kAudienceNotFound));
  return frame::reply<apigen::ListProtocolAudienceMembers200JSONResponse>(membershipResponse(std::move(*members)));
}

apigen::Reply API::ReplaceProtocolAudienceMembers(const Context& ctx,
                                                     apigen::ReplaceProtocolAudienceMembersRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound(std::string(kAudienceNotFound)));
  // A request without a list is treated like one with an empty list, so the service is then asked
  // to replace the members with none.
  const std::vector<std::string> ids = frame::listOrEmpty(request.Body.ParticipantIds);
  // The service returns the membership after the replacement, so the answer is built from that
  // result without a second read.
  auto members = projectaudience::NewAudienceService(*srv_.DB).ReplaceAudienceMembers(ctx, request.Id, ids);
  if (!members.ok()) return frame::answer(problem::FromError(members.error(), kAudienceNotFound));
  return frame::reply<apigen::ReplaceProtocolAudienceMembers200JSONResponse>(
      membershipResponse(std::move(*members)));
}

}  // namespace daze::projects
