// An offline mail provider for tests: a real HTTP server on 127.0.0.1 that
// speaks the two token endpoints (grants "refresh_token" and
// "authorization_code" with an S256 PKCE check), Gmail's send and Graph's
// sendMail, answers from a script kept per token value, and keeps every
// request it gets.
//
//   auto p = providerfake::Provider::Start();
//   (*p)->OnRefresh("rt", {providerfake::Token("at1", "Mail.Send")});
//   (*p)->OnSend("at1", {providerfake::Status(401)});
//   auto t = mail::NewGraphTransport(cfg, (*p)->Endpoints());
//   ... (*p)->Requests("/v1.0/me/sendMail") ...
//
// A refresh token without answers gets 400 invalid_grant; an access token the
// fake never issued gets 401; an issued one without answers gets Gmail's 200
// {"id": "gm-<n>"} or Graph's 202.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "net/http/http.h"
#include "services/mail/oauth.h"

namespace daze::httpserver {
class Server;
}

namespace daze::providerfake {

struct Answer {
  int Status = 200;
  std::string Body;
  std::string ContentType = "application/json";
  std::string Location;  // a redirect's target
};

// 200 with access_token (issued from then on), scope, and refresh_token and
// id_token when not empty.
Answer Token(std::string access, std::string scope, std::string refresh = "", std::string id_token = "");
// The token endpoint's error object {"error", "error_description"}; members
// left out when empty.
Answer TokenError(int status, std::string error, std::string description = "");
// The send interfaces' error object {"error": {"message"}}; no body when the
// message is empty.
Answer Status(int status, std::string message = "");
Answer Raw(int status, std::string body, std::string content_type);

struct Seen {
  std::string Path;
  http::Headers Headers;
  std::string Body;
  http::Query Form;  // of token requests
};

class Provider {
 public:
  static Result<std::unique_ptr<Provider>> Start();
  ~Provider();
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  std::string URL() const { return url_; }
  // Every endpoint on this server.
  mail::ProviderEndpoints Endpoints() const;

  // Answers for a refresh token, in order; the last one repeats.
  void OnRefresh(const std::string& refresh_token, std::vector<Answer> answers);
  // A code issued for the S256 challenge: a matching verifier gets the answer,
  // any other 400 invalid_grant.
  void OnCode(const std::string& code, const std::string& challenge, Answer answer);
  // Answers of the send interfaces for an access token, in order; the last
  // one repeats. The token counts as issued.
  void OnSend(const std::string& access_token, std::vector<Answer> answers);

  std::vector<Seen> Requests() const;
  std::vector<Seen> Requests(std::string_view path) const;

 private:
  Provider() = default;
  void Serve(http::ResponseWriter& w, http::Request& req);
  Answer Next(std::map<std::string, std::vector<Answer>>& script, std::map<std::string, size_t>& used,
              const std::string& key);

  std::unique_ptr<httpserver::Server> server_;
  std::string url_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Answer>> refresh_, send_;
  std::map<std::string, size_t> refresh_used_, send_used_;
  std::map<std::string, std::pair<std::string, Answer>> codes_;
  std::set<std::string> issued_;
  std::vector<Seen> seen_;
  int sends_ = 0;
};

// The base64url S256 challenge of a verifier.
std::string Challenge(std::string_view verifier);

}  // namespace daze::providerfake
