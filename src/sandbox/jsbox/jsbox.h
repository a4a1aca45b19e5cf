// Script sandbox: runs one compiled JavaScript program per call in a fresh
// interpreter and bounds it five ways: programs running at once (slots with a
// bounded wait), the time of one run (an interrupting timeout), the bytes its
// interpreter allocates (a budget sampled every 2 ms, plus the interpreter's
// own heap limit), how deep its calls nest, and how large a string or array a
// built-in method may build (growth caps).
//
// The interpreter is V8. Nothing here names a V8 type: values inside a run are
// reached through Interp and Val, which are valid only while the run (or the
// native call that received them) is active.
//
// A caller: Compile once; per run Acquire a slot, Run, call the release.
//
//   auto prog = jsbox::Compile("rule", source);
//   auto rel = box.Acquire(ctx, {});
//   auto val = box.Run(ctx, *prog, {}, {}, [&](const Context& c, jsbox::Interp& in) {
//     in.SetGlobal("log", in.Function("log", log.Function()));
//   });
//   (*rel)();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::jsbox {

// The kinds of a failed Acquire, Compile or Run.
inline constexpr std::string_view kBusy = "busy";
inline constexpr std::string_view kSyntax = "syntax";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kMemory = "memory";
inline constexpr std::string_view kThrow = "throw";

// The payload of a sandbox failure; the daze::Error's text is
// "<kind>: <message>". Line and column count from 1; 0 when unknown.
struct Error {
  std::string kind;
  std::string message;
  int line = 0;
  int column = 0;
};

daze::Error NewError(std::string_view kind, std::string message, int line = 0, int column = 0);

// The payload of err when it is a sandbox failure, else null.
inline const Error* AsError(const daze::Error& err) { return As<Error>(err); }

// "budget: every slot is taken": no slot became free within the wait.
extern const daze::Error ErrBusy;

// A field at zero (or below zero where noted) takes its default in Box::New.
struct Options {
  Clock::duration timeout{};     // longest run; <= 0: 30 s
  uint64_t heap_bytes = 0;       // allocation budget of one run; 0: 1 GiB
  int slots = 0;                 // programs at once; <= 0: 1
  Clock::duration queue_wait{};  // longest wait for a slot; <= 0: 2 s
  int stack_depth = 0;           // deepest call nesting; <= 0: the interpreter's own limit
  int64_t max_built_bytes = 0;   // growth cap of the capped built-ins; <= 0: 64 MiB
};

// The boxes the system uses: numbering rules and import programs.
Options NumberingRuleOptions();
Options ImportProgramOptions();

// The interpreter's version as the linked library reports it ("10.2.154.26").
std::string EngineVersion();

// Frees a slot; call it exactly once (later calls do nothing).
using Release = std::function<void()>;

// Bounds how many holders run at once.
class Semaphore {
 public:
  explicit Semaphore(int slots);
  // Takes a slot, waiting at most `wait` for one: ErrBusy when none became
  // free, the context's error when it ended first.
  Result<Release> Acquire(const Context& ctx, Clock::duration wait) const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// Calls a watched run's function once its counter has grown by more than the
// limit since watching began; the counters are sampled every `every` by one
// task that runs only while something is watched.
class HeapWatch {
 public:
  HeapWatch(uint64_t limit, Clock::duration every);
  ~HeapWatch();
  HeapWatch(const HeapWatch&) = delete;
  HeapWatch& operator=(const HeapWatch&) = delete;

  uint64_t limit() const { return limit_; }

  // Watches `counter` (a never decreasing count of bytes, read from the
  // sampling task). `exceeded` runs under the watch's lock and must not block.
  // The returned function ends the watch.
  std::function<void()> Watch(std::function<uint64_t()> counter, std::function<void()> exceeded);

 private:
  struct State;
  uint64_t limit_;
  std::shared_ptr<State> st_;
};

// A compiled program: compiled once, run in any number of interpreters.
class Program {
 public:
  Program() = default;
  const std::string& name() const;
  bool valid() const { return data_ != nullptr; }
  struct Data;  // defined where the interpreter is

