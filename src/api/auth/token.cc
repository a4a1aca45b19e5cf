// Access tokens: JWS compact serialisation with HMAC-SHA-256, built and
// checked here over OpenSSL. Only one header is ever accepted (alg "HS256",
// typ "JWT" when present, no crit), so there is no algorithm negotiation.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "api/auth/auth.h"
#include "api/auth/jws.h"
#include "base/core/base64.h"
#include "base/errors/errors.h"
#include "base/json/fields.h"
#include "base/json/writer.h"

namespace daze::auth {

namespace {

// The size of a SHA-256 output; Sum insists on exactly this many bytes.
constexpr size_t kMacBytes = 32;
// Far above any token this server mints (a few hundred bytes).
constexpr size_t kMaxTokenBytes = 8192;
// Bounds the nesting for header and payload alike. A payload from Mint needs little of it: an
// object holding one array of texts.
constexpr int kMaxJSONDepth = 4;
// "exp" beyond this many seconds is kept as this instant (the clock's range
// ends in 2262).
constexpr int64_t kMaxInstantSeconds = 9'000'000'000;

// Reports the oldest queued error, then empties the thread's queue so that a later failure does
// not pick up a stale one.
std::string OpenSSLError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what) + " failed";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

Error InvalidToken(std::string detail) { return errors::WithDetail(ErrInvalidToken, std::move(detail)); }

// Encoded once, on first use; every minted token starts with these same characters.
const std::string& EncodedHeader() {
  static const std::string h = base64::EncodeRawURL(R"({"alg":"HS256","typ":"JWT"})");
  return h;
}

// Reads a NumericDate: a JSON number of seconds, fractions cut off. Absent
// (or null) is nullopt; anything else is a malformed payload.
bool ReadSeconds(const json::Value& payload, std::string_view key, std::optional<int64_t>* out) {
  std::optional<double> d;
  // A set Error means the member has the wrong type, so the sense is turned round: the Read
  // functions here return true on success.
  if (json::ReadField(payload, key, &d)) return false;
  if (!d) return true;
  // Converting a double outside the int64_t range is undefined behaviour. The range ends near
  // 9.22e18, so the bound stays just below it.
  if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return false;
  *out = static_cast<int64_t>(*d);
  return true;
}

// Reads an optional text member; false when present as anything but a text.
bool ReadText(const json::Value& payload, std::string_view key, std::optional<std::string>* out) {
  return !json::ReadField(payload, key, out);
}

// An absent or null member leaves the list empty and is no error. "aud" may be a single text or an
// array, as JWT allows; "claims" must be an array. After a false return the list may be partly
// filled and is not to be used.
bool ReadTexts(const json::Value& payload, std::string_view key, bool single_allowed, std::vector<std::string>* out) {
  const json::Value* v = payload.Find(key);
  if (!v || v->is_null()) return true;
  if (v->is_string()) return single_allowed && !json::ReadString(*v, &out->emplace_back());
  return !json::ReadEach(*v, [&](const json::Value& e) -> Error {
    // A null element makes the whole list malformed, unlike a null in place of the list.
    if (e.is_null()) return json::TypeError(e, "string");
    return json::ReadString(e, &out->emplace_back());
  });
}

// The header must be exactly what this server writes, give or take "typ" and
// members that change nothing ("kid").
Error CheckHeader(std::string_view encoded) {
  std::optional<json::Value> header = jws::DecodeObject(encoded, kMaxJSONDepth);
  if (!header) return InvalidToken("malformed header");
  // Compared exactly, so "none", "HS512" and "hs256" are all refused, as is a header without
  // "alg".
  const std::string* alg = header->Get("alg").as_string();
  if (!alg || *alg != "HS256") return InvalidToken("unexpected signature algorithm");
  // An absent "typ" passes; one that is no text reads as "" here and is refused.
  if (const json::Value* typ = header->Find("typ"); typ && typ->string_or("") != "JWT") {
    return InvalidToken("unexpected token type");
  }
  // "crit" names extensions the receiver must understand. None are supported, so its mere presence
  // refuses the token, whatever its value.
  if (header->Contains("crit")) return InvalidToken("unsupported critical header");
  return Error();
}

}  // namespace

