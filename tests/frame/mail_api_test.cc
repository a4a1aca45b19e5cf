// Mail over HTTP: the firm's sender identities and routing, the caller's own
// mail account with the provider sign-in bound to the browser's cookie, and
// the mail of a document with its outbox and retries.
#include <string>
#include <vector>

#include "api.h"
#include "base/core/base64.h"
#include "base/ids/ids.h"
#include "data/secretbox/secretbox.h"
#include "domains/documents/services.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "testlib/providerfake/providerfake.h"

namespace daze::frame::test {
namespace {

// 32 bytes of base64url: a usable credential key.
constexpr std::string_view kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// The company sender of the demo set-up.
constexpr std::string_view kCompanyIdentity =
    R"({"fromEmail":"protokoll@demo-bau.example","fromName":"Demo Bau","host":"smtp.demo-bau.example",)"
    R"("listAddress":null,"password":null,"port":587,"security":"starttls","username":"protokoll@demo-bau.example"})";
constexpr std::string_view kRouting =
    R"({"protokoll":{"kind":"company","onUnavailable":null},"rechnung":{"kind":"company","onUnavailable":null}})";

std::string MailStr(const json::Value& v) { return std::string(v.string_or("<null>")); }

class MailAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    // Sent documents keep their PDFs in the blob store: a temporary one.
    UseTemporaryBlobs();
    Build(Config());
  }
  processconfig::Config Config(std::string mode = "") const {
    processconfig::Config cfg = conf::Defaults<processconfig::Config>();
    cfg.security.secret_key = std::string(kKey);
    cfg.mail.mode = std::move(mode);
    return cfg;
  }
  const json::Value* Identity(const Answer& config, std::string_view kind) {
    const json::Value& list = config.body.Get("identities");
    for (size_t i = 0; i < list.size(); ++i) {
      if (list.At(i).Get("kind").string_or("") == kind) return &list.At(i);
    }
    return nullptr;
  }
};

TEST_F(MailAPI, CompanyIdentityAndRoutingOfTheDemoSetUp) {
  Answer fresh = Call("GET", "/v1/mail/config");
  ASSERT_EQ(fresh.status, 200) << fresh.detail();
  EXPECT_EQ(fresh.body.Get("identities").size(), 0u);
  EXPECT_EQ(fresh.body.Get("sink").as_bool(), true);
  EXPECT_TRUE(fresh.body.Get("issues").is_array());

  Answer saved = Call("PUT", "/v1/mail/identities/company", std::string(kCompanyIdentity));
  ASSERT_EQ(saved.status, 200) << saved.detail();
  const json::Value* company = Identity(saved, "company");
  ASSERT_NE(company, nullptr);
  EXPECT_EQ(company->Get("configured").as_bool(), true);
  EXPECT_EQ(MailStr(company->Get("fromEmail")), "protokoll@demo-bau.example");
  EXPECT_EQ(MailStr(company->Get("provider")), "smtp");
  EXPECT_EQ(company->Get("smtpPort").as_int64(), 587);
  EXPECT_EQ(company->Get("hasPassword").as_bool(), false);
  EXPECT_FALSE(company->Contains("password"));

  Answer routed = Call("PUT", "/v1/mail/routing", std::string(kRouting));
  ASSERT_EQ(routed.status, 200) << routed.detail();
  EXPECT_EQ(MailStr(routed.body.Get("routing").Get("rechnung").Get("kind")), "company");
  EXPECT_EQ(MailStr(routed.body.Get("routing").Get("protokoll").Get("onUnavailable")), "fail");
  EXPECT_EQ(MailStr(Call("GET", "/v1/mail/config").body.Get("routing").Get("protokoll").Get("kind")), "company");

  // A password is kept by a later save without one.
  std::string with_password = std::string(kCompanyIdentity);
  with_password.replace(with_password.find(R"("password":null)"), 15, R"("password":"geheim")");
  ASSERT_EQ(Call("PUT", "/v1/mail/identities/company", with_password).status, 200);
  Answer kept = Call("PUT", "/v1/mail/identities/company", std::string(kCompanyIdentity));
  ASSERT_EQ(kept.status, 200);
  EXPECT_EQ(Identity(kept, "company")->Get("hasPassword").as_bool(), true);
  EXPECT_EQ(Scalar("SELECT smtp_password_ct LIKE 'v1.%' FROM mail_identity WHERE kind = 'company'"), "t");
}

