// The broker's assertions: compact JWS signed RS256 by a key of the broker's
// published key set, checked here over OpenSSL. The header must name RS256;
// every other algorithm ("none", HS256 keyed with the public key, ES256) is
// refused before any key is looked at.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include "api/auth/broker.h"
#include "api/auth/jws.h"
#include "base/core/base64.h"
#include "base/errors/errors.h"
#include "base/json/fields.h"
#include "base/json/json.h"

namespace daze::auth {

namespace {

// Validate takes an assertion through checks in a fixed order: size and form, header, signature,
// issuer, audience and times, and last the private claims, from which it builds a normalized
// identity. The keys come from RemoteKeySet::Keys, which answers from its map or runs Fetch, where
// RSAKey turns each published modulus and exponent into an OpenSSL key. The payload is not decoded
// until VerifyRS256 has accepted the signature. Copies of a validator share one key set, so its
// map, fetch state and replaceable clock sit behind a mutex, which is released while the network
// is in use.
constexpr size_t kMaxAssertionBytes = 64 << 10;
constexpr int kMaxAssertionJSONDepth = 16;
constexpr int kMinRSABits = 2048;
constexpr std::chrono::seconds kFetchTimeout{10};
constexpr size_t kMaxKeySetBytes = 1 << 20;
constexpr std::chrono::seconds kRefetchSpacing{10};
constexpr std::chrono::minutes kNotBeforeTolerance{5};

Error InvalidAssertion(std::string detail) { return errors::WithDetail(ErrInvalidToken, std::move(detail)); }
Error InvalidClaims(std::string detail) { return errors::WithDetail(ErrInvalidClaims, std::move(detail)); }

// Keys are held by shared pointer so that a caller still verifying with one keeps it alive when a
// later fetch replaces the map.
struct PKeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PKey = std::shared_ptr<EVP_PKEY>;

struct BNDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};

// An RSA public key from the base64url modulus and exponent; null when they
// do not make one.
PKey RSAKey(std::string_view n64, std::string_view e64) {
  auto n = base64::DecodeRawURL(n64);
  auto e = base64::DecodeRawURL(e64);
  // An exponent may have at most 8 bytes; the common "AQAB" decodes to the three bytes 01 00 01,
  // which is 65537. A member missing from the key set arrives here as empty text and is refused
  // too.
  if (!n || !e || n->empty() || e->empty() || e->size() > 8) return nullptr;
  std::unique_ptr<BIGNUM, BNDeleter> bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()),
                                                  static_cast<int>(n->size()), nullptr));
  std::unique_ptr<BIGNUM, BNDeleter> be(BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()),
                                                  static_cast<int>(e->size()), nullptr));
  if (!bn || !be) return nullptr;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  if (!bld) return nullptr;
  OSSL_PARAM* params = nullptr;
  if (OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn.get()) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be.get()) == 1) {
    // The builder only points at the two numbers until this call copies them, so bn and be must
    // still be alive here. Afterwards the builder can be freed whether or not this worked.
    params = OSSL_PARAM_BLD_to_param(bld);
  }
  OSSL_PARAM_BLD_free(bld);
  if (!params) return nullptr;
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  bool ok = pctx && EVP_PKEY_fromdata_init(pctx) == 1 &&
            EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  // OpenSSL's error queue belongs to the thread; entries left behind could be taken for the
  // failure of a later, unrelated call.
  ERR_clear_error();
  if (!ok) return nullptr;
  return PKey(key, PKeyDeleter());
}

// No padding is set, so an RSA key gets OpenSSL's default, PKCS #1 v1.5, which RS256 requires.
// EVP_DigestVerify returns 1 only for a match; 0 and negative results both count as a failed
// check.
bool VerifyRS256(EVP_PKEY* key, std::string_view signed_part, std::string_view sig) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
  EVP_MD_CTX_free(md);
  ERR_clear_error();
  return ok;
}

