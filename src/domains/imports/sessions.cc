// The import session operations: list, create, get, update and delete, with the
// session's plan and trial copy in its answer and a log line for each change.
#include <string>
#include <utility>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/ids/ids.h"
#include "base/json/fields.h"
#include "base/json/json.h"
#include "base/logging/logging.h"
#include "domains/imports/imports.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::imports {

using frame::answer;
using frame::reply;

namespace {

// A missing value and one of blanks alone both become the empty string, so callers need a single
// emptiness test.
std::string trimmed(const std::optional<std::string>& s) { return s ? std::string(TrimSpace(*s)) : std::string(); }

void logSession(const Context& ctx, std::string_view message, const std::string& id) {
  const frame::Actor actor = frame::actorAttr(ctx);
  logging::Info(message, {{"actor.subject", actor.Subject}, {"actor.employee", actor.Employee}, {"import", id}});
}

}  // namespace

std::string fileStem(std::string_view name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  std::string_view rest = name;
  // The dot counts only after the last slash: "stock.2024.csv" gives "stock.2024", while
  // "v1.2/list" stays whole because its dot belongs to the folder.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) rest = name.substr(0, dot);
  // A name such as ".csv" would leave nothing, so the full name is returned instead.
  if (TrimSpace(rest).empty()) return std::string(name);
  return std::string(rest);
}

problem::OrProblem<sql::ImportSession> importSession(frame::Frame& srv, const Context& ctx, const std::string& id) {
  // A malformed id is answered as not found before any query, so it looks to the client like an
  // unknown import and not like a database failure.
  if (!frame::isUUID(id)) return problem::NotFound(std::string(kImportNotFound));
  auto row = importstore::GetImportSession(ctx, *srv.DB, id);
  if (!row.ok()) {
    // Only a missing row becomes not found; other database errors are reported as internal.
    if (Is(row.error(), ErrNoRows)) return problem::NotFound(std::string(kImportNotFound));
    return problem::Internal(row.error());
  }
  return std::move(*row);
}

Result<std::vector<apigen::ImportStep>> importPlanToAPI(std::string_view plan) {
  std::vector<apigen::ImportStep> out;
  // A blank plan is a session without steps, not a parse error.
  if (TrimSpace(plan).empty()) return out;
  auto v = json::Parse(plan);
  if (!v.ok()) return Wrap(v.error(), "import plan");
  const json::Array* steps = v->as_array();
  if (!steps) return Errorf("import plan is {}, want an array", v->kind_name());
  for (size_t i = 0; i < steps->size(); ++i) {
    const json::Value& s = (*steps)[i];
    // The index in the message counts from zero: in the plan [{}, 3] the second entry fails and is
    // named [1]. One bad entry fails the whole plan.
    if (!s.as_object()) return Wrap(json::FieldKindError(fmt::format("[{}]", i), s, "an object"), "import plan");
    // A step without a state or text is kept, with an empty string in that place.
    out.push_back({.State = std::string(s.Get("state").string_or("")), .Text = std::string(s.Get("text").string_or(""))});
  }
  return out;
}

std::optional<apigen::ImportTrial> importTrialToAPI(const sql::ImportSession& s) {
  // A trial is shown only with both an address and an expiry; a session that lacks either is
  // answered without one.
  if (!s.TrialUrl || s.TrialUrl->empty() || !s.TrialExpiresAt) return std::nullopt;
  // The comparison is strict, so a copy whose expiry equals the current instant is already left
  // out. This affects the answer only; the stored record is not changed.
  if (!(*s.TrialExpiresAt > Now())) return std::nullopt;
  return apigen::ImportTrial{.ExpiresAt = frame::instantFrom(*s.TrialExpiresAt), .Url = *s.TrialUrl};
}

problem::OrProblem<apigen::ImportSession> importSessionToAPI(frame::Frame& srv, const Context& ctx,
                                                             const sql::ImportSession& s) {
  // This runs one file query per session, so a list page of 50 sessions makes 50 of them on top of
  // its own.
  auto files = importstore::ListImportFiles(ctx, *srv.DB, s.ID);
  if (!files.ok()) return problem::Internal(files.error());
  auto id = ids::ParseUuid(s.ID);
  if (!id.ok()) return problem::Internal(Wrap(id.error(), "import session id"));
  auto plan = importPlanToAPI(s.Plan);
  if (!plan.ok()) return problem::Internal(plan.error());
  apigen::ImportSession out;
  out.Id = *id;
  out.Title = s.Title;
  out.Goal = s.Goal;
  out.State = s.State;
  // An empty summary is left out of the answer, whereas the file list below is set even when there
  // are no files.
  if (!s.Summary.empty()) out.Summary = s.Summary;
  out.Plan = std::move(*plan);
  out.Files.emplace();
  for (const sql::ImportFile& f : *files) {
    auto fid = ids::ParseUuid(f.ID);
    if (!fid.ok()) return problem::Internal(Wrap(fid.error(), "import file id"));
    out.Files->push_back({.ContentType = f.ContentType,
                          .CreatedAt = frame::instantFrom(f.CreatedAt),
                          .Filename = f.Filename,
                          .Id = *fid,
                          .Sha256 = f.Sha256,
                          .SizeBytes = f.SizeBytes});
  }
  out.Trial = importTrialToAPI(s);
  out.CreatedById = s.CreatedByID;
  out.CreatedAt = frame::instantFrom(s.CreatedAt);
  out.UpdatedAt = frame::instantFrom(s.UpdatedAt);
  return out;
}