TEST_F(MailAPI, RefusedIdentitiesAndRoutings) {
  struct Case {
    std::string target, body, want;
  };
  const std::vector<Case> cases = {
      {"/v1/mail/identities/individual", std::string(kCompanyIdentity),
       "400 only the company and mailing-list identities are stored; individual senders use each employee's own "
       "address"},
      {"/v1/mail/identities/mailing-list", std::string(kCompanyIdentity),
       "400 listAddress must be a valid email address"},
      {"/v1/mail/identities/company",
       R"({"fromEmail":"a@b.example","host":"mail.example","port":25,"security":"none","username":"a"})",
       R"(400 mail: no transport configured: an unencrypted smtp session is only allowed to a loopback host, not "mail.example")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("PUT", c.target, c.body).brief(), c.want) << c.target;
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_identity"), "0");

  // Without a sealing key a password cannot be stored.
  processconfig::Config cfg = Config();
  cfg.security.secret_key = "";
  Build(cfg);
  std::string with_password = std::string(kCompanyIdentity);
  with_password.replace(with_password.find(R"("password":null)"), 15, R"("password":"geheim")");
  EXPECT_EQ(Call("PUT", "/v1/mail/identities/company", with_password).brief(),
            "400 NUV_SECRET_KEY is not configured, so a mail credential cannot be stored securely");
}

TEST_F(MailAPI, ConnectionTestsAnswerAVerdict) {
  // Nothing stored: the verdict names the missing identity.
  Answer none = Call("POST", "/v1/mail/identities/mailing-list/verify");
  ASSERT_EQ(none.status, 200) << none.detail();
  EXPECT_EQ(none.body.Get("ok").as_bool(), false);
  EXPECT_EQ(MailStr(none.body.Get("code")), "no_identity");

  // A sending instance reaches for a server that is not there.
  Build(Config("send"));
  const std::string closed =
      R"({"fromEmail":"office@kern.example","host":"127.0.0.1","port":1,"security":"starttls","username":"office"})";
  ASSERT_EQ(Call("PUT", "/v1/mail/identities/company", closed).status, 200);
  Answer failed = Call("POST", "/v1/mail/identities/company/verify");
  ASSERT_EQ(failed.status, 200) << failed.detail();
  EXPECT_EQ(failed.body.Get("ok").as_bool(), false);
  EXPECT_EQ(MailStr(failed.body.Get("code")), "verify_failed");
  EXPECT_FALSE(MailStr(failed.body.Get("error")).empty());
  Answer config = Call("GET", "/v1/mail/config");
  EXPECT_EQ(MailStr(Identity(config, "company")->Get("verifyError")), MailStr(failed.body.Get("error")));

  // A sink instance takes every identity as reachable.
  Build(Config());
  Answer sunk = Call("POST", "/v1/mail/identities/company/verify");
  EXPECT_EQ(sunk.body.Get("ok").as_bool(), true);
  EXPECT_TRUE(sunk.body.Get("code").is_null());
  EXPECT_TRUE(sunk.body.Get("error").is_null());
}

TEST_F(MailAPI, OwnAccountNeedsAnEmployee) {
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/v1/mail/account"},
           {"DELETE", "/v1/mail/account"},
           {"POST", "/v1/mail/account/verify"},
           {"POST", "/v1/mail/account/oauth/google"}}) {
    EXPECT_EQ(Call(method, target).status, 403) << method << " " << target;
  }

  actor = NewEmployee("Berg");
  Answer empty = Call("GET", "/v1/mail/account");
  ASSERT_EQ(empty.status, 200) << empty.detail();
  EXPECT_EQ(empty.body.Get("configured").as_bool(), false);
  EXPECT_TRUE(empty.body.Get("provider").is_null());

  Answer saved = Call("PUT", "/v1/mail/account",
                      R"({"address":" Eva@Berg.Example ","username":"eva","password":"pw","smtpHost":"mail.berg.example",)"
                      R"("smtpPort":587,"smtpSecurity":"starttls","imapHost":"mail.berg.example","imapPort":143,)"
                      R"("imapSecurity":"starttls","sentFolder":"Gesendet"})");
  ASSERT_EQ(saved.status, 200) << saved.detail();
  EXPECT_EQ(saved.body.Get("configured").as_bool(), true);
  EXPECT_EQ(MailStr(saved.body.Get("provider")), "smtp_imap");
  EXPECT_EQ(MailStr(saved.body.Get("address")), "eva@berg.example");
  EXPECT_EQ(MailStr(saved.body.Get("sentFolder")), "Gesendet");
  EXPECT_EQ(saved.body.Get("hasPassword").as_bool(), true);
  EXPECT_EQ(saved.body.Get("hasGrant").as_bool(), false);

  // Another employee sees only their own.
  const std::string eva = *actor;
  actor = NewEmployee("Gruber");
  EXPECT_EQ(Call("GET", "/v1/mail/account").body.Get("configured").as_bool(), false);
  actor = eva;
  EXPECT_EQ(Call("DELETE", "/v1/mail/account").status, 204);
  EXPECT_EQ(Call("GET", "/v1/mail/account").body.Get("configured").as_bool(), false);
}

