// Allocating from the number ranges: the built-in rules a kind's range starts
// with, allocation (lock the scope's state, run the rule, save the state) and
// the preview of the next number.
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "domains/numbering/numbers/numbers.h"
#include "domains/numbering/numbers/sql/queries.h"

namespace daze::numbers {

// Allocation and preview both feed a kind's rule and state to Run, and differ in what they do with
// the result. AllocateNumber takes the rule from the range row, locks the scope's state, runs the
// rule and writes the new state back through the caller's handle, so number and counter belong to
// one transaction. PreviewNextNumber reads the stored rule and state without locking and drops the
// new state. BuiltinRule supplies the script where a kind has no range yet.
const std::string_view kYearRule =
    "var seq = bump(year);\n"
    "return {name: year + \"-\" + pad(seq, 4), rank: year * 1000000 + seq};";

// Groups are numbered in order of first use and keep that number in the state, so ranks sort by
// group first while a counter stays below one million. If code "B" is the second one seen, a count
// of 3 gives the name "B3" and the rank 2000003.
const std::string_view kCategoryRule =
    "var code = context.category_code || \"\";\n"
    "state.groups = state.groups || {};\n"
    "if (!state.groups[code]) {\n"
    "  state.group_count = (state.group_count || 0) + 1;\n"
    "  state.groups[code] = state.group_count;\n"
    "}\n"
    "var seq = bump(code);\n"
    "return {name: code + seq, rank: state.groups[code] * 1000000 + seq};";

std::string_view BuiltinRule(std::string_view kind) { return kind == "protocol_item" ? kCategoryRule : kYearRule; }

namespace {

// A rule's failure during an allocation, with the range whose rule it is
// (the text stays the script error's); any other error unchanged.
Error RangeRuleError(const sql::EnsureNumberRangeRow& range, const Error& err) {
  // Database errors pass through here unwrapped, so a caller can tell them from a broken rule by
  // the missing payload.
  if (AsScriptError(err) == nullptr) return err;
  return Error::WithPayload(err.message(), RangeRuleFailure{.RangeID = range.ID, .Kind = range.Kind}, {err});
}

}  // namespace

std::string RangeRuleFailureText(const RangeRuleFailure& range, const ScriptError& se) {
  return "the numbering rule of number range \"" + range.Kind + "\" (" + range.RangeID + ") failed: " + se.Text();
}

Result<NumberOutcome> Numbering::AllocateNumber(const Context& ctx, const dbx::Handle& q, std::string_view kind,
                                                std::string_view scope, const json::Object& fields,
                                                Date issue_date) const {
  const SysTime now = Now();
  const sql::Queries ranges(q.db());
  auto range = ranges.EnsureNumberRange(ctx, {.ID = ids::New(),
                                         .Kind = std::string(kind),
                                         .Script = std::string(BuiltinRule(kind)),
                                         .Tests = "[]",
                                         .CreatedAt = now,
                                         .UpdatedAt = now});
  if (!range.ok()) return range.error();
  // The lock comes before the run because two allocations reading the same state could hand out
  // the same number. The range's own State is passed as the starting point for a scope that has
  // none saved.
  auto state = ranges.LockNumberRangeState(
      ctx, {.Kind = std::string(kind), .Scope = std::string(scope), .InitialState = range->State, .UpdatedAt = now});
  if (!state.ok()) return state.error();
  auto out = Run(ctx, range->Script, true,
                 {.Kind = std::string(kind), .Scope = std::string(scope), .IssueDate = issue_date,
                  .StateJSON = std::move(*state), .Fields = fields});
  // Returning before the save means a failed rule leaves the stored counter where it was.
  if (!out.ok()) return RangeRuleError(*range, out.error());
  if (Error err = ranges.SaveNumberRangeState(
          ctx, {.State = out->StateJSON, .UpdatedAt = now, .Kind = std::string(kind), .Scope = std::string(scope)})) {
    return err;
  }
  return out;
}

Result<std::string> Numbering::AllocateDocumentNumber(const Context& ctx, const dbx::Handle& q, std::string_view kind,
                                                      Date issue_date) const {
  auto out = AllocateNumber(ctx, q, kind, "", {}, issue_date);
  if (!out.ok()) return out.error();
  return std::move(out->Number);
}

Result<std::string> Numbering::PreviewNextNumber(const Context& ctx, const dbx::Handle& q, std::string_view kind,
                                                 SysTime at) const {
  std::string script(BuiltinRule(kind));
  std::string state = "{}";
  const sql::Queries ranges(q.db());
  auto range = ranges.FindNumberRange(ctx, std::string(kind));
  if (range.ok()) {
    script = std::move(range->Script);
    state = std::move(range->State);
  } else if (!Is(range.error(), ErrNoRows)) {
    return range.error();
  }
  // A state saved for the empty scope takes precedence over the range's starting state, which
  // itself replaces "{}".
  auto saved = ranges.FindNumberRangeState(ctx, {.Kind = std::string(kind), .Scope = ""});
  if (saved.ok()) {
    state = std::move(*saved);
  } else if (!Is(saved.error(), ErrNoRows)) {
    return saved.error();
  }
  // The outcome's new state is dropped, so the counter does not move. The instant is rounded down
  // to its UTC day: 23:59 on 31 December still gives that day and year.
  auto out = Run(ctx, script, true,
                 {.Kind = std::string(kind),
                  .IssueDate = std::chrono::floor<std::chrono::days>(at),
                  .StateJSON = std::move(state)});
  if (!out.ok()) return out.error();
  return std::move(out->Number);
}

}  // namespace daze::numbers
