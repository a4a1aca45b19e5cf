// The engines' set-up: the process's platform and its flags, the stack limit
// of a run, strings in and out of the interpreter, and the array buffer
// budget.
#include <pthread.h>

#include <algorithm>

#include "sandbox/jsbox/engine.h"

namespace daze::jsbox {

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

// Stack: the interpreter's own limit, and what one level of StackDepth buys
// (a generous frame, so that nesting up to the depth always works) on top of
// room for the entry frames.
constexpr size_t kDefaultStack = 984 * 1024;
constexpr size_t kStackPerLevel = 1024;
constexpr size_t kStackBase = 16 * 1024;
// Below the script's limit the runtime and the collector still need stack.
constexpr size_t kStackReserve = 128 * 1024;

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

}  // namespace

v8::Platform* Platform() {
  static v8::Platform* platform = [] {
    v8::V8::SetFlagsFromString(EngineFlags().c_str());
    v8::V8::InitializeICU();
    v8::Platform* p = v8::platform::NewDefaultPlatform(2).release();  // lives for the process
    v8::V8::InitializePlatform(p);
    v8::V8::Initialize();
    MakeStartImage();
    return p;
  }();
  return platform;
}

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

std::optional<std::string> TextOf(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Value> v) {
  if (v->IsString()) return Utf8(iso, v.As<v8::String>());
  v8::Local<v8::String> s;
  if (!v->ToString(ctx).ToLocal(&s)) return std::nullopt;
  return Utf8(iso, s);
}

std::pair<int, int> PositionOf(v8::Local<v8::Context> ctx, const v8::TryCatch& tc) {
  v8::Local<v8::Message> m = tc.Message();
  if (m.IsEmpty()) return {0, 0};
  int line = m->GetLineNumber(ctx).FromMaybe(0);
  int col = m->GetStartColumn(ctx).FromMaybe(-1) + 1;
  if (line < 1) return {0, 0};
  return {line, col < 1 ? 0 : col};
}

RunState::RunState(Engine* e, v8::Local<v8::Context> c, Context run_ctx)
    : engine(e), iso(e->iso), context(c), interp(Access::NewInterp(this)), ctx(std::move(run_ctx)) {}

}  // namespace daze::jsbox
