// Running one numbering script: checks of the script and the saved state,
// compiling, the globals, and reading name, rank and state back.
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

#include <fmt/core.h>

#include "base/core/text.h"
#include "base/json/json.h"
#include "domains/numbering/numbers/numbers.h"
#include "domains/numbering/numbers/script_js.h"

namespace daze::numbers {

// Run takes a script from text to outcome: it checks the script, normalizes state and fields to
// JSON, compiles, takes a sandbox slot if asked, and executes. It hands the sandbox two callbacks,
// InstallGlobals to prepare the interpreter and ReadOutcome to read the result, and both report
// back through Run's local variables. Text checks and compiling come before the slot, so a script
// that fails them does not occupy one. Compiled programs are shared between runs through a
// process-wide cache guarded by a mutex.
Numbering Numbering::New() { return Numbering(jsbox::Box::New(jsbox::NumberingRuleOptions())); }

Result<jsbox::Release> Numbering::AcquireSlot(const Context& ctx) const {
  auto rel = box_.Acquire(ctx, kSlotWait);
  if (!rel.ok()) return InterpretScriptError(rel.error(), 0);
  return rel;
}

namespace {


bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The word "return" anywhere, comments and strings included.
bool MentionsReturn(std::string_view s) {
  constexpr std::string_view kWord = "return";
  for (size_t at = s.find(kWord); at != std::string_view::npos; at = s.find(kWord, at + 1)) {
    // The neighbours of a match must not be word characters, so "returned" and "my_return" do not
    // count, while "return(" does.
    bool before = at == 0 || !IsWordChar(s[at - 1]);
    size_t end = at + kWord.size();
    bool after = end == s.size() || !IsWordChar(s[end]);
    if (before && after) return true;
  }
  return false;
}

// The script as a program: a bare expression returns its value, anything
// else is a function body. Both forms put one line before the script.
Result<jsbox::Program> CompileUncached(std::string_view script) {
  // The expression form is tried first and a failed compile falls through to the body form. The
  // script year + "-1" therefore yields its value, but with a semicolon at the end it does not fit
  // inside the brackets, compiles as a body without a return, and ends in kNoReturn.
  if (!MentionsReturn(script)) {
    std::string expr;
    expr.reserve(script.size() + 40);
    // The line break after the script keeps a trailing // comment from swallowing the closing
    // bracket. The single line before it must match the 1 that Run passes to InterpretScriptError.
    expr.append("(function () { return (\n").append(script).append("\n); })()");
    auto p = jsbox::Compile("script.js", expr);
    if (p.ok()) return p;
  }
  std::string body;
  body.reserve(script.size() + 30);
  body.append("(function () {\n").append(script).append("\n})()");
  return jsbox::Compile("script.js", body);
}

// The last few compiled scripts by their text. A program runs the same in
// every interpreter, so a hit gives the result a fresh compile would; it
// also lets the sandbox's engines reuse their own compiled form.
class ProgramCache {
 public:
  Result<jsbox::Program> Get(std::string_view script) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (auto it = programs_.find(script); it != programs_.end()) return it->second;
    }
    // Compiling happens outside the lock, so a long script does not hold up other lookups. Two
    // threads may compile the same text at once; the second emplace then finds the key taken and
    // changes nothing. Failed compiles are not stored.
    auto p = CompileUncached(script);
    if (p.ok()) {
      std::lock_guard<std::mutex> lock(mu_);
      // A full cache is emptied as a whole instead of tracking age: with 32 entries held, storing
      // another program leaves just that one.
      if (programs_.size() >= kEntries) programs_.clear();
      programs_.emplace(std::string(script), *p);
    }
    return p;
  }

 private:
  static constexpr size_t kEntries = 32;
  std::mutex mu_;
  std::map<std::string, jsbox::Program, std::less<>> programs_;
};

Result<jsbox::Program> CompileScript(std::string_view script) {
  // The cache is not deleted, so no destructor runs at process exit while another thread may still
  // be using it.
  static ProgramCache* cache = new ProgramCache();  // lives for the process
  return cache->Get(script);
}

