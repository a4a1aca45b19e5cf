// The daemon in broker mode against the test cluster and the test broker:
// one whole login, and the start-up's set-up of the signing key.
#include <sys/statvfs.h>

#include <filesystem>

#include "base/json/json.h"
#include "daemon.h"
#include "data/secretbox/secretbox.h"
#include "net/http/http.h"
#include "net/httpclient/httpclient.h"
#include "net/httpserver/rawclient.h"
#include "testlib/forgedtoken.h"
#include "testlib/testbroker.h"

namespace daze {
namespace {

// One broker for the binary (making its keys takes a while).
std::string Text(const json::Value& v) { return json::Encode(v).value_or(""); }

struct Answer {
  int status = 0;
  json::Value body;
  std::string location;
  std::string text;
  std::string Str(std::string_view member) const { return std::string(body.Get(member).string_or("")); }
};

class BrokerDaemon : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    broker_ = testbroker::Shared();
    ASSERT_NE(broker_, nullptr);
    ASSERT_TRUE(
        broker_->Control(json::Object{{"identity", testbroker::Person("g-1", "ann@firm.example")}, {"mode", "rs256"}})
            .ok());
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<std::string> BrokerConfig(const std::string& enabled = "true") {
    const testbroker::Broker& b = *broker_;
    return Config("[auth_broker]\nenabled = " + enabled + "\nissuer = " + b.issuer() + "\njwks_uri = " +
                      b.URL("/jwks") + "\naudience = " + b.audience() + "\nauthorize_url = " + b.URL("/authorize") +
                      "\ntoken_url = " + b.URL("/token") + "\ncallback_url = " + Base() +
                      "/v1/auth/callback\nproviders = [\"google\"]\nsignup_admin_email = ann@firm.example\n",
                  "auth = broker\n");
  }

  Answer Call(const std::string& method, const std::string& url, const std::string& body = "",
              const std::string& bearer = "") {
    httpclient::Request req{.method = method, .url = url.starts_with("http") ? url : Base() + url};
    if (!body.empty()) {
      req.headers.emplace_back("Content-Type", "application/json");
      req.body = body;
    }
    if (!bearer.empty()) req.headers.emplace_back("Authorization", "Bearer " + bearer);
    auto res = httpclient::Client().Do(Context::Background(), req);
    EXPECT_TRUE(res.ok()) << url;
    if (!res.ok()) return {};
    Answer a{.status = res->status, .location = std::string(res->Header("Location")), .text = res->body};
    if (auto v = json::Parse(res->body); v.ok()) a.body = std::move(*v);
    return a;
  }

  // A login up to the callback's answer; the browser plays through the
  // broker's authorize step.
  Answer Login(const std::string& app = "") {
    std::string body =
        app.empty() ? R"({"provider":"google"})" : R"({"provider":"google","redirectUri":")" + app + "\"}";
    Answer flow = Call("POST", "/v1/auth/flows", body);
    EXPECT_EQ(flow.status, 200) << flow.text;
    EXPECT_FALSE(flow.Str("state").empty());
    Answer at_broker = Call("GET", flow.Str("authorizationUrl"));
    EXPECT_EQ(at_broker.status, 302) << at_broker.text;
    EXPECT_TRUE(at_broker.location.starts_with(Base() + "/v1/auth/callback?")) << at_broker.location;
    return Call("GET", at_broker.location);
  }

  Answer Token(const std::string& grant, const std::string& member, const std::string& value) {
    return Call("POST", "/v1/auth/token", Text(json::Object{{"grantType", grant}, {member, value}}));
  }

  testbroker::Broker* broker_ = nullptr;
};

