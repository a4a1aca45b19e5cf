// The V8 side of the sandbox: engines (isolates) with their counting
// allocator, compiling, running, classifying failures, the growth caps, the
// handles of Interp and Val, and the log's value formatting.
//
// A box keeps a few idle engines. Every run gets a fresh context in one of
// them; an engine whose run was terminated (timeout, budget, cancellation) or
// ran into its heap limit is disposed, never reused.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <libplatform/libplatform.h>
#include <v8.h>

#include "core/errors.h"
#include "core/text.h"
#include "jsbox/buffers.h"
#include "jsbox/jsbox.h"

namespace daze::jsbox {

// alloc.cc: counts array buffers into b.
v8::ArrayBuffer::Allocator* NewCountingAllocator(BufferBudget* b);

bool BufferBudget::Admit(size_t n) {
  uint64_t now = total.fetch_add(n) + n;
  if (!armed) return true;
  uint64_t used = heap->load() + now;
  if (used > baseline && used - baseline > limit) {
    exceeded();
    return false;
  }
  return true;
}

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// Compiled as a whole program in strict mode: the directive sits on a line
// of its own that the script origin moves to line 0, so positions in the
// program keep their own line numbers.
constexpr std::string_view kStrictPrefix = "'use strict'; void 0;\n";
// Stack: the interpreter's own limit, and what one level of StackDepth buys
// (a generous frame, so that nesting up to the depth always works) on top of
// room for the entry frames.
constexpr size_t kDefaultStack = 984 * 1024;
constexpr size_t kStackPerLevel = 1024;
constexpr size_t kStackBase = 16 * 1024;
// Below the script's limit the runtime and the collector still need stack.
constexpr size_t kStackReserve = 128 * 1024;
// An engine is replaced after this many runs, so caches cannot pile up.
constexpr int kRunsPerEngine = 1000;
constexpr size_t kScriptsPerEngine = 64;
constexpr int kRunSlot = 0;  // isolate data slot of the active run

const daze::Error errMemory = daze::Error::New("memory");

// The interpreter looks at interrupts (a termination) in a loop only when the
// loop has used up its budget of bytecodes. The engine's budget (132 KiB of
// bytecode) lets a loop whose every turn allocates slowly (a large array, a
// refused buffer followed by the collector's retries) run on for seconds
// after its timeout or its allocation budget, so loops get a small budget.
// The flag is the engine's and holds for every isolate of the process.
constexpr int kInterruptBudget = 1024;
constexpr int kEngineInterruptBudget = 132 * 1024;
constexpr int kTicksPerEngineTick = kEngineInterruptBudget / kInterruptBudget;

// The engine's flags. The same budget paces tiering: at every used-up budget
// the engine looks at the running function and decides whether to optimize
// it. So that the small budget costs no more than the engine's own:
// - the optimizer counts its thresholds in engine budgets (3 of them, plus
//   one per 1100 bytes of bytecode), and small functions wait for them too
//   (by default the first used-up budget may optimize them: here that would
//   be after 1 KiB of work);
// - the baseline compiler is off: at every look at one of its frames the
//   engine maps the frame's code position back to a bytecode offset by
//   walking the code's whole offset table, which for the spreadsheet
//   library's top-level function was half of an import program's run.
// WebAssembly memories are allocated outside the counted heap and buffers;
// programs have no use for it (nor for asm.js, whose validation would set it
// up in every context).
std::string EngineFlags() {
  return fmt::format(
      "--no-expose-wasm --no-validate-asm --interrupt-budget={} --ticks-before-optimization={} "
      "--bytecode-size-allowance-per-tick={} --max-bytecode-size-for-early-opt=0 --no-sparkplug",
      kInterruptBudget, 3 * kTicksPerEngineTick, 1100 / kTicksPerEngineTick);
}

v8::Platform* Platform() {
  static v8::Platform* platform = [] {
    v8::V8::SetFlagsFromString(EngineFlags().c_str());
    v8::V8::InitializeICU();
    v8::Platform* p = v8::platform::NewDefaultPlatform(2).release();  // lives for the process
    v8::V8::InitializePlatform(p);
    v8::V8::Initialize();
    return p;
  }();
  return platform;
}

// The lowest address the interpreter may use on this thread's stack for a
// nesting depth (<= 0: the interpreter's own limit).
uintptr_t StackLimitFor(int depth) {
  auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  size_t want = depth > 0 ? kStackBase + static_cast<size_t>(depth) * kStackPerLevel : kDefaultStack;
  // The thread's stack bottom (for the main thread found in /proc: cached).
  thread_local uintptr_t floor = [] {
    uintptr_t f = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* lo = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &lo, &size) == 0) f = reinterpret_cast<uintptr_t>(lo) + kStackReserve;
      pthread_attr_destroy(&attr);
    }
    return f;
  }();
  uintptr_t limit = sp > want ? sp - want : 0;
  return std::max(limit, floor);
}

v8::Local<v8::String> Str(v8::Isolate* iso, std::string_view s) {
  v8::Local<v8::String> out;
  if (!v8::String::NewFromUtf8(iso, s.data(), v8::NewStringType::kNormal, static_cast<int>(s.size())).ToLocal(&out)) {
    return v8::String::Empty(iso);
  }
  return out;
}

std::string Utf8(v8::Isolate* iso, v8::Local<v8::String> s) {
  std::string out(static_cast<size_t>(s->Utf8Length(iso)), '\0');
  if (!out.empty()) s->WriteUtf8(iso, out.data(), static_cast<int>(out.size()), nullptr, v8::String::NO_NULL_TERMINATION);
  return out;
}

// String(v); nothing when the conversion threw.
std::optional<std::string> TextOf(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Value> v) {
  if (v->IsString()) return Utf8(iso, v.As<v8::String>());
  v8::Local<v8::String> s;
  if (!v->ToString(ctx).ToLocal(&s)) return std::nullopt;
  return Utf8(iso, s);
}

enum CapMethod { kRepeat, kPadStart, kPadEnd, kReplace, kReplaceAll, kFill, kJoin, kCapCount };
struct CapDef {
  const char* ctor;
  const char* method;
};
constexpr CapDef kCaps[kCapCount] = {
    {"String", "repeat"},  {"String", "padStart"},   {"String", "padEnd"}, {"String", "replace"},
    {"String", "replaceAll"}, {"Array", "fill"}, {"Array", "join"},
};

// One isolate with its allocator and its running count of allocated bytes.
struct Engine {
  BufferBudget buffers;
  std::unique_ptr<v8::ArrayBuffer::Allocator> alloc{NewCountingAllocator(&buffers)};
  v8::Isolate* iso = nullptr;
  // Heap bytes allocated up to the last fold: folded at every collection and
  // at the start of a run, readable from the sampling task.
  std::atomic<uint64_t> heap_allocated{0};
  size_t used_base = 0;
  // The heap limit was reached or a buffer was refused: the run is over.
  std::atomic<bool> memory_hit{false};
  v8::Global<v8::UnboundScript> cap_installer;
  v8::Global<v8::FunctionTemplate> cap_template;
  std::unordered_map<uint64_t, v8::Global<v8::UnboundScript>> scripts;
  std::vector<v8::Global<v8::Context>> spares;  // fresh, never used
  int runs = 0;