// A name (number) as the script returned it.
Result<std::string> NameOf(const jsbox::Val& v) {
  std::string text;
  if (v.IsNumber()) {
    text = NumberText(v.ToNumber());
  } else if (v.IsString()) {
    text = v.ToText();
  } else {
    return NewScriptError(ScriptProblem::kNotTextOrNumber, "returned " + Describe(v));
  }
  if (text.empty()) return NewScriptError(ScriptProblem::kEmptyNumber);
  if (text.size() > kMaxNumberBytes) return NewScriptError(ScriptProblem::kNumberTooLong);
  for (size_t i = 0; i < text.size();) {
    uint32_t r = 0;
    size_t n = DecodeRune(text, i, &r);
    // Refuses control characters such as tab and line break, and bytes that do not decode. The
    // test for 0 also keeps the loop from standing still, since i advances by n.
    if (n == 0 || r < 0x20 || r == 0x7F) return NewScriptError(ScriptProblem::kNumberCharacter);
    i += n;
  }
  return text;
}

// Accepts an optional minus, digits, and an optional point that needs digits on both sides:
// "-12.50" and "007" pass, while "+1", ".5", "1." and "1e21" do not.
bool PlainDecimal(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

Result<std::string> RankOf(const jsbox::Val& v) {
  std::string text;
  // Reached when a script returns an object whose rank is absent or null. A bare name does not
  // come here, because ReadOutcome skips RankOf for it and leaves the rank empty.
  if (v.IsUndefined() || v.IsNull()) return NewScriptError(ScriptProblem::kNoRank);
  if (v.IsNumber()) {
    double d = v.ToNumber();
    if (!std::isfinite(d)) return NewScriptError(ScriptProblem::kRankNotDecimal);
    text = NumberText(d);
  } else if (v.IsString()) {
    text = std::string(TrimSpace(v.ToText()));
  } else {
    return NewScriptError(ScriptProblem::kRankNotNumber, "returned " + Describe(v));
  }
  if (text.size() > kMaxRankBytes) return NewScriptError(ScriptProblem::kRankTooLong);
  if (!PlainDecimal(text)) return NewScriptError(ScriptProblem::kRankNotDecimal, text);
  return text;
}

// The saved state, checked and written again as JSON.
Result<std::string> DecodeState(std::string_view text) {
  // A blank state is a fresh start, not an error. Other text must hold one JSON object; an array
  // or a number is refused, because scripts keep their counters as properties.
  if (TrimSpace(text).empty()) return std::string("{}");
  auto v = json::Parse(text);
  if (!v.ok()) {
    std::string detail = v.error().message();
    if (detail.ends_with("after top-level value")) detail = "multiple JSON values";
    return NewScriptError(ScriptProblem::kStateNotObject, detail);
  }
  if (!v->is_object()) return NewScriptError(ScriptProblem::kStateNotObject);
  return json::Encode(*v);
}

std::string FieldsJSON(const json::Object& fields) {
  if (fields.empty()) return "{}";
  auto text = json::Encode(json::Value(fields));
  // Fields that cannot be encoded and parsed again do not fail the run; the script then sees an
  // empty context.
  if (!text.ok() || !json::Parse(*text).ok()) return "{}";
  return std::move(*text);
}

// The time object as JSON text, read in one call.
std::string TimeJSON(SysTime t) {
  // Rounding down instead of toward zero keeps the time of day non-negative before 1970 too: one
  // second before the epoch is 23:59:59 on 31 December 1969.
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(t - day));
  return fmt::format(R"({{"iso":"{}","date":"{}","unix":{},"year":{},"month":{},"day":{},"hour":{},"minute":{},"second":{}}})",
                     FormatRFC3339(t), FormatDate(ymd),
                     std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count(),
                     static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

// The globals of a run; an error when the state or the fields do not parse
// in the interpreter.
Error InstallGlobals(jsbox::Interp& in, const NumberContext& nc, std::string_view state_json,
                     std::string_view fields_json) {
  RemoveNondeterminism(in);
  auto state = jsbox::Parse(in, state_json);
  if (!state.ok()) return state.error();
  auto fields = fields_json == "{}" ? Result<jsbox::Val>(in.Object()) : jsbox::Parse(in, fields_json);
  if (!fields.ok()) return fields.error();
  // The global now comes from the clock, while year, month and day below come from the issue date,
  // so the two can differ when a document is dated to another day.
  auto now = jsbox::Parse(in, TimeJSON(Now()));
  if (!now.ok()) return now.error();
  const std::chrono::year_month_day ymd(nc.IssueDate);
  in.SetGlobal("kind", in.String(nc.Kind));
  in.SetGlobal("scope", in.String(nc.Scope));
  in.SetGlobal("context", *fields);
  in.SetGlobal("issue_date", in.String(FormatDate(ymd)));
  in.SetGlobal("year", in.Number(static_cast<int>(ymd.year())));
  in.SetGlobal("month", in.Number(static_cast<unsigned>(ymd.month())));
  in.SetGlobal("day", in.Number(static_cast<unsigned>(ymd.day())));
  in.SetGlobal("now", *now);
  in.SetGlobal("state", *state);
  InstallNumberHelpers(in);
  return {};
}

// Name, rank and state as the script left them.
Error ReadOutcome(jsbox::Interp& in, const jsbox::Val& value, std::string_view kind, NumberOutcome* out) {
  if (value.IsUndefined()) return NewScriptError(ScriptProblem::kNoReturn);
  jsbox::Val name = value;
  jsbox::Val rank;
  if (IsPlainObject(value)) {
    name = value.Get("name");
    // An empty Val differs from undefined: here it stands for a property read that failed, which
    // is reported as the script having thrown.
    if (name.empty()) return ErrScriptThrew;
    rank = value.Get("rank");
    if (rank.empty()) return ErrScriptThrew;
  }
  auto number = NameOf(name);
  if (!number.ok()) return number.error();
  out->Number = std::move(*number);
  if (!rank.empty()) {
    auto r = RankOf(rank);
    if (!r.ok()) return r.error();
    out->Rank = std::move(*r);
  }
  // A protocol item needs a rank, so a bare name, accepted for other kinds, is refused here.
  if (kind == "protocol_item" && out->Rank.empty()) return NewScriptError(ScriptProblem::kProtocolRank);

  // The state is read from the global again because a script may assign a new object to it. A "var
  // state" inside the script makes a local variable instead, and the global's content is what gets
  // saved.
  jsbox::Val state = in.Global().Get("state");
  if (state.empty()) return ErrScriptThrew;
  if (!IsPlainObject(state)) return NewScriptError(ScriptProblem::kStateReplaced);
  auto json = ObjectJSON(in, state);
  if (!json.ok()) return json.error();
  out->StateJSON = std::move(*json);
  return {};
}

}  // namespace

Result<NumberOutcome> Numbering::Run(const Context& ctx, std::string_view script, bool acquire_slot,
                                     const NumberContext& nc) const {
  if (TrimSpace(script).empty()) return NewScriptError(ScriptProblem::kEmpty);
  if (script.size() > kMaxScriptBytes) return NewScriptError(ScriptProblem::kTooLarge);
  auto state = DecodeState(nc.StateJSON);
  if (!state.ok()) return state.error();
  std::string fields = FieldsJSON(nc.Fields);
  auto program = CompileScript(script);
  if (!program.ok()) return InterpretScriptError(program.error(), 1);

  // Stays a no-op when the caller already holds a slot, so the release call below works in both
  // cases. A nested run that took a second slot could wait on the one its own caller holds.
  jsbox::Release release = [] {};
  if (acquire_slot) {
    auto rel = AcquireSlot(ctx);
    if (!rel.ok()) return rel.error();
    release = std::move(*rel);
  }
  Error install_err;
  NumberOutcome out;
  auto setup = [&](const Context&, jsbox::Interp& in) { install_err = InstallGlobals(in, nc, *state, fields); };
  auto after = [&](const Context&, jsbox::Interp& in, const jsbox::Val& value) -> Error {
    // Setup returns nothing to the sandbox, so its error is kept in install_err. Reading the
    // outcome is skipped in that case, and the error is checked before r below, so a follow-on
    // failure of the script does not hide the real cause.
    if (install_err) return {};
    return ReadOutcome(in, value, nc.Kind, &out);
  };
  auto r = box_.Run(ctx, *program, {}, {}, setup, after);
  release();
  if (install_err) return NewScriptError(ScriptProblem::kRuntime, install_err.message());
  if (!r.ok()) return InterpretScriptError(r.error(), 1);
  return out;
}

}  // namespace daze::numbers