 private:
  friend struct Access;
  std::shared_ptr<const Data> data_;
};

// Compiles `source` in strict mode as a whole program; a failure is kind
// "syntax" with the compiler's message and position.
Result<Program> Compile(std::string_view name, std::string_view source);

// A program the executable carries, by its name (as stack traces show it)
// and source; both live as long as the process.
struct Carried {
  std::string_view name;
  std::string_view source;
};

// Sets the programs of the start image: when the process's interpreter is
// set up (the first Compile or Run), they run once, without a box's bounds,
// into a context that becomes part of the image every interpreter of the
// process starts from. A run whose preloads are exactly these programs
// (compiled from the same names and sources, in this order) then starts from
// a fresh copy of that context instead of running them: nothing of one run
// reaches another, as with preloads run anew. Programs that do not compile
// or throw leave no image (a message on standard error) and the runs load
// their preloads themselves. Their top level may use no global a run's setup
// installs. False, and nothing set, once the interpreter is set up or
// programs are already set.
bool SetStartImage(std::vector<Carried> programs);

// Whether the start image holds the programs set; sets the interpreter up.
bool StartImageReady();

class Interp;

// A value inside a running interpreter. An empty Val stands for "no value".
class Val {
 public:
  Val() = default;
  bool empty() const { return h_ == nullptr; }
  bool IsUndefined() const;
  bool IsNull() const;
  bool IsBoolean() const;
  bool IsNumber() const;
  bool IsString() const;
  bool IsObject() const;
  bool IsArray() const;
  bool IsFunction() const;

  // The class tag as Object.prototype.toString shows it ("Object", "Array",
  // "Error", "Map", ...; for primitives "Number", "String", "Symbol", ...).
  // A Symbol.toStringTag getter that throws leaves its exception pending and
  // gives "".
  std::string ClassName() const;
  // Both are the same object (identity, not equality); false for primitives.
  bool SameObject(const Val& other) const;

  // The value converted as the interpreter converts it (String(v),
  // Number(v)); a conversion that throws leaves the exception pending and
  // gives "" or NaN.
  std::string ToText() const;
  double ToNumber() const;
  int64_t ToInteger() const;  // NaN: 0; saturates at the int64 range
  bool ToBool() const;

  // Member access on objects; empty when the value is not an object or the
  // access threw.
  Val Get(std::string_view key) const;
  Val At(uint32_t index) const;
  bool Set(std::string_view key, const Val& v) const;
  bool SetAt(uint32_t index, const Val& v) const;
  // Removes an own property; false when it could not be removed.
  bool Delete(std::string_view key) const;
  // The own enumerable property names of an object.
  std::vector<std::string> Keys() const;

 private:
  friend struct Access;
  Val(Interp* in, void* h) : in_(in), h_(h) {}
  Interp* in_ = nullptr;
  void* h_ = nullptr;
};

// A native function: receives the interpreter, `this` and the arguments, and
// returns the result (empty: undefined). To raise an exception it returns
// what Throw or Throwf returns.
using Native = std::function<Val(Interp& in, const Val& self, std::span<const Val> args)>;

// The interpreter of one run, handed to the setup function and to natives.
class Interp {
 public:
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // The run's context: it ends at the timeout, the budget or the caller's end.
  const Context& ctx() const;

  Val Undefined();
  Val Null();
  Val Bool(bool b);
  Val Number(double d);
  Val String(std::string_view s);
  Val Object();
  Val Array(uint32_t length = 0);
  Val Global();
  // A function object calling `fn`; it lives as long as the run.
  Val Function(std::string_view name, Native fn);
  bool SetGlobal(std::string_view name, const Val& v);
  // A new Uint8Array over a new ArrayBuffer holding a copy of `bytes`; the
  // buffer counts against the run's allocation budget. Empty when it could
  // not be made (the budget refused it).
  Val Bytes(std::string_view bytes);