  uint64_t Counter() const { return heap_allocated.load() + buffers.total.load(); }

  // On the isolate's thread: adds what was allocated since the last fold.
  void Fold() {
    v8::HeapStatistics hs;
    iso->GetHeapStatistics(&hs);
    if (hs.used_heap_size() > used_base) heap_allocated += hs.used_heap_size() - used_base;
    used_base = hs.used_heap_size();
  }

  static void GcPrologue(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void* data) {
    static_cast<Engine*>(data)->Fold();
  }
  static void GcEpilogue(v8::Isolate* iso, v8::GCType, v8::GCCallbackFlags, void* data) {
    v8::HeapStatistics hs;
    iso->GetHeapStatistics(&hs);
    static_cast<Engine*>(data)->used_base = hs.used_heap_size();
  }
  // Without this callback V8 ends the process when the heap is full. The run
  // is terminated and the limit raised so that the termination can unwind.
  static size_t NearHeapLimit(void* data, size_t current, size_t) {
    auto* e = static_cast<Engine*>(data);
    e->memory_hit = true;
    e->iso->TerminateExecution();
    return current + std::max<size_t>(current / 2, 32 * kMiB);
  }

  explicit Engine(uint64_t heap_bytes) {
    Platform();
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = alloc.get();
    // The heap limit backs the sampled budget up against fast growth; V8
    // itself needs a few MiB, so a tiny budget is left to the sampling.
    params.constraints.set_max_old_generation_size_in_bytes(static_cast<size_t>(std::max(heap_bytes, 32 * kMiB)));
    iso = v8::Isolate::New(params);
    iso->AddNearHeapLimitCallback(&Engine::NearHeapLimit, this);
    iso->AddGCPrologueCallback(&Engine::GcPrologue, this);
    iso->AddGCEpilogueCallback(&Engine::GcEpilogue, this);
    iso->SetAllowAtomicsWait(false);
  }

  ~Engine() {
    {
      v8::Locker locker(iso);
      v8::Isolate::Scope scope(iso);
      cap_installer.Reset();
      cap_template.Reset();
      scripts.clear();
      spares.clear();
    }
    v8::platform::NotifyIsolateShutdown(Platform(), iso);
    iso->Dispose();
  }

  // Runs the tasks the platform posted for this isolate (under its lock).
  void Pump() {
    while (v8::platform::PumpMessageLoop(Platform(), iso, v8::platform::MessageLoopBehavior::kDoNotWait)) {
    }
  }
};

// Stops the run's interpreter from another thread until the run is finished.
struct Guard {
  std::mutex mu;
  v8::Isolate* iso;
  bool active = true;
  bool terminated = false;

  explicit Guard(v8::Isolate* i) : iso(i) {}
  void Terminate() {
    std::lock_guard<std::mutex> lock(mu);
    if (!active) return;
    terminated = true;
    iso->TerminateExecution();
  }
  bool Finish() {
    std::lock_guard<std::mutex> lock(mu);
    active = false;
    return terminated;
  }
};

}  // namespace

struct Program::Data {
  uint64_t id = 0;
  std::string name;
  std::string source;  // with the strict prefix
  std::vector<uint8_t> cache;
};

const std::string& Program::name() const {
  static const std::string none;
  return data_ ? data_->name : none;
}

// The state of one run inside its engine; reached from callbacks through the
// isolate's data slot.
struct RunState {
  Engine* engine;
  v8::Isolate* iso;
  v8::Local<v8::Context> context;
  Interp interp;
  Context ctx;
  int64_t max_built = 0;
  v8::Local<v8::Function> originals[kCapCount];
  std::deque<Native> natives;

  RunState(Engine* e, v8::Local<v8::Context> c, Context run_ctx);
};

// The one friend of the public handle types.
struct Access {
  static Val Make(Interp* in, v8::Local<v8::Value> l) {
    static_assert(sizeof(l) == sizeof(void*));
    void* h = nullptr;
    std::memcpy(&h, &l, sizeof h);
    return Val(in, h);
  }
  static v8::Local<v8::Value> Local(const Val& v) {
    v8::Local<v8::Value> l;
    std::memcpy(static_cast<void*>(&l), &v.h_, sizeof v.h_);
    return l;
  }
  static RunState* Run(const Interp& in) { return static_cast<RunState*>(in.run_); }
  static RunState* Run(const Val& v) { return v.in_ ? Run(*v.in_) : nullptr; }
  static Interp* InterpOf(const Val& v) { return v.in_; }
  static Interp NewInterp(RunState* rs) { return Interp(rs); }
  static const Program::Data* DataOf(const Program& p) { return p.data_.get(); }
  static Program NewProgram(std::shared_ptr<const Program::Data> d) {
    Program p;
    p.data_ = std::move(d);
    return p;
  }
};

RunState::RunState(Engine* e, v8::Local<v8::Context> c, Context run_ctx)
    : engine(e), iso(e->iso), context(c), interp(Access::NewInterp(this)), ctx(std::move(run_ctx)) {}

