// The handles of Interp and Val, native functions, throwing into a run, JSON
// parsing and the log's value formatting.
#include <cstring>
#include <limits>

#include "sandbox/jsbox/engine.h"

namespace daze::jsbox {
namespace {

// V8 calls this for every function made by Interp::Function. It wraps the receiver and arguments
// as Val, calls the stored Native and passes its result back. A std::exception must not unwind
// through V8's frames, so it becomes a script error here.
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
  // An empty result leaves the return value as undefined. It is also what Throw and Halt return,
  // so a native can end with "return Throw(...)" and the pending exception surfaces once this
  // callback returns.
  if (!result.empty()) info.GetReturnValue().Set(Access::Local(result));
}

}  // namespace

// Box::Run replaces this context with one that carries the timeout after the preloads have run, so
// a copy taken during a preload would lack the deadline.
const Context& Interp::ctx() const { return Access::Run(*this)->ctx; }

Val Interp::Undefined() { return Access::Make(this, v8::Undefined(Access::Run(*this)->iso)); }
Val Interp::Null() { return Access::Make(this, v8::Null(Access::Run(*this)->iso)); }
Val Interp::Bool(bool b) { return Access::Make(this, v8::Boolean::New(Access::Run(*this)->iso, b)); }
Val Interp::Number(double d) { return Access::Make(this, v8::Number::New(Access::Run(*this)->iso, d)); }
Val Interp::String(std::string_view s) { return Access::Make(this, Str(Access::Run(*this)->iso, s)); }
Val Interp::Object() { return Access::Make(this, v8::Object::New(Access::Run(*this)->iso)); }
// The array has the given length but no elements: Array(3) reads as undefined at 0, 1 and 2 until
// SetAt fills them.
Val Interp::Array(uint32_t length) {
  return Access::Make(this, v8::Array::New(Access::Run(*this)->iso, static_cast<int>(length)));
}
Val Interp::Global() { return Access::Make(this, Access::Run(*this)->context->Global()); }

Val Interp::Function(std::string_view name, Native fn) {
  RunState* rs = Access::Run(*this);
  rs->natives.push_back(std::move(fn));
  // V8 keeps only the raw address of the stored callable, so that element must neither move nor
  // die while the program can still call the function.
  auto data = v8::External::New(rs->iso, &rs->natives.back());
  v8::Local<v8::Function> f;
  // kThrow makes "new f()" a TypeError in the program. If the function can't be created, the
  // caller gets an empty Val.
  if (!v8::Function::New(rs->context, NativeCall, data, 0, v8::ConstructorBehavior::kThrow).ToLocal(&f)) return Val();
  f->SetName(Str(rs->iso, name));
  return Access::Make(this, f);
}

bool Interp::SetGlobal(std::string_view name, const Val& v) { return Global().Set(name, v); }

// Copies the bytes into a new Uint8Array, so the caller's buffer may go away afterwards. The
// memory can stay uninitialized because the copy overwrites all of it.
Val Interp::Bytes(std::string_view bytes) {
  RunState* rs = Access::Run(*this);
  v8::Isolate* iso = rs->iso;
  v8::ArrayBuffer::Allocator* alloc = iso->GetArrayBufferAllocator();
  void* data = alloc->AllocateUninitialized(bytes.size());
  // Allocating by hand lets a refused allocation come back as an empty Val; V8's own sized
  // constructor would end the process.
  if (!data) return Val();
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  // The store owns the memory from here on. Its deleter must be a plain function pointer without
  // captures, so the allocator travels as the extra argument and gets back the same size it handed
  // out.
  std::shared_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
      data, bytes.size(),
      [](void* p, size_t n, void* a) { static_cast<v8::ArrayBuffer::Allocator*>(a)->Free(p, n); }, alloc);
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(iso, std::move(store));
  return Access::Make(this, v8::Uint8Array::New(buffer, 0, bytes.size()));
}

namespace {
// The handle must not be empty: each caller tests empty() or IsObject() first.
template <class F>
auto WithRun(const Val& v, F f) {
  RunState* rs = Access::Run(v);
  return f(rs, Access::Local(v));
}
}  // namespace

// An empty handle answers false to all these tests, even this one, although ToText and ClassName
// treat it as undefined.
bool Val::IsUndefined() const { return !empty() && Access::Local(*this)->IsUndefined(); }
bool Val::IsNull() const { return !empty() && Access::Local(*this)->IsNull(); }
bool Val::IsBoolean() const { return !empty() && Access::Local(*this)->IsBoolean(); }
bool Val::IsNumber() const { return !empty() && Access::Local(*this)->IsNumber(); }
bool Val::IsString() const { return !empty() && Access::Local(*this)->IsString(); }
// True for arrays and functions too, so the property methods below work on them; false for null.
bool Val::IsObject() const { return !empty() && Access::Local(*this)->IsObject(); }
bool Val::IsArray() const { return !empty() && Access::Local(*this)->IsArray(); }
bool Val::IsFunction() const { return !empty() && Access::Local(*this)->IsFunction(); }

std::string Val::ToText() const {
  if (empty()) return "undefined";
  return WithRun(*this, [](RunState* rs, v8::Local<v8::Value> l) {
    return TextOf(rs->iso, rs->iso->GetCurrentContext(), l).value_or("");
  });
}