// A NumericDate member: absent gives nullopt in *out; false when present as
// anything but a finite number.
bool ReadTime(const json::Value& claims, std::string_view key, std::optional<double>* out) {
  const json::Value* v = claims.Find(key);
  // A JSON null counts as absent, so "exp": null gets past this function and is refused by the
  // expiry check in Validate.
  if (!v || v->is_null()) return true;
  std::optional<double> d = v->as_double();
  // NaN would make the comparison with the current time false and infinity would never be reached,
  // so either one as "exp" would give a token that does not expire.
  if (!d || !std::isfinite(*d)) return false;
  *out = *d;
  return true;
}

// A private claim read as text ("" when absent); false for another type.
bool ReadString(const json::Value& claims, std::string_view key, std::string* out) {
  // ReadField returns an error, which is true on failure, hence the negation.
  return !json::ReadField(claims, key, out);
}

double Seconds(SysTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

}  // namespace

// The broker's keys by key id, fetched when a token names a key that is not
// known. At most one fetch runs at a time (concurrent callers wait for it and
// share its outcome), and a fetch follows the previous one only after 10
// seconds.
class RemoteKeySet : public std::enable_shared_from_this<RemoteKeySet> {
 public:
  RemoteKeySet(Context ctx, std::string url)
      : ctx_(std::move(ctx)), url_(std::move(url)), client_({.timeout = kFetchTimeout, .max_body = kMaxKeySetBytes}) {}

  // The key with that id (any key when `kid` is empty and only one is known);
  // null when there is none even after a fetch.
  Result<std::vector<PKey>> Keys(const Context& ctx, const std::string& kid) {
    std::unique_lock<std::mutex> lock(mu_);
    if (auto found = Find(kid); !found.empty()) return found;
    // Taken under the lock, this number lets a waiter tell whether a fetch has finished since it
    // looked.
    uint64_t seen = generation_;
    if (!fetching_) {
      // Limits how often unknown key ids can cause requests. The spacing runs from the end of the
      // last fetch: after one that ended at second 100, a miss at 105 gets an empty list at once
      // and a miss at 110 fetches again. The flag is needed because last_fetch_ holds no real time
      // before the first fetch.
      if (fetched_once_ && monotonic() - last_fetch_ < kRefetchSpacing) return std::vector<PKey>{};
      fetching_ = true;
      // Callers whose key is already known must not wait for the network; fetching_ alone keeps a
      // second fetch from starting meanwhile.
      lock.unlock();
      auto [keys, err] = Fetch();
      lock.lock();
      fetching_ = false;
      fetched_once_ = true;
      last_fetch_ = monotonic();
      // Failed fetches count as well, otherwise their waiters would sleep on until their own
      // contexts ended.
      generation_++;
      // A failed fetch leaves the old keys in use. A successful one replaces the whole map, so
      // keys the broker has withdrawn stop working.
      if (!err) keys_ = std::move(keys);
      last_error_ = err;
      cv_.notify_all();
      if (err) return err;
      return Find(kid);
    }
    // Another caller fetches: wait for its outcome or the end of ctx. The
    // callback runs at once when ctx has ended, so not under the lock.
    lock.unlock();
    // The weak pointer keeps a late callback from touching a destroyed key set; it works only
    // because the set is owned by a shared_ptr.
    CancelRegistration reg = ctx.OnCancel([weak = weak_from_this()](const Error&) {
      if (auto self = weak.lock()) {
        // Without the lock, the notification could fall between the waiter's test of its condition
        // and its going to sleep, and be lost.
        std::lock_guard<std::mutex> l(self->mu_);
        self->cv_.notify_all();
      }
    });
    lock.lock();
    // The fetch may have ended while the lock was released above; the changed generation then ends
    // the wait at once.
    cv_.wait(lock, [&] { return generation_ != seen || ctx.Done(); });
    if (generation_ == seen) return ctx.Err();
    if (last_error_) return last_error_;
    return Find(kid);
  }

  void SetClock(std::function<Clock::time_point()> monotonic) {
    std::lock_guard<std::mutex> lock(mu_);
    monotonic_ = std::move(monotonic);
  }

 private:
  Clock::time_point monotonic() const { return monotonic_ ? monotonic_() : Clock::now(); }

  // Call with mu_ held. An empty id matches every key, and several keys may share one id, so the
  // caller has to try all that are returned.
  std::vector<PKey> Find(const std::string& kid) const {
    std::vector<PKey> out;
    for (const auto& [id, key] : keys_) {
      if (kid.empty() || id == kid) out.push_back(key);
    }
    return out;
  }