namespace {

RunState* RunOf(v8::Isolate* iso) { return static_cast<RunState*>(iso->GetData(kRunSlot)); }

daze::Error Sandbox(std::string_view kind, std::string message, int line = 0, int column = 0) {
  return NewError(kind, std::move(message), line, column);
}

// ---- values out of the interpreter -----------------------------------------

void JsonQuote(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '<': case '>': case '&':
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
        continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// The JSON of a value's plain data with sorted keys; false when it has
// something JSON cannot hold (a function, a symbol, a cycle, NaN).
bool PlainJson(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Value> v, std::string& out,
               std::vector<v8::Local<v8::Object>>& path) {
  if (v->IsNull() || v->IsUndefined()) {
    out += "null";
    return true;
  }
  if (v->IsBoolean() || v->IsBooleanObject()) {
    out += v->BooleanValue(iso) ? "true" : "false";
    return true;
  }
  if (v->IsNumber()) {
    double d = v.As<v8::Number>()->Value();
    if (!std::isfinite(d)) return false;
    auto t = TextOf(iso, ctx, v);
    if (!t) return false;
    out += *t;
    return true;
  }
  if (v->IsString() || v->IsStringObject()) {
    auto t = TextOf(iso, ctx, v);
    if (!t) return false;
    JsonQuote(out, *t);
    return true;
  }
  if (!v->IsObject() || v->IsFunction() || v->IsSymbolObject() || v->IsBigIntObject()) return false;
  auto obj = v.As<v8::Object>();
  if (path.size() >= 256) return false;
  for (auto& seen : path) {
    if (seen->StrictEquals(obj)) return false;
  }
  path.push_back(obj);
  bool ok = true;
  if (v->IsArray()) {
    auto arr = v.As<v8::Array>();
    out += '[';
    for (uint32_t i = 0; ok && i < arr->Length(); ++i) {
      if (i) out += ',';
      v8::Local<v8::Value> el;
      ok = arr->Get(ctx, i).ToLocal(&el) && PlainJson(iso, ctx, el, out, path);
    }
    out += ']';
  } else {
    v8::Local<v8::Array> names;
    ok = obj->GetOwnPropertyNames(ctx, static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                  v8::KeyConversionMode::kConvertToString)
             .ToLocal(&names);
    std::vector<std::pair<std::string, v8::Local<v8::Value>>> keys;
    for (uint32_t i = 0; ok && i < names->Length(); ++i) {
      v8::Local<v8::Value> k;
      ok = names->Get(ctx, i).ToLocal(&k) && k->IsString();
      if (ok) keys.emplace_back(Utf8(iso, k.As<v8::String>()), k);
    }
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out += '{';
    bool first = true;
    for (auto& [name, key] : keys) {
      if (!ok) break;
      v8::Local<v8::Value> el;
      ok = obj->Get(ctx, key).ToLocal(&el);
      if (!ok) break;
      if (!first) out += ',';
      first = false;
      JsonQuote(out, name);
      out += ':';
      ok = PlainJson(iso, ctx, el, out, path);
    }
    out += '}';
  }
  path.pop_back();
  return ok;
}

// The completion value as a copy; nothing when converting it threw.
std::optional<Value> CopyOut(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Value> v) {
  Value out;
  if (v.IsEmpty() || v->IsUndefined()) {
    out.text = "undefined";
    return out;
  }
  if (v->IsNull()) {
    out.type = Value::Type::kNull;
    out.text = "null";
    return out;
  }
  if (v->IsObject()) {
    out.type = Value::Type::kObject;
    v8::Local<v8::String> json;
    if (v8::JSON::Stringify(ctx, v).ToLocal(&json) && !json->IsUndefined()) {
      out.text = Utf8(iso, json);
      return out;
    }
    if (iso->IsExecutionTerminating()) return std::nullopt;
  } else if (v->IsBoolean()) {
    out.type = Value::Type::kBoolean;
    out.boolean = v->BooleanValue(iso);
  } else if (v->IsNumber()) {
    out.type = Value::Type::kNumber;
    out.number = v.As<v8::Number>()->Value();
  } else if (v->IsString()) {
    out.type = Value::Type::kString;
  }
  auto t = TextOf(iso, ctx, v);
  if (!t) return std::nullopt;
  out.text = std::move(*t);
  return out;
}

// ---- running one program ----------------------------------------------------

// How one script run ended.
struct Outcome {
  enum { kOk, kThrew, kTerminated } how = kOk;
  Value value;
  daze::Error thrown;  // kind "throw" (or "syntax" for a rejected program)
};

bool IsStackOverflow(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Value> exc) {
  if (!exc->IsNativeError()) return false;
  v8::Local<v8::Value> msg;
  if (!exc.As<v8::Object>()->Get(ctx, Str(iso, "message")).ToLocal(&msg) || !msg->IsString()) return false;
  return Utf8(iso, msg.As<v8::String>()) == "Maximum call stack size exceeded";
}

// Line and column (from 1) of a caught exception; 0, 0 when unknown.
std::pair<int, int> PositionOf(v8::Local<v8::Context> ctx, const v8::TryCatch& tc) {
  v8::Local<v8::Message> m = tc.Message();
  if (m.IsEmpty()) return {0, 0};
  int line = m->GetLineNumber(ctx).FromMaybe(0);
  int col = m->GetStartColumn(ctx).FromMaybe(-1) + 1;
  if (line < 1) return {0, 0};
  return {line, col < 1 ? 0 : col};
}

// Classifies a caught exception as kind "throw"; false when the run was
// terminated on the way.
bool ThrownError(RunState& rs, v8::TryCatch& tc, daze::Error* out) {
  if (tc.HasTerminated()) return false;
  auto [line, col] = PositionOf(rs.context, tc);
  v8::Local<v8::Value> exc = tc.Exception();
  std::string text = "error";
  if (!exc.IsEmpty() && !IsStackOverflow(rs.iso, rs.context, exc)) {
    v8::TryCatch inner(rs.iso);
    auto t = TextOf(rs.iso, rs.context, exc);
    if (inner.HasTerminated() || rs.iso->IsExecutionTerminating()) return false;
    if (t) text = std::move(*t);
  }
  *out = Sandbox(kThrow, std::move(text), line, col);
  return true;
}

// The program's script bound to the run's fresh context.
v8::MaybeLocal<v8::Script> Bind(RunState& rs, const Program::Data& p) {
  Engine& e = *rs.engine;
  auto it = e.scripts.find(p.id);
  if (it != e.scripts.end()) return it->second.Get(rs.iso)->BindToCurrentContext();
  if (e.scripts.size() >= kScriptsPerEngine) e.scripts.clear();
  v8::ScriptOrigin origin(rs.iso, Str(rs.iso, p.name), -1, 0);
  auto* cached = new v8::ScriptCompiler::CachedData(p.cache.data(), static_cast<int>(p.cache.size()));
  v8::ScriptCompiler::Source src(Str(rs.iso, p.source), origin, cached);  // owns `cached`
  v8::Local<v8::UnboundScript> unbound;
  if (!v8::ScriptCompiler::CompileUnboundScript(rs.iso, &src, v8::ScriptCompiler::kConsumeCodeCache)
           .ToLocal(&unbound)) {
    return {};
  }
  e.scripts.emplace(p.id, v8::Global<v8::UnboundScript>(rs.iso, unbound));
  return unbound->BindToCurrentContext();
}

// Runs one program in the run's context and copies out what it gave, or
// hands it to the caller's after step; both run while the run can still be
// interrupted. An exception the after step left pending (a getter that
// threw) ends the run like one of the program's own.
Outcome Exec(RunState& rs, const Program::Data& p, bool copy, const After* after = nullptr) {
  Outcome out;
  v8::HandleScope hs(rs.iso);
  v8::TryCatch tc(rs.iso);
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> result;
  if (Bind(rs, p).ToLocal(&script) && script->Run(rs.context).ToLocal(&result)) {
    if (!copy) return out;
    if (after && *after) {
      daze::Error err = (*after)(rs.ctx, rs.interp, Access::Make(&rs.interp, result));
      if (!tc.HasCaught() && !tc.HasTerminated() && !rs.iso->IsExecutionTerminating()) {
        if (!err) return out;
        // A step that gave up because the run's context ended was stopped
        // like the program would have been.
        out.how = rs.ctx.Err() ? Outcome::kTerminated : Outcome::kThrew;
        out.thrown = std::move(err);
        return out;
      }
    } else if (auto v = CopyOut(rs.iso, rs.context, result)) {
      out.value = std::move(*v);
      return out;
    }
  }
  if (tc.HasTerminated() || rs.iso->IsExecutionTerminating() || !tc.HasCaught()) {
    out.how = Outcome::kTerminated;
    return out;
  }
  out.how = ThrownError(rs, tc, &out.thrown) ? Outcome::kThrew : Outcome::kTerminated;
  return out;
}

// ---- growth caps ------------------------------------------------------------

// a*b under the limit m: 0 when either is below 1, m+1 when either alone
// exceeds m.
int64_t Product(int64_t a, int64_t b, int64_t m) {
  if (a < 1 || b < 1) return 0;
  if (a > m || b > m) return m + 1;
  __int128 p = static_cast<__int128>(a) * b;
  return p > m ? m + 1 : static_cast<int64_t>(p);
}

v8::Maybe<int64_t> TextLen(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Value> v) {
  v8::Local<v8::String> s;
  if (v->IsString()) {
    s = v.As<v8::String>();
  } else if (!v->ToString(ctx).ToLocal(&s)) {
    return v8::Nothing<int64_t>();
  }
  return v8::Just<int64_t>(s->Utf8Length(iso));
}

v8::Maybe<int64_t> Int(v8::Local<v8::Context> ctx, v8::Local<v8::Value> v) { return v->IntegerValue(ctx); }

v8::Maybe<int64_t> Predict(v8::Isolate* iso, v8::Local<v8::Context> ctx, int method, v8::Local<v8::Value> self,
                           const std::vector<v8::Local<v8::Value>>& args, int64_t m) {
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : v8::Undefined(iso).As<v8::Value>(); };
  v8::Local<v8::Value> a0 = arg(0);  // undefined when missing
  switch (method) {
    case kRepeat: {
      int64_t len = 0, count = 0;
      if (!TextLen(iso, ctx, self).To(&len) || !Int(ctx, a0).To(&count)) return v8::Nothing<int64_t>();
      return v8::Just(Product(len, count, m));
    }
    case kPadStart:
    case kPadEnd:
      return Int(ctx, a0);
    case kReplace:
    case kReplaceAll: {
      v8::Local<v8::Value> repl = arg(1);
      if (!repl->IsString()) return v8::Just<int64_t>(0);
      int64_t len = 0;
      if (!TextLen(iso, ctx, self).To(&len)) return v8::Nothing<int64_t>();
      int64_t rlen = repl.As<v8::String>()->Utf8Length(iso);
      return v8::Just(Product(len, rlen + 1, m));
    }
    case kFill: {
      if (!self->IsObject()) return v8::Just<int64_t>(0);
      v8::Local<v8::Value> len;
      if (!self.As<v8::Object>()->Get(ctx, Str(iso, "length")).ToLocal(&len)) return v8::Nothing<int64_t>();
      return Int(ctx, len);
    }
    case kJoin: {
      if (!self->IsObject()) return v8::Just<int64_t>(0);
      auto obj = self.As<v8::Object>();
      v8::Local<v8::Value> lenv;
      int64_t n = 0, s = 1;
      if (!obj->Get(ctx, Str(iso, "length")).ToLocal(&lenv) || !Int(ctx, lenv).To(&n)) return v8::Nothing<int64_t>();
      if (!a0->IsUndefined() && !TextLen(iso, ctx, a0).To(&s)) return v8::Nothing<int64_t>();
      int64_t total = 0;
      if (n < 1 || s < 1) {
        total = 0;
      } else if (n > m || s > m) {
        total = m + 1;
      } else {
        total = Product(s, n, m);
      }
      for (int64_t i = 0; i < n && total <= m; ++i) {
        v8::Local<v8::Value> el;
        if (!obj->Get(ctx, static_cast<uint32_t>(i)).ToLocal(&el)) return v8::Nothing<int64_t>();
        if (el->IsString()) total += el.As<v8::String>()->Utf8Length(iso);
      }
      return v8::Just(total);
    }
  }
  return v8::Just<int64_t>(0);
}

// The wrappers are strict functions, so that `this` reaches the prediction
// and the replaced method as given (an API function would box it); they call
// cap(index, this, arguments, new.target). Bit i of `m` says that method i is
// a function on its prototype and is to be replaced.
constexpr std::string_view kCapInstaller =
    "'use strict'; (function (cap, S, A, m) {\n"
    "  function repeat(...a) { return cap(0, this, a, new.target); }\n"
    "  function padStart(...a) { return cap(1, this, a, new.target); }\n"
    "  function padEnd(...a) { return cap(2, this, a, new.target); }\n"
    "  function replace(...a) { return cap(3, this, a, new.target); }\n"
    "  function replaceAll(...a) { return cap(4, this, a, new.target); }\n"
    "  function fill(...a) { return cap(5, this, a, new.target); }\n"
    "  function join(...a) { return cap(6, this, a, new.target); }\n"
    "  if (m & 1) S.repeat = repeat;\n"
    "  if (m & 2) S.padStart = padStart;\n"
    "  if (m & 4) S.padEnd = padEnd;\n"
    "  if (m & 8) S.replace = replace;\n"
    "  if (m & 16) S.replaceAll = replaceAll;\n"
    "  if (m & 32) A.fill = fill;\n"
    "  if (m & 64) A.join = join;\n"
    "})";

void CapCall(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* iso = info.GetIsolate();
  RunState* rs = RunOf(iso);
  v8::Local<v8::Context> ctx = iso->GetCurrentContext();
  int method = info[0].As<v8::Int32>()->Value();
  v8::Local<v8::Value> self = info[1];
  if (!info[3]->IsUndefined()) {
    iso->ThrowException(v8::Exception::TypeError(Str(iso, fmt::format("{} is not a constructor", kCaps[method].method))));
    return;
  }
  auto arr = info[2].As<v8::Array>();
  std::vector<v8::Local<v8::Value>> args(arr->Length());
  for (uint32_t i = 0; i < arr->Length(); ++i) {
    if (!arr->Get(ctx, i).ToLocal(&args[i])) return;
  }
  int64_t predicted = 0;
  if (!Predict(iso, ctx, method, self, args, rs->max_built).To(&predicted)) return;  // the exception passes
  if (predicted > rs->max_built) {
    (void)Throw(rs->interp, fmt::format("{} would build more than {} bytes", kCaps[method].method, rs->max_built));
    return;
  }
  v8::Local<v8::Value> result;
  if (rs->originals[method]->Call(ctx, self, static_cast<int>(args.size()), args.data()).ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
}

// Replaces the capped built-ins of the run's fresh context by wrappers. This
// cannot fail on a fresh context unless the run is being terminated.
bool CapGrowth(RunState& rs) {
  v8::Isolate* iso = rs.iso;
  v8::TryCatch tc(iso);
  v8::Local<v8::Context> ctx = rs.context;
  Engine& e = *rs.engine;
  v8::Local<v8::Function> installer, cap;
  {
    if (e.cap_installer.IsEmpty()) {
      v8::ScriptCompiler::Source src(Str(iso, kCapInstaller));
      v8::Local<v8::UnboundScript> unbound;
      if (!v8::ScriptCompiler::CompileUnboundScript(iso, &src).ToLocal(&unbound)) return false;
      e.cap_installer.Reset(iso, unbound);
      e.cap_template.Reset(iso, v8::FunctionTemplate::New(iso, CapCall, {}, {}, 4, v8::ConstructorBehavior::kThrow));
    }
    v8::Local<v8::Value> f;
    if (!e.cap_installer.Get(iso)->BindToCurrentContext()->Run(ctx).ToLocal(&f) || !f->IsFunction() ||
        !e.cap_template.Get(iso)->GetFunction(ctx).ToLocal(&cap)) {
      return false;
    }
    installer = f.As<v8::Function>();
  }
  // The prototypes and the methods the wrappers call.
  v8::Local<v8::Object> global = ctx->Global();
  v8::Local<v8::Value> protos[2] = {v8::Undefined(iso), v8::Undefined(iso)};
  int mask = 0;
  for (int i = 0; i < kCapCount; ++i) {
    v8::Local<v8::Value> ctor, proto, member;
    if (!global->Get(ctx, Str(iso, kCaps[i].ctor)).ToLocal(&ctor) || !ctor->IsObject()) continue;
    if (!ctor.As<v8::Object>()->Get(ctx, Str(iso, "prototype")).ToLocal(&proto) || !proto->IsObject()) continue;
    if (!proto.As<v8::Object>()->Get(ctx, Str(iso, kCaps[i].method)).ToLocal(&member) || !member->IsFunction()) continue;
    rs.originals[i] = member.As<v8::Function>();
    protos[i < kFill ? 0 : 1] = proto;
    mask |= 1 << i;
  }
  v8::Local<v8::Value> argv[] = {cap, protos[0], protos[1], v8::Int32::New(iso, mask)};
  return !installer->Call(ctx, v8::Undefined(iso), 4, argv).IsEmpty();
}

void NativeCall(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* iso = info.GetIsolate();
  RunState* rs = RunOf(iso);
  auto* fn = static_cast<Native*>(info.Data().As<v8::External>()->Value());
  Interp& in = rs->interp;
  std::vector<Val> args;
  args.reserve(static_cast<size_t>(info.Length()));
  for (int i = 0; i < info.Length(); ++i) args.push_back(Access::Make(&in, info[i]));
  Val result;
  try {
    result = (*fn)(in, Access::Make(&in, info.This()), args);
  } catch (const std::exception& ex) {
    (void)Throw(in, fmt::format("jsbox: native function failed: {}", ex.what()));
    return;
  }
  if (!result.empty()) info.GetReturnValue().Set(Access::Local(result));
}

// ---- the compiler -----------------------------------------------------------

struct Compiler {
  std::mutex mu;
  std::unique_ptr<Engine> engine;
  v8::Global<v8::Context> context;
  std::atomic<uint64_t> next_id{1};
};

Compiler& TheCompiler() {
  static Compiler* c = new Compiler();  // lives for the process
  return *c;
}

}  // namespace

// ---- public operations -------------------------------------------------------

daze::Error NewError(std::string_view kind, std::string message, int line, int column) {
  std::string text = fmt::format("{}: {}", kind, message);
  return daze::Error::WithPayload(std::move(text), Error{std::string(kind), std::move(message), line, column});
}

std::string EngineVersion() { return v8::V8::GetVersion(); }

Options NumberingRuleOptions() {
  Options o;
  o.timeout = std::chrono::seconds(1);
  o.heap_bytes = 128 * kMiB;
  o.slots = 4;
  o.queue_wait = std::chrono::seconds(2);
  o.stack_depth = 128;
  o.max_built_bytes = 1 * kMiB;
  return o;
}

Options ImportProgramOptions() {
  Options o;
  o.timeout = std::chrono::seconds(30);
  o.heap_bytes = 1024 * kMiB;
  o.slots = 2;
  o.queue_wait = std::chrono::seconds(2);
  o.stack_depth = 0;
  o.max_built_bytes = 64 * kMiB;
  return o;
}

namespace {

Result<Program> CompileIn(Compiler& c, std::string_view name, std::string_view source) {
  v8::Isolate* iso = c.engine->iso;
  v8::Locker locker(iso);
  v8::Isolate::Scope is(iso);
  v8::HandleScope hs(iso);
  iso->SetStackLimit(StackLimitFor(0));
  if (c.context.IsEmpty()) c.context.Reset(iso, v8::Context::New(iso));
  v8::Local<v8::Context> ctx = c.context.Get(iso);
  v8::Context::Scope cs(ctx);

  auto data = std::make_shared<Program::Data>();
  data->id = c.next_id++;
  data->name = std::string(name);
  data->source.reserve(kStrictPrefix.size() + source.size());
  data->source.append(kStrictPrefix).append(source);

  v8::TryCatch tc(iso);
  v8::ScriptOrigin origin(iso, Str(iso, name), -1, 0);
  v8::ScriptCompiler::Source src(Str(iso, data->source), origin);
  v8::Local<v8::UnboundScript> unbound;
  if (!v8::ScriptCompiler::CompileUnboundScript(iso, &src, v8::ScriptCompiler::kEagerCompile).ToLocal(&unbound)) {
    v8::Local<v8::Value> exc = tc.Exception();
    std::string text = "the program does not compile";
    int line = 0, col = 0;
    bool syntax = false;
    if (!exc.IsEmpty() && exc->IsNativeError()) {
      v8::Local<v8::Value> n, m;
      auto obj = exc.As<v8::Object>();
      syntax = obj->Get(ctx, Str(iso, "name")).ToLocal(&n) && n->IsString() &&
               Utf8(iso, n.As<v8::String>()) == "SyntaxError" && obj->Get(ctx, Str(iso, "message")).ToLocal(&m) &&
               m->IsString();
      if (syntax) {
        text = Utf8(iso, m.As<v8::String>());
        std::tie(line, col) = PositionOf(ctx, tc);
      }
    }
    if (!syntax && !exc.IsEmpty()) {
      if (auto t = TextOf(iso, ctx, exc)) text = std::move(*t);
    }
    c.engine->Pump();
    return Sandbox(kSyntax, std::move(text), line, col);
  }
  std::unique_ptr<v8::ScriptCompiler::CachedData> cache(v8::ScriptCompiler::CreateCodeCache(unbound));
  if (cache) data->cache.assign(cache->data, cache->data + cache->length);
  c.engine->Pump();
  return Access::NewProgram(std::move(data));
}

}  // namespace

Result<Program> Compile(std::string_view name, std::string_view source) {
  Compiler& c = TheCompiler();
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.engine) c.engine = std::make_unique<Engine>(uint64_t{1024} * kMiB);
  auto r = CompileIn(c, name, source);
  if (c.engine->memory_hit) {
    // The compiler's heap ran full (and its termination is pending): the
    // next program gets a new one.
    {
      v8::Locker locker(c.engine->iso);
      c.context.Reset();
    }
    c.engine.reset();
    if (!r.ok()) return Sandbox(kSyntax, "the program is too large to compile");
  }
  return r;
}