apigen::Reply API::ListImports(const Context& ctx, apigen::ListImportsRequestObject& request) {
  int64_t limit = request.Params.Limit.value_or(50);
  // Zero and negative limits fall back to 50 and large ones are cut to 500, so -5 becomes 50 and
  // 900 becomes 500.
  if (limit <= 0) limit = 50;
  if (limit > 500) limit = 500;
  int64_t offset = request.Params.Offset.value_or(0);
  if (offset < 0) offset = 0;
  // The offset must be capped before the cast to int32_t below, which could otherwise turn a huge
  // value into a negative one.
  if (offset > INT32_MAX) offset = INT32_MAX;
  auto page =
      importstore::ListImportSessions(ctx, *srv_.DB, static_cast<int32_t>(limit), static_cast<int32_t>(offset));
  if (!page.ok()) return answer(problem::Internal(page.error()));
  // The answer carries the limit and offset after clamping, so a client that asked for 900 sees
  // the 500 that was used.
  apigen::ImportSessionList out{.Items = std::vector<apigen::ImportSession>{}, .Limit = limit, .Offset = offset,
                                .Total = page->Total};
  for (const sql::ImportSession& s : page->Items) {
    auto item = importSessionToAPI(srv_, ctx, s);
    // A single session that cannot be converted, for example because of a broken plan, fails the
    // whole page.
    if (!item.ok()) return answer(item.problem());
    out.Items->push_back(std::move(*item));
  }
  return reply<apigen::ListImports200JSONResponse>(std::move(out));
}

apigen::Reply API::CreateImport(const Context& ctx, apigen::CreateImportRequestObject& request) {
  // The refusal comes before any database work, so a deployment that does not allow import writes
  // changes nothing.
  if (problem::Refusal r = frame::requireImportWrites(srv_.cfg().server)) return answer(std::move(*r));
  auto row = frame::withTxRow<sql::ImportSession>(srv_, ctx, [&](const sql::Queries& q) {
    // Title and goal may both be empty here; a title becomes mandatory only in UpdateImport.
    return importstore::CreateImportSession(ctx, q.db(),
                                            {.Title = trimmed(request.Body.Title),
                                             .Goal = trimmed(request.Body.Goal),
                                             .CreatedByID = frame::nullCurrentEmployee(ctx)});
  });
  if (!row.ok()) return answer(problem::Internal(row.error()));
  // Logged only once the transaction has returned its row, so a failed creation leaves no such
  // line.
  logSession(ctx, "import session created", row->ID);
  auto out = importSessionToAPI(srv_, ctx, *row);
  if (!out.ok()) return answer(out.problem());
  return reply<apigen::CreateImport201JSONResponse>(std::move(*out));
}

apigen::Reply API::GetImport(const Context& ctx, apigen::GetImportRequestObject& request) {
  // Reading needs no requireImportWrites check, unlike create, update and delete.
  auto s = importSession(srv_, ctx, request.Id);
  if (!s.ok()) return answer(s.problem());
  auto out = importSessionToAPI(srv_, ctx, *s);
  if (!out.ok()) return answer(out.problem());
  return reply<apigen::GetImport200JSONResponse>(std::move(*out));
}

apigen::Reply API::UpdateImport(const Context& ctx, apigen::UpdateImportRequestObject& request) {
  if (problem::Refusal r = frame::requireImportWrites(srv_.cfg().server)) return answer(std::move(*r));
  const std::string title = trimmed(request.Body.Title);
  // The title is checked before the session is read, so a blank title for an unknown id is
  // answered as a validation problem, not as not found.
  if (title.empty()) return answer(problem::Validation(std::string(kTitleRequired)));
  auto s = importSession(srv_, ctx, request.Id);
  if (!s.ok()) return answer(s.problem());
  // Title and goal can be edited only while the session is a draft; any later state is answered
  // with a conflict.
  if (s->State != "draft") return answer(problem::Conflict(std::string(kPastDraft)));
  auto row = frame::withTxRow<sql::ImportSession>(srv_, ctx, [&](const sql::Queries& q) {
    // Both fields are passed on each update: a request without a goal sends an empty one and does
    // not ask to keep the old text.
    return importstore::UpdateImportSession(ctx, q.db(),
                                            {.ID = s->ID,
                                             .Title = title,
                                             .Goal = trimmed(request.Body.Goal),
                                             .UpdatedByID = frame::nullCurrentEmployee(ctx)});
  });
  if (!row.ok()) {
    // The session can be deleted between the read above and this update; the update then finds no
    // row, and the client gets not found, not an internal error.
    if (Is(row.error(), ErrNoRows)) return answer(problem::NotFound(std::string(kImportNotFound)));
    return answer(problem::Internal(row.error()));
  }
  auto out = importSessionToAPI(srv_, ctx, *row);
  if (!out.ok()) return answer(out.problem());
  return reply<apigen::UpdateImport200JSONResponse>(std::move(*out));
}

apigen::Reply API::DeleteImport(const Context& ctx, apigen::DeleteImportRequestObject& request) {
  if (problem::Refusal r = frame::requireImportWrites(srv_.cfg().server)) return answer(std::move(*r));
  auto s = importSession(srv_, ctx, request.Id);
  if (!s.ok()) return answer(s.problem());
  // An accepted session is kept; sessions in any other state go on to the deletion.
  if (s->State == "accepted") return answer(problem::Conflict(std::string(kAcceptedStays)));
  auto gone = frame::withTxRow<int64_t>(
      srv_, ctx, [&](const sql::Queries& q) { return importstore::DeleteImportSession(ctx, q.db(), s->ID); });
  if (!gone.ok()) return answer(problem::Internal(gone.error()));
  // The id comes from the row read before the deletion, so it is still at hand for the log line.
  logSession(ctx, "import session deleted", s->ID);
  return apigen::DeleteImport204Response{};
}

}  // namespace daze::imports