// The sign-in against the local test provider.
class MailOAuthAPI : public MailAPI {
 protected:
  void SetUp() override {
    MailAPI::SetUp();
    if (HasFatalFailure()) return;
    auto p = providerfake::Provider::Start();
    ASSERT_TRUE(p.ok()) << p.error().message();
    provider_ = std::move(*p);
    processconfig::Config cfg = Config();
    cfg.mail_oauth = {.redirect_url = "https://oauth.daze.example/callback",
                      .google_client_id = "g-id",
                      .google_client_secret = "g-secret"};
    Build(cfg);
    auto box = secretbox::Box::FromString(kKey);
    ASSERT_TRUE(box.ok());
    server_->Mail = mailstore::NewMailService(*pool_, *box, documents::templates(*server_), blob::Store(blobs_),
                                            {.Sink = true,
                                             .OAuth = {.RedirectURL = "https://oauth.daze.example/callback",
                                                       .GoogleClientID = "g-id",
                                                       .GoogleClientSecret = "g-secret"},
                                             .Endpoints = provider_->Endpoints()});
    actor = NewEmployee("Berg");
  }

  struct Started {
    std::string state, challenge, cookie;
  };
  Started Start() {
    http::Response res = Raw("POST", "http://kern.daze.example/v1/mail/account/oauth/google");
    EXPECT_EQ(res.status, 200) << res.body;
    Answer a = Parsed(res);
    const std::string url = MailStr(a.body.Get("url"));
    http::Query q = http::Query::Parse(std::string_view(url).substr(url.find('?') + 1));
    const std::string set_cookie(res.headers.Get("Set-Cookie"));
    const std::string prefix = "nuv_mail_oauth=";
    EXPECT_TRUE(set_cookie.starts_with(prefix)) << set_cookie;
    const std::string value = set_cookie.substr(prefix.size(), set_cookie.find(';') - prefix.size());
    EXPECT_EQ(set_cookie.substr(set_cookie.find(';')),
              "; Path=/v1/mail/oauth/callback; Max-Age=600; HttpOnly; Secure; SameSite=Lax");
    return {std::string(q.Get("state")), std::string(q.Get("code_challenge")), value};
  }
  Answer Callback(const std::string& query, const std::string& cookie = "") {
    if (cookie.empty()) return Call("GET", "/v1/mail/oauth/callback?" + query);
    return Call("GET", "/v1/mail/oauth/callback?" + query, "", {{"Cookie", "theme=dark; nuv_mail_oauth=" + cookie}});
  }
  static std::string IDToken(const std::string& email) {
    return "e30." + base64::EncodeRawURL("{\"email\":\"" + email + "\"}") + ".c2ln";
  }

  std::unique_ptr<providerfake::Provider> provider_;
};

