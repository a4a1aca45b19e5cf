// The broker's settings read from the auth.broker.* keys (absolute URLs; key set and
// token endpoint over https unless on loopback), and the identity's domain and subject.
#include <algorithm>

#include "api/auth/broker.h"
#include "base/errors/errors.h"
#include "base/json/json.h"

namespace daze::auth {

namespace {

// Turns a flat map of text settings into a BrokerConfig, or into an ErrInvalidConfig whose detail
// tells what is at fault. ParseBrokerConfig reads the on/off switch first, then the fixed fields,
// then the provider list, and stops at the first failure. The two BrokerIdentity methods at the
// end work on the identity's own fields and share nothing with the parser.
const Error ErrInvalidBool = Error::New("invalid bool");

// Empty text means false, so a missing switch leaves the broker off. Other words such as "yes" are
// errors and not a silent "off"; the caller replaces this error with one that names the key.
Result<bool> parseBoolSetting(std::string_view text) {
  std::string v = ToLowerASCII(TrimSpace(text));
  if (v.empty() || v == "0" || v == "false" || v == "off") return false;
  if (v == "1" || v == "true" || v == "on") return true;
  return ErrInvalidBool;
}

// Needs both a scheme and a host, so "/callback" fails. The detail names the key but not the
// rejected value.
Result<httpclient::URL> validateAbsoluteURL(std::string_view key, std::string_view value) {
  auto u = httpclient::ParseURL(value);
  if (!u || u->scheme.empty() || u->host.empty()) {
    return errors::Detailf(ErrInvalidConfig, "{} must be an absolute URL", key);
  }
  return u;
}

// Key sets and assertions fetched over plain http could be swapped on the
// way; only a loopback address is exempt.
Error requireHTTPS(std::string_view key, const httpclient::URL& u) {
  std::string scheme = ToLowerASCII(u.scheme);
  if (scheme == "https" || (scheme == "http" && httpclient::IsLoopbackIP(u.Hostname()))) return Error();
  return errors::Detailf(ErrInvalidConfig, "{} must be an https URL", key);
}

// A missing key and a blank value both come back as "", so the checks for empty text cover the two
// cases alike.
std::string Setting(const std::map<std::string, std::string>& s, const std::string& key) {
  auto it = s.find(key);
  return it == s.end() ? std::string() : std::string(TrimSpace(it->second));
}

}  // namespace

bool BrokerConfig::AllowsProvider(std::string_view provider) const {
  // The comparison is exact. ParseBrokerConfig stores names in lower case, so a caller must pass
  // them that way too.
  return std::find(Providers.begin(), Providers.end(), provider) != Providers.end();
}

Result<BrokerConfig> ParseBrokerConfig(const std::map<std::string, std::string>& settings) {
  auto enabled = parseBoolSetting(Setting(settings, "auth.broker.enabled"));
  if (!enabled) return errors::WithDetail(ErrInvalidConfig, "auth.broker.enabled must be true or false");
  // Returns before any other key is looked at: faulty broker settings do no harm while the switch
  // is off.
  if (!*enabled) return BrokerConfig{};

  BrokerConfig cfg;
  // Each entry points into cfg, which lets one table drive both the reading and the checking. The
  // flag marks the values that must be absolute URLs.
  struct Field {
    const char* key;
    std::string* out;
    bool url;
  } fields[] = {
      {"auth.broker.issuer", &cfg.Issuer, true},           {"auth.broker.jwksUri", &cfg.JWKSURI, true},
      {"auth.broker.audience", &cfg.Audience, false},      {"auth.broker.authorizeUrl", &cfg.AuthorizeURL, true},
      {"auth.broker.tokenUrl", &cfg.TokenURL, true},       {"auth.broker.callbackUrl", &cfg.CallbackURL, true},
  };
  for (const Field& f : fields) *f.out = Setting(settings, f.key);
  // Stays out of the table because it may be empty; the loop below would report it as missing.
  cfg.SignupAdminEmail = ToLowerASCII(Setting(settings, "auth.broker.signupAdminEmail"));
  for (const Field& f : fields) {
    if (f.out->empty()) return errors::Detailf(ErrInvalidConfig, "missing {}", f.key);
    if (!f.url) continue;
    DAZE_ASSIGN_OR_RETURN(httpclient::URL u, validateAbsoluteURL(f.key, *f.out));
    // The pointer tells which field this is. Only these two must use https; the other URLs need
    // just a scheme and a host.
    if (f.out == &cfg.JWKSURI || f.out == &cfg.TokenURL) DAZE_RETURN_IF_ERROR(requireHTTPS(f.key, u));
  }

  constexpr std::string_view kProvidersKey = "auth.broker.providers";
  std::string providers = Setting(settings, std::string(kProvidersKey));
  if (providers.empty()) return errors::Detailf(ErrInvalidConfig, "missing {}", kProvidersKey);
  auto list = json::Parse(providers, {.max_depth = 2});
  // Null passes here as a list without entries and is then refused below for naming no provider.
  bool strings = list.ok() && (list->is_null() || list->is_array());
  if (strings && list->is_array()) {
    // Each entry is checked before the loop below dereferences as_string(), which relies on it.
    for (const json::Value& v : *list->as_array()) strings = strings && v.is_string();
  }
  if (!strings) return errors::Detailf(ErrInvalidConfig, "{} must be a JSON array of provider names", kProvidersKey);
  if (list->is_array()) {
    for (const json::Value& v : *list->as_array()) {
      const std::string& entry = *v.as_string();
      // Normalised before both tests, so two spellings that differ only in case or outer blanks
      // count as duplicates. The messages quote the entry as it was written.
      std::string p = ToLowerASCII(TrimSpace(entry));
      if (p != kProviderGoogle && p != kProviderMicrosoft) {
        return errors::Detailf(ErrInvalidConfig, "unknown provider {}", Quote(entry));
      }
      if (cfg.AllowsProvider(p)) return errors::Detailf(ErrInvalidConfig, "duplicate provider {}", Quote(entry));
      cfg.Providers.push_back(std::move(p));
    }
  }
  if (cfg.Providers.empty()) {
    return errors::Detailf(ErrInvalidConfig, "{} must list at least one provider", kProvidersKey);
  }
  // Set last, after every check, so an enabled result from here has all table fields filled and at
  // least one provider.
  cfg.Enabled = true;
  return cfg;
}

std::string BrokerIdentity::EmailDomain() const {
  size_t at = Email.rfind('@');
  if (at == std::string::npos) return "";
  return ToLowerASCII(std::string_view(Email).substr(at + 1));
}

// The provider prefix keeps equal subjects of different providers apart.
std::string BrokerIdentity::IdentitySubject() const { return Provider + ":" + Subject; }

}  // namespace daze::auth
