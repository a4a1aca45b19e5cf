// The identity broker started from its Python script, its HTTP calls for control,
// assertions and stats, one broker shared by a test process, and person identities.
#include "testlib/testbroker.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "net/httpclient/httpclient.h"
#include "testlib/testpaths.h"

namespace daze::testbroker {

namespace {

// Python's start-up and three RSA keys take a while on a loaded machine.
constexpr int kStartLimitMs = 120'000;

}  // namespace

Result<std::unique_ptr<Broker>> Broker::Start(std::string issuer, std::string audience) {
  std::vector<std::string> args = {"/usr/bin/python3", testpaths::Source("tests/testlib/testbroker.py"), "--audience", audience};
  // Without the flag the script picks its own issuer, since the port that belongs in the default
  // one is not known before the child runs.
  if (!issuer.empty()) {
    args.push_back("--issuer");
    args.push_back(issuer);
  }
  auto server = proctest::Server::Start(args, std::chrono::milliseconds(kStartLimitMs));
  if (!server.ok()) return Error::New("testbroker: did not start");
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Broker> b(new Broker());
  b->server_ = std::move(*server);
  b->audience_ = audience;
  b->issuer_ = issuer.empty() ? b->URL("") : issuer;
  return b;
}

Broker::~Broker() = default;

// The path is appended as it stands and has to bring its own leading slash.
std::string Broker::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

// Control, Assertion and Stats all go through here, each call with its own client and a limit of
// 60 seconds. Any status but 200, even 204, becomes an error that carries the answer's body.
Result<json::Value> Broker::Call(std::string_view method, std::string_view path, const std::string& body) const {
  httpclient::Client c({.timeout = std::chrono::seconds(60)});
  auto res = c.Do(Context::Background(), {.method = std::string(method),
                                          .url = URL(path),
                                          .headers = {{"Content-Type", "application/json"}},
                                          .body = body});
  if (!res) return res.error();
  if (res->status != 200) return Errorf("testbroker: {} {}: status {}: {}", method, path, res->status, res->body);
  return json::Parse(res->body);
}

Result<json::Value> Broker::Control(const json::Value& body) const { return Call("POST", "/control", json::Encode(body).value()); }

Result<std::string> Broker::Assertion(const json::Value& identity, std::string_view mode) const {
  auto v = Call("POST", "/assertion", json::Encode(json::Object{{"identity", identity}, {"mode", mode}}).value());
  if (!v) return v.error();
  // An "assertion" that is not a string comes back as an empty string, not as an error.
  return std::string(v->Get("assertion").string_or(""));
}

Result<json::Value> Broker::Stats() const { return Call("GET", "/stats", ""); }

Broker* Shared() {
  // The static is initialised once, even when threads race for it. A failed start is kept as
  // nullptr and not tried again, so later callers get nullptr at once and the reason is printed
  // once.
  static std::unique_ptr<Broker> broker = [] {
    auto b = Broker::Start();
    if (!b) std::fprintf(stderr, "testbroker: %s\n", b.error().message().c_str());
    return b ? std::move(*b) : nullptr;
  }();
  return broker.get();
}

// "email_verified" is fixed to true; a test that needs an unverified person has to change the
// returned claims.
json::Value Person(std::string sub, std::string email, std::string name, std::string provider) {
  return json::Object{{"sub", std::move(sub)},
                      {"provider", std::move(provider)},
                      {"email", std::move(email)},
                      {"email_verified", true},
                      {"name", std::move(name)}};
}

}  // namespace daze::testbroker