// Keeps the box's idle engines, and tops each up with fresh contexts from a
// background task, so that a run need not wait for its context to be made.
// A spare context has never run anything; it is used once.
struct Box::Impl {
  static constexpr size_t kSpares = 2;

  Options options;
  Semaphore slots;
  HeapWatch heap;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Engine>> idle;
  std::thread warmer;
  bool stop = false;

  Impl(const Options& o, uint64_t heap_bytes, Clock::duration every)
      : options(o), slots(o.slots), heap(heap_bytes, every) {}

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    cv.notify_all();
    if (warmer.joinable()) warmer.join();
  }

  std::unique_ptr<Engine> Take() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!idle.empty()) {
        auto best = std::max_element(idle.begin(), idle.end(),
                                     [](const auto& a, const auto& b) { return a->spares.size() < b->spares.size(); });
        auto e = std::move(*best);
        idle.erase(best);
        return e;
      }
    }
    return std::make_unique<Engine>(options.heap_bytes);
  }

  void Give(std::unique_ptr<Engine> e) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (idle.size() < static_cast<size_t>(options.slots)) {
        idle.push_back(std::move(e));
        if (!warmer.joinable()) warmer = std::thread([this] { Warm(); });
        cv.notify_all();
        return;
      }
    }
    e.reset();  // more engines than slots: disposed outside the lock
  }

  void Warm() {
    std::unique_lock<std::mutex> lock(mu);
    while (!stop) {
      auto it = std::min_element(idle.begin(), idle.end(),
                                 [](const auto& a, const auto& b) { return a->spares.size() < b->spares.size(); });
      if (it == idle.end() || (*it)->spares.size() >= kSpares) {
        cv.wait(lock);
        continue;
      }
      std::unique_ptr<Engine> e = std::move(*it);
      idle.erase(it);
      lock.unlock();
      {
        v8::Locker locker(e->iso);
        v8::Isolate::Scope is(e->iso);
        v8::HandleScope hs(e->iso);
        e->iso->SetStackLimit(StackLimitFor(0));
        e->Pump();  // the collector's tasks, posted while it ran
        e->spares.emplace_back(e->iso, v8::Context::New(e->iso));
      }
      lock.lock();
      idle.push_back(std::move(e));
    }
  }
};

