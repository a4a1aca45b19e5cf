// The start image: the carried programs run once into a context that every
// interpreter of the process can copy, so that a run whose preloads are
// those programs starts from a fresh copy instead of running them again.
//
// The interpreter shares its read-only heap between all interpreters of the
// process, which must therefore all start from the same image: it is made
// while the platform is set up, before the first interpreter, and every
// interpreter is created from it.
#include <cstdio>
#include <mutex>

#include "sandbox/jsbox/engine.h"

namespace daze::jsbox {
namespace {

struct ImageState {
  std::mutex mu;
  bool sealed = false;  // the platform is set up: too late to add programs
  std::vector<Carried> programs;
  v8::StartupData blob{nullptr, 0};
  bool ready = false;
};

ImageState& TheImage() {
  static auto* s = new ImageState();  // lives for the process
  return *s;
}

// Runs the programs in a new context of the image's own interpreter; false
// when one did not compile or threw.
bool RunCarried(v8::Isolate* iso, v8::Local<v8::Context> ctx, const std::vector<Carried>& programs) {
  v8::Context::Scope cs(ctx);
  v8::TryCatch tc(iso);
  for (const Carried& p : programs) {
    std::string source = StrictSource(p.source);
    v8::ScriptOrigin origin(iso, Str(iso, p.name), -1, 0);
    v8::ScriptCompiler::Source src(Str(iso, source), origin);
    v8::Local<v8::Script> script;
    if (!v8::ScriptCompiler::Compile(ctx, &src).ToLocal(&script) || script->Run(ctx).IsEmpty()) return false;
  }
  return true;
}

}  // namespace

bool SetStartImage(std::vector<Carried> programs) {
  ImageState& s = TheImage();
  std::lock_guard lock(s.mu);
  if (s.sealed || !s.programs.empty() || programs.empty()) return false;
  s.programs = std::move(programs);
  return true;
}

bool StartImageReady() {
  Platform();
  ImageState& s = TheImage();
  std::lock_guard lock(s.mu);
  return s.ready;
}

void MakeStartImage() {
  ImageState& s = TheImage();
  std::lock_guard lock(s.mu);
  s.sealed = true;
  if (s.programs.empty()) return;
  bool ok = false;
  v8::StartupData blob{nullptr, 0};
  {
    v8::SnapshotCreator creator;
    v8::Isolate* iso = creator.GetIsolate();
    {
      v8::Locker locker(iso);
      {
        v8::HandleScope hs(iso);
        iso->SetStackLimit(StackLimitFor(0));
        // The default context stays as plain as a new one: runs without the
        // image's preloads start from it.
        creator.SetDefaultContext(v8::Context::New(iso));
        v8::Local<v8::Context> ctx = v8::Context::New(iso);
        ok = RunCarried(iso, ctx, s.programs);
        if (ok) creator.AddContext(ctx);  // index kImageContext
      }
      // Function code is cleared: every copy would carry its own, and the
      // runs compile what they call.
      blob = creator.CreateBlob(v8::SnapshotCreator::FunctionCodeHandling::kClear);
    }
  }
  if (ok && blob.data != nullptr && blob.raw_size > 0) {
    s.blob = blob;
    s.ready = true;
    return;
  }
  delete[] blob.data;
  std::fprintf(stderr, "jsbox: the start image could not be made; runs load their preloads themselves\n");
}

v8::StartupData* StartImage() {
  ImageState& s = TheImage();
  std::lock_guard lock(s.mu);
  return s.ready ? &s.blob : nullptr;
}

int ImageSlot(std::string_view name, std::string_view source) {
  ImageState& s = TheImage();
  std::lock_guard lock(s.mu);
  if (!s.ready) return -1;
  for (size_t i = 0; i < s.programs.size(); ++i) {
    if (s.programs[i].name == name && s.programs[i].source == source) return static_cast<int>(i);
  }
  return -1;
}

bool ImageHolds(std::span<const Program> preloads) {
  ImageState& s = TheImage();
  {
    std::lock_guard lock(s.mu);
    if (!s.ready || preloads.size() != s.programs.size()) return false;
  }
  for (size_t i = 0; i < preloads.size(); ++i) {
    const Program::Data* d = Access::DataOf(preloads[i]);
    if (d == nullptr || d->image_slot != static_cast<int>(i)) return false;
  }
  return true;
}

}  // namespace daze::jsbox