// Converting an object may run its valueOf or toString. If that throws, the caller sees NaN and
// the exception stays pending, as no TryCatch is set here.
double Val::ToNumber() const {
  if (empty()) return std::numeric_limits<double>::quiet_NaN();
  return WithRun(*this, [](RunState* rs, v8::Local<v8::Value> l) {
    return l->NumberValue(rs->iso->GetCurrentContext()).FromMaybe(std::numeric_limits<double>::quiet_NaN());
  });
}

// Truncates toward zero: 2.9 gives 2 and -2.9 gives -2. NaN and failed conversions give 0.
int64_t Val::ToInteger() const {
  if (empty()) return 0;
  return WithRun(*this, [](RunState* rs, v8::Local<v8::Value> l) {
    return l->IntegerValue(rs->iso->GetCurrentContext()).FromMaybe(0);
  });
}

// Truthiness runs no program code and can't fail: 0 and "" are false, while "0" and an empty
// object are true.
bool Val::ToBool() const {
  if (empty()) return false;
  return WithRun(*this, [](RunState* rs, v8::Local<v8::Value> l) { return l->BooleanValue(rs->iso); });
}

// A missing property gives a non-empty Val holding undefined. An empty Val means this is no object
// or the read threw, for instance in a getter.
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

// False covers a non-object, an empty value and a setter that threw.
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

// Follows the script's delete operator: true for a property that doesn't exist, false for one that
// can't be configured.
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
    // This honours Symbol.toStringTag, so the program can choose the name, and a getter behind it
    // may run or throw.
    if (!l.As<v8::Object>()->ObjectProtoToString(rs->iso->GetCurrentContext()).ToLocal(&tag)) return "";
    std::string s = Utf8(rs->iso, tag);  // "[object Tag]"
    constexpr std::string_view kOpen = "[object ";
    if (!s.starts_with(kOpen) || !s.ends_with(']')) return "";
    // "[object Date]" has 13 characters; less 8 for the opening and 1 for the bracket, 4 remain:
    // "Date".
    return s.substr(kOpen.size(), s.size() - kOpen.size() - 1);
  });
}

// Compares identity, not content: two separate {} differ, and primitives give false even when
// equal.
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
    // Converting keys to strings matters for arrays: ["a", "b"] lists "0" and "1", while numeric
    // keys would fail the IsString test below.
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
  // IsEmpty only consumes the result, which V8 marks as must-use.
  if (v8::Script::Compile(ctx, Str(iso, "0")).ToLocal(&script)) script->Run(ctx).IsEmpty();
}

}  // namespace

// Builds the error with the program's own Error constructor, adds the extra properties and leaves
// it pending. The returned Val is always empty.
Val Throw(Interp& in, std::string_view message, std::span<const std::pair<std::string, Val>> extra) {
  RunState* rs = Access::Run(in);
  v8::Isolate* iso = rs->iso;
  v8::Local<v8::Context> ctx = iso->GetCurrentContext();
  v8::Local<v8::Value> thrown;
  bool terminated = false;
  {
    // The handler covers only the building. ThrowException must come after this scope closes, or
    // the handler would swallow the new error.
    v8::TryCatch tc(iso);
    v8::Local<v8::Value> ctor, obj;
    v8::Local<v8::Value> arg = Str(iso, message);
    // The program may have replaced Error; if it is no constructor or fails, the bare message
    // string is thrown instead.
    if (ctx->Global()->Get(ctx, Str(iso, "Error")).ToLocal(&ctor) && ctor->IsObject() &&
        ctor.As<v8::Object>()->IsConstructor() &&
        ctor.As<v8::Object>()->CallAsConstructor(ctx, 1, &arg).ToLocal(&obj) && obj->IsObject()) {
      bool ok = true;
      for (const auto& [name, value] : extra) {
        v8::Local<v8::Value> v = value.empty() ? v8::Undefined(iso).As<v8::Value>() : Access::Local(value);
        // After one failed Set the rest are skipped and the half-filled object is dropped.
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

// Ends the run with a termination, which the program can't catch, where Throw raises an error it
// can.
Val Halt(Interp& in) {
  RunState* rs = Access::Run(in);
  Reterminate(rs->iso, rs->iso->GetCurrentContext());
  return Val();
}

// Calls JSON.parse as the program's global object has it now. A script exception is caught and
// returned as an error, so none stays pending.
Result<Val> Parse(Interp& in, std::string_view json) {
  RunState* rs = Access::Run(in);
  v8::Isolate* iso = rs->iso;
  v8::Local<v8::Context> ctx = iso->GetCurrentContext();
  bool terminated = false;
  // The lambda ends the TryCatch's scope before Reterminate runs below.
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
    // Turning the exception into text can run program code, so the run may have been stopped since
    // the check above.
    terminated = tc.HasTerminated() || iso->IsExecutionTerminating();
    return daze::Error::New(std::move(text));
  }();
  if (terminated) Reterminate(iso, ctx);
  return out;
}

// Strings are logged without quotes and objects as JSON; an object PlainJson can't render falls
// back to ToText.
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
    // Returning here avoids ToText, which could enter the program again after its stop.
    if (terminated) {
      Reterminate(iso, ctx);
      return "";
    }
  }
  return v.ToText();
}

}  // namespace daze::jsbox
