// The interpreter side of numbering scripts: the Pad and Bump helpers, numbers as
// text, the bounded conversion of a script's state to JSON and the mapping of sandbox failures.
#include "domains/numbering/numbers/script_js.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/core/text.h"
#include "base/json/writer.h"

namespace daze::numbers {

// Connects C++ with the script values of a numbering run: it installs pad and bump, takes away the
// sources of chance, turns objects into JSON and maps sandbox failures to ScriptErrors. ObjectJSON
// drives a StateWriter, whose Object, Array and Value call each other down the tree and share one
// buffer, one path of open containers and one visit count. An empty jsbox::Val from a read means
// the script raised an exception: the conversion then answers ErrScriptThrew, bump returns empty,
// and the pending exception ends the call.
const Error ErrScriptThrew = Error::New("numbering: the script raised an exception");

namespace {

constexpr int kMaxDepth = 16;
// Holds for one object or array at a time, not for the state as a whole. It is a double so that an
// array's length can be compared before it is narrowed to an integer.
constexpr double kMaxEntries = 4096;
// How many values are converted between two looks at the run's context.
constexpr int kCheckEvery = 1024;

std::string Lower(std::string s) { return ToLowerASCII(s); }

// Writes one value of a state; stops writing (but goes on checking) once
// the output is over the limit.
class StateWriter {
 public:
  StateWriter(jsbox::Interp& in, size_t max_bytes) : in_(in), max_(max_bytes) {}

  Error Object(const jsbox::Val& obj, int depth) {
    if (Error err = Enter(obj)) return err;
    std::vector<std::string> keys = obj.Keys();
    if (static_cast<double>(keys.size()) > kMaxEntries) return NewScriptError(ScriptProblem::kStateTooManyEntries);
    // Sorting makes the text independent of insertion order: {b: 1, a: 2} is written as
    // {"a":2,"b":1}.
    std::sort(keys.begin(), keys.end());
    Put("{");
    bool first = true;
    for (const std::string& k : keys) {
      jsbox::Val v = obj.Get(k);
      if (v.empty()) return ErrScriptThrew;
      if (!first) Put(",");
      first = false;
      PutString(k);
      Put(":");
      if (Error err = Value(v, depth + 1)) return err;
    }
    Put("}");
    // The path holds just the open ancestors, so an object reached twice side by side is written
    // twice, while one inside itself fails. Error returns skip the pop because they abandon the
    // whole conversion.
    path_.pop_back();
    return {};
  }

  Result<std::string> Finish() {
    // Size is reported last, so a state that is too large and also holds a function fails for the
    // function.
    if (over_) return NewScriptError(ScriptProblem::kStateTooLarge);
    return std::move(out_);
  }

 private:
  // Puts the object on the path after the self-reference check.
  Error Enter(const jsbox::Val& obj) {
    for (const jsbox::Val& seen : path_) {
      if (seen.SameObject(obj)) return NewScriptError(ScriptProblem::kStateSelfReference);
    }
    path_.push_back(obj);
    return {};
  }

  void Put(std::string_view s) {
    if (over_) return;
    out_ += s;
    // Exactly max_ bytes still pass; the piece that goes beyond is appended, and later ones are
    // dropped, which bounds the buffer.
    if (out_.size() > max_) over_ = true;
  }
  void PutString(std::string_view s) {
    if (over_) return;
    json::AppendString(&out_, s);
    if (out_.size() > max_) over_ = true;
  }

  Error Array(const jsbox::Val& arr, int depth) {
    if (Error err = Enter(arr)) return err;
    jsbox::Val len = arr.Get("length");
    if (len.empty()) return ErrScriptThrew;
    double n = len.ToNumber();
    // Written as a negated comparison so that NaN is refused too and does not reach the integer
    // cast below.
    if (!(n <= kMaxEntries)) return NewScriptError(ScriptProblem::kStateTooManyEntries);
    Put("[");
    for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) {
      jsbox::Val v = arr.At(i);
      if (v.empty()) return ErrScriptThrew;
      if (i) Put(",");
      if (Error err = Value(v, depth + 1)) return err;
    }
    Put("]");
    path_.pop_back();
    return {};
  }