Box Box::New(Options o) {
  if (o.timeout <= Clock::duration::zero()) o.timeout = std::chrono::seconds(30);
  if (o.heap_bytes == 0) o.heap_bytes = 1024 * kMiB;
  if (o.slots <= 0) o.slots = 1;
  if (o.queue_wait <= Clock::duration::zero()) o.queue_wait = std::chrono::seconds(2);
  if (o.stack_depth < 0) o.stack_depth = 0;
  if (o.max_built_bytes <= 0) o.max_built_bytes = 64 * static_cast<int64_t>(kMiB);
  Box b;
  b.impl_ = std::make_shared<Impl>(o, o.heap_bytes, std::chrono::milliseconds(2));
  return b;
}

const Options& Box::options() const { return impl_->options; }

Result<Release> Box::Acquire(const Context& ctx, Clock::duration wait) const {
  if (wait <= Clock::duration::zero()) wait = impl_->options.queue_wait;
  auto rel = impl_->slots.Acquire(ctx, wait);
  if (!rel.ok() && Is(rel.error(), ErrBusy)) return Sandbox(kBusy, "too many scripts are already running");
  return rel;
}

Result<Value> Box::Run(const Context& ctx, const Program& program, std::span<const Program> preloads,
                       Clock::duration timeout, const Setup& setup, const After& after) const {
  Impl& b = *impl_;
  const Program::Data* prog = Access::DataOf(program);
  if (!prog) return daze::Error::New("jsbox: no compiled program");
  for (const Program& p : preloads) {
    if (!Access::DataOf(p)) return daze::Error::New("jsbox: preload: no compiled program");
  }
  if (timeout <= Clock::duration::zero()) timeout = b.options.timeout;
  if (ctx.Err()) return ctx.Cause();

  std::unique_ptr<Engine> engine = b.Take();
  Engine* e = engine.get();
  v8::Isolate* iso = e->iso;
  auto cancellable = WithCancelCause(ctx);
  Context c1 = cancellable.first;
  std::function<void(daze::Error)> cancel1 = cancellable.second;
  Context c2 = c1;
  CancelFunc cancel2 = [] {};
  auto guard = std::make_shared<Guard>(iso);
  bool terminated = false;
  bool memory = false;
  Outcome out;
  daze::Error preload_err;
  {
    v8::Locker locker(iso);
    v8::Isolate::Scope is(iso);
    v8::HandleScope hs(iso);
    iso->SetStackLimit(StackLimitFor(b.options.stack_depth));
    // Registered under the lock, so that a termination reaches this run.
    CancelRegistration reg1 = c1.OnCancel([guard](const daze::Error&) { guard->Terminate(); });
    v8::Local<v8::Context> context;
    if (!e->spares.empty()) {
      context = e->spares.back().Get(iso);
      e->spares.pop_back();
    } else {
      context = v8::Context::New(iso);
    }
    v8::Context::Scope cs(context);
    RunState rs(e, context, c1);
    rs.max_built = b.options.max_built_bytes;
    iso->SetData(kRunSlot, &rs);

    for (const Program& p : preloads) {
      Outcome po = Exec(rs, *Access::DataOf(p), false);
      if (po.how == Outcome::kThrew) {
        preload_err = Wrap(po.thrown, "jsbox: preload");
        break;
      }
      if (po.how == Outcome::kTerminated) {
        out.how = Outcome::kTerminated;
        break;
      }
    }
    CancelRegistration reg2;
    std::function<void()> unwatch;
    if (!preload_err && out.how == Outcome::kOk && !CapGrowth(rs)) out.how = Outcome::kTerminated;
    if (!preload_err && out.how == Outcome::kOk) {
      std::tie(c2, cancel2) = WithTimeout(c1, timeout);
      rs.ctx = c2;
      reg2 = c2.OnCancel([guard](const daze::Error&) { guard->Terminate(); });
      e->Fold();
      auto exceeded = [e, guard] {
        e->memory_hit = true;
        guard->Terminate();
      };
      e->buffers.heap = &e->heap_allocated;
      e->buffers.baseline = e->Counter();
      e->buffers.limit = b.options.heap_bytes;
      e->buffers.exceeded = exceeded;
      e->buffers.armed = true;
      unwatch = b.heap.Watch([e] { return e->Counter(); }, [cancel = cancel1] { cancel(errMemory); });
      if (setup) setup(c2, rs.interp);
      out = Exec(rs, *prog, true, &after);
    }
    terminated = guard->Finish();
    if (unwatch) unwatch();
    e->buffers.armed = false;
    e->buffers.exceeded = nullptr;
    memory = e->memory_hit || Is(c1.Cause(), errMemory);
    iso->SetData(kRunSlot, nullptr);
    if (!terminated && !memory) iso->ContextDisposedNotification();
  }
  cancel2();
  Context timed = c2;
  cancel1(daze::Error());

  if (terminated || memory || ++e->runs >= kRunsPerEngine) {
    engine.reset();
  } else {
    b.Give(std::move(engine));
  }

  if (preload_err) return preload_err;
  if (memory) return Sandbox(kMemory, "the script asked for more memory than it may use");
  // An exception raised after the stop was requested (a native function
  // whose nested run ended with this run's context) is the stop's.
  if (terminated && out.how == Outcome::kThrew) out.how = Outcome::kTerminated;
  switch (out.how) {
    case Outcome::kOk:
      return std::move(out.value);
    case Outcome::kThrew:
      return out.thrown;
    case Outcome::kTerminated:
      break;
  }
  if (ctx.Err()) return ctx.Cause();
  if (Is(timed.Err(), ErrDeadlineExceeded)) {
    return Sandbox(kTimeout, fmt::format("the script ran longer than {}", FormatDuration(timeout)));
  }
  daze::Error cause = timed.Cause();
  return Sandbox(kThrow, cause ? cause.message() : "the script was interrupted");
}

