// Project participants: who is involved in a project and in which role (a
// company, optionally narrowed to one contact, or an employee). Every change
// refreshes the roles shown for the recipients of the project's open
// protocols, after the change has committed.
#include "directory/partyrecords/addressees.h"
#include "frame/party_records.h"
#include "domains/projects/projects.h"

#include <functional>
#include <utility>
#include <vector>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "base/ids/ids.h"
#include "domains/organisation/orgstore/orgstore.h"
#include "domains/projects/projectstore/participants.h"
#include "domains/projects/projectstore/projectstore.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::projects {

namespace sql = projectstore::sql;

using namespace partyrecords;  // addressee, address, contact details and photo columns

namespace {

// The followers of the write on its transaction; the first error ends them.
Error followParticipants(const std::vector<participantFollower>& followers, const Context& ctx, const dbx::Handle& q,
                         const std::string& project_id) {
  // Followers run in vector order on the caller's transaction handle, so each one sees the write
  // and whatever the followers before it stored. Once one fails, those after it are not called.
  for (const participantFollower& f : followers) {
    if (Error err = f(ctx, q, project_id)) return err;
  }
  return Error();
}

constexpr std::string_view kParticipantNotFound = "participant not found";
constexpr std::string_view kParticipantProjectNotFound = "project not found";

// The trimmed text; blank is absent.
std::optional<std::string> trimmedOrNull(const std::optional<std::string>& s) {
  // Absent and blank end up the same: "  " gives nullopt, " x " gives "x". Later checks can
  // therefore ask only whether a field is set and need no second test for empty text.
  if (!s) return std::nullopt;
  std::string t(TrimUnicodeSpace(*s));
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> participantNonEmpty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The cleaned input is what the store writes.
using participantInput = projectstore::ParticipantFields;

// Turns the joined view row into the API shape. The three name decisions come first, because
// DisplayName is built from the company and employee names worked out here.
apigen::ProjectParticipant projectParticipantToAPI(const sql::ProjectParticipantView& v) {
  // CompanyName wins when it holds anything but white space, else the legal name steps in. With
  // CompanyName "  " and CompanyLegalName " North Ltd " the result is "North Ltd"; with both blank
  // or null the company name stays absent.
  std::optional<std::string> company;
  if (v.CompanyName && !TrimUnicodeSpace(*v.CompanyName).empty()) {
    company = v.CompanyName;
  } else if (v.CompanyLegalName && !TrimUnicodeSpace(*v.CompanyLegalName).empty()) {
    company = std::string(TrimUnicodeSpace(*v.CompanyLegalName));
  }
  // The view delivers the contact and employee names as plain strings, so an empty one stands for
  // no such party and is turned into an absent field.
  std::optional<std::string> contact = participantNonEmpty(std::string(TrimUnicodeSpace(v.ContactName)));
  std::optional<std::string> employee = participantNonEmpty(std::string(TrimUnicodeSpace(v.EmployeeName)));
  // The company comes before the employee, and the contact name never becomes the display name. A
  // row in which neither has a usable name still gets a text, so DisplayName is never empty.
  std::string display = company ? *company : employee ? *employee : "Unnamed party";
  return apigen::ProjectParticipant{
      .Audit = frame::auditOf(v.CreatedAt, v.UpdatedAt, v.UpdatedByID),
      .CompanyId = v.CompanyID,
      .CompanyName = company,
      .CompanyPhoto = frame::listPhoto(v.CompanyPhotoSha, v.CompanyPhotoWidth, v.CompanyPhotoHeight),
      .ContactId = v.ContactID,
      .ContactName = contact,
      .ContactPhoto = frame::listPhoto(v.ContactPhotoSha, v.ContactPhotoWidth, v.ContactPhotoHeight),
      .DisplayName = std::move(display),
      .EmployeeId = v.EmployeeID,
      .EmployeeName = employee,
      .EmployeePhoto = frame::listPhoto(v.EmployeePhotoSha, v.EmployeePhotoWidth, v.EmployeePhotoHeight),
      .Id = v.ID,
      .Note = v.Note,
      .ProjectId = v.ProjectID,
      .RoleCode = v.RoleCode,
      .RoleId = v.RoleID,
      .RoleName = v.RoleName,
  };
}

// Answers for constraint violations of the write itself. normalizeParticipantInput does not look
// for an existing holder of the role, so a duplicate shows up only here, as a conflict. The other
// two entries restate rules that are also checked before the write.
constexpr problem::WriteAnswers kParticipantWrite{
    .unique = {&problem::kConflict, "this party already holds that role on the project"},
    .foreign_key = {&problem::kConflict, "participant references a missing company, contact or employee"},
    .check = {&problem::kValidationFailed,
              "a participant is either a company (optionally with a contact) or an employee"}};

// The cleaned input, or the problem of its first fault.
problem::OrProblem<participantInput> normalizeParticipantInput(const Context& ctx, const dbx::Handle& q,
                                                               const apigen::ProjectParticipantInput& in) {
  // The role is required and stays a plain string, so its blank case is tested separately; the
  // other fields become absent when blank.
  participantInput out{.RoleID = std::string(TrimUnicodeSpace(in.RoleId)),
                       .CompanyID = trimmedOrNull(in.CompanyId),
                       .ContactID = trimmedOrNull(in.ContactId),
                       .EmployeeID = trimmedOrNull(in.EmployeeId),
                       .Note = trimmedOrNull(in.Note)};
  if (out.RoleID.empty()) return frame::refused<participantInput>(problem::Validation("roleId is required"));
  // Checks run in the order company, contact, employee, and the first malformed id is the one
  // reported. The pairs hold pointers, so the loop reads the fields of `out` in place. Absent
  // fields are skipped. This happens before the contact lookup, which so gets only well-formed
  // ids.
  for (auto [value, name] : {std::pair{&out.CompanyID, "companyId"}, std::pair{&out.ContactID, "contactId"},
                             std::pair{&out.EmployeeID, "employeeId"}}) {
    if (*value && !frame::isUUID(**value)) {
      return frame::refused<participantInput>(problem::Validation(std::string(name) + " must be a valid UUID"));
    }
  }
  // This test and the next leave exactly one of company and employee set; the contact checks below
  // build on that.
  if (out.CompanyID && out.EmployeeID) {
    return frame::refused<participantInput>(
        problem::Validation("a participant is either a company or an employee, not both"));
  }
  if (!out.CompanyID && !out.EmployeeID) {
    return frame::refused<participantInput>(
        problem::Validation("a participant needs either companyId or employeeId"));
  }
  // Once this has passed, a contact implies a company, so the comparison with out.CompanyID
  // further down always has a value on that side.
  if (out.EmployeeID && out.ContactID) {
    return frame::refused<participantInput>(problem::Validation("contactId only applies to a company participant"));
  }
  if (out.ContactID) {
    auto contact = partyrecords::GetContact(ctx, q.db(), *out.ContactID);
    if (!contact.ok()) {
      // A contact that is not there is a fault of the input and answered as validation; any other
      // load error is an internal problem.
      if (Is(contact.error(), ErrNoRows)) {
        return frame::refused<participantInput>(problem::Validation("contactId reference does not exist"));
      }
      return frame::refused<participantInput>(problem::Internal(contact.error()));
    }
    // Existence is not enough: a contact of company B sent with companyId A is refused here, as is
    // one whose own company differs in any other way.
    if (contact->CompanyID != out.CompanyID) {
      return frame::refused<participantInput>(
          problem::Validation("contactId reference does not belong to companyId"));
    }
  }
  // The role is tested through a count, so a role that does not qualify comes back as 0 and not as
  // an error. An error here is therefore a failed query and answered as internal.
  auto trades = orgstore::CountActiveTrade(ctx, q.db(), out.RoleID);
  if (!trades.ok()) return frame::refused<participantInput>(problem::Internal(trades.error()));
  if (*trades < 1)
    return frame::refused<participantInput>(problem::Validation("roleId is not an active trade/role"));
  return problem::OrProblem<participantInput>(std::move(out));
}

// The write and its followers in a transaction of their own, then the
// participant as stored.
apigen::Reply writeParticipant(frame::Frame& s, const std::vector<participantFollower>& followers, const Context& ctx,
                               const std::string& project_id,
                               const std::function<Result<std::string>(dbx::DBTX&)>& write, bool created) {
  // Keeps a follower's error apart from the write's own. Both leave the transaction through
  // id.error(), but only the write's may be read with kParticipantWrite; otherwise a unique
  // violation inside a follower would be answered as "this party already holds that role on the
  // project".
  Error followed;
  auto id = frame::withTxRow<std::string>(s, ctx, [&](const dbx::Handle& q) -> Result<std::string> {
    auto written = write(q.db());
    // A failed write returns before the followers run, so they only see a change that was made.
    if (!written.ok()) return written;
    followed = followParticipants(followers, ctx, q, project_id);
    if (followed) return followed;
    return written;
  });
  // Has to be tested before id, which carries the same error and would send it through the
  // constraint answers below.
  if (followed) return frame::answer(problem::Internal(followed));
  if (!id.ok()) {
    // No row from the write means the participant was not found; what remains goes through the
    // constraint answers.
    if (auto p = problem::NoRows(id.error(), std::string(kParticipantNotFound))) return frame::answer(std::move(*p));
    return frame::answer(problem::FromWrite(id.error(), kParticipantWrite));
  }
  // The write yields only the id. The names, photos and role shown in the answer come from this
  // fresh read of the view, done after the transaction call has returned.
  auto row_or = frame::getOrProblem(ctx, dbx::Bind<projectstore::GetProjectParticipant>(*s.DB),
                                       *id, kParticipantNotFound);
  if (!row_or.ok()) return frame::answer(std::move(row_or).problem());
  auto& row = *row_or;
  // Both replies have the same body; `created` only chooses between status 201 and 200.
  if (created) return frame::reply<apigen::CreateProjectParticipant201JSONResponse>(projectParticipantToAPI(row));
  return frame::reply<apigen::UpdateProjectParticipant200JSONResponse>(projectParticipantToAPI(row));
}

}  // namespace

apigen::Reply API::ListProjectParticipants(const Context& ctx,
                                              apigen::ListProjectParticipantsRequestObject& request) {
  const frame::listWindow w = frame::windowOf(request.Params.Limit, request.Params.Offset);
  // Loading the project first makes an unknown project answer as not found, where the list query
  // alone could only give an empty page.
  auto project_or = frame::liveRow(ctx, dbx::Bind<projectstore::GetProject>(*srv_.DB),
                                      request.Id, kParticipantProjectNotFound);
  if (!project_or.ok()) return frame::answer(std::move(project_or).problem());
  auto& project = *project_or;
  // The list and the count get the same project id, so the total belongs to the rows being paged.
  // The window limits only the list.
  auto page = frame::listAndCount(
      ctx, dbx::Bind<projectstore::ListProjectParticipants>(*srv_.DB),
      sql::ListProjectParticipantsParams{
          .ProjectID = project.ID, .Limit = static_cast<int32_t>(w.Limit), .Offset = static_cast<int32_t>(w.Offset)},
      dbx::Bind<projectstore::CountProjectParticipants>(*srv_.DB), project.ID,
      projectParticipantToAPI);
  return frame::pageReply<apigen::ListProjectParticipants200JSONResponse>(std::move(page), w);
}

apigen::Reply API::CreateProjectParticipant(const Context& ctx,
                                               apigen::CreateProjectParticipantRequestObject& request) {
  // The project is settled before the body is looked at: a request with both a wrong project and a
  // bad body gets the not found answer.
  auto project_or = frame::liveRow(ctx, dbx::Bind<projectstore::GetProject>(*srv_.DB),
                                      request.Id, kParticipantProjectNotFound);
  if (!project_or.ok()) return frame::answer(std::move(project_or).problem());
  auto& project = *project_or;
  // These checks use the server's own handle, before the write's transaction opens. A reference
  // that disappears in between is left to the foreign key entry of kParticipantWrite.
  auto in_or = normalizeParticipantInput(ctx, srv_.Q, request.Body);
  if (!in_or.ok()) return frame::answer(std::move(in_or).problem());
  auto& in = *in_or;
  const SysTime now = Now();
  return writeParticipant(
      srv_, followers_, ctx, project.ID,
      [&](dbx::DBTX& db) {
        // The lambda captures locals by reference, which holds because writeParticipant has
        // finished with it by the time it returns.
        return projectstore::CreateParticipant(ctx, db, project.ID, in, now, frame::nullCurrentEmployee(ctx));
      },
      true);
}

apigen::Reply API::UpdateProjectParticipant(const Context& ctx,
                                               apigen::UpdateProjectParticipantRequestObject& request) {
  auto current_or =
      frame::liveRow(ctx, dbx::Bind<projectstore::GetProjectParticipant>(*srv_.DB), request.Id,
                        kParticipantNotFound);
  if (!current_or.ok()) return frame::answer(std::move(current_or).problem());
  auto& current = *current_or;
  // An update passes the same checks as a create, so the body must state the whole participant:
  // roleId and a company or employee are required even if only the note changes.
  auto in_or = normalizeParticipantInput(ctx, srv_.Q, request.Body);
  if (!in_or.ok()) return frame::answer(std::move(in_or).problem());
  auto& in = *in_or;
  // A participant never changes project.
  const SysTime now = Now();
  // The project id comes from the stored row and not from the request, so the followers work on
  // the project the participant already belongs to.
  return writeParticipant(
      srv_, followers_, ctx, current.ProjectID,
      [&](dbx::DBTX& db) {
        return projectstore::UpdateParticipant(ctx, db, current, in, now, frame::nullCurrentEmployee(ctx));
      },
      false);
}

apigen::Reply API::DeleteProjectParticipant(const Context& ctx,
                                               apigen::DeleteProjectParticipantRequestObject& request) {
  // The row is loaded before the delete for two reasons: an unknown id is answered as not found,
  // and the followers need its ProjectID.
  auto current_or =
      frame::liveRow(ctx, dbx::Bind<projectstore::GetProjectParticipant>(*srv_.DB), request.Id,
                        kParticipantNotFound);
  if (!current_or.ok()) return frame::answer(std::move(current_or).problem());
  auto& current = *current_or;
  const SysTime now = Now();
  // Delete and followers share one transaction. Unlike writeParticipant, nothing keeps their
  // errors apart, since both are answered as internal.
  if (Error err = srv_.withTx(ctx, [&](const dbx::Handle& q, searchindex::Indexer&) {
        if (Error e = projectstore::DeleteParticipant(ctx, q.db(), current.ID, now)) return e;
        return followParticipants(followers_, ctx, q, current.ProjectID);
      })) {
    return frame::answer(problem::Internal(err));
  }
  return apigen::DeleteProjectParticipant204Response{};
}

}  // namespace daze::projects
