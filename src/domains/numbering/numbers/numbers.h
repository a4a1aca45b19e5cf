// Numbering: the rules (numbering scripts) that name invoices, projects and
// protocol items, run in the process's numbering sandbox, their tests, and
// the number ranges that keep each kind's rule and running states.
//
// This package (daze::numbers) is the service the document core, the stores
// and the adapters share; it owns the ranges' statements (sql/, their rows
// in range_rows.h) and knows nothing of the API: the adapters of the part
// "number-ranges" sit at the domain's top (number_ranges.h).
//
// A numbering script sees the globals kind, scope, context, issue_date, year,
// month, day, now and state and the helpers pad and bump; it returns a name
// (text or number) or {name, rank}, and leaves the state for the next run.
// Every failure of a script is a ScriptError (wrapping ErrInvalidScript)
// whose summary is one of the fixed sentences of kScriptProblems
// (script_error.h, which the runs' helpers in script_js.h share).
//
//   numbers::Numbering numbers = numbers::Numbering::New();
//   Result<std::string> number = dbx::InTx(ctx, pool, {.name = "invoice.issue"},
//       [&](const dbx::Handle& q) { return numbers.AllocateDocumentNumber(ctx, q, "invoice", issue_day); });
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "data/dbx/handle.h"
#include "domains/numbering/numbers/script_error.h"
#include "sandbox/jsbox/jsbox.h"

namespace daze::numbers {

// The number range whose rule failed an allocation. AllocateNumber returns
// a rule's ScriptError wrapped, under the same text, in an error carrying
// this payload.
struct RangeRuleFailure {
  std::string RangeID;
  std::string Kind;
};
// The range of a failed allocation's rule, or nullptr.
inline const RangeRuleFailure* AsRangeRuleFailure(const Error& err) { return As<RangeRuleFailure>(err); }
// What an office reads of a failed allocation: "the numbering rule of number
// range "invoice" (<id>) failed: " and the script error's text.
std::string RangeRuleFailureText(const RangeRuleFailure& range, const ScriptError& se);

// Everything one run is given besides the script.
struct NumberContext {
  std::string Kind;
  std::string Scope;
  Date IssueDate{};
  std::string StateJSON;  // blank: {}
  json::Object Fields;    // the script's `context`
};

// What a run produced.
struct NumberOutcome {
  std::string Number;
  std::string Rank;       // empty for a bare name
  std::string StateJSON;  // the state left behind, keys sorted
};

struct NumberScriptTestCase {
  std::string Name;
  std::string Code;
};

struct NumberScriptTestResult {
  std::string Name;
  bool Passed = false;
  std::optional<ScriptError> Err;  // absent when passed
};

struct NumberScriptTestReport {
  bool Passed = false;
  std::vector<NumberScriptTestResult> Results;
};

// The built-in rules a new range starts with.
extern const std::string_view kYearRule;      // every kind but "protocol_item"
extern const std::string_view kCategoryRule;  // "protocol_item"
std::string_view BuiltinRule(std::string_view kind);

// The numbering service: one sandbox (four slots) for the whole process.
// Cheap to copy; copies share the sandbox.
class Numbering {
 public:
  // A service over a sandbox with the numbering options.
  static Numbering New();
  explicit Numbering(jsbox::Box box) : box_(std::move(box)) {}

  const jsbox::Box& box() const { return box_; }

  // Takes one of the sandbox's slots, waiting at most 2 s ("busy").
  Result<jsbox::Release> AcquireSlot(const Context& ctx) const;

  // Runs a script once. With `acquire_slot` false the caller holds a slot
  // already (a run nested in a test). Every error is a ScriptError.
  Result<NumberOutcome> Run(const Context& ctx, std::string_view script, bool acquire_slot,
                            const NumberContext& nc) const;

  // Runs a range's tests against its script; `kind` is the default kind of
  // every generate call.
  NumberScriptTestReport RunTests(const Context& ctx, std::string_view script, std::string_view kind,
                                  std::span<const NumberScriptTestCase> tests) const;
  // One test's code; nothing when it passes.
  std::optional<ScriptError> RunTest(const Context& ctx, std::string_view script, std::string_view kind,
                                     std::string_view code) const;

  // The next number of the kind in the scope, inside the caller's
  // read-write transaction (`q` is bound to it): creates the range with the
  // built-in rule when there is none, locks the scope's state until the
  // transaction ends, runs the rule and saves its state. Database errors
  // come back unchanged, script failures as ScriptError wrapped with the
  // range (RangeRuleFailure).
  Result<NumberOutcome> AllocateNumber(const Context& ctx, const dbx::Handle& q, std::string_view kind,
                                       std::string_view scope, const json::Object& fields,
                                       Date issue_date) const;
  // AllocateNumber in the empty scope without fields; the number only.
  Result<std::string> AllocateDocumentNumber(const Context& ctx, const dbx::Handle& q, std::string_view kind,
                                             Date issue_date) const;
  // The number the next allocation of the kind in the empty scope would
  // give at `at` (its UTC day is the issue date); writes and locks nothing.
  Result<std::string> PreviewNextNumber(const Context& ctx, const dbx::Handle& q, std::string_view kind,
                                        SysTime at) const;

 private:
  jsbox::Box box_;
};

}  // namespace daze::numbers
