// The settings catalogue: one entry per setting key, with its codec.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "config/orgsettings/catalog.h"
#include "services/mail/routing.h"

namespace daze::orgsettings {

namespace {

using Row = sql::Setting;
using Params = sql::UpsertSettingsParams;

// One entry over a column of the row (type R) and a parameter (type P);
// without a decoder the entry is read-only.
template <class R, class P>
settingDef setting(std::string key, settingKind kind, std::optional<std::string> (*encode)(const R&), R Row::*field,
                   bool (*decode)(std::string_view, P&), P Params::*param) {
  // A null decoder marks the entry read-only, and Set then stays an empty std::function. Calling
  // an empty one throws std::bad_function_call, so test ReadOnly or Set before using it.
  settingDef d{.Key = std::move(key), .Kind = std::move(kind), .ReadOnly = decode == nullptr};
  // The lambda copies the function pointer and the member pointer, so an entry depends on no row
  // and can be kept as long as needed.
  d.Get = [encode, field](const Row& row) { return encode(row.*field); };
  if (decode) {
    d.Set = [decode, param](Params& p, std::string_view text) {
      // The text is decoded into a local first, so a refusal leaves the parameter as it was. On
      // success the parameter is overwritten even when the decoded value is unset, as for a blank
      // JSON text.
      P v{};
      if (!decode(text, v)) return false;
      p.*param = std::move(v);
      return true;
    };
  }
  return d;
}

using Text = std::optional<std::string>;
using Flag = std::optional<bool>;

settingDef jsonSetting(std::string key, Text Row::*f, Text Params::*p) {
  return setting<Text, Text>(std::move(key), "json", encodeJSON, f, decodeJSON, p);
}
settingDef stringSetting(std::string key, Text Row::*f, Text Params::*p) {
  return setting<Text, Text>(std::move(key), "string", encodeString, f, decodeString, p);
}
// The column has three states: true, false and unset. An unset one yields no text, unlike in
// plainBoolSetting, where the key has a text for any row.
settingDef boolSetting(std::string key, Flag Row::*f, Flag Params::*p) {
  return setting<Flag, Flag>(std::move(key), "bool", encodeBool, f, nullBool, p);
}
// The column is a plain bool but the parameter is optional, so that an upsert can tell "set to
// false" from "not named".
settingDef plainBoolSetting(std::string key, bool Row::*f, Flag Params::*p) {
  return setting<bool, Flag>(std::move(key), "bool", encodePlainBool, f, strictBool, p);
}
settingDef timeSetting(std::string key, std::optional<SysTime> Row::*f, std::optional<SysTime> Params::*p) {
  return setting<std::optional<SysTime>, std::optional<SysTime>>(std::move(key), "time", encodeTime, f,
                                                                 nullTimeMillis, p);
}
settingDef readOnlyString(std::string key, Text Row::*f) {
  return setting<Text, Text>(std::move(key), "string", encodeString, f, nullptr, nullptr);
}
// Text only fills the template's parameter type here. With both the decoder and the parameter
// pointer null, nothing is ever written through it.
settingDef readOnlyInt(std::string key, std::optional<int64_t> Row::*f) {
  return setting<std::optional<int64_t>, Text>(std::move(key), "int", encodeInt, f, nullptr, nullptr);
}
// Get, Set and Validate all stay empty because no column of the settings row stands behind these
// keys, so Kind has to be checked before Get is called. ReadOnly blocks the ordinary path through
// Set, while applyOrgReferencePatch writes the values to their own rows.
settingDef reference(std::string key) {
  return settingDef{.Key = std::move(key), .Kind = std::string(kindReference), .ReadOnly = true};
}

std::vector<settingDef> buildEntries() {
  std::vector<settingDef> e;
  e.reserve(38);
  // Built ahead of the list because Validate must be attached before the entry is moved in. The
  // routing check then sees the raw text, as decodeJSON does not look inside it.
  settingDef routing = jsonSetting("mail.routing", &Row::MailRouting, &Params::MailRouting);
  routing.Validate = validateMailRoutingJSON;
  e.push_back(jsonSetting("org.config", &Row::OrgConfig, &Params::OrgConfig));
  e.push_back(std::move(routing));
  e.push_back(boolSetting("setup.completed", &Row::SetupCompleted, &Params::SetupCompleted));
  e.push_back(timeSetting("setup.completedAt", &Row::SetupCompletedAt, &Params::SetupCompletedAt));
  e.push_back(stringSetting("setup.mode", &Row::SetupMode, &Params::SetupMode));
  // These eight keys are the same ones that kAddressKeys and kAddresseeKeys name in the profile
  // code. A key added here also needs a place there, in loadOrgFields and in the two upsert
  // functions.
  for (const char* key : {"org.name", "org.street", "org.postal_code", "org.city", "org.country", "org.vat_id",
                          "org.endpoint_scheme", "org.endpoint_id"}) {
    e.push_back(reference(key));
  }
  e.push_back(stringSetting("org.phone", &Row::OrgPhone, &Params::OrgPhone));
  e.push_back(stringSetting("org.email", &Row::OrgEmail, &Params::OrgEmail));
  e.push_back(stringSetting("org.web", &Row::OrgWeb, &Params::OrgWeb));
  e.push_back(stringSetting("org.iban", &Row::OrgIban, &Params::OrgIban));
  e.push_back(stringSetting("org.bic", &Row::OrgBic, &Params::OrgBic));
  // The logo keys have no decoder, so a settings map cannot change a digest apart from its sizes.
  // SetOrgLogo and SetOrgLogoBackground write them together.
  e.push_back(readOnlyString("org.logo_sha", &Row::OrgLogoSha));
  e.push_back(readOnlyInt("org.logo_width", &Row::OrgLogoWidth));
  e.push_back(readOnlyInt("org.logo_height", &Row::OrgLogoHeight));
  e.push_back(readOnlyString("org.logo_source_sha", &Row::OrgLogoSourceSha));
  e.push_back(readOnlyInt("org.logo_source_width", &Row::OrgLogoSourceWidth));
  e.push_back(readOnlyInt("org.logo_source_height", &Row::OrgLogoSourceHeight));
  e.push_back(readOnlyString("org.logo_background", &Row::OrgLogoBackground));
  e.push_back(boolSetting("auth.broker.enabled", &Row::AuthBrokerEnabled, &Params::AuthBrokerEnabled));
  e.push_back(stringSetting("auth.broker.issuer", &Row::AuthBrokerIssuer, &Params::AuthBrokerIssuer));
  e.push_back(stringSetting("auth.broker.jwksUri", &Row::AuthBrokerJwksUri, &Params::AuthBrokerJwksUri));
  e.push_back(stringSetting("auth.broker.audience", &Row::AuthBrokerAudience, &Params::AuthBrokerAudience));
  e.push_back(
      stringSetting("auth.broker.authorizeUrl", &Row::AuthBrokerAuthorizeUrl, &Params::AuthBrokerAuthorizeUrl));
  e.push_back(stringSetting("auth.broker.tokenUrl", &Row::AuthBrokerTokenUrl, &Params::AuthBrokerTokenUrl));
  e.push_back(stringSetting("auth.broker.callbackUrl", &Row::AuthBrokerCallbackUrl, &Params::AuthBrokerCallbackUrl));
  e.push_back(jsonSetting("auth.broker.providers", &Row::AuthBrokerProviders, &Params::AuthBrokerProviders));
  e.push_back(stringSetting("auth.broker.signupAdminEmail", &Row::AuthBrokerSignupAdminEmail,
                            &Params::AuthBrokerSignupAdminEmail));
  e.push_back(stringSetting("auth.broker.accessSigningKey", &Row::AuthBrokerAccessSigningKey,
                            &Params::AuthBrokerAccessSigningKey));
  e.push_back(boolSetting("auth.bootstrap.lock", &Row::AuthBootstrapLock, &Params::AuthBootstrapLock));
  e.push_back(plainBoolSetting("mcp.enabled", &Row::McpEnabled, &Params::McpEnabled));
  e.push_back(plainBoolSetting("contacts.sharing.enabled", &Row::ContactsSharingEnabled,
                               &Params::ContactsSharingEnabled));
  return e;
}

// The index points into entries of the same object. A copy would have an index that still points
// into the source's entries, so the one instance is handed out by reference only.
struct builtCatalog {
  std::vector<settingDef> entries;
  settingIndex index;
};

const builtCatalog& theCatalog() {
  // Initialisation of a local static runs once, even when several threads arrive together, and the
  // later ones wait for it to finish.
  static const builtCatalog* c = [] {
    auto* built = new builtCatalog{buildEntries(), {}};  // lives as long as the process
    // The index is built only after the entries have reached their final place on the heap. Adding
    // or removing entries afterwards could leave its pointers dangling.
    auto index = buildSettingIndex(built->entries);
    // A repeated key is a mistake in buildEntries and not a runtime condition, so the first use of
    // the catalogue ends the process instead of letting one entry hide another.
    if (!index.ok()) {
      std::fprintf(stderr, "%s\n", index.error().message().c_str());
      std::abort();
    }
    built->index = std::move(*index);
    return built;
  }();
  return *c;
}

bool isOneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

}  // namespace

// The result borrows from the list, which must outlive the index and stay unchanged.
Result<settingIndex> buildSettingIndex(const std::vector<settingDef>& entries) {
  settingIndex index;
  for (const settingDef& d : entries) {
    // emplace leaves the first entry in place and reports false for a repeated key, which is what
    // detects the duplicate.
    if (!index.emplace(d.Key, &d).second) return Error::New("appsettings: duplicate setting key " + d.Key);
  }
  return index;
}

const std::vector<settingDef>& catalogEntries() { return theCatalog().entries; }

// Keys match exactly, case included. The map's transparent comparator lets a string_view be looked
// up without building a string, and the returned pointer stays valid until the process ends.
const settingDef* findSetting(std::string_view key) {
  const settingIndex& index = theCatalog().index;
  auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}

// An empty text counts as absent here because it is not a JSON value. encodeString differs: it
// passes an empty string on as a value.
std::optional<std::string> encodeJSON(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// This decoder never refuses. The text is not parsed, and a non-blank one is stored as given, with
// its outer whitespace.
bool decodeJSON(std::string_view text, std::optional<std::string>& out) {
  if (TrimSpace(text).empty()) {
    out = std::nullopt;  // blank keeps the stored value
  } else {
    out = std::string(text);
  }
  return true;
}

std::optional<std::string> encodeString(const std::optional<std::string>& v) { return v; }

// An empty text becomes an empty string, not an unset value, so blanking a text setting is a real
// write.
bool decodeString(std::string_view text, std::optional<std::string>& out) {
  out = std::string(text);
  return true;
}

std::optional<std::string> encodeBool(const std::optional<bool>& v) {
  if (!v) return std::nullopt;
  return encodePlainBool(*v);
}

// Lenient form: surrounding blanks and case are ignored, so " Yes " becomes "yes" and gives true.
// Blank text and single letters such as "t" are refused, and out is then left alone.
bool nullBool(std::string_view text, std::optional<bool>& out) {
  std::string w = ToLowerASCII(TrimSpace(text));
  if (isOneOf(w, {"1", "on", "yes", "true", "enabled"})) {
    out = true;
    return true;
  }
  if (isOneOf(w, {"0", "no", "off", "false", "disabled"})) {
    out = false;
    return true;
  }
  return false;
}

// The bool is taken by reference only to fit the encoder signature that setting() expects.
std::optional<std::string> encodePlainBool(const bool& v) { return std::string(v ? "true" : "false"); }

// Strict form: the text must equal one of the listed spellings. "T" is accepted, while "yes",
// "tRUE" and " true" are refused, so the two flag decoders are not interchangeable.
bool strictBool(std::string_view text, std::optional<bool>& out) {
  if (isOneOf(text, {"1", "t", "T", "TRUE", "true", "True"})) {
    out = true;
    return true;
  }
  if (isOneOf(text, {"0", "f", "F", "FALSE", "false", "False"})) {
    out = false;
    return true;
  }
  return false;
}

std::optional<std::string> encodeTime(const std::optional<SysTime>& v) {
  if (!v) return std::nullopt;
  // floor rounds towards the past on both sides of 1970: 1.5 ms gives 1 and -1.5 ms gives -2. A
  // plain duration_cast would truncate the latter to -1.
  return std::to_string(std::chrono::floor<std::chrono::milliseconds>(v->time_since_epoch()).count());
}

bool nullTimeMillis(std::string_view text, std::optional<SysTime>& out) {
  std::string_view s = TrimSpace(text);
  // from_chars does not accept a leading plus, so it is dropped, but only before a digit: "+5"
  // becomes "5", while "+-5" keeps its plus and is refused.
  if (s.size() > 1 && s[0] == '+' && s[1] >= '0' && s[1] <= '9') s.remove_prefix(1);
  int64_t ms = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
  // Comparing end with the end of the text refuses trailing characters such as "12x", and ec
  // catches numbers that do not fit 64 bits.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return false;
  // An instant is kept in nanoseconds: about 292 years either side of 1970.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1'000'000;
  // The limit is 9223372036854 ms. One more millisecond, multiplied by 1,000,000, would no longer
  // fit a signed 64-bit count of nanoseconds.
  if (ms > kLimit || ms < -kLimit) return false;
  out = SysTime(std::chrono::milliseconds(ms));
  return true;
}

std::optional<std::string> encodeInt(const std::optional<int64_t>& v) {
  if (!v) return std::nullopt;
  return std::to_string(*v);
}

Error validateMailRoutingJSON(std::string_view text) {
  Error err = mail::ValidateRoutingJSON(text);
  // An Error that tests false means success.
  if (!err) return Error();
  // Only a RoutingError carries a detail meant for the caller. Any other failure is replaced by
  // the fixed text below, so both ways end in a ValidationError.
  if (const mail::RoutingError* re = As<mail::RoutingError>(err)) return NewValidationError(re->Detail);
  return NewValidationError("mail.routing must be a valid routing matrix");
}

Error NewValidationError(std::string detail) {
  // The detail is needed twice, as the error's text and in the payload, so it is copied before
  // either string is moved.
  std::string text = detail;
  return Error::WithPayload(std::move(text), ValidationError{std::move(detail)});
}

}  // namespace daze::orgsettings