  Error Value(const jsbox::Val& v, int depth) {
    if (++visits_ % kCheckEvery == 0 && in_.ctx().Err()) return in_.ctx().Err();
    // The top object has depth 0 and its members depth 1, so a value at depth 16 is saved and one
    // at depth 17 fails.
    if (depth > kMaxDepth) return NewScriptError(ScriptProblem::kStateTooDeep);
    // Undefined members are kept as null, unlike with JSON.stringify: {a: undefined} is saved as
    // {"a":null}.
    if (v.IsUndefined() || v.IsNull()) {
      Put("null");
    } else if (v.IsBoolean()) {
      Put(v.ToBool() ? "true" : "false");
    } else if (v.IsNumber()) {
      double d = v.ToNumber();
      if (!std::isfinite(d)) {
        return NewScriptError(ScriptProblem::kStateUnsavable, "a number is infinite or not a number");
      }
      Put(NumberText(d));
    } else if (v.IsString()) {
      PutString(v.ToText());
    } else if (v.IsFunction()) {
      return NewScriptError(ScriptProblem::kStateUnsavable, "cannot save a function");
    } else if (v.IsArray()) {
      return Array(v, depth);
    } else {
      // Arrays and functions were handled above, so what is left is told apart by class: a Map,
      // for instance, fails with "cannot save a map".
      std::string klass = v.ClassName();
      if (klass.empty()) return ErrScriptThrew;
      if (v.IsObject() && klass == "Object") return Object(v, depth);
      return NewScriptError(ScriptProblem::kStateUnsavable, "cannot save a " + Lower(klass));
    }
    return {};
  }

  jsbox::Interp& in_;
  size_t max_;
  std::string out_;
  bool over_ = false;
  std::vector<jsbox::Val> path_;
  int visits_ = 0;
};

jsbox::Val Pad(jsbox::Interp& in, const jsbox::Val&, std::span<const jsbox::Val> args) {
  constexpr std::string_view kWidth = "pad: width must be between 1 and 64";
  if (args.size() < 2 || args[1].IsUndefined()) return jsbox::Throw(in, kWidth);
  // The width as JavaScript makes an integer of it; values whose conversion
  // would run script code (objects) or fail (symbols) count as 0.
  const jsbox::Val& w = args[1];
  int64_t width = 0;
  if (w.IsNumber() || w.IsString() || w.IsBoolean()) width = w.ToInteger();
  if (width < 1 || width > 64) return jsbox::Throw(in, kWidth);

  std::string digits;
  const jsbox::Val* v = args.empty() ? nullptr : &args[0];
  if (v && v->IsNumber()) {
    double d = v->ToNumber();
    if (!std::isfinite(d) || std::trunc(d) != d) {
      return jsbox::Throw(in, "pad: value must be a whole number or digit string");
    }
    digits = NumberText(d);
  } else if (v && v->IsString()) {
    digits = v->ToText();
  } else {
    return jsbox::Throw(in, "pad: value must be a whole number or digit string");
  }
  // Catches what the whole-number check lets through, such as -5 with its sign, as well as strings
  // like "1.5" or "".
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return jsbox::Throw(in, "pad: value must contain digits only");
  }
  // Only fills up and does not cut: pad(7, 4) gives "0007", while pad(12345, 3) stays "12345".
  if (digits.size() < static_cast<size_t>(width)) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return in.String(digits);
}