// ---- Interp and Val ----------------------------------------------------------

const Context& Interp::ctx() const { return Access::Run(*this)->ctx; }

Val Interp::Undefined() { return Access::Make(this, v8::Undefined(Access::Run(*this)->iso)); }
Val Interp::Null() { return Access::Make(this, v8::Null(Access::Run(*this)->iso)); }
Val Interp::Bool(bool b) { return Access::Make(this, v8::Boolean::New(Access::Run(*this)->iso, b)); }
Val Interp::Number(double d) { return Access::Make(this, v8::Number::New(Access::Run(*this)->iso, d)); }
Val Interp::String(std::string_view s) { return Access::Make(this, Str(Access::Run(*this)->iso, s)); }
Val Interp::Object() { return Access::Make(this, v8::Object::New(Access::Run(*this)->iso)); }
Val Interp::Array(uint32_t length) {
  return Access::Make(this, v8::Array::New(Access::Run(*this)->iso, static_cast<int>(length)));
}
Val Interp::Global() { return Access::Make(this, Access::Run(*this)->context->Global()); }

Val Interp::Function(std::string_view name, Native fn) {
  RunState* rs = Access::Run(*this);
  rs->natives.push_back(std::move(fn));
  auto data = v8::External::New(rs->iso, &rs->natives.back());
  v8::Local<v8::Function> f;
  if (!v8::Function::New(rs->context, NativeCall, data, 0, v8::ConstructorBehavior::kThrow).ToLocal(&f)) return Val();
  f->SetName(Str(rs->iso, name));
  return Access::Make(this, f);
}

