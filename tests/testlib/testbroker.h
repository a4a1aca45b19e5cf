// The identity broker of the tests (testbroker.py) as a child process on a
// loopback port. It ends with the object, and on its own when the test
// process dies (it watches its standard input).
//
//   auto broker = testbroker::Broker::Start();
//   std::string jwks = (*broker)->URL("/jwks");
//   (*broker)->Control(json::Object{{"mode", "es256"}});
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/json/json.h"
#include "testlib/proctest.h"

namespace daze::testbroker {

class Broker {
 public:
  // Issuer "http://127.0.0.1:<port>" and audience "daze-test" unless given.
  static Result<std::unique_ptr<Broker>> Start(std::string issuer = "", std::string audience = "daze-test");
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  int port() const { return server_->port(); }
  // "http://127.0.0.1:<port><path>".
  std::string URL(std::string_view path) const;
  const std::string& issuer() const { return issuer_; }
  const std::string& audience() const { return audience_; }

  // POST /control; the answer ({"kid": current key id}).
  Result<json::Value> Control(const json::Value& body) const;
  // An assertion made at once for the identity (its claims) in a mode.
  Result<std::string> Assertion(const json::Value& identity, std::string_view mode = "rs256") const;
  // {"jwks_fetches": n, "token_requests": n}.
  Result<json::Value> Stats() const;

 private:
  Broker() = default;
  Result<json::Value> Call(std::string_view method, std::string_view path, const std::string& body) const;
  std::unique_ptr<proctest::Server> server_;
  std::string issuer_;
  std::string audience_;
};

// One broker for the whole test binary, started on first use (making its
// keys takes a while) and ended with the process; nullptr, with the reason
// on standard error, when it cannot start.
Broker* Shared();

// The claims of a verified person signing in with `provider`.
json::Value Person(std::string sub, std::string email, std::string name = "Ann Lee",
                   std::string provider = "google");

}  // namespace daze::testbroker