 private:
  friend struct Access;
  explicit Interp(void* run) : run_(run) {}
  void* run_;
};

// Raises a JavaScript Error with `message` and the extra properties in the
// running program (a plain string when the global Error is no constructor).
// Returns the value a native function returns to let the exception through.
[[nodiscard]] Val Throw(Interp& in, std::string_view message,
                        std::span<const std::pair<std::string, Val>> extra = {});
template <class... Args>
[[nodiscard]] Val Throwf(Interp& in, fmt::format_string<Args...> f, Args&&... args) {
  return Throw(in, fmt::format(f, std::forward<Args>(args)...));
}

// Ends the run at once from inside a native function, after the function
// has ended the run's context (or had it ended): the program cannot catch it
// and runs no further statement. Returns the value the native returns.
[[nodiscard]] Val Halt(Interp& in);

// JSON.parse(text) in the interpreter; invalid JSON is an error (the
// interpreter's SyntaxError text) and does not end the run.
Result<Val> Parse(Interp& in, std::string_view json);

// A completion value copied out of the interpreter.
struct Value {
  enum class Type { kUndefined, kNull, kBoolean, kNumber, kString, kObject };
  Type type = Type::kUndefined;
  bool boolean = false;
  double number = 0;
  // The value as text: strings themselves, objects as JSON (their text form
  // when JSON cannot hold them), everything else as String(v).
  std::string text;
};

// Installs the caller's globals; receives the run's context and interpreter.
using Setup = std::function<void(const Context& ctx, Interp& in)>;

// Reads the outcome inside the interpreter once the program has completed:
// receives the run's context, the interpreter and the completion value, and
// runs under the run's time limit and allocation budget. Its error is the
// run's (unless the run was stopped meanwhile); an exception it leaves
// pending fails the run as the program's own would.
using After = std::function<daze::Error(const Context& ctx, Interp& in, const Val& completion)>;

// How a box's runs found their contexts: counts since the box was made.
struct Prepared {
  int64_t made = 0;    // contexts made ahead of the runs
  int64_t used = 0;    // runs that started in a context made ahead of them
  int64_t own = 0;     // runs that made their own context
  int64_t waited = 0;  // runs that waited for a preparation under way
  int64_t failed = 0;  // preparations that failed
};

// A sandbox: options, slots and the allocation watch of one feature. Cheap to
// copy (all copies share the same slots).
//
// A box prepares fresh contexts for its runs on a task of its own, off the
// runs' path: once an engine is idle it gets up to two, and after a run
// takes one the next is made. A run that finds none ready while one is
// being made waits for it (at most the queue wait) instead of making its own
// beside it; with none under way it makes its own. A failed preparation
// leaves the runs to make their own contexts until a run gives an engine back.
class Box {
 public:
  static Box New(Options options);
  const Options& options() const;

  // Prepares ahead of the first run too: the task sets the interpreter up
  // (the start image with it), makes an engine and a context for runs with
  // these preloads, and keeps them ready until `ctx` ends or StopKeeping.
  // Returns at once.
  void Keep(const Context& ctx, std::span<const Program> preloads) const;
  // Ends the preparing task and waits for it (at most one preparation under
  // way), and drops the contexts it made that no run took: runs then make
  // their own contexts. Keep starts it again.
  void StopKeeping() const;
  Prepared Figures() const;
  // For tests: every preparation fails while set.
  void FailPreparations(bool fail) const;

  // Takes a slot (wait <= 0: the queue wait): kind "busy" when none became
  // free, the context's error unchanged when it ended first.
  Result<Release> Acquire(const Context& ctx, Clock::duration wait) const;

  // Runs `program` in a fresh interpreter after the preloads (a copy of the
  // start image's context when they are its programs); a timeout <= 0
  // is the box's. Takes no slot by itself. A failure is an Error of a kind,
  // except the caller's own context error and "jsbox: preload: %w". With an
  // after step the completion value goes to it and is not copied out (the
  // Value returned is empty).
  //
  // A native function of a run may start another run (of this box or
  // another) with the run's context: it gets an interpreter of its own and
  // ends when the outer run ends.
  Result<Value> Run(const Context& ctx, const Program& program, std::span<const Program> preloads = {},
                    Clock::duration timeout = {}, const Setup& setup = {}, const After& after = {}) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The script log: the collector behind a program's `log` function, bounded in
// bytes, every line passed through the caller's scrub function. Used by one
// task; no lock.
class Log {
 public:
  // max < 1: 256 KiB; scrub absent: lines pass unchanged.
  explicit Log(int64_t max = 0, std::function<std::string(std::string)> scrub = {});

  void Append(std::string line);
  const std::vector<std::string>& Lines() const { return lines_; }
  bool cut() const { return cut_; }

  // The native function to install as the program's `log`: formats every
  // argument, joins them with one blank and appends the line. The Log must
  // outlive the run.
  Native Function();

  // The log text of a script value.
  static std::string Format(const Val& v);

 private:
  int64_t max_;
  std::function<std::string(std::string)> scrub_;
  std::vector<std::string> lines_;
  int64_t bytes_ = 0;
  bool cut_ = false;
};

}  // namespace daze::jsbox
