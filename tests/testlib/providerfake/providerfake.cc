// The fake mail provider's answers (tokens, token errors, statuses, raw bodies), the PKCE
// challenge, and its server with answers scripted per token and every request kept.
#include "testlib/providerfake/providerfake.h"

#include <openssl/sha.h>

#include <fmt/format.h>

#include "base/core/base64.h"
#include "base/json/json.h"
#include "base/json/writer.h"
#include "net/httpserver/server.h"

namespace daze::providerfake {

namespace {

// Serves scripted answers over a loopback HTTP server so that mail code can run its token and send
// calls against it. Tests fill per-token scripts through OnRefresh, OnCode and OnSend; server
// threads read them in Serve, which logs the request, picks an Answer and writes it through Reply.
// A 200 token answer adds its access token to the issued set, and the send paths check that set
// first. The scripts, counters, issued tokens and log are shared between test and server threads
// and guarded by mu_. Endpoints hands out the same token paths that Serve matches, so both must
// change together.
constexpr std::string_view kGoogleToken = "/token";
constexpr std::string_view kMicrosoftToken = "/common/oauth2/v2.0/token";
constexpr std::string_view kGmailSend = "/gmail/v1/users/me/messages/send";
constexpr std::string_view kGraphSend = "/v1.0/me/sendMail";

// Headers are set before WriteHeader, because they go out with the status. Empty members of the
// Answer send nothing, so a bare status has neither a content type nor a body.
void Reply(http::ResponseWriter& w, const Answer& a) {
  if (!a.ContentType.empty()) w.header().Set("Content-Type", a.ContentType);
  if (!a.Location.empty()) w.header().Set("Location", a.Location);
  w.WriteHeader(a.Status);
  if (!a.Body.empty()) (void)w.Write(a.Body);
}

}  // namespace

// The member name access_token matters beyond the client: Serve parses this body again to learn
// which token it has just issued.
Answer Token(std::string access, std::string scope, std::string refresh, std::string id_token) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject().Field("access_token", access).Field("token_type", "Bearer").Field("expires_in", 3599);
  w.Field("scope", scope);
  if (!refresh.empty()) w.Field("refresh_token", refresh);
  if (!id_token.empty()) w.Field("id_token", id_token);
  w.EndObject();
  return {200, out, "application/json", ""};
}

Answer TokenError(int status, std::string error, std::string description) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  if (!error.empty()) w.Field("error", error);
  if (!description.empty()) w.Field("error_description", description);
  w.EndObject();
  return {status, out, "application/json"};
}

Answer Status(int status, std::string message) {
  // The content type is cleared too, since Answer would otherwise default to application/json for
  // an absent body.
  if (message.empty()) return {status, "", ""};
  std::string out;
  json::Writer w(&out);
  w.BeginObject().Key("error").BeginObject().Field("code", "fake").Field("message", message).EndObject().EndObject();
  return {status, out, "application/json"};
}

// The body goes out unchecked, so it can be malformed on purpose. On a token endpoint, a raw 200
// whose JSON holds an access_token still issues that token.
Answer Raw(int status, std::string body, std::string content_type) {
  return {status, std::move(body), std::move(content_type)};
}

std::string Challenge(std::string_view verifier) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  // The digest is binary and may contain zero bytes, so its length is passed explicitly.
  return base64::EncodeRawURL(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

Result<std::unique_ptr<Provider>> Provider::Start() {
  std::unique_ptr<Provider> p(new Provider());
  Provider* self = p.get();
  // Port 0 lets the system choose a free port, which is read back from Addresses below. The
  // handler keeps a raw pointer to the Provider; it stays valid when the unique_ptr is moved to
  // the caller, because the object itself doesn't move.
  auto srv = httpserver::Server::Listen({.listen = {"127.0.0.1:0"}, .max_body_bytes = 16 << 20},
                                        [self](http::ResponseWriter& w, http::Request& req) { self->Serve(w, req); });
  if (!srv) return srv.error();
  p->server_ = std::move(*srv);
  p->url_ = "http://" + p->server_->Addresses().at(0);
  p->server_->Start();
  return p;
}

Provider::~Provider() {
  // Shutdown runs before the members are destroyed, because handlers use mu_ and the scripts
  // through the captured pointer. The context limits it to ten seconds.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  (void)server_->Shutdown(ctx);
  cancel();
}

// The two authorize URLs are only there to be compared or parsed: Serve answers a GET on them with
// 405 and a POST with 404. The Gmail and Graph bases are bare, so the client must append exactly
// the send paths above.
mail::ProviderEndpoints Provider::Endpoints() const {
  mail::ProviderEndpoints ep;
  ep.GoogleAuthorizeURL = url_ + "/o/oauth2/v2/auth";
  ep.GoogleTokenURL = url_ + std::string(kGoogleToken);
  ep.GmailBase = url_;
  ep.MicrosoftAuthorizeURL = url_ + "/common/oauth2/v2.0/authorize";
  ep.MicrosoftTokenURL = url_ + std::string(kMicrosoftToken);
  ep.GraphBase = url_;
  return ep;
}

// Replaces an earlier script for the token and starts again at its first answer. An empty list
// counts as no script and leads to invalid_grant.
void Provider::OnRefresh(const std::string& refresh_token, std::vector<Answer> answers) {
  std::lock_guard<std::mutex> l(mu_);
  refresh_[refresh_token] = std::move(answers);
  refresh_used_[refresh_token] = 0;
}

void Provider::OnCode(const std::string& code, const std::string& challenge, Answer answer) {
  std::lock_guard<std::mutex> l(mu_);
  codes_[code] = {challenge, std::move(answer)};
}

void Provider::OnSend(const std::string& access_token, std::vector<Answer> answers) {
  std::lock_guard<std::mutex> l(mu_);
  send_[access_token] = std::move(answers);
  send_used_[access_token] = 0;
  // Issued even when the list is empty, so OnSend("at1", {}) admits the token and leaves it the
  // default success reply.
  issued_.insert(access_token);
}

std::vector<Seen> Provider::Requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return seen_;
}

