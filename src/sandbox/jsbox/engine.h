// Internal: the engines (isolates) of the sandbox and the state of one run in
// them, shared by the compiler, the runner, the growth caps and the handles
// of Interp and Val.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <libplatform/libplatform.h>
#include <v8.h>

#include "sandbox/jsbox/buffers.h"
#include "sandbox/jsbox/jsbox.h"

namespace daze::jsbox {

// alloc.cc: counts array buffers into b.
v8::ArrayBuffer::Allocator* NewCountingAllocator(BufferBudget* b);

inline constexpr uint64_t kMiB = 1024 * 1024;
inline constexpr int kRunSlot = 0;  // isolate data slot of the active run

// The process's platform, set up with the engine's flags on first use; the
// start image is made then.
v8::Platform* Platform();

// image.cc: makes the start image from the programs set (once, from
// Platform, before the first interpreter); the image every interpreter is
// created from (null when none was set or it could not be made); the
// position of a compiled program among the image's programs (-1: none);
// whether a run's preloads are exactly the image's programs.
void MakeStartImage();
v8::StartupData* StartImage();
int ImageSlot(std::string_view name, std::string_view source);
bool ImageHolds(std::span<const Program> preloads);
// The context of the image that holds the programs' effects.
inline constexpr size_t kImageContext = 0;

// A program's source as it is compiled: strict mode, positions unchanged.
std::string StrictSource(std::string_view source);

// The lowest address the interpreter may use on this thread's stack for a
// nesting depth (<= 0: the interpreter's own limit).
uintptr_t StackLimitFor(int depth);

v8::Local<v8::String> Str(v8::Isolate* iso, std::string_view s);
std::string Utf8(v8::Isolate* iso, v8::Local<v8::String> s);
// String(v); nothing when the conversion threw.
std::optional<std::string> TextOf(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Value> v);
// Line and column (from 1) of a caught exception; 0, 0 when unknown.
std::pair<int, int> PositionOf(v8::Local<v8::Context> ctx, const v8::TryCatch& tc);

// The built-ins whose results the growth caps bound.
enum CapMethod { kRepeat, kPadStart, kPadEnd, kReplace, kReplaceAll, kFill, kJoin, kCapCount };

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
  // Fresh contexts, never used; `image` ones are copies of the start
  // image's context.
  struct SpareContext {
    v8::Global<v8::Context> context;
    bool image = false;
  };
  std::vector<SpareContext> spares;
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
    params.snapshot_blob = StartImage();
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

struct Program::Data {
  uint64_t id = 0;
  std::string name;
  std::string source;  // with the strict prefix
  std::vector<uint8_t> cache;
  int image_slot = -1;  // its position among the start image's programs
};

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
  static Interp NewInterp(RunState* rs) { return Interp(rs); }
  static const Program::Data* DataOf(const Program& p) { return p.data_.get(); }
  static Program NewProgram(std::shared_ptr<const Program::Data> d) {
    Program p;
    p.data_ = std::move(d);
    return p;
  }
};

inline RunState* RunOf(v8::Isolate* iso) { return static_cast<RunState*>(iso->GetData(kRunSlot)); }

inline daze::Error Sandbox(std::string_view kind, std::string message, int line = 0, int column = 0) {
  return NewError(kind, std::move(message), line, column);
}

// The JSON of a value's plain data with sorted keys; false when it has
// something JSON cannot hold (a function, a symbol, a cycle, NaN).
bool PlainJson(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Value> v, std::string& out,
               std::vector<v8::Local<v8::Object>>& path);
// The completion value as a copy; nothing when converting it threw.
std::optional<Value> CopyOut(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Value> v);

// Replaces the capped built-ins of the run's fresh context by wrappers. This
// cannot fail on a fresh context unless the run is being terminated.
bool CapGrowth(RunState& rs);

}  // namespace daze::jsbox
