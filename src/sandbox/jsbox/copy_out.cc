// Values out of the interpreter: the completion value's copy and the plain
// JSON of the log's values.
#include <algorithm>
#include <cmath>

#include "sandbox/jsbox/engine.h"

namespace daze::jsbox {
namespace {

// Turns interpreter values into C++ text in two separate ways. One walks the value itself,
// appending JSON to a caller's string, recursing through arrays and objects, and sending strings
// and key names through a shared quoting helper. The other fills a Value with a type, a native
// boolean or number and a text, and leaves objects to the engine's own JSON. Both may run script
// code, such as getters or toString, so either can fail midway.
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
      // The loop's own step passes the third byte: E2 80 A8 at i = 5 resumes at 8.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

// The JSON of a value's plain data with sorted keys; false when it has
// something JSON cannot hold (a function, a symbol, a cycle, NaN).
bool PlainJson(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Value> v, std::string& out,
               std::vector<v8::Local<v8::Object>>& path) {
  // An undefined property is therefore written as null, where JSON.stringify would drop it.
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
  // The path holds just the open ancestors, so an object met twice side by side is written twice,
  // and only one inside itself is refused.
  for (auto& seen : path) {
    if (seen->StrictEquals(obj)) return false;
  }
  path.push_back(obj);
  bool ok = true;
  if (v->IsArray()) {
    auto arr = v.As<v8::Array>();
    out += '[';
    // The length is read again each turn, since a getter run by Get may change it. Holes read as
    // undefined and become null.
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
    // Names compare as UTF-8 bytes, so "10" comes before "9". Each name stays paired with its
    // original key for the lookup below.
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
  // Reached on failure too, so the path is back as the caller passed it; out then keeps a partial
  // text.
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
    // A failed Stringify, say on a cycle, falls through to String(v), giving "[object Object]" for
    // a plain object. A terminated run must not start another conversion.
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
  // Also takes types without a branch above: a bigint gives its digits, while a symbol throws and
  // yields nothing.
  auto t = TextOf(iso, ctx, v);
  if (!t) return std::nullopt;
  out.text = std::move(*t);
  return out;
}

}  // namespace daze::jsbox
