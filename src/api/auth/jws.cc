// Splitting a compact JWS into its three parts, and decoding a part into a JSON
// object within a depth bound.
#include "api/auth/jws.h"

#include "base/core/base64.h"

namespace daze::auth::jws {

std::optional<Parts> Split(std::string_view token) {
  size_t dot1 = token.find('.');
  size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return std::nullopt;
  return Parts{token.substr(0, dot1), token.substr(dot1 + 1, dot2 - dot1 - 1), token.substr(0, dot2),
               token.substr(dot2 + 1)};
}

std::optional<json::Value> DecodeObject(std::string_view part, int max_depth) {
  auto raw = base64::DecodeRawURL(part);
  if (!raw) return std::nullopt;
  auto v = json::Parse(*raw, {.max_depth = max_depth});
  if (!v.ok() || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

}  // namespace daze::auth::jws
