// Typed tool arguments: the reader the decoders use and the check of a
// decoder against its hand-written schema.
#include <fmt/format.h>

#include <algorithm>

#include "base/core/text.h"
#include "base/json/fields.h"
#include "services/llm/llm.h"

namespace daze::llm {

Result<json::Value> DecodeToolArguments(std::string_view raw) {
  if (TrimSpace(raw).empty()) return json::Value::EmptyObject();
  auto v = json::Parse(raw, {.max_depth = 64});
  if (!v) return Wrap(v.error(), "the arguments are not JSON");
  if (v->is_null()) return json::Value::EmptyObject();
  if (!v->is_object()) return Error::New("the arguments must be a JSON object");
  return v;
}

const json::Value* ArgReader::Take(std::string_view key, bool required) {
  uses_.push_back({std::string(key), required});
  const json::Value* v = args_.Find(key);
  if (v && v->is_null()) v = nullptr;
  if (!v && required && !err_) err_ = Errorf("missing argument {}", Quote(key));
  return v;
}

template <class T, class Convert>
std::optional<T> ArgReader::Read(std::string_view key, bool required, std::string_view want, Convert convert) {
  const json::Value* v = Take(key, required);
  if (!v) return std::nullopt;
  std::optional<T> out = convert(*v);
  if (!out && !err_) err_ = Errorf("argument {} must be {}", Quote(key), want);
  return out;
}

namespace {

// The kernel's reader of T as a conversion: the value, or none when it is of
// another kind. Null is never handed in (Take drops it).
template <class T, Error (*read)(const json::Value&, T*)>
std::optional<T> As(const json::Value& v) {
  T out{};
  if (read(v, &out)) return std::nullopt;
  return out;
}

std::optional<std::string> AsText(const json::Value& v) {
  std::string out;
  if (json::ReadString(v, &out)) return std::nullopt;
  return out;
}

// A list of strings; a null element is no string either.
std::optional<std::vector<std::string>> AsTexts(const json::Value& v) {
  std::vector<std::string> out;
  Error err = json::ReadEach(v, [&](const json::Value& e) -> Error {
    if (e.is_null()) return json::TypeError(e, "string");
    return json::ReadString(e, &out.emplace_back());
  });
  if (err || !v.is_array()) return std::nullopt;
  return out;
}

Error readInt64(const json::Value& v, int64_t* out) { return json::ReadInt(v, out); }

std::optional<int64_t> AsInt(const json::Value& v) {
  if (auto n = As<int64_t, readInt64>(v)) return n;
  // Models write whole numbers as 3.0 now and then.
  if (auto d = As<double, json::ReadDouble>(v);
      d && *d == static_cast<double>(static_cast<int64_t>(*d)) && *d > -9.2e18 && *d < 9.2e18) {
    return static_cast<int64_t>(*d);
  }
  return std::nullopt;
}

}  // namespace

std::string ArgReader::Text(std::string_view key) {
  return Read<std::string>(key, true, "a string", AsText).value_or("");
}
std::optional<std::string> ArgReader::OptionalText(std::string_view key) {
  return Read<std::string>(key, false, "a string", AsText);
}
int64_t ArgReader::Int(std::string_view key) { return Read<int64_t>(key, true, "an integer", AsInt).value_or(0); }
std::optional<int64_t> ArgReader::OptionalInt(std::string_view key) {
  return Read<int64_t>(key, false, "an integer", AsInt);
}
double ArgReader::Number(std::string_view key) {
  return Read<double>(key, true, "a number", As<double, json::ReadDouble>).value_or(0);
}
bool ArgReader::Bool(std::string_view key) {
  return Read<bool>(key, true, "a boolean", As<bool, json::ReadBool>).value_or(false);
}
std::optional<bool> ArgReader::OptionalBool(std::string_view key) {
  return Read<bool>(key, false, "a boolean", As<bool, json::ReadBool>);
}
std::vector<std::string> ArgReader::Texts(std::string_view key) {
  return Read<std::vector<std::string>>(key, true, "a list of strings", AsTexts).value_or(std::vector<std::string>{});
}
json::Value ArgReader::Any(std::string_view key, bool required) {
  const json::Value* v = Take(key, required);
  return v ? *v : json::Value();
}

Error CheckSchema(const json::Value& schema, const std::vector<ArgReader::Use>& uses) {
  if (schema.Get("type").string_or("") != "object") return Error::New("the schema is not of type \"object\"");
  const json::Value& props = schema.Get("properties");
  std::vector<std::string> required;
  for (const json::Value& r : schema.Get("required").as_array() ? *schema.Get("required").as_array() : json::Array{}) {
    if (const std::string* s = r.as_string()) required.push_back(*s);
  }
  auto is_required = [&](std::string_view key) {
    return std::find(required.begin(), required.end(), key) != required.end();
  };
  std::vector<std::string> read;
  for (const ArgReader::Use& u : uses) {
    read.push_back(u.Key);
    if (!props.Contains(u.Key)) return Errorf("the decoder reads {}, which the schema does not describe", Quote(u.Key));
    if (u.Required != is_required(u.Key)) {
      return Errorf("{} is {} by the decoder but {} by the schema", Quote(u.Key),
                    u.Required ? "required" : "optional", u.Required ? "optional" : "required");
    }
    if (props.Get(u.Key).Get("description").string_or("").empty()) {
      return Errorf("the schema gives {} no description", Quote(u.Key));
    }
  }
  if (const json::Object* o = props.as_object()) {
    for (const json::Member& m : *o) {
      if (std::find(read.begin(), read.end(), m.key) == read.end()) {
        return Errorf("the schema describes {}, which the decoder never reads", Quote(m.key));
      }
    }
  }
  for (const std::string& r : required) {
    if (!props.Contains(r)) return Errorf("the schema requires {} without describing it", Quote(r));
  }
  return {};
}

}  // namespace daze::llm
