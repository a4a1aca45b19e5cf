// Tests of the sender registry over an in-memory configuration: routing by purpose,
// individual, company and list senders with fallbacks, issues, real transports, the sink.
#include "services/mail/registry.h"

#include <gtest/gtest.h>

#include <map>

#include "services/mail/sink.h"
#include "testlib/mailtest/mailtest.h"
#include "testlib/providerfake/providerfake.h"

namespace daze::mail {
namespace {

// A fixed instant that Reg installs as the registry's clock and Company uses as its verification
// time, so the sink receipt's AcceptedAt can be compared exactly instead of against the running
// clock.
const SysTime kRegistryNow = SysTime(std::chrono::seconds(1'780'000'000));
constexpr const char* kEmployee = "e-1";

// The registry's configuration held in memory.
class MemStore : public ConfigStore {
 public:
  // An id missing from `actors` gives ErrNoActorAddress with the id in the text. The row without
  // an acting employee expects "no acting employee" instead, so that wording is the registry's own
  // and not this store's.
  Result<Address> ActorAddress(const Context&, const std::string& id) override {
    if (auto it = actors.find(id); it != actors.end()) return it->second;
    return MailFailure(ErrNoActorAddress, "employee " + id + " has no usable address");
  }
  Result<std::vector<EmployeeMailbox>> Employees(const Context&) override { return employees; }
  // A kind that is not stored is an error here, and its text reaches the user: the last part of
  // the Issues test expects "no mailing-list sender identity is stored" word for word behind the
  // ErrNoTransport prefix.
  Result<IdentityConfig> Identity(const Context&, const IdentityKind& kind) override {
    if (auto it = identities.find(kind); it != identities.end()) return it->second;
    return MailFailure(ErrNoTransport, "no " + kind + " sender identity is stored");
  }
  // Unlike Identity, a missing personal account is a successful result holding an empty optional.
  // The registry has to tell "no account" from "the lookup failed", and it words the missing
  // account itself.
  Result<std::optional<IdentityConfig>> IndividualIdentity(const Context&, const std::string& id) override {
    if (auto it = personal.find(id); it != personal.end()) return std::optional<IdentityConfig>(it->second);
    return std::optional<IdentityConfig>();
  }
  Result<mail::Routing> Routing(const Context&) override {
    // A set error wins over the routing value, so a test can simulate an unreadable setting
    // without clearing the entries it stored before.
    if (routing_error) return routing_error;
    return routing;
  }

  // The fields are public and the tests keep their own shared_ptr, so they can change the
  // configuration between calls while a registry holds the same store.
  mail::Routing routing;
  Error routing_error;
  std::map<std::string, IdentityConfig> identities, personal;
  std::map<std::string, Address> actors;
  std::vector<EmployeeMailbox> employees;
};

// The user and password are those of the mailtest server, so a port taken from a running server
// gives a usable login. The host "localhost" is also what appears in the expected label "SMTP
// (localhost)".
SMTPConfig SMTPAt(int port) {
  return SMTPConfig{"localhost", port, "starttls", mailtest::kUser, mailtest::kPassword, false};
}

// A complete, verified company sender that binds without issues; tests break one field at a time
// from here. The default port 2525 suits tests that merely resolve or list issues, as they start
// no server. Tests that send or verify pass a port of their own.
IdentityConfig Company(int port = 2525) {
  IdentityConfig id;
  id.ID = "id-company";
  id.Kind = "company";
  id.Provider = "smtp";
  id.FromName = "Muster Bau GmbH";
  id.FromEmail = "office@muster.at";
  id.SMTP = SMTPAt(port);
  id.VerifiedAt = kRegistryNow;
  return id;
}

// Starts from Company and so keeps its SMTP settings and verification time. Passing an empty
// provider or an unusable list address produces the incomplete lists of the tables below.
IdentityConfig List(std::string provider, std::string list) {
  IdentityConfig id = Company();
  id.ID = "id-list";
  id.Kind = "mailing-list";
  id.Provider = std::move(provider);
  id.FromName = "Baustelle Nord";
  id.FromEmail = "nord@muster.at";
  id.ListAddress = std::move(list);
  return id;
}

// Carries both SMTP and OAuth settings whatever the provider is, so `provider` alone decides how
// the account is bound. The refresh token has to match the one registered with the fake provider
// in the real transport test.
IdentityConfig Personal(std::string provider) {
  IdentityConfig id;
  id.ID = "id-personal";
  id.Kind = "individual";
  id.Provider = std::move(provider);
  id.FromName = "Hans Huber";
  id.FromEmail = "hans@muster.at";
  id.SMTP = SMTPAt(2525);
  id.OAuth = {.Provider = id.Provider, .Address = "hans@muster.at", .RefreshToken = "rt-hans", .ClientID = "c",
              .ClientSecret = "s"};
  return id;
}

// Builds a routing with a single entry. Assigning it to a store replaces all earlier entries, so a
// test that needs a second mail type adds it through Entries afterwards.
mail::Routing Route(std::string purpose, std::string kind, std::string on_unavailable) {
  mail::Routing r;
  r.Entries[purpose] = {std::move(kind), std::move(on_unavailable)};
  return r;
}

// Gives kEmployee an address but stores no routing, identity or personal account. Each test adds
// what it needs, and whatever it leaves out is the missing configuration under test.
std::shared_ptr<MemStore> Store() {
  auto s = std::make_shared<MemStore>();
  s->actors[kEmployee] = {"Hans Huber", "hans@muster.at"};
  return s;
}

// Fills in the fixed clock unless the caller brought one, and leaves the other options as given.
// The store is shared rather than copied, so later changes through the test's pointer remain
// visible to the registry.
Registry Reg(std::shared_ptr<MemStore> s, RegistryOptions opts = {}) {
  if (!opts.Now) opts.Now = [] { return kRegistryNow; };
  return Registry(std::move(s), std::move(opts));
}

// A company identity is stored and "protokoll" is routed to it, yet "rechnung" has no entry.
// Resolving it must fail rather than quietly pick the company sender. Issues lists the unrouted
// type with an empty kind and says nothing about "protokoll", whose sender is verified.
TEST(Registry, UnroutedPurpose) {
  auto s = Store();
  s->routing = Route("protokoll", "company", "fail");
  s->identities["company"] = Company();
  auto b = Reg(s).Resolve(Context::Background(), {.Purpose = "rechnung", .ActingEmployeeID = kEmployee});
  ASSERT_FALSE(b.ok());
  EXPECT_TRUE(Is(b.error(), ErrNoTransport));
  EXPECT_EQ(b.error().message(), "mail: no transport configured: no sender identity is configured for rechnung mail");
  auto issues = Reg(s).Issues(Context::Background());
  ASSERT_TRUE(issues.ok());
  EXPECT_EQ(*issues, (std::vector<ConfigIssue>{{"rechnung", "", "no_identity",
                                                "No sender identity is configured, so this mail type cannot be sent.",
                                                "blocker", {}}}));

  // When the routing itself cannot be read, Issues returns an error. An empty list would look like
  // a healthy configuration.
  s->routing_error = Error::New("settings unreadable");
  EXPECT_FALSE(Reg(s).Issues(Context::Background()).ok());
}

// The table crosses the personal account's provider with the fallback policy. Both a missing
// account and an SMTP account count as unavailable for an individual: "company" then binds the
// company sender, while "fail" returns the reason. If there is no company identity either, the
// error still names the missing personal account, which is the original cause.
TEST(Registry, IndividualSenderAndItsFallback) {
  struct Case {
    std::string name;
    std::string on_unavailable;
    std::optional<IdentityConfig> personal;
    bool company;
    std::string employee;
    // Either the bound sender...
    std::string kind, provider, label, from;
    // Rows that bind without a fallback can stop after `from`, since the remaining members default
    // to false and empty. An empty `err` is also what marks a row as one that must succeed.
    bool fallback = false;
    // ...or the error and its issue code.
    std::string err, code;
  } cases[] = {
      {"no account, fail", "fail", {}, true, kEmployee, "", "", "", "", false,
       "mail: no transport configured: the acting employee has no personal mail account", "no_identity"},
      {"no account, company", "company", {}, true, kEmployee, "company", "smtp", "SMTP (localhost)",
       "office@muster.at", true},
      {"smtp account, company", "company", Personal("smtp"), true, kEmployee, "company", "smtp", "SMTP (localhost)",
       "office@muster.at", true},
      {"smtp account, fail", "fail", Personal("smtp"), true, kEmployee, "", "", "", "", false,
       "mail: the configured transport cannot serve this sender identity: a shared SMTP credential sends only as its "
       "own mailbox; an individual sends through their personal mail account",
       "from_override_unsupported"},
      {"no account, no company", "company", {}, false, kEmployee, "", "", "", "", false,
       "mail: no transport configured: the acting employee has no personal mail account", "no_identity"},
      {"google account", "fail", Personal("google"), false, kEmployee, "individual", "google",
       "Gmail (hans@muster.at)", "hans@muster.at"},
      {"microsoft account", "fail", Personal("microsoft"), false, kEmployee, "individual", "microsoft",
       "Microsoft 365 (hans@muster.at)", "hans@muster.at"},
      {"no acting employee", "fail", {}, true, "", "", "", "", "", false,
       "mail: the acting employee has no email address: no acting employee", "no_actor_address"},
  };
  for (const auto& c : cases) {
    // A fresh store per row keeps a personal account or company identity of one row from making
    // the next one bind.
    auto s = Store();
    s->routing = Route("protokoll", "individual", c.on_unavailable);
    if (c.personal) s->personal[kEmployee] = *c.personal;
    if (c.company) s->identities["company"] = Company();
    auto b = Reg(s).Resolve(Context::Background(), {.Purpose = "protokoll", .ActingEmployeeID = c.employee});
    if (!c.err.empty()) {
      ASSERT_FALSE(b.ok()) << c.name;
      EXPECT_EQ(b.error().message(), c.err) << c.name;
      EXPECT_EQ(IssueCode(b.error()), c.code) << c.name;
      // A failed result holds no bound sender, so the row has to end here before the checks below
      // dereference it.
      continue;
    }
    ASSERT_TRUE(b.ok()) << c.name << ": " << b.error().message();
    EXPECT_EQ(b->Kind, c.kind) << c.name;
    EXPECT_EQ(b->Provider, c.provider) << c.name;
    EXPECT_EQ(b->Transport->Name(), c.provider) << c.name;
    EXPECT_EQ(b->Label, c.label) << c.name;
    EXPECT_EQ(b->From.Email, c.from) << c.name;
    EXPECT_EQ(b->FallbackApplied, c.fallback) << c.name;
    // Neither an individual sender nor its company fallback gathers the recipients into one list
    // address; that is left to mailing lists.
    EXPECT_FALSE(b->CollapseTo) << c.name;
    if (c.fallback) {
      EXPECT_EQ(b->ReplyTo, (Address{"Hans Huber", "hans@muster.at"})) << c.name;
    } else {
      EXPECT_FALSE(b->ReplyTo) << c.name;
    }
  }

  // A fallback without a usable actor address goes without Reply-To.
  auto s = Store();
  // With no actors, ActorAddress fails for kEmployee. That lookup serves just the Reply-To here,
  // so its failure must not stop the fallback from binding.
  s->actors.clear();
  s->routing = Route("protokoll", "individual", "company");
  s->identities["company"] = Company();
  auto b = Reg(s).Resolve(Context::Background(), {.Purpose = "protokoll", .ActingEmployeeID = kEmployee});
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_TRUE(b->FallbackApplied);
  EXPECT_FALSE(b->ReplyTo);

  // A named kind skips the routing and falls back only when asked to.
  s->routing = {};
  b = Reg(s).Resolve(Context::Background(), {.Kind = "individual", .ActingEmployeeID = kEmployee});
  EXPECT_FALSE(b.ok());
  b = Reg(s).Resolve(Context::Background(), {.Kind = "individual", .Fallback = true, .ActingEmployeeID = kEmployee});
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->Kind, "company");
}

// Each row stores one identity under its own kind and routes "rechnung" to it. A list needs a
// usable list address even when it falls back, because the company account replaces the sender and
// not the destination: with the address "keine" the fallback is not applied and the missing
// provider is reported.
TEST(Registry, CompanyAndMailingListSenders) {
  struct Case {
    std::string name;
    std::string kind, on_unavailable;
    IdentityConfig identity;  // stored under `kind`
    // Either the bound sender...
    std::string provider, from;
    // The list address with the list's own display name, or empty when nothing is bound. It is
    // expected to be the same with and without the fallback.
    std::optional<Address> collapse;
    bool fallback = false;
    // ...or the error.
    std::string err;
  } cases[] = {
      {"list falls back to company", "mailing-list", "company", List("", "liste@muster.at"), "smtp",
       "office@muster.at", Address{"Baustelle Nord", "liste@muster.at"}, true},
      {"list without provider nor address", "mailing-list", "company", List("", "keine"), "", "", {}, false,
       "mail: no transport configured: sender identity mailing-list has no provider"},
      {"list binds", "mailing-list", "fail", List("smtp", "liste@muster.at"), "smtp", "nord@muster.at",
       Address{"Baustelle Nord", "liste@muster.at"}},
      {"list without address", "mailing-list", "fail", List("smtp", ""), "", "", {}, false,
       "mail: no transport configured: the mailing-list identity has no list address"},
      {"unknown provider", "company", "fail",
       [] {
         IdentityConfig id = Company();
         // The lambda changes one field of a valid company identity, so the provider name is the
         // sole possible cause of this row's error, which quotes it.
         id.Provider = "imap";
         return id;
       }(),
       "", "", {}, false, "mail: no transport configured: provider \"imap\" is not implemented"},
      {"company without from", "company", "fail",
       [] {
         IdentityConfig id = Company();
         // Not empty, but without a domain, so it is refused as a From address just as a missing
         // one would be.
         id.FromEmail = "office";
         return id;
       }(),
       "", "", {}, false, "mail: no transport configured: the company sender identity has no usable from address"},
      {"company with bad smtp settings", "company", "fail",
       [] {
         IdentityConfig id = Company();
         // The settings are checked while binding, so a bad port shows up in Resolve and not at
         // the first send.
         id.SMTP.Port = 0;
         return id;
       }(),
       "", "", {}, false, "mail: no transport configured: smtp port 0 is out of range"},
  };
  for (const auto& c : cases) {
    auto s = Store();
    s->routing = Route("rechnung", c.kind, c.on_unavailable);
    s->identities[c.kind] = c.identity;
    // The fallback target must exist for the list rows. For a company row this line would
    // overwrite the deliberately broken identity stored just above, hence the condition.
    if (c.kind != "company") s->identities["company"] = Company();
    auto b = Reg(s).Resolve(Context::Background(), {.Purpose = "rechnung", .ActingEmployeeID = kEmployee});
    if (!c.err.empty()) {
      ASSERT_FALSE(b.ok()) << c.name;
      EXPECT_TRUE(Is(b.error(), ErrNoTransport)) << c.name;
      EXPECT_EQ(b.error().message(), c.err) << c.name;
      continue;
    }
    ASSERT_TRUE(b.ok()) << c.name << ": " << b.error().message();
    EXPECT_EQ(b->Kind, c.kind) << c.name;
    EXPECT_EQ(b->Provider, c.provider) << c.name;
    EXPECT_EQ(b->From.Email, c.from) << c.name;
    EXPECT_EQ(b->CollapseTo, c.collapse) << c.name;
    EXPECT_EQ(b->FallbackApplied, c.fallback) << c.name;
    // No Reply-To is set even for the list that fell back, though the request names an acting
    // employee with an address. The employee's address is added for individual senders that fall
    // back.
    EXPECT_FALSE(b->ReplyTo) << c.name;
  }
}

// Changes one configuration step by step and compares the complete list each time, so an extra,
// missing or reordered issue fails as well as a wrong text. The issues come with "protokoll"
// before "rechnung".
TEST(Registry, Issues) {
  auto s = Store();
  // Ten employees, of whom numbers 2, 5 and 7 have no account. This gives the "3 of 10" in the
  // expected text and the three names in `without`, in the order the store returns them.
  for (int i = 0; i < 10; i++) {
    s->employees.push_back({"e" + std::to_string(i), "Person " + std::to_string(i),
                            {"Person " + std::to_string(i), "p" + std::to_string(i) + "@muster.at"},
                            i != 2 && i != 5 && i != 7});
  }
  s->routing = Route("protokoll", "individual", "fail");
  s->routing.Entries["rechnung"] = {"company", "fail"};
  IdentityConfig company = Company();
  // No verification time and no stored error together mean "never tested", which is a warning
  // because the credential may well work.
  company.VerifiedAt.reset();
  s->identities["company"] = company;
  const std::vector<std::string> without{"Person 2", "Person 5", "Person 7"};
  const std::string accounts =
      "3 of 10 employees have not connected a mail account, so they cannot send this mail type as themselves.";
  const std::string never =
      "The credential has never been tested. Run \u201cTest connection\u201d so a failure surfaces here and not in "
      "front of a client.";

  auto issues = Reg(s).Issues(Context::Background());
  ASSERT_TRUE(issues.ok());
  EXPECT_EQ(*issues, (std::vector<ConfigIssue>{{"protokoll", "individual", "no_mail_account", accounts, "blocker", without},
                                               {"rechnung", "company", "unverified", never, "warning", {}}}));

  // The missing accounts drop from blocker to warning, since these employees' mail can now go out
  // through the company sender. Text and names stay the same.
  s->routing.Entries["protokoll"].OnUnavailable = "company";
  // A stored failure changes the text and raises the severity to blocker, while the code stays
  // "unverified". The verification time is still unset, so the error must take precedence over
  // "never tested".
  company.VerifyError = "mail: transient transport failure: connect to localhost:2525: refused";
  s->identities["company"] = company;
  issues = Reg(s).Issues(Context::Background());
  ASSERT_TRUE(issues.ok());
  const ConfigIssue failed{"rechnung", "company", "unverified",
                           "The last connection test failed: mail: transient transport failure: connect to "
                           "localhost:2525: refused",
                           "blocker", {}};
  EXPECT_EQ(*issues, (std::vector<ConfigIssue>{{"protokoll", "individual", "no_mail_account", accounts, "warning", without},
                                               failed}));

  // Verified and everyone connected: nothing to report.
  company.VerifiedAt = kRegistryNow;
  company.VerifyError.clear();
  s->identities["company"] = company;
  for (auto& e : s->employees) e.HasAccount = true;
  issues = Reg(s).Issues(Context::Background());
  ASSERT_TRUE(issues.ok());
  EXPECT_TRUE(issues->empty());

  // A binding failure is the entry's one issue, with its code.
  s->identities["company"].Provider = "";
  // This replaces the individual entry with a kind that has no stored identity, while the company
  // identity loses its provider. Both fail to bind, and the binding error's full message becomes
  // the issue text.
  s->routing.Entries["protokoll"] = {"mailing-list", "fail"};
  issues = Reg(s).Issues(Context::Background());
  ASSERT_TRUE(issues.ok());
  EXPECT_EQ(*issues,
            (std::vector<ConfigIssue>{{"protokoll", "mailing-list", "no_identity",
                                       "mail: no transport configured: no mailing-list sender identity is stored",
                                       "blocker", {}},
                                      {"rechnung", "company", "no_identity",
                                       "mail: no transport configured: sender identity company has no provider",
                                       "blocker", {}}}));
}

// The row that wraps two errors fixes the precedence: it matches ErrNoTransport as well as
// ErrCannotServe, and the more specific "from_override_unsupported" has to win. Errors without a
// code of their own, including plain ones, end as "verify_failed".
TEST(Registry, IssueCodes) {
  struct Case {
    Error err;
    std::string code;
  } cases[] = {
      {MailFailure(ErrCannotServe, "x"), "from_override_unsupported"},
      {MailFailure(ErrGrantRevoked, "x"), "grant_missing"},
      {MailFailure(ErrNoTransport, "x"), "no_identity"},
      {MailFailure(ErrNoActorAddress, "x"), "no_actor_address"},
      {Error::Wrapping("both", {ErrNoTransport, ErrCannotServe}), "from_override_unsupported"},
      {MailFailure(ErrTransient, "x"), "verify_failed"},
      {MailFailure(ErrAuthFailed, "x"), "verify_failed"},
      {MailFailure(ErrCertificate, "x"), "verify_failed"},
      {Error::New("other"), "verify_failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(IssueCode(c.err), c.code) << c.err.message();
}

// Runs the registry against a local SMTP server and a fake OAuth provider, so that verifying and
// sending pass through the transports a resolved sender really gets.
TEST(Registry, SendsAndVerifiesThroughRealTransports) {
  auto smtp = mailtest::SMTPServer::Start();
  ASSERT_TRUE(smtp.ok()) << smtp.error().message();
  auto provider = providerfake::Provider::Start();
  ASSERT_TRUE(provider.ok()) << provider.error().message();
  (*provider)->OnRefresh("rt-hans", {providerfake::Token("at-hans", "openid email")});

  auto s = Store();
  s->routing = Route("rechnung", "company", "fail");
  s->identities["company"] = Company((*smtp)->port());
  // The company identity asks for starttls, so the registry is given the test server's CA file to
  // trust; the endpoints lead the OAuth providers to the fake.
  RegistryOptions opts{.Endpoints = (*provider)->Endpoints(), .TrustFile = (*smtp)->ca_file()};
  Registry reg = Reg(s, opts);

  const Address probe{"Muster Bau GmbH", "office@muster.at"};
  // An Error converts to false when it is empty, so this expects the connection test to succeed.
  EXPECT_FALSE(reg.VerifyIdentity(Context::Background(), probe, s->identities["company"]));
  auto b = reg.Resolve(Context::Background(), {.Purpose = "rechnung", .ActingEmployeeID = kEmployee});
  ASSERT_TRUE(b.ok()) << b.error().message();
  Message m{.From = b->From, .To = {{"", "kunde@example.com"}}, .Subject = "Rechnung 7", .TextBody = "Anbei.\n"};
  Receipt r;
  Error e = b->Transport->Send(Context::Background(), m, &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.Provider, "smtp");
  // Exactly one message after a verification and a send shows that the connection test itself
  // delivered nothing.
  EXPECT_EQ((*smtp)->Messages().size(), 1u);

  // A grant without the send scope fails its test as revoked.
  e = reg.VerifyIdentity(Context::Background(), {"Hans Huber", "hans@muster.at"}, Personal("google"));
  EXPECT_TRUE(Is(e, ErrGrantRevoked)) << e.message();
  EXPECT_EQ(IssueCode(e), "grant_missing");
  // Verification refuses an identity without a provider with the same text as Resolve, although a
  // usable list address is present.
  e = reg.VerifyIdentity(Context::Background(), probe, List("", "liste@muster.at"));
  EXPECT_EQ(e.message(), "mail: no transport configured: sender identity mailing-list has no provider");
}

TEST(Registry, SinkSwallowsEverything) {
  auto provider = providerfake::Provider::Start();
  ASSERT_TRUE(provider.ok()) << provider.error().message();
  auto s = Store();
  s->routing = Route("protokoll", "individual", "fail");
  s->routing.Entries["rechnung"] = {"company", "fail"};
  s->personal[kEmployee] = Personal("microsoft");
  // With a closed port, the successful verification below can be explained only by the sink not
  // connecting.
  s->identities["company"] = Company(1);  // nothing listens there
  // The recorder captures this vector by reference, so it has to be declared before the registry
  // and outlive every send through it.
  std::vector<Message> recorded;
  RegistryOptions opts{.Sink = true,
                       .SinkRecorder = [&](const Message& m) { recorded.push_back(m); },
                       .Endpoints = (*provider)->Endpoints()};
  Registry reg = Reg(s, opts);
  EXPECT_TRUE(reg.Sink());

  EXPECT_FALSE(reg.VerifyIdentity(Context::Background(), {"", "office@muster.at"}, s->identities["company"]));
  auto company = reg.Resolve(Context::Background(), {.Purpose = "rechnung", .ActingEmployeeID = kEmployee});
  ASSERT_TRUE(company.ok()) << company.error().message();
  // The label gains a suffix so that a user can see that nothing is delivered, while Provider
  // keeps the configured name for code that depends on it.
  EXPECT_EQ(company->Label, "SMTP (localhost) \u2014 sink");
  EXPECT_EQ(company->Provider, "smtp");
  auto own = reg.Resolve(Context::Background(), {.Purpose = "protokoll", .ActingEmployeeID = kEmployee});
  ASSERT_TRUE(own.ok()) << own.error().message();
  EXPECT_EQ(own->Label, "Microsoft 365 (hans@muster.at) \u2014 sink");
  EXPECT_TRUE(own->Transport->Supports("individual").OK);

  Message m{.From = own->From, .To = {{"Anna", " Anna@Kunde.AT "}, {"", "bob@kunde.at"}}, .Subject = "Protokoll"};
  Receipt r;
  ASSERT_FALSE(own->Transport->Send(Context::Background(), m, &r));
  // The receipt looks like one from the configured provider; the ProviderID "sink" is what tells
  // it apart from a real delivery.
  EXPECT_EQ(r.Provider, "microsoft");
  EXPECT_EQ(r.ProviderID, "sink");
  EXPECT_EQ(r.AcceptedAt, kRegistryNow);
  EXPECT_EQ(r.Accepted, (std::vector<std::string>{"anna@kunde.at", "bob@kunde.at"}));
  EXPECT_TRUE(r.Rejected.empty());
  EXPECT_EQ(r.Copy, "");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].Subject, "Protokoll");
  // Neither binding, verifying nor sending reached the fake provider, so the sink does not even
  // refresh a token.
  EXPECT_TRUE((*provider)->Requests().empty());

  // The smtp sink still refuses what SMTP cannot serve.
  s->personal[kEmployee] = Personal("smtp");
  auto refused = reg.Resolve(Context::Background(), {.Purpose = "protokoll", .ActingEmployeeID = kEmployee});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrCannotServe));
}

}  // namespace
}  // namespace daze::mail