bool Interp::SetGlobal(std::string_view name, const Val& v) { return Global().Set(name, v); }

Val Interp::Bytes(std::string_view bytes) {
  RunState* rs = Access::Run(*this);
  v8::Isolate* iso = rs->iso;
  v8::ArrayBuffer::Allocator* alloc = iso->GetArrayBufferAllocator();
  void* data = alloc->AllocateUninitialized(bytes.size());
  if (!data) return Val();
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  std::shared_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
      data, bytes.size(),
      [](void* p, size_t n, void* a) { static_cast<v8::ArrayBuffer::Allocator*>(a)->Free(p, n); }, alloc);
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(iso, std::move(store));
  return Access::Make(this, v8::Uint8Array::New(buffer, 0, bytes.size()));
}

namespace {
template <class F>
auto WithRun(const Val& v, F f) {
  RunState* rs = Access::Run(v);
  return f(rs, Access::Local(v));
}
}  // namespace

bool Val::IsUndefined() const { return !empty() && Access::Local(*this)->IsUndefined(); }
bool Val::IsNull() const { return !empty() && Access::Local(*this)->IsNull(); }
bool Val::IsBoolean() const { return !empty() && Access::Local(*this)->IsBoolean(); }
bool Val::IsNumber() const { return !empty() && Access::Local(*this)->IsNumber(); }
bool Val::IsString() const { return !empty() && Access::Local(*this)->IsString(); }
bool Val::IsObject() const { return !empty() && Access::Local(*this)->IsObject(); }
bool Val::IsArray() const { return !empty() && Access::Local(*this)->IsArray(); }
bool Val::IsFunction() const { return !empty() && Access::Local(*this)->IsFunction(); }

std::string Val::ToText() const {
  if (empty()) return "undefined";
  return WithRun(*this, [](RunState* rs, v8::Local<v8::Value> l) {
    return TextOf(rs->iso, rs->iso->GetCurrentContext(), l).value_or("");
  });
}

double Val::ToNumber() const {
  if (empty()) return std::numeric_limits<double>::quiet_NaN();
  return WithRun(*this, [](RunState* rs, v8::Local<v8::Value> l) {
    return l->NumberValue(rs->iso->GetCurrentContext()).FromMaybe(std::numeric_limits<double>::quiet_NaN());
  });
}

int64_t Val::ToInteger() const {
  if (empty()) return 0;
  return WithRun(*this, [](RunState* rs, v8::Local<v8::Value> l) {
    return l->IntegerValue(rs->iso->GetCurrentContext()).FromMaybe(0);
  });
}

bool Val::ToBool() const {
  if (empty()) return false;
  return WithRun(*this, [](RunState* rs, v8::Local<v8::Value> l) { return l->BooleanValue(rs->iso); });
}

Val Val::Get(std::string_view key) const {
  if (!IsObject()) return Val();
  return WithRun(*this, [&](RunState* rs, v8::Local<v8::Value> l) {
    v8::Local<v8::Value> out;
    if (!l.As<v8::Object>()->Get(rs->iso->GetCurrentContext(), Str(rs->iso, key)).ToLocal(&out)) return Val();
    return Access::Make(in_, out);
  });
}

Val Val::At(uint32_t index) const {
  if (!IsObject()) return Val();
  return WithRun(*this, [&](RunState* rs, v8::Local<v8::Value> l) {
    v8::Local<v8::Value> out;
    if (!l.As<v8::Object>()->Get(rs->iso->GetCurrentContext(), index).ToLocal(&out)) return Val();
    return Access::Make(in_, out);
  });
}

bool Val::Set(std::string_view key, const Val& v) const {
  if (!IsObject() || v.empty()) return false;
  return WithRun(*this, [&](RunState* rs, v8::Local<v8::Value> l) {
    return l.As<v8::Object>()->Set(rs->iso->GetCurrentContext(), Str(rs->iso, key), Access::Local(v)).FromMaybe(false);
  });
}

bool Val::SetAt(uint32_t index, const Val& v) const {
  if (!IsObject() || v.empty()) return false;
  return WithRun(*this, [&](RunState* rs, v8::Local<v8::Value> l) {
    return l.As<v8::Object>()->Set(rs->iso->GetCurrentContext(), index, Access::Local(v)).FromMaybe(false);
  });
}

