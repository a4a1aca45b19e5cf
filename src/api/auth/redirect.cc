// Which app redirect URIs a login may return to: the apps' own schemes, loopback,
// or an origin of the allowed list.
#include <algorithm>

#include "api/auth/broker.h"
#include "base/errors/errors.h"

namespace daze::auth {

namespace {

// The URI schemes of the system's own apps.
constexpr std::string_view kAppRedirectSchemes[] = {"nuvapp"};

bool HTTPScheme(std::string_view scheme) {
  std::string s = ToLowerASCII(scheme);
  return s == "http" || s == "https";
}

}  // namespace

bool isLoopback(const httpclient::URL& u) { return HTTPScheme(u.scheme) && httpclient::IsLoopbackIP(u.Hostname()); }

std::string redirectOrigin(std::string_view uri) {
  auto u = httpclient::ParseURL(TrimSpace(uri));
  if (!u || u->userinfo || u->host.empty() || !HTTPScheme(u->scheme)) return "";
  return ToLowerASCII(u->Origin());
}

Error validateAppRedirectURI(std::string_view uri, std::span<const std::string> allowed) {
  if (uri.empty()) return Error();
  Error refused = errors::WithDetail(ErrRedirectURINotAllowed, Quote(uri));
  auto u = httpclient::ParseURL(uri);
  if (!u || u->userinfo || u->fragment) return refused;
  std::string scheme = ToLowerASCII(u->scheme);
  if (!u->IsOpaque() && !u->host.empty() &&
      std::find(std::begin(kAppRedirectSchemes), std::end(kAppRedirectSchemes), scheme) !=
          std::end(kAppRedirectSchemes)) {
    return Error();
  }
  if (!u->IsOpaque() && isLoopback(*u)) return Error();
  std::string origin = redirectOrigin(uri);
  if (origin.empty()) return refused;
  for (const std::string& a : allowed) {
    std::string o = redirectOrigin(a);
    if (!o.empty() && o == origin) return Error();
  }
  return refused;
}

}  // namespace daze::auth
