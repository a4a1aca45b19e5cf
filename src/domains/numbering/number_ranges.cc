// Number ranges: the stored rule of each kind of number with its tests and
// default state, and the preview and test runs of a rule being edited, which
// store nothing.
#include "domains/numbering/number_ranges.h"

#include <algorithm>

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "base/json/writer.h"
#include "domains/numbering/numbers/range_rows.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::numbering {

namespace {

// Maps number ranges between the contract and their rows, where state, tests and intent are kept
// as JSON text. Create and update share upsertParams and the same upsert; update and delete first
// read the row in their own transaction, so an unknown id ends in a 404 before anything is
// written. Reading is lenient, with JSON that does not parse left out of the answer, while a
// failed encoding stops a write. Preview and test hand the script from the request straight to
// numbering_, and a script's failure is part of their 200 answer.
constexpr std::string_view kNumberRangeNotFound = "number range not found";

std::vector<numbers::NumberScriptTestCase> testCasesOf(const std::optional<std::vector<apigen::NumberRangeTestCase>>& in) {
  std::vector<numbers::NumberScriptTestCase> out;
  if (!in) return out;
  for (const apigen::NumberRangeTestCase& t : *in) out.push_back({.Name = t.Name, .Code = t.Code});
  return out;
}

// The stored form of the tests: [{"name", "code"}, ...].
std::string testsJSON(const std::optional<std::vector<apigen::NumberRangeTestCase>>& in) {
  // An absent list is written as "[]", the same as an empty one, so the text is an array in both
  // cases and testsFromJSON can read it back.
  std::string out;
  json::Writer w(&out);
  w.BeginArray();
  if (in) {
    for (const apigen::NumberRangeTestCase& t : *in) w.BeginObject().Field("name", t.Name).Field("code", t.Code).EndObject();
  }
  w.EndArray();
  return out;
}

// Text that does not parse or is no array gives an empty list, and a missing name or code gives an
// empty string. One damaged row therefore cannot fail a whole page of ranges.
std::vector<apigen::NumberRangeTestCase> testsFromJSON(std::string_view stored) {
  std::vector<apigen::NumberRangeTestCase> out;
  auto v = json::Parse(stored);
  if (!v || !v->is_array()) return out;
  for (const json::Value& t : *v->as_array()) {
    out.push_back({.Code = std::string(t.Get("code").string_or("")), .Name = std::string(t.Get("name").string_or(""))});
  }
  return out;
}

apigen::NumberRange numberRangeToAPI(const numbers::sql::NumberRange& r) {
  apigen::NumberRange out{.Audit = frame::auditOf(r.CreatedAt, r.UpdatedAt, r.UpdatedByID),
                          .Id = r.ID,
                          .Kind = r.Kind,
                          .Script = r.Script,
                          .Tests = testsFromJSON(r.Tests)};
  // State that does not parse leaves the field at its default, and the rest of the range is still
  // answered.
  if (auto state = json::Parse(r.State); state.ok()) out.State = std::move(*state);
  if (r.AiIntent) {
    apigen::NumberRangeAIIntent intent;
    // Decode returns an error, so the negation means success. An intent that does not decode is
    // dropped, and decoding into a local keeps a half-filled one out of the answer.
    if (!apigen::Decode(apigen::types::NumberRangeAIIntent, *r.AiIntent, &intent)) out.AiIntent = std::move(intent);
  }
  return out;
}

// The row a create or update writes; `id` and `created` are the range's own.
Result<numbers::sql::UpsertNumberRangeParams> upsertParams(const Context& ctx, const apigen::NumberRangeInput& in,
                                                           std::string id, SysTime created, SysTime now) {
  // The JSON is built before the row, so an encoding error returns with nothing written; both
  // callers answer it as an internal problem.
  auto state = json::Encode(in.State);
  if (!state) return state.error();
  // Stays empty when the input has no intent. The parameters describe the whole row, so an update
  // passes on that empty value and does not carry over the stored intent.
  std::optional<std::string> intent;
  if (in.AiIntent) {
    auto encoded = apigen::Encode(apigen::types::NumberRangeAIIntent, &*in.AiIntent);
    if (!encoded) return encoded.error();
    intent = std::move(*encoded);
  }
  return numbers::sql::UpsertNumberRangeParams{.ID = std::move(id),
                                               .Kind = in.Kind,
                                               .Script = in.Script,
                                               .State = std::move(*state),
                                               .Tests = testsJSON(in.Tests),
                                               .AiIntent = std::move(intent),
                                               .CreatedAt = created,
                                               .UpdatedAt = now,
                                               .UpdatedByID = frame::nullCurrentEmployee(ctx)};
}

// The range of the id, read inside the caller's transaction; 404 when there
// is none.
problem::OrProblem<numbers::sql::NumberRange> existingRange(const Context& ctx, const dbx::Handle& q,
                                                            const std::string& id) {
  // The read goes through q, the handle of the caller's transaction, and not through the pool, so
  // the check and the write that follows belong to the same transaction.
  return frame::getOrProblem(
      ctx, [&q](const Context& c, const std::string& key) { return numbers::GetNumberRange(c, q.db(), key); }, id,
      kNumberRangeNotFound);
}

}  // namespace

