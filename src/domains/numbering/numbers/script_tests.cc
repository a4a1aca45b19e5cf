// The tests of a numbering script: small programs that call the script
// through generate and state their expectations with assert.
#include "base/core/text.h"
#include "base/json/json.h"
#include "domains/numbering/numbers/numbers.h"
#include "domains/numbering/numbers/script_js.h"

namespace daze::numbers {

namespace {


// A test's view of one generate call: the context made from its input, or
// the message it fails with ("" with a pending exception).
struct GenerateInput {
  // Holds the defaults RunTest sets; ReadInput overwrites just the members the test gave.
  NumberContext nc;
  std::string problem;
};

// Null counts as given: {kind: undefined} keeps the default, while {kind: null} fails as not being
// text. Callers rule out an empty value first.
bool Given(const jsbox::Val& v) { return !v.IsUndefined(); }

// The conversion of a test's object; `problem` set on failure.
std::string Converted(jsbox::Interp& in, const jsbox::Val& obj, std::string_view what, std::string* problem) {
  // Context and state are both held to the default limit of 64 KB. The conversion's ScriptErrors
  // share the kind "state", so the too-large case is recognised by its summary.
  auto json = ObjectJSON(in, obj);
  if (json.ok()) return std::move(*json);
  if (json.error() == ErrScriptThrew || !AsScriptError(json.error())) {
    problem->clear();  // the exception or the run's end stops the test
  } else if (what == "state" && AsScriptError(json.error())->Summary ==
                                    kScriptProblems[static_cast<size_t>(ScriptProblem::kStateTooLarge)].summary) {
    *problem = "state is larger than 64 KB";
  } else {
    *problem = std::string(what) + " cannot be saved: " + json.error().message();
  }
  return {};
}

// Reads generate's input in order; the first problem ends it. Returns false
// with an empty problem when reading raised an exception.
bool ReadInput(jsbox::Interp& in, const jsbox::Val& input, GenerateInput* g) {
  // An empty value means here that generate was called without arguments, not that an exception is
  // pending; the defaults then stand.
  if (input.empty() || input.IsUndefined() || input.IsNull()) return true;
  if (!IsPlainObject(input)) {
    g->problem = "input must be an object";
    return false;
  }
  jsbox::Val v = input.Get("issue_date");
  // For a member, empty does mean that reading it raised an exception, so `problem` stays empty
  // and the caller adds no error of its own.
  if (v.empty()) return false;
  if (Given(v)) {
    if (!v.IsString()) {
      g->problem = "issue_date must be a YYYY-MM-DD string";
      return false;
    }
    auto day = ParseDate(v.ToText());
    if (!day) {
      g->problem = "issue_date must be a valid YYYY-MM-DD date";
      return false;
    }
    g->nc.IssueDate = Date(*day);
  }
  if ((v = input.Get("kind")).empty()) return false;
  if (Given(v)) {
    if (!v.IsString() || TrimSpace(v.ToText()).empty()) {
      g->problem = "kind must be non-empty text";
      return false;
    }
    // Trimming serves the blank check alone: the kind keeps its surrounding spaces.
    g->nc.Kind = v.ToText();
  }
  if ((v = input.Get("scope")).empty()) return false;
  if (Given(v)) {
    if (!v.IsString()) {
      g->problem = "scope must be text";
      return false;
    }
    g->nc.Scope = v.ToText();
  }
  if ((v = input.Get("context")).empty()) return false;
  if (Given(v)) {
    if (!IsPlainObject(v)) {
      g->problem = "context must be an object";
      return false;
    }
    std::string json = Converted(in, v, "context", &g->problem);
    // Even an object without members converts to "{}", so empty text can only mean failure.
    if (json.empty()) return false;
    auto fields = json::Parse(json);
    if (fields.ok() && fields->as_object()) g->nc.Fields = std::move(*fields->as_object());
  }
  if ((v = input.Get("state")).empty()) return false;
  if (Given(v)) {
    if (!IsPlainObject(v)) {
      g->problem = "state must be an object";
      return false;
    }
    g->nc.StateJSON = Converted(in, v, "state", &g->problem);
    if (g->nc.StateJSON.empty()) return false;
  }
  return true;
}

// Goes by JavaScript truth: assert("a") passes, assert(0, "no") throws "no", and assert() throws
// "assertion failed".
jsbox::Val Assert(jsbox::Interp& in, const jsbox::Val&, std::span<const jsbox::Val> args) {
  if (!args.empty() && args[0].ToBool()) return in.Undefined();
  if (args.size() < 2 || args[1].IsUndefined()) return jsbox::Throw(in, "assertion failed");
  return jsbox::Throw(in, args[1].ToText());
}

}  // namespace

std::optional<ScriptError> Numbering::RunTest(const Context& ctx, std::string_view script, std::string_view kind,
                                              std::string_view code) const {
  // Dereferences the payload without a check, so errors passed here must carry a ScriptError.
  // InterpretScriptError sees to that for sandbox errors; those of AcquireSlot have to bring their
  // own.
  auto failure = [](const Error& err) { return *AsScriptError(err); };
  auto program = jsbox::Compile("test.js", code);
  if (!program.ok()) return failure(InterpretScriptError(program.error(), 0));
  // Taken after compiling, so a test with a syntax error occupies no slot.
  auto release = AcquireSlot(ctx);
  if (!release.ok()) return failure(release.error());

  const std::string rule(script);
  const std::string range_kind(kind);
  auto generate = [this, &rule, &range_kind](jsbox::Interp& in, const jsbox::Val&,
                                             std::span<const jsbox::Val> args) -> jsbox::Val {
    // Made anew for each call, so nothing carries over: a test of counting hands the earlier state
    // back, as in generate({state: first.state}).
    GenerateInput g;
    g.nc.Kind = range_kind;
    // A fixed default date keeps a test's result from depending on the day it runs.
    g.nc.IssueDate = std::chrono::sys_days(std::chrono::year(2000) / 1 / 1);
    if (!ReadInput(in, args.empty() ? jsbox::Val() : args[0], &g)) {
      if (g.problem.empty()) return {};
      return jsbox::Throw(in, "generate: " + g.problem);
    }
    // Uses the context of the test's own run, so the rule ends with it. A failure becomes a
    // JavaScript exception, which a test can catch to check that a rule refuses its input.
    auto out = Run(in.ctx(), rule, false, g.nc);
    if (!out.ok()) return jsbox::Throw(in, "generate: " + out.error().message());
    auto state = jsbox::Parse(in, out->StateJSON);
    if (!state.ok()) return jsbox::Throw(in, "generate: decode state: " + state.error().message());
    jsbox::Val result = in.Object();
    result.Set("name", in.String(out->Number));
    // Name and rank are both text, so a test compares the rank with "7", not 7.
    result.Set("rank", in.String(out->Rank));
    result.Set("state", *state);
    return result;
  };
  auto setup = [&](const Context&, jsbox::Interp& in) {
    RemoveNondeterminism(in);
    InstallNumberHelpers(in);
    in.SetGlobal("assert", in.Function("assert", Assert));
    in.SetGlobal("generate", in.Function("generate", generate));
  };
  // The value a test ends with does not matter: it is not copied out.
  auto ignore = [](const Context&, jsbox::Interp&, const jsbox::Val&) { return Error(); };
  auto r = box_.Run(ctx, *program, {}, {}, setup, ignore);
  (*release)();
  // The slot is already released here, whether the run failed or not. The offset is 0 because the
  // test's code was compiled as given, so its line numbers are its own.
  if (!r.ok()) return failure(InterpretScriptError(r.error(), 0));
  return std::nullopt;
}

NumberScriptTestReport Numbering::RunTests(const Context& ctx, std::string_view script, std::string_view kind,
                                           std::span<const NumberScriptTestCase> tests) const {
  NumberScriptTestReport report;
  // Too many tests means none is run: the report goes back without results.
  if (tests.size() > kMaxTests) return report;
  // An empty list therefore passes. A failed test turns this false for good, but the later ones
  // still run and get their results.
  report.Passed = true;
  for (const NumberScriptTestCase& t : tests) {
    NumberScriptTestResult res{.Name = t.Name};
    auto problem = [](ScriptProblem p) { return *AsScriptError(NewScriptError(p)); };
    // The cheap checks come first and use no slot; a test lacking both name and code is reported
    // for its name.
    if (TrimSpace(t.Name).empty()) {
      res.Err = problem(ScriptProblem::kTestNoName);
    } else if (TrimSpace(t.Code).empty()) {
      res.Err = problem(ScriptProblem::kTestNoCode);
    } else if (t.Code.size() > kMaxScriptBytes) {
      res.Err = problem(ScriptProblem::kTestTooLarge);
    } else {
      res.Err = RunTest(ctx, script, kind, t.Code);
    }
    res.Passed = !res.Err.has_value();
    report.Passed = report.Passed && res.Passed;
    report.Results.push_back(std::move(res));
  }
  return report;
}

}  // namespace daze::numbers
