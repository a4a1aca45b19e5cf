// The token exchange and its failures, the session's refresh and scope check,
// the authenticated post, a refused send classified, the ID token's address.
#include "services/mail/oauth.h"

#include <fmt/format.h>

#include "base/core/base64.h"
#include "base/core/text.h"
#include "base/json/fields.h"
#include "base/json/json.h"
#include "services/mail/address.h"
#include "services/mail/redact.h"
#include "services/mail/smtp.h"

namespace daze::mail {

namespace {

// A fixed ASCII set, so the split in ScopeGranted does not depend on the locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A member that must be a text when present; null counts as missing.
bool ReadText(const json::Value& obj, std::string_view key, std::string* out) { return !json::ReadField(obj, key, out); }

// The answer decoded as an object (null reads as an empty one); false when it
// is no object or a read member has the wrong type.
bool DecodeTokenResponse(std::string_view body, OAuthTokenResponse* out) {
  auto v = json::Parse(body);
  if (!v.ok()) return false;
  // A JSON null succeeds with nothing read: every member of the result keeps its default, an empty
  // text or 0.
  if (v->is_null()) return true;
  if (!v->is_object()) return false;
  // Reading stops at the first member of the wrong type. Members read before it stay in the
  // result, which is why the caller must discard it on false.
  if (!ReadText(*v, "access_token", &out->AccessToken) || !ReadText(*v, "refresh_token", &out->RefreshToken) ||
      !ReadText(*v, "id_token", &out->IDToken) || !ReadText(*v, "scope", &out->Scope)) {
    return false;
  }
  return !json::ReadField(*v, "expires_in", &out->ExpiresIn);
}

// Hands back the raw error code for comparison and a redacted text for messages.
// {"error":"invalid_grant","error_description":"expired"} sets the code to "invalid_grant" and
// redacts "invalid_grant: expired". A body that is no JSON object leaves the code empty, so the
// caller classifies by status alone.
std::string TokenErrorDetail(std::string_view body, std::string* code) {
  std::string error, description;
  auto v = json::Parse(body);
  if (v.ok() && v->is_object()) {
    if (!ReadText(*v, "error", &error) || !ReadText(*v, "error_description", &description)) {
      // One member of the wrong type discards both, so a code is never taken from a half-readable
      // answer.
      error.clear();
      description.clear();
    }
  }
  *code = error;
  std::string detail = error;
  if (!description.empty()) detail += ": " + description;
  return SanitizeRemote(detail);
}

// A transport failure of the exchange, unless the request could not be made.
Error ExchangeFailure(const Error& err, std::string_view what) {
  // A request that could not be built would fail the same way again, so it must not be reported as
  // worth retrying.
  if (Is(err, httpclient::ErrBadRequest)) return MailFailure(ErrPermanent, err.message(), err);
  return MailFailure(ErrTransient, std::string(what) + ": " + err.message(), err);
}

}  // namespace

httpclient::Client NewOAuthClient(std::string trust_file) {
  return httpclient::Client(httpclient::Options{.timeout = kOAuthExchangeLimit,
                                                .max_body = kOAuthMaxAnswer,
                                                .user_agent = "daze",
                                                .trust_file = std::move(trust_file)});
}

Result<OAuthTokenResponse> OAuthTokenExchange(const Context& ctx, const httpclient::Client* client,
                                              const OAuthTokenRequest& req) {
  // These three fields go with both grants; the branches below add what each grant needs on top.
  httpclient::Pairs form{{"grant_type", req.GrantType}, {"client_id", req.ClientID},
                         {"client_secret", req.ClientSecret}};
  if (req.GrantType == "refresh_token") {
    form.emplace_back("refresh_token", req.RefreshToken);
  } else if (req.GrantType == "authorization_code") {
    form.emplace_back("code", req.Code);
    form.emplace_back("code_verifier", req.CodeVerifier);
    form.emplace_back("redirect_uri", req.RedirectURI);
  } else {
    // Refused before the gate is entered and before anything is sent.
    return MailFailure(ErrPermanent, "unknown oauth grant " + Quote(req.GrantType));
  }
  // Declared outside the branch because the pointer set below must stay valid until the request
  // has finished.
  httpclient::Client own;
  if (!client) {
    own = NewOAuthClient();
    client = &own;
  }
  // Sign-ins and connection tests call the token endpoint while a request
  // waits: a few at a time. Past the cap the caller may try again shortly
  // (the dispatch worker does: the failure is transient).
  static httpclient::Gate gate("mail provider token calls", kTokenCallsAtOnce);
  // The gate is static, so all sessions share its slots. The pass is held in a local until the
  // function returns, which keeps the slot taken for the whole request.
  auto pass = gate.Enter();
  if (!pass.ok()) return MailFailure(ErrTransient, pass.error().message(), pass.error());
  auto res = client->PostForm(ctx, req.TokenURL, std::move(form), {{"Accept", "application/json"}});
  if (!res.ok()) return ExchangeFailure(res.error(), "token endpoint");
  // Only 200 counts as success; another 2xx status falls through to the error path and ends as
  // permanent.
  if (res->status == 200) {
    OAuthTokenResponse out;
    if (!DecodeTokenResponse(res->body, &out)) return MailFailure(ErrPermanent, "token endpoint answered with invalid json");
    return out;
  }
  std::string code;
  const std::string detail = TokenErrorDetail(res->body, &code);
  // Tested before the status, so a revoked grant is reported as such even when it comes with a 429
  // or 5xx.
  if (code == "invalid_grant") return MailFailure(ErrGrantRevoked, detail);
  const std::string text = fmt::format("token endpoint answered {} {}", res->status, detail);
  if (res->status == 429 || res->status >= 500) return MailFailure(ErrTransient, text);
  return MailFailure(ErrPermanent, text);
}

Result<std::unique_ptr<OAuthSession>> OAuthSession::New(std::string token_url, OAuthConfig cfg,
                                                        std::string trust_file) {
  // Trimming serves the test only; the values are kept and sent as given.
  if (TrimSpace(cfg.RefreshToken).empty()) return MailFailure(ErrNoTransport, "the mail account has no oauth grant");
  if (TrimSpace(cfg.ClientID).empty() || TrimSpace(cfg.ClientSecret).empty()) {
    return MailFailure(ErrNoTransport, fmt::format("the {} mail integration has no oauth client configured", cfg.Provider));
  }
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<OAuthSession>(new OAuthSession(std::move(token_url), std::move(cfg), std::move(trust_file)));
}

// Leaves the cached access token alone; AccessToken and VerifyScope store the new one themselves.
Result<OAuthTokenResponse> OAuthSession::Refresh(const Context& ctx) {
  auto res = OAuthTokenExchange(ctx, &client_,
                                {.TokenURL = endpoint_,
                                 .ClientID = cfg_.ClientID,
                                 .ClientSecret = cfg_.ClientSecret,
                                 .GrantType = "refresh_token",
                                 .RefreshToken = cfg_.RefreshToken});
  if (!res.ok()) return res;
  // An answer without a refresh token, or with the same one, keeps the current grant and calls
  // nothing.
  if (!res->RefreshToken.empty() && res->RefreshToken != cfg_.RefreshToken) {
    // Replaced before the callback runs, so the session already holds the new grant while
    // OnRotated handles it. This happens even if VerifyScope then rejects the scopes.
    cfg_.RefreshToken = res->RefreshToken;
    if (cfg_.OnRotated) cfg_.OnRotated(ctx, cfg_.RefreshToken);
  }
  return res;
}

Result<std::string> OAuthSession::AccessToken(const Context& ctx) {
  // No expiry is checked here. A stale token shows up as a 401 on sending, where RefusedSend drops
  // it and the next call refreshes.
  if (!token_.empty()) return token_;
  auto res = Refresh(ctx);
  if (!res.ok()) return res.error();
  token_ = res->AccessToken;
  return token_;
}

Error OAuthSession::VerifyScope(const Context& ctx, std::string_view scope) {
  auto res = Refresh(ctx);
  if (!res.ok()) return res.error();
  // On failure the fresh token is not cached, and a token cached earlier stays in place. An answer
  // without a scope member fails here too.
  if (!ScopeGranted(res->Scope, scope)) {
    return MailFailure(ErrGrantRevoked, fmt::format("the grant is missing the {} scope; reconnect the mail account", scope));
  }
  token_ = res->AccessToken;
  return {};
}

bool ScopeGranted(std::string_view granted, std::string_view wanted) {
  // Without this, trailing blanks in the granted text would yield an empty entry equal to an empty
  // wanted scope.
  if (wanted.empty()) return false;
  size_t i = 0;
  while (i < granted.size()) {
    while (i < granted.size() && IsBlank(granted[i])) i++;
    size_t j = i;
    while (j < granted.size() && !IsBlank(granted[j])) j++;
    std::string_view entry = granted.substr(i, j - i);
    if (entry == wanted) return true;
    // The size test comes first because the index would wrap below zero for an entry no longer
    // than the wanted scope. The slash test keeps "x/notgmail.send" from matching "gmail.send".
    if (entry.size() > wanted.size() && entry.ends_with(wanted) && entry[entry.size() - wanted.size() - 1] == '/') {
      return true;
    }
    i = j;
  }
  return false;
}

Support OwnMailboxSupport(std::string_view kind) {
  if (ValidIdentityKind(kind)) return {true, "", ""};
  return UnknownKind(kind);
}

Result<OAuthPostAnswer> OAuthPost(const Context& ctx, const httpclient::Client& client, std::string_view token,
                                  std::string url, std::string body) {
  httpclient::Request req{.method = "POST",
                          .url = std::move(url),
                          .headers = {{"Authorization", "Bearer " + std::string(token)},
                                      {"Content-Type", "application/json"}},
                          .body = std::move(body)};
  auto res = client.Do(ctx, req);
  if (!res.ok()) return ExchangeFailure(res.error(), "send api");
  return OAuthPostAnswer{res->status, std::move(res->body)};
}

// The result is still the provider's raw text; ClassifySendStatus redacts it before it reaches an
// error.
std::string ProviderErrorDetail(std::string_view body) {
  auto v = json::Parse(body);
  if (v.ok() && v->is_object()) {
    const json::Value& msg = v->Get("error").Get("message");
    // A message that is missing, empty or not a text falls back to the whole body.
    if (const std::string* s = msg.as_string(); s && !s->empty()) return *s;
  }
  return std::string(body);
}

Error ClassifySendStatus(int status, std::string_view api, std::string_view detail,
                         const std::vector<std::string>& known) {
  // Redacted before formatting, so only the cleaned detail enters the error text.
  const std::string clean = SanitizeRemote(detail, known);
  const std::string text = fmt::format("{} answered {} {}", api, status, clean);
  if (status == 401) return MailFailure(ErrGrantRevoked, text);
  // 408 is transient here, while OAuthTokenExchange treats it as permanent.
  if (status == 408 || status == 429 || status >= 500) return MailFailure(ErrTransient, text);
  return MailFailure(ErrPermanent, text);
}

OAuthTransport::OAuthTransport(std::unique_ptr<OAuthSession> session, std::string api_base, std::string scope,
                               TransportOptions opts)
    : session_(std::move(session)), api_base_(std::move(api_base)), scope_(std::move(scope)), opts_(std::move(opts)) {
  // Tests the member, since the parameter has already been moved from. An empty clock gets the
  // default, so transports can call it unchecked.
  if (!opts_.Now) opts_.Now = Now;
}

// Addresses are listed as written in the message, not normalised, and may repeat, for instance
// when From is the account itself.
std::vector<std::string> MessageAddresses(const Message& msg, std::string_view account) {
  std::vector<std::string> out{msg.From.Email, std::string(account)};
  for (const Address& a : msg.To) out.push_back(a.Email);
  if (msg.ReplyTo) out.push_back(msg.ReplyTo->Email);
  return out;
}

Receipt ProviderReceipt(std::string provider, std::string id, SysTime now, const Message& msg) {
  Receipt r;
  r.Provider = std::move(provider);
  r.ProviderID = std::move(id);
  r.AcceptedAt = now;
  // One entry for each To address in message order, duplicates included.
  for (const Address& a : msg.To) r.Accepted.push_back(NormalizeEmail(a.Email));
  r.Copy = "provider";
  return r;
}

Error RefusedSend(OAuthSession& session, const OAuthPostAnswer& answer, std::string_view api, const Message& msg) {
  // Only the cached access token goes; the refresh grant stays, although the returned error wraps
  // ErrGrantRevoked.
  if (answer.Status == 401) session.DropToken();
  return ClassifySendStatus(answer.Status, api, ProviderErrorDetail(answer.Body),
                            MessageAddresses(msg, session.config().Address));
}

Result<std::string> OAuthIDTokenEmail(std::string_view id_token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Empty parts are kept: "a..c" gives three parts with an empty middle, and text without a dot
  // gives one.
  while (true) {
    size_t dot = id_token.find('.', start);
    parts.push_back(id_token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A signed token has exactly three parts: header, payload and signature. Only the payload is
  // read below.
  if (parts.size() != 3) return Error::New("mail: id_token is not a jwt");
  auto payload = base64::DecodeRawURL(parts[1]);
  if (!payload) return Error::New("mail: id_token payload is not base64url");
  auto v = json::Parse(*payload);
  std::string email, preferred;
  if (!v.ok() || !(v->is_object() || v->is_null()) || !ReadText(*v, "email", &email) ||
      !ReadText(*v, "preferred_username", &preferred)) {
    return Error::New("mail: id_token payload is not json");
  }
  // Order matters: "preferred_username" is used only when "email" is missing or not valid after
  // normalising. It may hold a plain login name, so it must pass the same test.
  for (const std::string& claim : {email, preferred}) {
    std::string n = NormalizeEmail(claim);
    if (ValidEmail(n)) return n;
  }
  return Error::New("mail: the id_token carries no usable email claim");
}

}  // namespace daze::mail