// HMAC-SHA-256 under one secret: a keyed context set up once and copied for
// every use, so the secret is hashed into the pads only at start.
class HmacKey {
 public:
  static Result<std::shared_ptr<const HmacKey>> New(std::string_view secret) {
    if (secret.size() < kMinSecretBytes) {
      return errors::Detailf(ErrInvalidConfig, "access signing secret must be at least {} bytes", kMinSecretBytes);
    }
    auto k = std::shared_ptr<HmacKey>(new HmacKey());
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) return errors::WithDetail(ErrInvalidConfig, OpenSSLError("HMAC unavailable"));
    k->ctx_ = EVP_MAC_CTX_new(mac);
    // The context holds its own reference to the algorithm, so this one can go at once, even if
    // the context could not be made.
    EVP_MAC_free(mac);
    // OpenSSL's parameter takes a pointer to non-const char, hence an array and not a literal; the
    // length 0 below has it measured up to the terminator.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    if (!k->ctx_ ||
        EVP_MAC_init(k->ctx_, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), params) != 1) {
      // Returning here destroys k, whose destructor frees the context; a null one is accepted.
      return errors::WithDetail(ErrInvalidConfig, OpenSSLError("HMAC-SHA-256 setup"));
    }
    return std::shared_ptr<const HmacKey>(std::move(k));
  }
  ~HmacKey() { EVP_MAC_CTX_free(ctx_); }
  HmacKey(const HmacKey&) = delete;
  HmacKey& operator=(const HmacKey&) = delete;

  // Works on a duplicate, because finishing a MAC uses up its context; ctx_ stays freshly keyed
  // for the next call.
  Result<std::array<unsigned char, kMacBytes>> Sum(std::string_view data) const {
    std::array<unsigned char, kMacBytes> out{};
    EVP_MAC_CTX* c = EVP_MAC_CTX_dup(ctx_);
    size_t n = 0;
    bool ok = c && EVP_MAC_update(c, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
              EVP_MAC_final(c, out.data(), &n, out.size()) == 1 && n == out.size();
    // Freed before the result is looked at, so that both outcomes release it.
    EVP_MAC_CTX_free(c);
    if (!ok) return Error::New(OpenSSLError("HMAC-SHA-256"));
    return out;
  }

 private:
  HmacKey() = default;
  EVP_MAC_CTX* ctx_ = nullptr;
};

// The secret must be the one given to NewAccessVerifier, or every token fails there with a
// signature mismatch. A lifetime of zero or less selects the default.
Result<AccessSigner> NewAccessSigner(std::string_view secret, std::chrono::nanoseconds lifetime) {
  DAZE_ASSIGN_OR_RETURN(auto key, HmacKey::New(secret));
  AccessSigner s;
  s.key_ = std::move(key);
  s.lifetime_ = lifetime > std::chrono::nanoseconds::zero() ? lifetime : kDefaultTokenLifetime;
  return s;
}

Result<AccessVerifier> NewAccessVerifier(std::string_view secret) {
  DAZE_ASSIGN_OR_RETURN(auto key, HmacKey::New(secret));
  AccessVerifier v;
  v.key_ = std::move(key);
  return v;
}

// Signs the effective claims, not ActualClaims, and takes the subject from EmployeeID, not from
// p.Subject. A principal without an employee, such as one from ServicePrincipal, is therefore
// refused.
Result<MintedToken> AccessSigner::Mint(const Principal& p) const {
  if (!key_) return errors::WithDetail(ErrInvalidConfig, "signer not built with NewAccessSigner");
  if (p.EmployeeID.empty()) return errors::WithDetail(ErrInvalidClaims, "principal missing employee id");
  DAZE_ASSIGN_OR_RETURN(std::string id, randomToken(16));
  SysTime now = now_ ? now_() : Now();
  SysTime expires = now + lifetime_;
  // The payload carries whole seconds, rounded down. Minted at 100.7 with a lifetime of 900
  // seconds, a token gets iat 100 and exp 1000, while the returned expiry is 1000.7.
  auto seconds = [](SysTime t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  };

  std::string payload;
  json::Writer w(&payload);
  w.BeginObject().Field("aud", kTokenAudience);
  if (!p.Claims.Empty()) w.Key("claims").Strings(p.Claims.Strings());
  if (p.Token.Email && !p.Token.Email->empty()) w.Field("email", *p.Token.Email);
  w.Field("exp", seconds(expires)).Field("iat", seconds(now)).Field("iss", kTokenIssuer);
  w.Field("jti", id);
  w.Field("nbf", seconds(now)).Field("sub", p.EmployeeID).EndObject();

  std::string token = EncodedHeader() + "." + base64::EncodeRawURL(payload);
  // The MAC covers the encoded header, the dot and the encoded payload, so it has to be taken
  // before the second dot is added.
  auto mac = key_->Sum(token);
  if (!mac) return Error::Wrapping(ErrInvalidToken.message() + ": " + mac.error().message(), {ErrInvalidToken, mac.error()});
  token += ".";
  token += base64::EncodeRawURL(std::string_view(reinterpret_cast<const char*>(mac->data()), mac->size()));
  return MintedToken{std::move(token), expires};
}

