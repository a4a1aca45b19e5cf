// The code exchange at the broker's token endpoint over HTTP: a bounded form post,
// its JSON answer read for the assertion or the broker's reason for refusing.
#include "api/auth/broker.h"
#include "base/errors/errors.h"
#include "base/json/json.h"

namespace daze::auth {

namespace {

// Trades an authorization code for the broker's assertion in one form post. A transport failure
// leaves early; once there is an answer, its JSON members are collected first and the status is
// judged last, so a refusal can carry the broker's own words.
constexpr std::chrono::seconds kExchangeTimeout{10};
constexpr size_t kMaxAnswerBytes = 1 << 20;

}  // namespace

HTTPBrokerClient::HTTPBrokerClient(std::string token_url)
    : HTTPBrokerClient(std::move(token_url), httpclient::Client({.timeout = kExchangeTimeout,
                                                                 .max_body = kMaxAnswerBytes})) {}

HTTPBrokerClient::HTTPBrokerClient(std::string token_url, httpclient::Client client)
    : token_url_(std::move(token_url)), client_(std::move(client)) {}

Result<std::string> HTTPBrokerClient::Exchange(const Context& ctx, std::string_view code,
                                               std::string_view code_verifier, std::string_view redirect_uri) const {
  httpclient::Pairs form = {{"code", std::string(code)},
                            {"code_verifier", std::string(code_verifier)},
                            {"grant_type", "authorization_code"},
                            {"redirect_uri", std::string(redirect_uri)}};
  auto res = client_.PostForm(ctx, token_url_, std::move(form), {{"Accept", "application/json"}});
  if (!res) {
    // A bad request error goes back as it is, without the prefix that the other transport failures
    // get.
    if (Is(res.error(), httpclient::ErrBadRequest)) return res.error();
    return Wrap(res.error(), "auth: broker exchange failed");
  }
  // A body over the cap arrives cut and fails to decode below.
  auto doc = json::Parse(res->body, {.max_depth = 64});
  // A JSON null counts as an object without members: it ends in the rejection below, not in the
  // "not JSON" error.
  bool ok = doc.ok() && (doc->is_object() || doc->is_null());
  std::string assertion, error, description;
  if (ok && doc->is_object()) {
    const std::pair<const char*, std::string*> members[] = {
        {"assertion", &assertion}, {"error", &error}, {"error_description", &description}};
    for (auto [key, out] : members) {
      const json::Value* v = doc->Find(key);
      if (!v || v->is_null()) continue;
      // A missing or null member just leaves its string empty, but a number or object in its place
      // spoils the whole answer, even when the assertion was already read.
      if (!v->is_string()) {
        ok = false;
        break;
      }
      *out = *v->as_string();
    }
  }
  if (!ok) return errors::Detailf(ErrInvalidGrant, "broker response was not JSON (status {})", res->status);
  // Both conditions must hold: a 200 without an assertion is a refusal, and so is a 201 that has
  // one.
  if (res->status == 200 && !assertion.empty()) return assertion;
  // The most telling text wins: {"error":"x"} gives "x", and an empty object with status 502 gives
  // "status 502".
  std::string why = !description.empty() ? description : !error.empty() ? error : fmt::format("status {}", res->status);
  return errors::Detailf(ErrInvalidGrant, "broker rejected code: {}", why);
}

}  // namespace daze::auth