jsbox::Val Bump(jsbox::Interp& in, const jsbox::Val&, std::span<const jsbox::Val> args) {
  std::string key = "default";
  if (!args.empty() && !args[0].IsUndefined() && !args[0].IsNull()) {
    if (args[0].IsNumber()) {
      // Numbers become text, so bump(7) and bump("7") advance the same counter.
      key = NumberText(args[0].ToNumber());
    } else if (args[0].IsString()) {
      key = args[0].ToText();
    } else {
      return jsbox::Throw(in, "bump: the key must be a string or a number");
    }
  }
  jsbox::Val state = in.Global().Get("state");
  if (state.empty()) return {};
  if (!state.IsObject()) return jsbox::Throw(in, "bump: state is not an object");
  jsbox::Val counters = state.Get("counters");
  if (counters.empty()) return {};
  // A setter that throws leaves its exception pending, which ends the call
  // whatever is returned.
  if (!counters.IsObject()) {
    counters = in.Object();
    state.Set("counters", counters);
  }
  jsbox::Val old = counters.Get(key);
  if (old.empty()) return {};
  // A missing counter, or one that holds something other than a number, starts at 1; a stored 41
  // becomes 42. The count lives in `state`, so it lasts as long as the state is carried on.
  jsbox::Val next = in.Number(old.IsNumber() ? old.ToNumber() + 1 : 1);
  counters.Set(key, next);
  return next;
}

}  // namespace

std::string NumberText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return "0";  // also -0
  char buf[400];  // the longest fixed form of a double is about 330 characters
  // Without a precision, to_chars picks the shortest digits that read back as the same double: 0.1
  // gives "0.1", and 1e21 gives a 1 with 21 zeros.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

bool IsPlainObject(const jsbox::Val& v) {
  return v.IsObject() && !v.IsArray() && !v.IsFunction() && v.ClassName() == "Object";
}

std::string Describe(const jsbox::Val& v) {
  if (v.empty() || v.IsUndefined()) return "undefined";
  if (v.IsNull()) return "null";
  if (v.IsBoolean()) return "a bool";
  // Functions and arrays are objects to JavaScript as well, so they have to be tested before the
  // general object case.
  if (v.IsFunction()) return "a function";
  if (v.IsArray()) return "an array";
  if (v.IsObject()) return "an " + Lower(v.ClassName());
  return "a " + Lower(v.ClassName());
}

Result<std::string> ObjectJSON(jsbox::Interp& in, const jsbox::Val& obj, size_t max_bytes) {
  StateWriter w(in, max_bytes);
  if (Error err = w.Object(obj, 0)) return err;
  return w.Finish();
}

void RemoveNondeterminism(jsbox::Interp& in) {
  jsbox::Val global = in.Global();
  // A script that names Date afterwards gets a ReferenceError; the rest of Math stays usable. This
  // has to run before the script's code, which could otherwise keep a reference to either.
  global.Delete("Date");
  jsbox::Val math = global.Get("Math");
  if (math.IsObject()) math.Delete("random");
}

void InstallNumberHelpers(jsbox::Interp& in) {
  in.SetGlobal("pad", in.Function("pad", Pad));
  in.SetGlobal("bump", in.Function("bump", Bump));
}

Error InterpretScriptError(const Error& err, int line_offset) {
  Error holder;
  if (As<ScriptError>(err, &holder)) return holder;
  if (const jsbox::Error* e = jsbox::AsError(err)) {
    int line = 0, column = 0;
    if (e->line > line_offset) {
      line = e->line - line_offset;
      column = e->column;
    }
    if (e->kind == jsbox::kMemory) return NewScriptError(ScriptProblem::kMemory);
    if (e->kind == jsbox::kSyntax) return NewScriptError(ScriptProblem::kSyntax, e->message, line, column);
    if (e->kind == jsbox::kTimeout) return NewScriptError(ScriptProblem::kTimeout);
    if (e->kind == jsbox::kBusy) return NewScriptError(ScriptProblem::kBusy);
    return NewScriptError(ScriptProblem::kRuntime, e->message, line, column);
  }
  // Errors of neither type become "runtime", so each result carries a ScriptError payload, which
  // RunTest relies on when it dereferences it.
  return NewScriptError(ScriptProblem::kRuntime, err.message());
}

}  // namespace daze::numbers