  // Runs without mu_ and therefore uses only ctx_, url_ and client_. The request runs under the
  // set's own context, not the caller's, so a caller that gives up does not spoil the result for
  // those waiting.
  std::pair<std::multimap<std::string, PKey>, Error> Fetch() {
    std::multimap<std::string, PKey> keys;
    auto res = client_.Get(ctx_, url_, {{"Accept", "application/json"}});
    if (!res) return {keys, Wrap(res.error(), "fetching broker key set")};
    if (res->status != 200) return {keys, Errorf("fetching broker key set: status {}", res->status)};
    auto doc = json::Parse(res->body, {.max_depth = kMaxAssertionJSONDepth});
    const json::Array* list = doc.ok() ? doc->Get("keys").as_array() : nullptr;
    if (!list) return {keys, Error::New("fetching broker key set: not a JSON key set")};
    for (const json::Value& k : *list) {
      // Keys of other types are skipped rather than failing the set, so a broker may publish them
      // next to its RSA keys.
      if (k.Get("kty").string_or("") != "RSA") continue;
      PKey key = RSAKey(k.Get("n").string_or(""), k.Get("e").string_or(""));
      // Keys too short to be trusted are left out.
      if (!key || EVP_PKEY_get_bits(key.get()) < kMinRSABits) continue;
      keys.emplace(std::string(k.Get("kid").string_or("")), std::move(key));
    }
    return {std::move(keys), Error()};
  }

  Context ctx_;
  std::string url_;
  httpclient::Client client_;
  // Guards every member declared after it; those before it do not change after construction.
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::string, PKey> keys_;
  bool fetching_ = false;
  bool fetched_once_ = false;
  Clock::time_point last_fetch_{};
  uint64_t generation_ = 0;
  Error last_error_;
  std::function<Clock::time_point()> monotonic_;
};

Result<AssertionValidator> NewAssertionValidator(const Context& ctx, const BrokerConfig& cfg) {
  if (cfg.Issuer.empty() || cfg.JWKSURI.empty() || cfg.Audience.empty()) {
    return errors::WithDetail(ErrInvalidConfig, "broker config missing issuer, jwksUri or audience");
  }
  AssertionValidator v;
  v.issuer_ = cfg.Issuer;
  v.audience_ = cfg.Audience;
  v.keys_ = std::make_shared<RemoteKeySet>(WithoutCancel(ctx), cfg.JWKSURI);
  return v;
}

void AssertionValidator::SetClock(TimeSource now, std::function<Clock::time_point()> monotonic) {
  now_ = std::move(now);
  // The monotonic clock changes for all copies of this validator, since they share the key set;
  // now_ changes for this one only.
  if (keys_) keys_->SetClock(std::move(monotonic));
}

