// The only file of the worker that includes Node.js's and V8's headers.
#include "print/typst/typstworker/engine.h"

#include <node.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace daze::typstworker {

// Node's runtime compiles the main script as a function of (process,
// require), where require reaches only Node's built-in modules; the shim
// makes its own require for the engine folder and returns the function that
// runs one request.
struct Engine::Impl {
  std::unique_ptr<node::InitializationResult> init;
  std::unique_ptr<node::MultiIsolatePlatform> platform;
  std::unique_ptr<node::CommonEnvironmentSetup> setup;
  v8::Global<v8::Function> job;
  bool v8_up = false;

  ~Impl() {
    if (setup) {
      {
        v8::Locker locker(setup->isolate());
        v8::Isolate::Scope isolate_scope(setup->isolate());
        job.Reset();
        node::Stop(setup->env());
      }
      setup.reset();
    }
    if (v8_up) {
      v8::V8::Dispose();
      v8::V8::DisposePlatform();
    }
    if (init) node::TearDownOncePerProcess();
  }
};

Engine::Engine() : impl_(std::make_unique<Impl>()) {}
Engine::~Engine() = default;

bool Engine::Start(const std::string& exe, const std::string& engine_dir) {
  impl_->init = node::InitializeOncePerProcess(
      {exe}, {node::ProcessInitializationFlags::kNoInitializeV8,
              node::ProcessInitializationFlags::kNoInitializeNodeV8Platform});
  for (const std::string& e : impl_->init->errors()) std::fprintf(stderr, "error: engine runtime: %s\n", e.c_str());
  if (impl_->init->early_return() != 0) return false;
  // Node's start-up ignores SIGPIPE; a worker whose pipe closed ends by it.
  std::signal(SIGPIPE, SIG_DFL);
  impl_->platform = node::MultiIsolatePlatform::Create(2);
  v8::V8::InitializePlatform(impl_->platform.get());
  v8::V8::Initialize();
  impl_->v8_up = true;
  std::vector<std::string> errors;
  const std::vector<std::string> args = {exe, engine_dir}, exec_args;
  impl_->setup = node::CommonEnvironmentSetup::Create(impl_->platform.get(), &errors, args, exec_args);
  if (!impl_->setup) {
    for (const std::string& e : errors) std::fprintf(stderr, "error: engine runtime: %s\n", e.c_str());
    return false;
  }
  v8::Isolate* isolate = impl_->setup->isolate();
  v8::Locker locker(isolate);
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope handle_scope(isolate);
  v8::Context::Scope context_scope(impl_->setup->context());
  std::string source(Shim());
  v8::MaybeLocal<v8::Value> loaded = node::LoadEnvironment(impl_->setup->env(), source.c_str());
  v8::Local<v8::Value> fn;
  if (!loaded.ToLocal(&fn) || !fn->IsFunction()) {
    std::fputs("error: engine runtime: the shim did not start\n", stderr);
    return false;
  }
  impl_->job.Reset(isolate, fn.As<v8::Function>());
  return true;
}

int Engine::Run(const std::string& request) {
  if (!impl_->setup || impl_->job.IsEmpty()) return 1;
  v8::Isolate* isolate = impl_->setup->isolate();
  v8::Locker locker(isolate);
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope handle_scope(isolate);
  v8::Local<v8::Context> context = impl_->setup->context();
  v8::Context::Scope context_scope(context);
  v8::Local<v8::String> text;
  if (!v8::String::NewFromUtf8(isolate, request.data(), v8::NewStringType::kNormal,
                               static_cast<int>(request.size()))
           .ToLocal(&text)) {
    std::fputs("error: engine runtime: request too large\n", stderr);
    return 1;
  }
  v8::Local<v8::Value> argv[] = {text};
  // The shim catches its own faults; an empty result is an uncaught one,
  // which Node's handler has reported and turned into the exit code.
  impl_->job.Get(isolate)->Call(context, v8::Undefined(isolate), 1, argv).IsEmpty();
  return node::SpinEventLoop(impl_->setup->env()).FromMaybe(1);
}

}  // namespace daze::typstworker