std::vector<Seen> Provider::Requests(std::string_view path) const {
  std::vector<Seen> out;
  // Requests() takes and releases the lock and returns a copy, so no lock is needed here and the
  // elements can be moved out. Locking mu_ here as well would deadlock.
  for (Seen& s : Requests()) {
    if (s.Path == path) out.push_back(std::move(s));
  }
  return out;
}

// The caller holds mu_ and has checked that the list for the key is not empty; otherwise size() -
// 1 would wrap around. With two answers, successive calls use indexes 0, 1, 1, 1: the counter
// keeps growing while min holds it at the last entry.
Answer Provider::Next(std::map<std::string, std::vector<Answer>>& script, std::map<std::string, size_t>& used,
                      const std::string& key) {
  std::vector<Answer>& list = script[key];
  size_t& i = used[key];
  Answer a = list[std::min(i, list.size() - 1)];
  i++;
  return a;
}

void Provider::Serve(http::ResponseWriter& w, http::Request& req) {
  // Read before the lock is taken, so a slow client doesn't hold up the other requests.
  auto body = req.body.ReadAll(16 << 20);
  Seen seen{.Path = req.raw_path, .Headers = req.headers, .Body = body.ok() ? *body : ""};
  const bool token = req.raw_path == kGoogleToken || req.raw_path == kMicrosoftToken;
  if (token) seen.Form = http::Query::Parse(seen.Body);
  std::unique_lock<std::mutex> l(mu_);
  // Logged before any check, so requests refused with 405, 404, 400 or 401 show up in Requests()
  // too.
  seen_.push_back(seen);
  if (req.method != "POST") return Reply(w, Status(405, "method not allowed"));
  if (token) {
    // The default for both known grants; it stands unless a script or a matching code replaces it
    // below.
    Answer a = TokenError(400, "invalid_grant", "Token has been expired or revoked.");
    const std::string grant(seen.Form.Get("grant_type"));
    if (grant == "refresh_token") {
      const std::string rt(seen.Form.Get("refresh_token"));
      if (auto it = refresh_.find(rt); it != refresh_.end() && !it->second.empty()) a = Next(refresh_, refresh_used_, rt);
    } else if (grant == "authorization_code") {
      auto it = codes_.find(std::string(seen.Form.Get("code")));
      // The stored pair is the challenge and the answer. A wrong verifier leaves the code in
      // place, so a later try with the right one still succeeds.
      if (it != codes_.end() && Challenge(seen.Form.Get("code_verifier")) == it->second.first) {
        a = it->second.second;
        codes_.erase(it);  // a code serves once
      }
    } else {
      a = TokenError(400, "unsupported_grant_type");
    }
    // A token becomes valid when it is handed out, not when it is scripted: with OnRefresh("rt",
    // {Token("at1", ...)}), a send with at1 gets 401 until rt has been redeemed.
    if (a.Status == 200) {
      if (auto v = json::Parse(a.Body); v.ok() && v->is_object()) {
        if (const std::string* at = v->Get("access_token").as_string()) issued_.insert(*at);
      }
    }
    l.unlock();
    return Reply(w, a);
  }
  const bool gmail = req.raw_path == kGmailSend;
  if (!gmail && req.raw_path != kGraphSend) return Reply(w, Status(404, "not found"));
  std::string_view auth = req.headers.Get("Authorization");
  // A missing header or another scheme is looked up as an empty token.
  const std::string bearer(auth.starts_with("Bearer ") ? auth.substr(7) : "");
  Answer a;
  // Checked before the send script. Tokens are not removed from the set, so a scripted 401 doesn't
  // revoke one: the next send gets the next scripted answer.
  if (!issued_.count(bearer)) {
    a = Status(401, "Invalid Credentials");
  } else if (auto it = send_.find(bearer); it != send_.end() && !it->second.empty()) {
    a = Next(send_, send_used_, bearer);
  } else if (gmail) {
    // Only these default Gmail replies advance sends_, so the first one is gm-1 however many
    // scripted answers came before it. The doubled braces are fmt's escape for literal ones.
    a = Raw(200, fmt::format(R"({{"id":"gm-{}","threadId":"t-1","labelIds":["SENT"]}})", ++sends_), "application/json");
  } else {
    a = Raw(202, "", "");
  }
  l.unlock();
  Reply(w, a);
}

}  // namespace daze::providerfake
