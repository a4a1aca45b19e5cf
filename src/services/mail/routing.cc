// The parse and check of the routing setting with refusals naming the faulty
// entry, one mail type's entry, and the setting written back in stored form.
#include "services/mail/routing.h"

#include <fmt/format.h>

#include "base/core/text.h"
#include "base/json/json.h"
#include "base/json/writer.h"
#include "services/mail/message.h"

namespace daze::mail {

namespace {

constexpr std::string_view kShape = "mail.routing must be an object mapping mail types to sender identities";

Error Refuse(std::string detail) {
  std::string text = detail;
  return Error::WithPayload(std::move(text), RoutingError{std::move(detail)});
}

// Reads one string member of an entry: a string replaces `out`, null leaves
// it as it is, anything else is a fault of the shape.
bool ReadText(const json::Value& v, std::string* out) {
  if (v.is_null()) return true;
  const std::string* s = v.as_string();
  if (!s) return false;
  *out = *s;
  return true;
}

// The entry objects as given, later members of one name replacing earlier
// ones; false when the value does not have the routing's shape.
bool Decode(const json::Value& doc, std::map<std::string, RoutingEntry>* out) {
  if (doc.is_null()) return true;
  const json::Object* members = doc.as_object();
  if (!members) return false;
  for (const json::Member& m : *members) {
    RoutingEntry e;
    if (const json::Object* fields = m.value.as_object()) {
      for (const json::Member& f : *fields) {
        if (EqualFoldASCII(f.key, "kind")) {
          if (!ReadText(f.value, &e.Kind)) return false;
        } else if (EqualFoldASCII(f.key, "onUnavailable")) {
          if (!ReadText(f.value, &e.OnUnavailable)) return false;
        }
      }
    } else if (!m.value.is_null()) {
      return false;
    }
    (*out)[m.key] = std::move(e);
  }
  return true;
}

}  // namespace

Result<Routing> ParseRouting(std::string_view raw) {
  if (TrimSpace(raw).empty()) return Routing{};
  auto doc = json::Parse(raw);
  std::map<std::string, RoutingEntry> given;
  if (!doc.ok() || !Decode(*doc, &given)) return Refuse(std::string(kShape));
  Routing r;
  for (auto& [type, e] : given) {  // ascending byte order
    if (!ValidPurpose(type)) {
      return Refuse(fmt::format("mail.routing has no mail type {}", Quote(type)));
    }
    if (!ValidIdentityKind(e.Kind)) {
      return Refuse(fmt::format("mail.routing.{}.kind must be one of individual, company, mailing-list", type));
    }
    if (e.OnUnavailable.empty()) e.OnUnavailable = "fail";
    if (e.OnUnavailable != "fail" && e.OnUnavailable != "company") {
      return Refuse(fmt::format("mail.routing.{}.onUnavailable must be fail or company", type));
    }
    if (e.Kind == "company" && e.OnUnavailable == "company") {
      return Refuse(
          fmt::format("mail.routing.{} already sends from the company address; onUnavailable must be fail", type));
    }
    r.Entries.emplace(type, std::move(e));
  }
  return r;
}

Error ValidateRoutingJSON(std::string_view raw) {
  auto r = ParseRouting(raw);
  return r.ok() ? Error() : r.error();
}

std::optional<RoutingEntry> Routing::Entry(std::string_view purpose) const {
  auto it = Entries.find(std::string(purpose));
  if (it == Entries.end() || !ValidIdentityKind(it->second.Kind)) return std::nullopt;
  RoutingEntry e = it->second;
  if (e.OnUnavailable.empty()) e.OnUnavailable = "fail";
  return e;
}

Result<std::string> EncodeRouting(const Routing& routing) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  for (std::string_view purpose : Purposes()) {  // already in ascending order
    auto it = routing.Entries.find(std::string(purpose));
    if (it == routing.Entries.end()) continue;
    const RoutingEntry& e = it->second;
    w.Key(purpose).BeginObject();
    w.Field("kind", e.Kind).Field("onUnavailable", e.OnUnavailable.empty() ? "fail" : e.OnUnavailable);
    w.EndObject();
  }
  w.EndObject();
  if (w.error()) return w.error();
  return out;
}

}  // namespace daze::mail