TEST_F(BrokerDaemon, TheLoginRoad) {
  Daemon d(BrokerConfig(), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  EXPECT_NE(d.Log().find("level=INFO msg=\"broker auth ready\" issuer=" + broker_->issuer() + " providers=google\n"),
            std::string::npos)
      << d.Log();

  // Before any login: the configuration is public, everything else wants a token.
  Answer config = Call("GET", "/v1/auth/config");
  EXPECT_EQ(config.status, 200);
  EXPECT_EQ(config.text, "{\"brokerProviders\":[\"google\"],\"mode\":\"broker\"}\n");
  EXPECT_EQ(Call("GET", "/v1/auth/me").status, 401);
  EXPECT_EQ(Call("GET", "/openapi.json").status, 401);
  for (const char* method : {"POST", "HEAD"}) {
    std::string out = Send(port_, method, "/v1/auth/config");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 405 ")) << method << "\n" << out;
    EXPECT_NE(out.find("\r\nAllow: GET\r\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\r\n\r\n")) << out;
  }

  // The callback sends the app its login code, keeping the app's own query.
  Answer back = Login("nuvapp://login?a=1");
  EXPECT_EQ(back.status, 302) << back.text;
  ASSERT_TRUE(back.location.starts_with("nuvapp://login?a=1&code=")) << back.location;
  std::string code = back.location.substr(std::string("nuvapp://login?a=1&code=").size());

  Answer pair = Token("authorization_code", "code", code);
  ASSERT_EQ(pair.status, 200) << pair.text;
  // Whole seconds left, the fraction cut off: 899 and 30 days less one
  // second when answered at once (a loaded machine may take a moment).
  const int64_t expires = pair.body.Get("expiresIn").as_int64().value_or(0);
  const int64_t refresh_expires = pair.body.Get("refreshExpiresIn").as_int64().value_or(0);
  EXPECT_TRUE(expires <= 899 && expires > 899 - 60) << expires;
  EXPECT_TRUE(refresh_expires <= 30 * 24 * 3600 - 1 && refresh_expires > 30 * 24 * 3600 - 61) << refresh_expires;
  EXPECT_EQ(pair.Str("tokenType"), "Bearer");
  EXPECT_EQ(Token("authorization_code", "code", code).Str("code"), "invalid_grant");

  Answer me = Call("GET", "/v1/auth/me", "", pair.Str("accessToken"));
  ASSERT_EQ(me.status, 200) << me.text;
  EXPECT_EQ(me.Str("email"), "ann@firm.example");
  EXPECT_EQ(me.Str("employeeId"), Scalar("SELECT employee_id FROM auth_identity WHERE subject = 'google:g-1'"));
  EXPECT_EQ(Text(me.body.Get("claims")),
            R"(["backup:write","finance:write","people:write","projects:write","settings:write","worktime:write"])");

  // A refresh gives a new pair; its logout ends the family.
  Answer next = Token("refresh_token", "refreshToken", pair.Str("refreshToken"));
  ASSERT_EQ(next.status, 200) << next.text;
  EXPECT_NE(next.Str("refreshToken"), pair.Str("refreshToken"));
  Answer out = Call("POST", "/v1/auth/logout", Text(json::Object{{"refreshToken", next.Str("refreshToken")}}),
                    next.Str("accessToken"));
  EXPECT_EQ(out.status, 204) << out.text;
  EXPECT_EQ(Token("refresh_token", "refreshToken", next.Str("refreshToken")).Str("code"), "invalid_grant");

  // Without an app the login code comes in the body.
  Answer plain = Login();
  EXPECT_EQ(plain.status, 200) << plain.text;
  EXPECT_FALSE(plain.Str("code").empty());

  // The broker switched off in the settings: the public configuration fails,
  // logins go on with the configuration read at start.
  ASSERT_FALSE(pgtest::Exec(db_->Dsn(), "UPDATE setting SET auth_broker_enabled = false"));
  Answer off = Call("GET", "/v1/auth/config");
  EXPECT_EQ(off.status, 500);
  EXPECT_EQ(off.Str("code"), "internal_error");
  Answer still = Login();
  EXPECT_EQ(still.status, 200) << still.text;
  EXPECT_EQ(Token("authorization_code", "code", still.Str("code")).status, 200);

  // No secret reaches the log.
  std::string log = d.Log();
  std::string key = Scalar("SELECT auth_broker_access_signing_key FROM setting");
  for (const std::string& secret : {pair.Str("accessToken"), pair.Str("refreshToken"), code, key}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

// The signing key at start: a configured key is never stored; without the
// credential box the key stays clear and a sealed one stops the start; with
// it a clear key is sealed in place and a key sealed elsewhere replaced.
TEST_F(BrokerDaemon, StartFailuresAndTheSigningKey) {
  const std::string mine = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  const std::string other = "HxwdHhobGhkYFxYVFBMSERAPDg0MCwoJCAcGBQQDAgE=";
  auto box_mine = secretbox::Box::FromString(mine), box_other = secretbox::Box::FromString(other);
  ASSERT_TRUE(box_mine.ok() && box_other.ok());
  const std::string clear = "c2lnbmluZy1rZXktb2YtdGhpcy10ZXN0LTMyLWJ5dGU=";
  auto sealed_elsewhere = box_other->Encrypt(clear);
  ASSERT_TRUE(sealed_elsewhere.ok());

  struct Case {
    std::string name;
    std::string enabled;
    std::optional<std::string> stored;  // the key in the settings row before the start
    std::map<std::string, std::string> env;
    int status;  // -1: serves
    std::string message;
  } cases[] = {
      {"broker off",
       "false",
       std::nullopt,
       {},
       1,
       "level=ERROR msg=\"broker auth config failed\" error.class=error error.text=\"auth: invalid config: "
       "auth.broker.enabled must be true for --auth=broker\"\n"},
      {"bad configured key",
       "true",
       std::nullopt,
       {{"NUV_ACCESS_SIGNING_KEY", "zz"}},
       1,
       "level=ERROR msg=\"broker signing key failed\" error.class=error error.text=\"decoding configured access "
       "signing key: "},
      {"short configured key", "true", std::nullopt, {{"NUV_ACCESS_SIGNING_KEY", "abcd"}}, 1,
       "level=ERROR msg=\"broker signer setup failed\""},
      {"configured key", "true", std::nullopt, {{"NUV_ACCESS_SIGNING_KEY", std::string(64, 'a')}}, -1, ""},
      {"sealed without the box", "true", *sealed_elsewhere, {}, 1, "level=ERROR msg=\"broker signing key failed\""},
      {"clear, no box", "true", clear, {}, -1, ""},
      {"clear, sealed in place", "true", clear, {{"NUV_SECRET_KEY", mine}}, -1, ""},
      {"sealed elsewhere",
       "true",
       *sealed_elsewhere,
       {{"NUV_SECRET_KEY", mine}},
       -1,
       "level=WARN msg=\"broker signing key replaced\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(pgtest::Exec(db_->Dsn(), "INSERT INTO setting (id) VALUES (1) ON CONFLICT (id) DO NOTHING"));
    ASSERT_FALSE(pgtest::Exec(db_->Dsn(), "UPDATE setting SET auth_broker_access_signing_key = " +
                                              (c.stored ? "'" + *c.stored + "'" : std::string("NULL"))));
    auto env = Env();
    for (const auto& [k, v] : c.env) env[k] = v;
    Daemon d(BrokerConfig(c.enabled), env);
    if (c.status >= 0) {
      EXPECT_EQ(d.Wait(), c.status) << d.Log();
    } else {
      ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
      d.Signal(SIGTERM);
      EXPECT_EQ(d.Wait(), 0) << d.Log();
    }
    if (!c.message.empty()) {
      EXPECT_NE(d.Log().find(c.message), std::string::npos) << d.Log();
    }

    std::string now = Scalar("SELECT coalesce(auth_broker_access_signing_key, 'NULL') FROM setting");
    if (c.name == "configured key") {
      EXPECT_EQ(now, "NULL");
    }
    if (c.name == "clear, no box") {
      EXPECT_EQ(now, clear);
    }
    if (c.name == "clear, sealed in place") {
      auto opened = box_mine->Decrypt(now);
      ASSERT_TRUE(opened.ok()) << now;
      EXPECT_EQ(*opened, clear);
    }
    if (c.name == "sealed elsewhere") {
      auto opened = box_mine->Decrypt(now);
      ASSERT_TRUE(opened.ok()) << now;
      EXPECT_NE(*opened, clear);
      EXPECT_EQ(opened->size(), 44u);
    }
    if (c.status >= 0 && c.name != "broker off") {
      EXPECT_EQ(d.Log().find("broker auth ready"), std::string::npos);
    }
  }
}

// Tokens signed with the server's own key whose content the server cannot
// take answer 401 like any bad token; none reaches a 500.
TEST_F(BrokerDaemon, TokensItCannotTakeAnswer401) {
  const std::string secret(32, '\xaa');
  auto env = Env();
  env["NUV_ACCESS_SIGNING_KEY"] = std::string(64, 'a');
  Daemon d(BrokerConfig(), env);
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();

  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto forge = [&](const std::string& sub, const std::string& claims) {
    std::string payload = R"({"aud":"nuv",)" + (claims.empty() ? "" : R"("claims":)" + claims + ",") +
                          R"("exp":)" + std::to_string(now + 600) + R"(,"iat":)" + std::to_string(now) +
                          R"(,"iss":"urn:nuv:auth","sub":")" + sub + R"("})";
    return tokentest::ForgeHS256(R"({"alg":"HS256","typ":"JWT"})", payload, secret);
  };
  const std::string gateway = "urn:nuv:service:mcp-gateway";
  struct Case {
    std::string name, token;
    int status;
    std::string detail;
  } cases[] = {
      {"a service with its claims", forge(gateway, R"(["settings:read"])"), 200, ""},
      {"a service with a claim the server does not know", forge(gateway, R"(["settings:read","billing:read"])"), 401,
       "invalid bearer token"},
      {"a service with a level the server does not know", forge(gateway, R"(["settings:admin"])"), 401,
       "invalid bearer token"},
      // No claim list is an empty one: a service that may read nothing.
      {"a service without claims", forge(gateway, ""), 403, ""},
      {"a service name in capitals", forge("urn:nuv:service:Gateway", R"(["settings:read"])"), 401,
       "invalid bearer token"},
      {"the bare service prefix", forge("urn:nuv:service:", R"(["settings:read"])"), 401, "invalid bearer token"},
      {"claims that are no texts", forge(gateway, "[1]"), 401, "invalid bearer token"},
      {"an employee the server does not know", forge(ids::New(), R"(["settings:read"])"), 403,
       "account deactivated"},
      {"a subject that is no employee id", forge("nobody", R"(["settings:read"])"), 403, "account deactivated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("GET", "/v1/number-ranges", "", c.token);
    EXPECT_EQ(a.status, c.status) << a.text;
    if (!c.detail.empty()) { EXPECT_EQ(a.Str("detail"), c.detail) << a.text; }
  }
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

// A large upload waits for the gate on its header section: without a
// valid token it is refused before a byte of the body is read; an
// administrator's is asked for the body.
TEST_F(BrokerDaemon, LargeUploadsAreGatedBeforeTheirBody) {
  Daemon d(BrokerConfig(), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  Answer signed_in = Login();
  ASSERT_EQ(signed_in.status, 200) << signed_in.text;
  Answer pair = Token("authorization_code", "code", signed_in.Str("code"));
  ASSERT_EQ(pair.status, 200) << pair.text;

  struct Case {
    const char* name;
    std::string auth;  // header lines
    std::string framing;
    std::string want;
  };
  const std::string declared = "Content-Length: 10737418240\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  // The administrator's body is asked for only while it would leave the
  // server's reserve of free space (1 GiB) where it spools: on a fuller disk
  // it declares what fits.
  constexpr uint64_t kGiB = uint64_t(1) << 30;
  struct statvfs st {};
  const uint64_t avail = ::statvfs(std::filesystem::temp_directory_path().c_str(), &st) == 0
                             ? uint64_t(st.f_bavail) * st.f_frsize
                             : 0;
  const uint64_t fits = avail >= 12 * kGiB ? 10 * kGiB : (avail > 3 * kGiB ? avail - 2 * kGiB : 0);
  const Case cases[] = {
      {"no token, declared", "", declared, "HTTP/1.1 401 "},
      {"no token, chunked", "", chunked, "HTTP/1.1 401 "},
      {"forged token", "Authorization: Bearer eyJhbGciOiJub25lIn0.e30.\r\n", declared, "HTTP/1.1 401 "},
      {"administrator", "Authorization: Bearer " + pair.Str("accessToken") + "\r\n",
       "Content-Length: " + std::to_string(fits) + "\r\n", "HTTP/1.1 100 Continue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.want.starts_with("HTTP/1.1 100") && fits == 0) {
      GTEST_SKIP() << avail << " bytes free where the server spools: too few to ask for a large body";
    }
    testing::RawClient client("127.0.0.1:" + std::to_string(port_));
    client.Send("POST /v1/admin/restore HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/zip\r\n" +
                c.auth + c.framing + "Expect: 100-continue\r\n\r\n");
    std::string r = client.ReadUntil([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; },
                                     60000);
    EXPECT_TRUE(r.starts_with(c.want)) << r;
    if (c.want.starts_with("HTTP/1.1 401")) {
      EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos) << r;
      EXPECT_TRUE(client.WaitClosed());
    }
  }
}

// One address holds only its share of the connections (loopback counts
// once there is authentication): silent sockets from one address are cut
// at the cap, while another address is served.
TEST_F(BrokerDaemon, OneAddressCannotTakeEveryConnection) {
  Daemon d(BrokerConfig(), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  const std::string addr = "127.0.0.1:" + std::to_string(port_);
  // Far more than any share the descriptor limit gives one address.
  std::vector<std::unique_ptr<testing::RawClient>> silent;
  for (int i = 0; i < 300; ++i) silent.push_back(std::make_unique<testing::RawClient>(addr, "127.0.0.7"));
  // Some were closed at once by the server, without a byte.
  int closed = 0;
  for (auto& c : silent) {
    c->Send("GET /livez HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  for (auto& c : silent) {
    if (c->ReadResponse(10000).empty()) ++closed;
  }
  EXPECT_GT(closed, 0);
  EXPECT_LT(closed, 300);
  testing::RawClient other(addr, "127.0.0.8");
  other.Send("GET /livez HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_TRUE(other.ReadResponse(60000).starts_with("HTTP/1.1 200 OK\r\n"));
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

}  // namespace
}  // namespace daze
