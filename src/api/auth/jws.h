// The compact serialisation of a JWS, as the access tokens and the broker's
// assertions both use it (internal to this package).
#pragma once

#include <optional>
#include <string_view>

#include "base/json/json.h"

namespace daze::auth::jws {

struct Parts {
  std::string_view header;         // base64url
  std::string_view payload;        // base64url
  std::string_view signing_input;  // header "." payload
  std::string_view signature;      // base64url
};

// Exactly three parts separated by dots; nullopt otherwise.
std::optional<Parts> Split(std::string_view token);

// A base64url part that holds a JSON object no deeper than `max_depth`;
// nullopt otherwise.
std::optional<json::Value> DecodeObject(std::string_view part, int max_depth);

}  // namespace daze::auth::jws
