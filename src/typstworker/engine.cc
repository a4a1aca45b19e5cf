// The only file of the worker that includes Node.js's and V8's headers.
#include "typstworker/engine.h"

#include <node.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace daze::typstworker {

namespace {

// Node's runtime compiles the main script as a function of (process,
// require), where require reaches only Node's built-in modules; the shim
// makes its own require for the engine folder.
int RunInstance(node::MultiIsolatePlatform* platform, const std::vector<std::string>& args) {
  std::vector<std::string> errors;
  const std::vector<std::string> exec_args;
  std::unique_ptr<node::CommonEnvironmentSetup> setup =
      node::CommonEnvironmentSetup::Create(platform, &errors, args, exec_args);
  if (!setup) {
    for (const std::string& e : errors) std::fprintf(stderr, "error: engine runtime: %s\n", e.c_str());
    return 1;
  }
  v8::Isolate* isolate = setup->isolate();
  node::Environment* env = setup->env();
  int code = 1;
  {
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope handle_scope(isolate);
    v8::Context::Scope context_scope(setup->context());
    std::string source(Shim());
    if (node::LoadEnvironment(env, source.c_str()).IsEmpty()) {
      std::fputs("error: engine runtime: the shim did not start\n", stderr);
    } else {
      code = node::SpinEventLoop(env).FromMaybe(1);
    }
    node::Stop(env);
  }
  return code;
}

}  // namespace

int RunEngine(const std::string& exe, const std::string& engine_dir, const std::string& request) {
  std::unique_ptr<node::InitializationResult> init = node::InitializeOncePerProcess(
      {exe}, {node::ProcessInitializationFlags::kNoInitializeV8,
              node::ProcessInitializationFlags::kNoInitializeNodeV8Platform});
  for (const std::string& e : init->errors()) std::fprintf(stderr, "error: engine runtime: %s\n", e.c_str());
  if (init->early_return() != 0) return 1;
  // Node's start-up ignores SIGPIPE; a worker whose pipe closed ends by it.
  std::signal(SIGPIPE, SIG_DFL);
  std::unique_ptr<node::MultiIsolatePlatform> platform = node::MultiIsolatePlatform::Create(2);
  v8::V8::InitializePlatform(platform.get());
  v8::V8::Initialize();
  int code = RunInstance(platform.get(), {exe, engine_dir, request});
  v8::V8::Dispose();
  v8::V8::DisposePlatform();
  node::TearDownOncePerProcess();
  return code;
}

}  // namespace daze::typstworker
