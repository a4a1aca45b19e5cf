// Tests of the bearer middleware over an in-memory validator and resolver: the
// header's form, each failure's problem with nothing logged, development mode.
#include <gtest/gtest.h>

#include "api/auth/auth.h"
#include "base/core/errors.h"
#include "base/logging/logging.h"

namespace daze::auth {
namespace {

using Strings = std::vector<std::string>;

// The word is matched in any case, several blanks may follow it, and white space around the whole
// value is dropped. A second token or a missing blank makes the header malformed.
TEST(Middleware, BearerTokenNeedsExactlyTheWordAndOneToken) {
  struct Case {
    const char* header;
    std::optional<std::string> token;
  } cases[] = {
      {"Bearer abc", "abc"},     {"bearer abc", "abc"},  {"BEARER abc", "abc"}, {"Bearer   abc", "abc"},
      {" \tBearer abc \r", "abc"}, {"Bearer", std::nullopt}, {"Bearer a b", std::nullopt},
      {"Token abc", std::nullopt}, {"", std::nullopt},     {"Bearerabc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(bearerToken(c.header), c.token);
  }
}

// Accepts the token "good" (subject "s"); any other fails.
class FakeValidator : public TokenValidator {
 public:
  Result<TokenClaims> Validate(const Context&, std::string_view token) const override {
    // The message holds text that must not reach the client. The check of the bad token's body
    // further down would show it if it did.
    if (token != "good") return Error::Wrapping("auth: invalid token: library says <no>", {ErrInvalidToken});
    TokenClaims tc;
    tc.Subject = "s";
    return tc;
  }
};

// Answers with a fixed principal or error.
class FakeResolver : public PrincipalResolver {
 public:
  // Public and read anew on each call, so a test can change the answer between requests while the
  // middleware keeps the same resolver.
  Result<Principal> result = Principal{};
  Result<Principal> Resolve(const Context&, const TokenClaims&) const override { return result; }
};

// The principal is a copy, because the one found through the context belongs to the request, and
// the request is gone when the test looks at the answer. It stays empty when the handler was not
// reached or saw none.
struct Answer {
  http::Response response;
  bool reached = false;
  std::optional<Principal> principal;
};

// The handler refers to the local answer, which is fine because it runs only within this function.
// Headers are added even with an empty value, so a test can tell an empty header from an absent
// one.
Answer Pass(const Middleware& m, const std::vector<std::pair<std::string, std::string>>& headers) {
  Answer a;
  http::Handler h = m([&a](http::ResponseWriter& w, http::Request& req) {
    a.reached = true;
    if (const Principal* p = PrincipalFromContext(req.ctx)) a.principal = *p;
    w.WriteHeader(204);
  });
  auto req = http::Request::Make("GET", "/v1/projects");
  for (const auto& [k, v] : headers) req->headers.Add(k, v);
  http::Recorder rec;
  h(rec, *req);
  a.response = rec.response();
  return a;
}

// Doubled braces stand for single ones in the format. The arguments are inserted without JSON
// escaping, so they must not contain quotes or backslashes. The line break at the end is part of
// the body.
std::string AuthBody(int status, const char* title, const char* detail, const char* code) {
  return fmt::format(R"({{"type":"about:blank","title":"{}","status":{},"detail":"{}","code":"{}"}})", title, status,
                     detail, code) +
         "\n";
}

TEST(Middleware, BearerAnswersEveryFailureWithItsProblemAndLogsNothing) {
  std::string logged;
  // Captures everything logged during the test; the check at the end expects that not even the
  // answers with status 500 leave a line.
  logging::SetWriter([&logged](std::string_view line) { logged.append(line); });
  auto resolver = std::make_shared<FakeResolver>();
  Middleware m = BearerMiddleware(std::make_shared<FakeValidator>(), resolver);

  for (const char* header : {"Bearer", "Bearer a b", "Token abc", ""}) {
    SCOPED_TRACE(header);
    Answer a = Pass(m, {{"Authorization", header}});
    EXPECT_FALSE(a.reached);
    EXPECT_EQ(a.response.status, 401);
    EXPECT_EQ(a.response.headers.Get("Content-Type"), "application/problem+json");
    EXPECT_EQ(a.response.body,
              R"({"type":"about:blank","title":"Unauthorized","status":401,"detail":"missing or malformed bearer token","code":"unauthorized"})"
              "\n");
  }
  // No header at all is refused just like an empty one.
  EXPECT_EQ(Pass(m, {}).response.status, 401);
  Answer bad = Pass(m, {{"Authorization", "Bearer bad"}});
  EXPECT_FALSE(bad.reached);
  EXPECT_EQ(bad.response.body, AuthBody(401, "Unauthorized", "invalid bearer token", "unauthorized"));

  // The kind of the error decides the status: a disabled account gives 403, invalid claims or an
  // invalid token 401, anything else 500. For a 500 only the server's own errors keep their text.
  // A foreign error shrinks to its class, so addresses and passwords stay out of the body, and a
  // database error shows its label and SQLSTATE but not the server's message.
  struct Case {
    const char* what;
    Error err;
    int status;
    std::string body;
  } cases[] = {
      {"disabled", Error::Wrapping("auth: principal disabled: employee x", {ErrPrincipalDisabled}), 403,
       AuthBody(403, "Forbidden", "account deactivated", "forbidden")},
      // Claims the server cannot take make a bad token like any other.
      {"invalid claims", Error::Wrapping("auth: invalid claims: malformed service subject", {ErrInvalidClaims}), 401,
       AuthBody(401, "Unauthorized", "invalid bearer token", "unauthorized")},
      {"invalid token", Error::Wrapping("auth: invalid token: assertion provider", {ErrInvalidToken}), 401,
       AuthBody(401, "Unauthorized", "invalid bearer token", "unauthorized")},
      {"our own error keeps its text",
       Error::Wrapping("auth: invalid config: verifier not built", {ErrInvalidConfig}), 500,
       AuthBody(500, "Internal server error", "error: auth: invalid config: verifier not built", "internal_error")},
      {"a foreign error loses its message", Error::New("dial 10.1.2.3:5432: password=hunter2 refused"), 500,
       AuthBody(500, "Internal server error", "error", "internal_error")},
      {"a network error loses its message", NewNetError("read tcp 10.1.2.3: reset", false), 500,
       AuthBody(500, "Internal server error", "network", "internal_error")},
      {"a database error", Wrap(NewPgError({.sqlstate = "57014", .message = "canceling statement"}), "load employee"),
       500, AuthBody(500, "Internal server error", "load employee: db_query_canceled: sqlstate=57014", "internal_error")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The token "good" passes the validator, so whatever goes wrong in this loop comes from the
    // resolver.
    resolver->result = c.err;
    Answer a = Pass(m, {{"Authorization", "Bearer good"}});
    EXPECT_FALSE(a.reached);
    EXPECT_EQ(a.response.status, c.status);
    EXPECT_EQ(a.response.body, c.body);
  }

  Principal p;
  p.Subject = "s";
  p.EmployeeID = "e";
  p.Claims = NewClaimSet({{"projects", "read"}});
  // The same middleware now passes a request, so the refusals before it have left nothing behind.
  resolver->result = p;
  Answer ok = Pass(m, {{"Authorization", "Bearer good"}});
  EXPECT_TRUE(ok.reached);
  EXPECT_EQ(ok.response.status, 204);
  ASSERT_TRUE(ok.principal);
  EXPECT_EQ(ok.principal->EmployeeID, "e");
  EXPECT_EQ(ok.principal->Claims.Strings(), Strings{"projects:read"});

  // Done before the captured text goes out of scope, since the writer refers to it.
  logging::SetWriter(nullptr);
  EXPECT_EQ(logged, "");
}

TEST(Middleware, DevelopmentModeNarrowsTheViewAndActsAsTheEmployeeFound) {
  Strings all_write = AdministratorClaims().Strings();
  // Unknown entries in the view are skipped, not refused. If nothing valid remains, as in "admin,
  // projects:own,", the view is empty and grants nothing. Only an absent or empty header gives the
  // full set.
  struct Case {
    const char* what;
    std::optional<std::string> view;
    Strings claims;
  } cases[] = {
      {"no header", std::nullopt, all_write},
      {"empty header", "", all_write},
      {"two claims", "projects:read, finance:read", {"finance:read", "projects:read"}},
      {"no claims at all", "admin, projects:own,", {}},
      {"claims mixed with others", "people:write,,billing:read", {"people:write"}},
  };
  // Without a lookup, and with a default principal, the middleware acts as the synthetic
  // administrator.
  Middleware off = OffMiddlewareFor(nullptr, Principal{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.view) headers.emplace_back("X-Nuv-Claims-View", *c.view);
    Answer a = Pass(off, headers);
    ASSERT_TRUE(a.principal);
    EXPECT_EQ(a.principal->Claims.Strings(), c.claims);
    // The view changes only Claims. The full rights remain readable in ActualClaims.
    EXPECT_EQ(a.principal->ActualClaims.Strings(), all_write);
    EXPECT_EQ(a.principal->Subject, "auth-off");
    EXPECT_EQ(a.principal->EmployeeID, kNilUUID);
  }

  // A view above the fixed principal is ignored.
  Principal reader;
  reader.Subject = "r";
  reader.Claims = NewClaimSet({{"projects", "read"}});
  // The fixed principal holds only projects:read, so a view of projects:write is not covered and
  // is dropped as a whole. The header can narrow rights but not raise them.
  Answer above = Pass(OffMiddlewareFor(nullptr, reader), {{"X-Nuv-Claims-View", "projects:write"}});
  ASSERT_TRUE(above.principal);
  EXPECT_EQ(above.principal->Claims.Strings(), Strings{"projects:read"});

  const std::string id = "0190a6c4-0000-7000-8000-0000000000aa";
  int calls = 0;
  Answer found = Pass(OffMiddlewareFor([&](const Context&) -> std::optional<std::string> { ++calls; return id; },
                                      Principal{}),
                     {});
  ASSERT_TRUE(found.principal);
  // One question to the lookup per request, although both the subject and the employee id are
  // taken from its answer.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(found.principal->Subject, id);
  EXPECT_EQ(found.principal->EmployeeID, id);
  EXPECT_EQ(found.principal->Claims.Strings(), all_write);

  // An empty id counts as no employee. Without that, requests would run under an empty subject in
  // place of the synthetic one.
  for (std::optional<std::string> none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    Answer a = Pass(OffMiddlewareFor([none](const Context&) { return none; }, Principal{}), {});
    ASSERT_TRUE(a.principal);
    EXPECT_EQ(a.principal->Subject, "auth-off");
    EXPECT_EQ(a.principal->EmployeeID, kNilUUID);
  }
}

TEST(Principal, SyntheticAdministratorAndContext) {
  Principal admin = SyntheticAdminPrincipal();
  EXPECT_EQ(admin.Subject, "auth-off");
  EXPECT_EQ(admin.EmployeeID, "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(admin.Can("projects", "read"));
  EXPECT_FALSE(admin.Can("projects", "admin"));
  EXPECT_EQ(admin.Token.Issuer, "nuv-auth-off");
  EXPECT_EQ(admin.Token.Audience, Strings{"nuv"});
  // The raw token consists of the subject alone. The synthetic administrator's rights are set on
  // the principal and do not come from a claims list in the token.
  EXPECT_EQ(admin.Token.Raw, (json::Value(json::Object{{"sub", "auth-off"}})));
  EXPECT_GT(admin.Token.ExpiresAt, Now() + std::chrono::hours(23));

  Principal narrowed;
  narrowed.Claims = NewClaimSet({{"projects", "read"}});
  // While ActualClaims is empty, Actual() falls back on Claims, so a principal that was never
  // narrowed need not fill both.
  EXPECT_EQ(narrowed.Actual().Strings(), Strings{"projects:read"});
  narrowed.ActualClaims = AdministratorClaims();
  // Can() asks the narrowed view even when the held claims would allow it. Code that needs the
  // full rights has to go through Actual().
  EXPECT_FALSE(narrowed.Can("finance", "read"));
  EXPECT_EQ(narrowed.Actual().Strings().size(), 6u);

  // A context without a principal gives a null pointer and not an empty principal, so callers
  // outside the middleware have to check for it.
  EXPECT_EQ(PrincipalFromContext(Context::Background()), nullptr);
  Context ctx = ContextWithPrincipal(Context::Background(), narrowed);
  ASSERT_NE(PrincipalFromContext(ctx), nullptr);
  EXPECT_EQ(PrincipalFromContext(ctx)->Claims.Strings(), Strings{"projects:read"});
}

}  // namespace
}  // namespace daze::auth