// Negative positions are raised to 0, so line -1 and column 7 come out as 0 and 7. An empty detail
// is left out of the record, not sent as an empty string.
apigen::NumberRangeScriptError ScriptErrorRecord(const numbers::ScriptError& se) {
  // The contract keeps line and column in every error: 0 stands for unknown.
  return apigen::NumberRangeScriptError{
      .Column = std::max(se.Column, 0),
      .Detail = se.Detail.empty() ? std::nullopt : std::optional<std::string>(se.Detail),
      .Kind = se.Kind,
      .Line = std::max(se.Line, 0),
      .Message = se.Summary};
}

apigen::Reply API::ListNumberRanges(const Context& ctx, apigen::ListNumberRangesRequestObject& request) {
  const frame::listWindow w = frame::windowOf(request.Params.Limit, request.Params.Offset);
  dbx::DBTX& db = srv_.Q.db();
  // The helper takes one query for the page and one for the total, each with its own argument. The
  // count needs none, so it is given a 0 that its lambda ignores. The total covers all ranges, not
  // just the window.
  auto page = frame::listAndCount(
      ctx,
      [&db](const Context& c, const numbers::sql::ListNumberRangesParams& p) {
        return numbers::ListNumberRanges(c, db, p.Limit, p.Offset);
      },
      numbers::sql::ListNumberRangesParams{.Limit = static_cast<int32_t>(w.Limit), .Offset = static_cast<int32_t>(w.Offset)},
      [&db](const Context& c, int) { return numbers::CountNumberRanges(c, db); }, 0,
      [](const numbers::sql::NumberRange& r) { return numberRangeToAPI(r); });
  return frame::pageReply<apigen::ListNumberRanges200JSONResponse>(std::move(page), w);
}

apigen::Reply API::CreateNumberRange(const Context& ctx, apigen::CreateNumberRangeRequestObject& request) {
  // Taken once and used for both times, so a new range has equal creation and update times.
  const SysTime now = Now();
  auto params = upsertParams(ctx, request.Body, ids::New(), now, now);
  if (!params.ok()) return frame::answer(problem::Internal(params.error()));
  auto row = frame::writeRow(
      srv_, ctx,
      [](const dbx::Handle& q, const Context& c, const numbers::sql::UpsertNumberRangeParams& p) {
        return numbers::UpsertNumberRange(c, q.db(), p);
      },
      *params);
  if (!row.ok()) return frame::answer(problem::FromError(row.error()));
  return frame::reply<apigen::CreateNumberRange201JSONResponse>(numberRangeToAPI(*row));
}

apigen::Reply API::UpdateNumberRange(const Context& ctx, apigen::UpdateNumberRangeRequestObject& request) {
  // A refused value carries its problem out of the lambda, and the answer is built only after
  // withTxValue has returned.
  auto row_or = frame::withTxValue<numbers::sql::NumberRange>(srv_, ctx, [&](const dbx::Handle& q) {
    problem::OrProblem<numbers::sql::NumberRange> current = existingRange(ctx, q, request.Id);
    if (!current.ok()) return current;
    // Id and creation time come from the stored row, not from the request, so the upsert meets the
    // existing row and an update keeps the time the range was created. Only the update time is
    // new.
    auto params = upsertParams(ctx, request.Body, current.value().ID, current.value().CreatedAt, Now());
    if (!params.ok()) return frame::refused<numbers::sql::NumberRange>(problem::Internal(params.error()));
    auto written = numbers::UpsertNumberRange(ctx, q.db(), *params);
    if (!written.ok()) return frame::refused<numbers::sql::NumberRange>(problem::FromError(written.error()));
    return problem::OrProblem<numbers::sql::NumberRange>(std::move(*written));
  });
  if (!row_or.ok()) return frame::answer(std::move(row_or).problem());
  auto& row = *row_or;
  return frame::reply<apigen::UpdateNumberRange200JSONResponse>(numberRangeToAPI(row));
}

