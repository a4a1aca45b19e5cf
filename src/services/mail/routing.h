// The setting "mail.routing": which sender identity kind sends each type of
// outgoing mail, and what happens when that sender cannot send.
//
// Stored form: {"protokoll":{"kind":"individual","onUnavailable":"company"},
// "rechnung":{"kind":"company","onUnavailable":"fail"}}; a type without an
// entry is not configured.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace daze::mail {

// One configured mail type: the identity kind ("individual", "company" or
// "mailing-list") and the fallback ("fail" or "company"; empty means "fail").
struct RoutingEntry {
  std::string Kind;
  std::string OnUnavailable;
  bool operator==(const RoutingEntry&) const = default;
};

// Mail type ("protokoll", "rechnung") to its entry; only configured types.
struct Routing {
  std::map<std::string, RoutingEntry> Entries;
  bool operator==(const Routing&) const = default;

  // The entry of a purpose when it is configured with one of the three
  // identity kinds, OnUnavailable filled ("fail" when empty); otherwise none.
  std::optional<RoutingEntry> Entry(std::string_view purpose) const;
};

// A refused routing value. Carried as the payload of the error ParseRouting
// returns; the error's text is Detail alone. Recognise it with
// As<RoutingError>(err), not by its text.
struct RoutingError {
  std::string Detail;
};

// Parses and checks a stored or proposed value. Blank text, "{}" and "null"
// give an empty routing. Refusals (a RoutingError):
//   "mail.routing must be an object mapping mail types to sender identities"
//   "mail.routing has no mail type %q"
//   "mail.routing.<type>.kind must be one of individual, company, mailing-list"
//   "mail.routing.<type>.onUnavailable must be fail or company"
//   "mail.routing.<type> already sends from the company address; onUnavailable must be fail"
// Types are checked in ascending byte order and the first fault is reported.
// A parsed entry always has OnUnavailable filled.
Result<Routing> ParseRouting(std::string_view raw);

// ParseRouting without the result: nil when the value is acceptable.
Error ValidateRoutingJSON(std::string_view raw);

// The stored form: compact JSON with the "protokoll" and "rechnung" entries
// that are present, each with "kind" as given and "onUnavailable" ("fail"
// when empty); entries under other keys are left out. No entries: "{}".
Result<std::string> EncodeRouting(const Routing& routing);

}  // namespace daze::mail