Result<BrokerIdentity> AssertionValidator::Validate(const Context& ctx, std::string_view token) const {
  if (Error e = ctx.Err()) return e;
  if (!keys_) return errors::WithDetail(ErrInvalidConfig, "validator not built with NewAssertionValidator");
  if (token.size() > kMaxAssertionBytes) return InvalidAssertion("token too long");
  std::optional<jws::Parts> parts = jws::Split(token);
  if (!parts) return InvalidAssertion("not a compact JWS");
  std::optional<json::Value> header = jws::DecodeObject(parts->header, kMaxAssertionJSONDepth);
  if (!header) return InvalidAssertion("malformed header");
  const std::string* alg = header->Get("alg").as_string();
  if (!alg || *alg != "RS256") {
    return InvalidAssertion(fmt::format("unexpected signature algorithm {}", Quote(alg ? *alg : "")));
  }
  // "crit" lists extensions a receiver must understand to accept the token. None are supported
  // here, so its mere presence is a refusal.
  if (header->Contains("crit")) return InvalidAssertion("unsupported critical header");
  const json::Value* kid_member = header->Find("kid");
  if (kid_member && !kid_member->is_string()) return InvalidAssertion("malformed header");
  std::string kid = kid_member ? *kid_member->as_string() : "";

  auto sig = base64::DecodeRawURL(parts->signature);
  if (!sig) return InvalidAssertion("malformed signature");
  auto keys = keys_->Keys(ctx, kid);
  // Checked before the key error, so that a caller whose context ended gets that error and not an
  // invalid token.
  if (Error e = ctx.Err()) return e;
  // Both causes are wrapped, so callers can match ErrInvalidToken as well as the failure of the
  // fetch.
  if (!keys) return Error::Wrapping(ErrInvalidToken.message() + ": " + keys.error().message(),
                                    {ErrInvalidToken, keys.error()});
  if (keys->empty()) return InvalidAssertion(fmt::format("no key {} in the broker's key set", Quote(kid)));
  bool verified = false;
  for (const PKey& k : *keys) {
    if (VerifyRS256(k.get(), parts->signing_input, *sig)) {
      verified = true;
      break;
    }
  }
  if (!verified) return InvalidAssertion("signature mismatch");

  std::optional<json::Value> claims = jws::DecodeObject(parts->payload, kMaxAssertionJSONDepth);
  if (!claims) return InvalidAssertion("malformed payload");

  std::string iss, sub;
  std::optional<double> exp, nbf;
  if (!ReadString(*claims, "iss", &iss) || !ReadString(*claims, "sub", &sub) || !ReadTime(*claims, "exp", &exp) ||
      !ReadTime(*claims, "nbf", &nbf)) {
    return InvalidAssertion("malformed payload");
  }
  if (iss != issuer_) return InvalidAssertion(fmt::format("issuer {} is not the broker", Quote(iss)));
  bool audience = false;
  // The audience may be a single string or an array, of which one exact match is enough.
  if (const json::Value* aud = claims->Find("aud")) {
    if (const std::string* one = aud->as_string()) audience = *one == audience_;
    if (const json::Array* list = aud->as_array()) {
      for (const json::Value& a : *list) audience = audience || a.string_or("") == audience_;
    }
  }
  if (!audience) return InvalidAssertion("audience does not hold this server");
  double now = Seconds(now_ ? now_() : daze::Now());
  // Times are compared with fractions of a second: "exp" 1000 still passes at 1000.0 and fails at
  // 1000.5.
  if (!exp || now > *exp) return InvalidAssertion("token is expired");
  // With the clock at 1000, the tolerance of 300 seconds accepts an "nbf" of 1300 and refuses
  // 1301.
  if (nbf && now + std::chrono::duration<double>(kNotBeforeTolerance).count() < *nbf) {
    return InvalidAssertion("token not valid yet");
  }

  BrokerIdentity id;
  std::string provider;
  bool ok = ReadString(*claims, "provider", &provider) && ReadString(*claims, "email", &id.Email) &&
            ReadString(*claims, "name", &id.Name) && ReadString(*claims, "tid", &id.EntraTenantID) &&
            ReadString(*claims, "hd", &id.HostedDomain);
  if (!ok) return InvalidClaims("malformed private claims");
  if (json::ReadField(*claims, "email_verified", &id.EmailVerified)) {
    return InvalidClaims("email_verified is not a boolean");
  }
  // Normalized before the comparison, so " Google " passes as "google"; the refusal quotes the
  // text as it was sent.
  id.Provider = ToLowerASCII(TrimSpace(provider));
  if (id.Provider != kProviderGoogle && id.Provider != kProviderMicrosoft) {
    return InvalidClaims(fmt::format("assertion has unknown provider {}", Quote(provider)));
  }
  if (sub.empty()) return InvalidClaims("assertion missing subject");
  id.Issuer = std::move(iss);
  // Subject and issuer are taken over unchanged, unlike the fields below: identities are linked by
  // subject, and an altered one would no longer match its stored link.
  id.Subject = std::move(sub);
  id.Email = ToLowerASCII(TrimSpace(id.Email));
  id.Name = std::string(TrimSpace(id.Name));
  id.EntraTenantID = std::string(TrimSpace(id.EntraTenantID));
  id.HostedDomain = ToLowerASCII(TrimSpace(id.HostedDomain));
  return id;
}

}  // namespace daze::auth
