// The access checks: the caller and its claims, project and document
// financial figures, voice sessions and their actions.
#include "core/errors.h"
#include "domain/domain.h"
#include "handlers/handlers.h"

namespace daze::handlers {

namespace {

// The employee id of a principal as an acting employee: none for an empty
// id and for the nil UUID of the synthetic administrator.
std::string_view actingEmployee(const auth::Principal& p) {
  // Both cases yield an empty view, so callers have a single test for "no employee". Otherwise the
  // view points into the principal and must not outlive it.
  if (p.EmployeeID.empty() || p.EmployeeID == auth::kNilUUID) return {};
  return p.EmployeeID;
}

// Document types whose documents carry financial figures.
bool carriesFinancials(std::string_view doc_type) { return doc_type == "invoice"; }

}  // namespace

const auth::Principal* currentPrincipal(const Context& ctx) { return auth::PrincipalFromContext(ctx); }

problem::Problem noPrincipalProblem() { return problem::Of(problem::kUnauthorized, "no authenticated principal"); }

// Reports the raw employee id, so the nil UUID shows up here, whereas actorRef and
// currentEmployeeID filter it out.
Actor actorAttr(const Context& ctx) {
  const auth::Principal* p = currentPrincipal(ctx);
  if (!p) return {};
  return {p->Subject, p->EmployeeID};
}

std::string actorRef(const Context& ctx) {
  const auth::Principal* p = currentPrincipal(ctx);
  if (!p) return {};
  std::string_view employee = actingEmployee(*p);
  // Both arms are views into the principal; the result is copied so that it can outlive them.
  return std::string(employee.empty() ? std::string_view(p->Subject) : employee);
}

std::string currentEmployeeID(const Context& ctx) {
  const auth::Principal* p = currentPrincipal(ctx);
  return p ? std::string(actingEmployee(*p)) : std::string();
}

bool can(const Context& ctx, std::string_view domain, std::string_view level) {
  const auth::Principal* p = currentPrincipal(ctx);
  // The null test comes first, so a request without a principal holds no claim and nothing is
  // dereferenced.
  return p && p->Can(domain, level);
}

bool canSelfOr(const Context& ctx, std::string_view employee_id, std::string_view domain, std::string_view level) {
  const auth::Principal* p = currentPrincipal(ctx);
  return p && (p->Can(domain, level) || employee_id == p->EmployeeID);
}

Refusal requireOwnEmployeeOr(const Context& ctx, std::string_view employee_id, std::string_view domain,
                             std::string_view level) {
  // canSelfOr is false both for a missing principal and for a missing right. Testing the principal
  // first keeps the two apart: 401 for the former, 403 for the latter.
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  if (canSelfOr(ctx, employee_id, domain, level)) return {};
  return problem::Forbidden("employees may only update their own profile");
}

Refusal requireClaim(const Context& ctx, std::string_view domain, std::string_view level) {
  // Without this test a request without a principal would get the 403 below, because can is false
  // for it too.
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  if (can(ctx, domain, level)) return {};
  return problem::Forbidden("missing claim " + std::string(domain) + ":" + std::string(level));
}

Refusal requireAdministrator(const Context& ctx) {
  const auth::Principal* p = currentPrincipal(ctx);
  if (!p) return noPrincipalProblem();
  // Stops at the first domain not held at write. A caller with write on all domains but one, and
  // read on that one, is still refused.
  for (std::string_view domain : auth::kDomains) {
    if (!p->Can(domain, auth::kWrite)) return problem::Forbidden("this needs every domain at write");
  }
  return {};
}

bool canViewProjectFinancialsForManager(const Context& ctx, const std::optional<std::string>& manager_id) {
  const auth::Principal* p = currentPrincipal(ctx);
  if (!p) return false;
  if (p->Can("finance", auth::kRead)) return true;
  // The value is dereferenced only when present; a project with no manager set leaves finance
  // readers as the only viewers.
  return manager_id.has_value() && *manager_id == p->EmployeeID;
}

// ---------------------------------------------------------------------------
// Project and document financials

Result<bool> Frame::canViewProjectFinancials(const Context& ctx, const std::string& project_id) {
  // Answers a plain false, not an error, and spends no query; requireProjectFinancials turns the
  // missing principal into a 401 before it gets here.
  if (!currentPrincipal(ctx)) return false;
  // Finance readers are settled before the project is loaded, so they get true even for an id that
  // names no project. Only other callers can run into the load error below.
  if (can(ctx, "finance", auth::kRead)) return true;
  auto project = Q.GetProject(ctx, project_id);
  if (!project) return project.error();
  return canViewProjectFinancialsForManager(ctx, project->ManagerID);
}

Refusal Frame::requireProjectFinancials(const Context& ctx, const std::string& project_id) {
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  auto allowed = canViewProjectFinancials(ctx, project_id);
  // The error can only come from loading the project. No matching row becomes the 404, and every
  // other failure the internal problem.
  if (!allowed) {
    if (auto missing = problem::NoRows(allowed.error(), "project not found")) return missing;
    return problem::Internal(allowed.error());
  }
  if (*allowed) return {};
  return problem::Forbidden("project financial information is restricted to the office and the project manager");
}

Result<bool> Frame::canViewDocumentFinancials(const Context& ctx, std::string_view doc_type,
                                               const std::string& project_id) {
  // Decides in three steps. A "protocol" passes with no query and whoever asks, an "invoice" with
  // a project follows that project's rule, and an "invoice" without one needs finance:read. Since
  // the first step ignores the principal, callers must test for it themselves, as
  // requireDocumentHeadFinancials does.
  if (!carriesFinancials(doc_type)) return true;
  if (!project_id.empty()) return canViewProjectFinancials(ctx, project_id);
  return can(ctx, "finance", auth::kRead);
}

Refusal Frame::requireDocumentHeadFinancials(const Context& ctx, const db::GetDocumentOwnerRow& head) {
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  auto allowed = canViewDocumentFinancials(ctx, head.DocType, head.ProjectID);
  // Unlike requireProjectFinancials, a project that cannot be loaded is the internal problem here,
  // even when it is merely missing: the caller asked for a document, not for a project.
  if (!allowed) return problem::Internal(allowed.error());
  if (*allowed) return {};
  return problem::Forbidden("document financial information is restricted to administrators and the project manager");
}

OrProblem<db::GetDocumentOwnerRow> Frame::readableDocument(const Context& ctx, const std::string& document_id) {
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  auto head = Q.GetDocumentOwner(ctx, document_id);
  if (!head) {
    // A missing document (or a deleted owner) is the service's "not found".
    if (Is(head.error(), ErrNoRows)) return problem::FromError(domain::ErrNotFound);
    return problem::FromError(head.error());
  }
  // The row is released only after this check, so a caller who may not see an invoice's figures
  // gets none of its head. Other document types pass here without a project lookup.
  if (Refusal r = requireDocumentHeadFinancials(ctx, *head)) return *r;
  return std::move(*head);
}

Refusal Frame::requireDocumentCapability(const Context& ctx, std::string_view doc_type) {
  return requireCapability(ctx, doc_type == "protocol" ? "protocol" : "documents");
}

Refusal Frame::requireDocumentIDCapability(const Context& ctx, const std::string& document_id) {
  // A document that does not load needs "documents"; the operation answers
  // for it.
  auto head = Q.GetDocumentOwner(ctx, document_id);
  // The view points into head, which lives until the call returns. Any failed read, not only a
  // missing row, gives the empty type and thereby "documents".
  return requireDocumentCapability(ctx, head ? std::string_view(head->DocType) : std::string_view());
}

Refusal Frame::requireBlockCapability(const Context& ctx, const std::string& block_id) {
  // Starting out as ErrNoRows sends an empty id down the same path as an unknown block, without a
  // query.
  Result<db::GetDocumentBlockRow> block = ErrNoRows;
  if (!block_id.empty()) block = Q.GetDocumentBlock(ctx, block_id);
  if (!block) return requireDocumentCapability(ctx, "");
  // A block that belongs to an item is settled by the capability alone; the document checks below
  // apply only to the other blocks.
  if (block->ItemID) return requireCapability(ctx, "protocol");
  const std::string document_id = block->DocumentID.value_or("");
  // The capability is tested before readability, so with the module switched off the answer is the
  // capability refusal, whether or not the caller could read the document.
  if (Refusal r = requireDocumentIDCapability(ctx, document_id)) return r;
  // Only the verdict matters here: refusal() drops the loaded head and keeps the problem, if there
  // is one.
  return readableDocument(ctx, document_id).refusal();
}

// ---------------------------------------------------------------------------
// Voice sessions

bool Frame::voiceSessionDictator(const Context& ctx, const db::VoiceSession& session) const {
  std::string employee = currentEmployeeID(ctx);
  // Both sides must be non-empty, or a session without a creator would match a caller without an
  // employee. currentEmployeeID has already blanked the nil UUID, so the synthetic administrator
  // never counts as the dictator.
  return session.CreatedByID && !session.CreatedByID->empty() && !employee.empty() && *session.CreatedByID == employee;
}

OrProblem<db::VoiceSession> Frame::authorizedVoiceSession(const Context& ctx, const std::string& session_id,
                                                           bool write) {
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  // The session is loaded before any capability or claim is tested because its scope selects the
  // rule. An unknown id therefore answers 404 whatever the caller's claims are.
  auto session = Q.GetVoiceSession(ctx, session_id);
  if (!session) {
    if (auto missing = problem::NoRows(session.error(), "voice session not found")) return *missing;
    return problem::Internal(session.error());
  }
  // Needed for every scope; a "time" session needs "timeTracking" on top of it.
  if (Refusal r = requireCapability(ctx, "voiceAssistant")) return *r;
  const std::string_view level = write ? auth::kWrite : auth::kRead;
  if (session->Scope == "time") {
    // A dictated week is its employee's own; others need the worktime claim.
    if (Refusal r = requireCapability(ctx, "timeTracking")) return *r;
    // With write set, the employee who dictated the week passes without any claim, while a
    // colleague needs worktime:write; worktime:read is enough for the colleague only when write is
    // false.
    if (!voiceSessionDictator(ctx, *session) && !can(ctx, "worktime", level)) {
      return problem::Forbidden("a dictated week belongs to the employee who dictated it");
    }
  } else if (Refusal r = requireClaim(ctx, "projects", level)) {
    // Outside the "time" scope, having dictated the session gives no right of its own: its creator
    // needs the projects claim like everyone else.
    return *r;
  }
  return std::move(*session);
}

Refusal Frame::requireWritableVoiceAction(const Context& ctx, const std::string& action_id) {
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  auto action = Q.GetVoiceAction(ctx, action_id);
  if (!action) {
    if (auto missing = problem::NoRows(action.error(), "action not found")) return missing;
    return problem::Internal(action.error());
  }
  // An action has no rule of its own. It takes that of its session, always at write level, and the
  // loaded session is dropped.
  return authorizedVoiceSession(ctx, action->SessionID, true).refusal();
}

}  // namespace daze::handlers