TEST_F(MailOAuthAPI, CallbackCompletesOnlyForTheStartingBrowser) {
  Started s = Start();
  EXPECT_TRUE(s.state.starts_with("kern.daze.example.")) << s.state;
  provider_->OnCode("code-1", s.challenge, providerfake::Token("at-1", "openid email gmail.send", "rt-1",
                                                              IDToken("eva@gmail.example")));
  const std::string query = "state=" + http::QueryEscape(s.state) + "&code=code-1";

  // Without the cookie, or with another browser's, the flow stays.
  for (const std::string& cookie : {std::string(), Start().cookie}) {
    Answer a = Callback(query, cookie);
    EXPECT_EQ(a.status, 302);
    EXPECT_EQ(a.location, "/settings/mail-account?error=unknown_state");
    EXPECT_TRUE(a.body.is_null());
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_oauth_flow WHERE state = '" + s.state + "'"), "1");

  Answer done = Callback(query, s.cookie);
  EXPECT_EQ(done.status, 302);
  EXPECT_EQ(done.location, "/settings/mail-account?connected=1");
  Answer account = Call("GET", "/v1/mail/account");
  EXPECT_EQ(MailStr(account.body.Get("provider")), "google");
  EXPECT_EQ(MailStr(account.body.Get("address")), "eva@gmail.example");
  EXPECT_EQ(account.body.Get("hasGrant").as_bool(), true);

  // Used once.
  EXPECT_EQ(Callback(query, s.cookie).location, "/settings/mail-account?error=unknown_state");
}

TEST_F(MailOAuthAPI, CallbackRedirects) {
  Started denied = Start();
  Answer a = Callback("state=" + http::QueryEscape(denied.state) + "&error=access_denied", denied.cookie);
  EXPECT_EQ(a.status, 302);
  EXPECT_EQ(a.location, "/settings/mail-account?error=provider_denied");
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_oauth_flow WHERE state = '" + denied.state + "'"), "0");

  Started s = Start();
  EXPECT_EQ(Callback("state=" + http::QueryEscape(s.state), s.cookie).location,
            "/settings/mail-account?error=missing_code");
  // The provider refuses a code it never issued.
  EXPECT_EQ(Callback("state=" + http::QueryEscape(s.state) + "&code=forged", s.cookie).location,
            "/settings/mail-account?error=exchange_failed");
  EXPECT_EQ(Call("GET", "/v1/mail/oauth/callback").status, 400) << "state is required";

  EXPECT_EQ(Call("POST", "/v1/mail/account/oauth/yahoo").status, 400);
  Build(Config());  // no OAuth app
  EXPECT_EQ(Call("POST", "/v1/mail/account/oauth/google").brief(),
            "400 this deployment has no OAuth app registered for the provider");
}

// ---------------------------------------------------------------------------
// The mail of a document

class DocumentMailAPI : public MailAPI {
 protected:
  void SetUp() override {
    MailAPI::SetUp();
    if (HasFatalFailure()) return;
    EnableInvoicing();
    if (HasFatalFailure()) return;
    const std::string project = NewProject("Schule");
    Answer invoice = NewInvoice(project);
    ASSERT_EQ(invoice.status, 201) << invoice.detail();
    document = MailStr(invoice.body.Get("documentId"));
    invoice_id = MailStr(invoice.body.Get("id"));
  }

  // A dispatch of the document in `state` with one delivery in
  // `delivery_state`; its id.
  std::string Dispatch(const std::string& state, const std::string& delivery_state) {
    return MailDispatch(document, "rechnung", state, delivery_state);
  }

  std::string document;
  std::string invoice_id;
};

TEST_F(DocumentMailAPI, DraftOutboxAndRefusedSend) {
  Answer mail = Call("GET", "/v1/documents/" + document + "/mail");
  ASSERT_EQ(mail.status, 200) << mail.detail();
  EXPECT_FALSE(MailStr(mail.body.Get("subject")).empty());
  EXPECT_FALSE(MailStr(mail.body.Get("body")).empty());
  EXPECT_EQ(mail.body.Get("recipients").size(), 0u) << "the company has no address";
  EXPECT_EQ(mail.body.Get("dispatches").size(), 0u);

  EXPECT_EQ(Call("POST", "/v1/documents/" + document + "/mail", R"({"recipients":[{"email":"kunde@example.at"}]})")
                .brief(),
            "409 only an issued document can be sent");
  const std::string missing = ids::New();
  EXPECT_EQ(Call("GET", "/v1/documents/" + missing + "/mail").status, 404);
  EXPECT_EQ(Call("POST", "/v1/documents/" + missing + "/mail", "{}").status, 404);
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_dispatch"), "0");

  const std::string dispatch = Dispatch("failed", "failed");
  mail = Call("GET", "/v1/documents/" + document + "/mail");
  ASSERT_EQ(mail.body.Get("dispatches").size(), 1u);
  const json::Value& d = mail.body.Get("dispatches").At(0);
  EXPECT_EQ(MailStr(d.Get("id")), dispatch);
  EXPECT_EQ(MailStr(d.Get("state")), "failed");
  EXPECT_EQ(d.Get("revision").as_int64(), 0);
  ASSERT_EQ(d.Get("deliveries").size(), 1u);
  EXPECT_EQ(MailStr(d.Get("deliveries").At(0).Get("recipientEmail")), "kunde@example.at");
}

TEST_F(DocumentMailAPI, RetryRequeuesOnlyWhatFailed) {
  const std::string dispatch = Dispatch("failed", "failed");
  Answer retried = Call("POST", "/v1/mail/dispatches/" + dispatch + "/retry");
  ASSERT_EQ(retried.status, 202) << retried.detail();
  EXPECT_EQ(MailStr(retried.body.Get("id")), dispatch);
  EXPECT_EQ(MailStr(retried.body.Get("state")), "queued");
  EXPECT_TRUE(retried.body.Get("settledAt").is_null());
  ASSERT_EQ(retried.body.Get("deliveries").size(), 1u);
  EXPECT_EQ(MailStr(retried.body.Get("deliveries").At(0).Get("state")), "queued");
  EXPECT_EQ(retried.body.Get("deliveries").At(0).Get("attempt").as_int64(), 0);

  EXPECT_EQ(Call("POST", "/v1/mail/dispatches/" + dispatch + "/retry").brief(),
            "409 only a dispatch that failed, was blocked, or was only partly sent can be retried");
  EXPECT_EQ(Call("POST", "/v1/mail/dispatches/" + ids::New() + "/retry").brief(), "404 mail dispatch not found");
}

TEST_F(DocumentMailAPI, IssuedInvoiceIsQueuedOnce) {
  SetIssuer();
  if (HasFatalFailure()) return;
  Answer issued = Call("POST", "/v1/invoices/" + invoice_id + "/issue");
  ASSERT_EQ(issued.status, 200) << issued.detail();

  // No sender routed for invoices yet.
  const std::string send = R"({"subject":"  Ihre Rechnung ","recipients":[{"email":"Kunde@Example.AT","name":"Kunde"}]})";
  Answer unrouted = Call("POST", "/v1/documents/" + document + "/mail", send);
  EXPECT_EQ(unrouted.status, 400) << unrouted.detail();

  ASSERT_EQ(Call("PUT", "/v1/mail/identities/company", std::string(kCompanyIdentity)).status, 200);
  ASSERT_EQ(Call("PUT", "/v1/mail/routing", std::string(kRouting)).status, 200);
  Answer queued = Call("POST", "/v1/documents/" + document + "/mail", send);
  ASSERT_EQ(queued.status, 202) << queued.detail();
  EXPECT_FALSE(MailStr(queued.body.Get("groupId")).empty());
  ASSERT_EQ(queued.body.Get("dispatches").size(), 1u);
  const json::Value& d = queued.body.Get("dispatches").At(0);
  EXPECT_EQ(MailStr(d.Get("state")), "queued");
  EXPECT_EQ(MailStr(d.Get("purpose")), "rechnung");
  EXPECT_EQ(MailStr(d.Get("subjectLine")), "Ihre Rechnung");
  EXPECT_EQ(MailStr(d.Get("fromEmail")), "protokoll@demo-bau.example");
  EXPECT_EQ(d.Get("revision").as_int64(), 1);
  EXPECT_TRUE(d.Get("attachmentSha256").is_string());
  ASSERT_EQ(d.Get("deliveries").size(), 1u);
  EXPECT_EQ(MailStr(d.Get("deliveries").At(0).Get("recipientEmail")), "kunde@example.at");

  EXPECT_EQ(Call("POST", "/v1/documents/" + document + "/mail", send).brief(),
            "409 this document is already queued for sending");
  EXPECT_EQ(Call("GET", "/v1/documents/" + document + "/mail").body.Get("dispatches").size(), 1u);
}

}  // namespace
}  // namespace daze::frame::test