Result<TokenClaims> AccessVerifier::Validate(const Context& ctx, std::string_view token) const {
  if (Error e = ctx.Err()) return e;
  if (!key_) return errors::WithDetail(ErrInvalidConfig, "verifier not built with NewAccessVerifier");
  // Refused before any splitting or decoding, which bounds the work an oversized input can cause.
  if (token.size() > kMaxTokenBytes) return InvalidToken("token too long");
  std::optional<jws::Parts> parts = jws::Split(token);
  if (!parts) return InvalidToken("not a compact JWS");
  DAZE_RETURN_IF_ERROR(CheckHeader(parts->header));

  // The signature before anything of the payload is read.
  auto sig = base64::DecodeRawURL(parts->signature);
  if (!sig) return InvalidToken("malformed signature");
  auto mac = key_->Sum(parts->signing_input);
  if (!mac) return InvalidToken(mac.error().message());
  // CRYPTO_memcmp reads mac->size() bytes from both sides, so the lengths must be compared first.
  // Its running time does not depend on where the bytes differ, so it does not tell how much of a
  // guess was right.
  if (sig->size() != mac->size() || CRYPTO_memcmp(sig->data(), mac->data(), mac->size()) != 0) {
    return InvalidToken("signature mismatch");
  }

  std::optional<json::Value> payload = jws::DecodeObject(parts->payload, kMaxJSONDepth);
  if (!payload) return InvalidToken("malformed payload");
  std::optional<std::string> sub, iss, email;
  std::vector<std::string> aud, claims;
  std::optional<int64_t> exp, nbf, iat;
  // A member of the wrong type fails the token even where the member is optional; absent ones are
  // judged further down.
  if (!ReadText(*payload, "sub", &sub) || !ReadText(*payload, "iss", &iss) || !ReadText(*payload, "email", &email) ||
      !ReadTexts(*payload, "aud", true, &aud) || !ReadTexts(*payload, "claims", false, &claims) ||
      !ReadSeconds(*payload, "exp", &exp) || !ReadSeconds(*payload, "nbf", &nbf) ||
      !ReadSeconds(*payload, "iat", &iat)) {
    return InvalidToken("malformed payload");
  }

  if (iss.value_or("") != kTokenIssuer) return InvalidToken("unexpected issuer");
  if (std::find(aud.begin(), aud.end(), kTokenAudience) == aud.end()) return InvalidToken("unexpected audience");
  SysTime now = now_ ? now_() : Now();
  // The times are compared as doubles, because "exp" may be close to the int64_t limit and adding
  // the leeway there could overflow.
  double now_s = std::chrono::duration<double>(now.time_since_epoch()).count();
  double leeway = static_cast<double>(kTokenLeeway.count());
  if (nbf && now_s + leeway < static_cast<double>(*nbf)) return InvalidToken("token not valid yet");
  // A token without an expiry would stay good for ever: every token this
  // server mints carries one, so its absence is refused.
  if (!exp) return InvalidToken("missing expiry");
  // The leeway widens the window at both ends. With exp 1000 and a leeway of, say, 30 seconds, the
  // token passes up to 1030 and is refused after that.
  if (now_s - leeway > static_cast<double>(*exp)) return InvalidToken("token expired");
  if (iat && now_s + leeway < static_cast<double>(*iat)) return InvalidToken("token issued in the future");
  // A different error from the rest: the token is genuine and current but names nobody.
  if (sub.value_or("").empty()) return errors::WithDetail(ErrInvalidClaims, "missing subject");

  TokenClaims tc;
  tc.Subject = *sub;
  tc.Issuer = *iss;
  tc.Audience = std::move(aud);
  // SysTime cannot hold every second count accepted above, so an exp of 10^12 is reported as
  // 9'000'000'000. The expiry check has already used the unclamped value.
  tc.ExpiresAt = SysTime(std::chrono::seconds(std::clamp<int64_t>(*exp, -kMaxInstantSeconds, kMaxInstantSeconds)));
  if (email && !email->empty()) tc.Email = std::move(email);
  json::Array list;
  list.reserve(claims.size());
  for (std::string& c : claims) list.emplace_back(std::move(c));
  // Raw is rebuilt from these three members, so other payload members do not reach its readers,
  // ServicePrincipal and Resolve. "claims" is present even when the token had none, then as an
  // empty array.
  tc.Raw = json::Object{{"sub", tc.Subject}, {"iss", tc.Issuer}, {"claims", std::move(list)}};
  return tc;
}

}  // namespace daze::auth