bool Val::Delete(std::string_view key) const {
  if (!IsObject()) return false;
  return WithRun(*this, [&](RunState* rs, v8::Local<v8::Value> l) {
    return l.As<v8::Object>()->Delete(rs->iso->GetCurrentContext(), Str(rs->iso, key)).FromMaybe(false);
  });
}

std::string Val::ClassName() const {
  if (empty() || IsUndefined()) return "Undefined";
  return WithRun(*this, [](RunState* rs, v8::Local<v8::Value> l) -> std::string {
    if (l->IsNull()) return "Null";
    if (l->IsNumber()) return "Number";
    if (l->IsString()) return "String";
    if (l->IsBoolean()) return "Boolean";
    if (l->IsSymbol()) return "Symbol";
    if (l->IsBigInt()) return "BigInt";
    if (!l->IsObject()) return "";
    v8::Local<v8::String> tag;
    if (!l.As<v8::Object>()->ObjectProtoToString(rs->iso->GetCurrentContext()).ToLocal(&tag)) return "";
    std::string s = Utf8(rs->iso, tag);  // "[object Tag]"
    constexpr std::string_view kOpen = "[object ";
    if (!s.starts_with(kOpen) || !s.ends_with(']')) return "";
    return s.substr(kOpen.size(), s.size() - kOpen.size() - 1);
  });
}

bool Val::SameObject(const Val& other) const {
  if (!IsObject() || !other.IsObject()) return false;
  return Access::Local(*this)->StrictEquals(Access::Local(other));
}

std::vector<std::string> Val::Keys() const {
  std::vector<std::string> out;
  if (!IsObject()) return out;
  WithRun(*this, [&](RunState* rs, v8::Local<v8::Value> l) {
    auto ctx = rs->iso->GetCurrentContext();
    v8::Local<v8::Array> names;
    if (!l.As<v8::Object>()
             ->GetOwnPropertyNames(ctx, static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                   v8::KeyConversionMode::kConvertToString)
             .ToLocal(&names)) {
      return 0;
    }
    for (uint32_t i = 0; i < names->Length(); ++i) {
      v8::Local<v8::Value> k;
      if (names->Get(ctx, i).ToLocal(&k) && k->IsString()) out.push_back(Utf8(rs->iso, k.As<v8::String>()));
    }
    return 0;
  });
  return out;
}

namespace {

// Raises the run's termination again once a TryCatch of ours has taken it:
// rethrown from that handler it would reach the program as a catchable null
// (the handler has no program frame below it), and the request it answered
// is used up. The new request is taken when the interpreter next enters a
// function, which a nested script does at once; nothing here catches it, so
// it travels up through the program's frames, which cannot catch it.
void Reterminate(v8::Isolate* iso, v8::Local<v8::Context> ctx) {
  iso->TerminateExecution();
  v8::Local<v8::Script> script;
  if (v8::Script::Compile(ctx, Str(iso, "0")).ToLocal(&script)) script->Run(ctx).IsEmpty();
}

}  // namespace

Val Throw(Interp& in, std::string_view message, std::span<const std::pair<std::string, Val>> extra) {
  RunState* rs = Access::Run(in);
  v8::Isolate* iso = rs->iso;
  v8::Local<v8::Context> ctx = iso->GetCurrentContext();
  v8::Local<v8::Value> thrown;
  bool terminated = false;
  {
    v8::TryCatch tc(iso);
    v8::Local<v8::Value> ctor, obj;
    v8::Local<v8::Value> arg = Str(iso, message);
    if (ctx->Global()->Get(ctx, Str(iso, "Error")).ToLocal(&ctor) && ctor->IsObject() &&
        ctor.As<v8::Object>()->IsConstructor() &&
        ctor.As<v8::Object>()->CallAsConstructor(ctx, 1, &arg).ToLocal(&obj) && obj->IsObject()) {
      bool ok = true;
      for (const auto& [name, value] : extra) {
        v8::Local<v8::Value> v = value.empty() ? v8::Undefined(iso).As<v8::Value>() : Access::Local(value);
        ok = ok && obj.As<v8::Object>()->Set(ctx, Str(iso, name), v).FromMaybe(false);
      }
      if (ok) thrown = obj;
    }
    terminated = tc.HasTerminated();
  }
  if (terminated) {
    Reterminate(iso, ctx);
    return Val();
  }
  if (thrown.IsEmpty()) thrown = Str(iso, message);
  iso->ThrowException(thrown);
  return Val();
}

Val Halt(Interp& in) {
  RunState* rs = Access::Run(in);
  Reterminate(rs->iso, rs->iso->GetCurrentContext());
  return Val();
}

Result<Val> Parse(Interp& in, std::string_view json) {
  RunState* rs = Access::Run(in);
  v8::Isolate* iso = rs->iso;
  v8::Local<v8::Context> ctx = iso->GetCurrentContext();
  bool terminated = false;
  Result<Val> out = [&]() -> Result<Val> {
    v8::TryCatch tc(iso);
    v8::Local<v8::Value> jsonv, parse, result;
    if (!ctx->Global()->Get(ctx, Str(iso, "JSON")).ToLocal(&jsonv) || !jsonv->IsObject()) {
      terminated = tc.HasTerminated();
      return daze::Error::New("jsbox: JSON is not an object");
    }
    if (!jsonv.As<v8::Object>()->Get(ctx, Str(iso, "parse")).ToLocal(&parse) || !parse->IsFunction()) {
      terminated = tc.HasTerminated();
      return daze::Error::New("jsbox: JSON.parse is not a function");
    }
    v8::Local<v8::Value> arg = Str(iso, json);
    if (parse.As<v8::Function>()->Call(ctx, jsonv, 1, &arg).ToLocal(&result)) return Access::Make(&in, result);
    if (tc.HasTerminated() || !tc.HasCaught()) {
      terminated = true;
      return daze::Error::New("jsbox: the run was interrupted");
    }
    v8::Local<v8::Value> exc = tc.Exception();
    std::string text = TextOf(iso, ctx, exc).value_or("jsbox: JSON.parse failed");
    terminated = tc.HasTerminated() || iso->IsExecutionTerminating();
    return daze::Error::New(std::move(text));
  }();
  if (terminated) Reterminate(iso, ctx);
  return out;
}

std::string Log::Format(const Val& v) {
  if (v.empty() || v.IsUndefined()) return "undefined";
  if (v.IsNull()) return "null";
  RunState* rs = Access::Run(v);
  v8::Isolate* iso = rs->iso;
  v8::Local<v8::Context> ctx = iso->GetCurrentContext();
  v8::Local<v8::Value> l = Access::Local(v);
  if (l->IsString()) return Utf8(iso, l.As<v8::String>());
  if (l->IsObject()) {
    std::string out;
    std::vector<v8::Local<v8::Object>> path;
    bool terminated = false;
    {
      v8::TryCatch tc(iso);
      if (PlainJson(iso, ctx, l, out, path)) return out;
      terminated = tc.HasTerminated();
    }
    if (terminated) {
      Reterminate(iso, ctx);
      return "";
    }
  }
  return v.ToText();
}

}  // namespace daze::jsbox
