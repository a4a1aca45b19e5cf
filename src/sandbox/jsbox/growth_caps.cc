// The growth caps: the built-ins that can build large strings and arrays from
// small arguments are wrapped, so that a call that would build more than the
// run's limit throws before it builds anything.
#include "sandbox/jsbox/engine.h"

namespace daze::jsbox {
namespace {

struct CapDef {
  const char* ctor;
  const char* method;
};
constexpr CapDef kCaps[kCapCount] = {
    {"String", "repeat"},  {"String", "padStart"},   {"String", "padEnd"}, {"String", "replace"},
    {"String", "replaceAll"}, {"Array", "fill"}, {"Array", "join"},
};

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

}  // namespace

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

}  // namespace daze::jsbox
