// Compiling: one engine of the process checks every program and makes its
// code cache, which the runs' engines consume.
#include <mutex>
#include <tuple>

#include "sandbox/jsbox/engine.h"

namespace daze::jsbox {
namespace {

// Compiled as a whole program in strict mode: the directive sits on a line
// of its own that the script origin moves to line 0, so positions in the
// program keep their own line numbers.
constexpr std::string_view kStrictPrefix = "'use strict'; void 0;\n";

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
  data->source = StrictSource(source);
  data->image_slot = ImageSlot(name, source);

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

std::string StrictSource(std::string_view source) {
  std::string out;
  out.reserve(kStrictPrefix.size() + source.size());
  out.append(kStrictPrefix).append(source);
  return out;
}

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

}  // namespace daze::jsbox