apigen::Reply API::DeleteNumberRange(const Context& ctx, apigen::DeleteNumberRangeRequestObject& request) {
  // The bool carries no information beyond success; withTxValue needs some value type, and a
  // failure travels as the problem.
  problem::OrProblem<bool> deleted =
      frame::withTxValue<bool>(srv_, ctx, [&](const dbx::Handle& q) -> problem::OrProblem<bool> {
        problem::OrProblem<numbers::sql::NumberRange> current = existingRange(ctx, q, request.Id);
        // The problem has to be moved into a result of another type here, whereas the update can
        // return the read's result as it is.
        if (!current.ok()) return frame::refused<bool>(std::move(current).problem());
        // An Error is true when it holds a failure, so the branch is taken only when the delete
        // failed.
        if (Error err = numbers::DeleteNumberRange(ctx, q.db(), current.value().ID))
          return frame::refused<bool>(problem::Internal(err));
        return problem::OrProblem<bool>(true);
      });
  if (!deleted.ok()) return frame::answer(std::move(deleted).problem());
  return apigen::DeleteNumberRange204Response{};
}

apigen::Reply API::PreviewNumberRange(const Context& ctx, apigen::PreviewNumberRangeRequestObject& request) {
  const apigen::NumberRangePreviewInput& in = request.Body;
  auto issued = frame::localDay(in.IssueDate);
  // The date is checked before the script runs, so a malformed one is a validation problem and
  // never reaches the rule.
  if (!issued.ok()) return frame::answer(problem::Validation("issueDate must be a date (YYYY-MM-DD)"));
  auto state = json::Encode(in.State);
  if (!state.ok()) return frame::answer(problem::Internal(state.error()));
  auto run = numbering_.Run(ctx, in.Script, true,
                           numbers::NumberContext{.Kind = in.Kind, .IssueDate = *issued, .StateJSON = *state});
  // Three outcomes are kept apart below: a number, a failure of the script, which is answered with
  // 200 and an error record so the editor can show it, and any other failure, which is an internal
  // problem.
  apigen::NumberRangePreview out;
  if (run.ok()) {
    out.Number = run->Number;
    // The rank is left out when the rule gave none, so the client can tell that from a real one.
    if (!run->Rank.empty()) out.Rank = run->Rank;
    // This is the state after the run. A client that sends it with the next preview sees the
    // number that follows, since the server keeps nothing between the two.
    if (auto left = json::Parse(run->StateJSON); left.ok()) out.State = std::move(*left);
  } else if (const numbers::ScriptError* se = numbers::AsScriptError(run.error())) {
    out.Error = ScriptErrorRecord(*se);
  } else {
    return frame::answer(problem::Internal(run.error()));
  }
  return frame::reply<apigen::PreviewNumberRange200JSONResponse>(std::move(out));
}

apigen::Reply API::TestNumberRange(const Context& ctx, apigen::TestNumberRangeRequestObject& request) {
  const apigen::NumberRangeTestInput& in = request.Body;
  const std::vector<numbers::NumberScriptTestCase> tests = testCasesOf(in.Tests);
  // RunTests returns a report and no error, so failing tests still answer 200, with the outcome in
  // Passed. A kind left out is passed as the empty string.
  numbers::NumberScriptTestReport report = numbering_.RunTests(ctx, in.Script, in.Kind.value_or(""), tests);
  apigen::NumberRangeTestReport out{.Passed = report.Passed};
  // Set even when there are no results, so the list is present and empty.
  out.Results.emplace();
  for (const numbers::NumberScriptTestResult& r : report.Results) {
    apigen::NumberRangeTestResult item{.Name = r.Name, .Passed = r.Passed};
    if (r.Err) item.Error = ScriptErrorRecord(*r.Err);
    out.Results->push_back(std::move(item));
  }
  return frame::reply<apigen::TestNumberRange200JSONResponse>(std::move(out));
}

}  // namespace daze::numbering
