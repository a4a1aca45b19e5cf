// The caller and its claims, project financials, documents.
#include "domains/documents/access.h"
#include "domains/projects/projectaccess/financials.h"
#include "fixture.h"

namespace daze::frame::test {
namespace {

// Turns the answers of the caller checks and of the two project-financials checks into values that
// tables of cases can compare. A caller is a context: one built by As with the given claims, the
// synthetic administrator from Admin, or the bare background context with no principal. Refusals
// go through Verdict, so a case states status, code and detail in one string, or "pass". The plain
// tests need no database. The two fixture tests read the seeded rows, where the manager runs the
// project and the clerk does not.
Context Admin() { return auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal()); }

// A write claim also satisfies a read check in the same domain, but not the reverse. Even the
// administrator is refused for the domain "audit", the level "admin" and an empty level, so
// holding every claim does not make an unknown name pass.
TEST(Caller, ClaimTestsOnEffectiveClaims) {
  Context admin = Admin();
  Context reader = As({"worktime:read"});
  Context writer = As({"worktime:write"});
  Context none = Context::Background();
  struct Case {
    const Context* ctx;
    std::string_view domain, level;
    bool want;
  } cases[] = {
      {&admin, "worktime", "write", true},   {&admin, "audit", "read", false},  {&admin, "worktime", "admin", false},
      {&admin, "worktime", "", false},       {&writer, "worktime", "read", true}, {&reader, "worktime", "write", false},
      {&reader, "projects", "read", false}, {&none, "worktime", "read", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(can(*c.ctx, c.domain, c.level), c.want) << c.domain << ":" << c.level;
  }
  // ActualClaims of every test caller hold everything; only the effective
  // claims count.
  EXPECT_EQ(Verdict(requireClaim(reader, "worktime", "write")), "403 forbidden missing claim worktime:write");
  EXPECT_EQ(Verdict(requireClaim(reader, "worktime", "read")), "pass");
  // The missing principal is reported before the missing claim, so this is a 401 and not the 403
  // that a signed-in caller gets.
  EXPECT_EQ(Verdict(requireClaim(none, "worktime", "read")), "401 unauthorized no authenticated principal");
}

TEST(Caller, OwnRecordOrClaim) {
  std::string self = ids::New();
  Context ctx = As({"people:read"}, self);
  // The caller holds only "people:read", so write can pass here solely because the id is the
  // caller's own. The next two lines take the id match away: write then fails, and read still
  // passes through the claim.
  EXPECT_TRUE(canSelfOr(ctx, self, "people", "write"));
  EXPECT_FALSE(canSelfOr(ctx, ids::New(), "people", "write"));
  EXPECT_TRUE(canSelfOr(ctx, ids::New(), "people", "read"));
  // With no principal the caller's employee id is empty too. Two empty ids must not count as the
  // same person.
  EXPECT_FALSE(canSelfOr(Context::Background(), "", "people", "read"));
  // This helper answers with its own text about the own profile, not with the "missing claim"
  // detail of requireClaim.
  EXPECT_EQ(Verdict(requireOwnEmployeeOr(ctx, ids::New(), "people", "write")),
            "403 forbidden employees may only update their own profile");
  EXPECT_EQ(Verdict(requireOwnEmployeeOr(ctx, self, "people", "write")), "pass");
  EXPECT_EQ(Verdict(requireOwnEmployeeOr(Context::Background(), self, "people", "write")),
            "401 unauthorized no authenticated principal");
}

TEST(Caller, ActorAndAdministrator) {
  std::string employee = ids::New();
  Context ctx = As({"projects:write"}, employee);
  EXPECT_EQ(actorRef(Admin()), "auth-off");
  // The synthetic administrator carries the nil UUID as employee, as the Actor below shows, but
  // currentEmployeeID turns that into an empty string.
  EXPECT_EQ(currentEmployeeID(Admin()), "");
  EXPECT_EQ(actorRef(ctx), employee);
  EXPECT_EQ(currentEmployeeID(ctx), employee);
  EXPECT_EQ(actorRef(Context::Background()), "");
  Actor nobody = actorAttr(Context::Background());
  // The joined string is empty only when both parts are, so one comparison covers both fields.
  EXPECT_EQ(nobody.Subject + nobody.Employee, "");
  Actor admin = actorAttr(Admin());
  EXPECT_EQ(admin.Subject, "auth-off");
  EXPECT_EQ(admin.Employee, auth::kNilUUID);

  EXPECT_EQ(Verdict(requireAdministrator(Admin())), "pass");
  // A view narrowed below write in one domain is no administrator, whatever
  // the account holds.
  Context narrowed = As(
      {"projects:write", "worktime:write", "people:write", "finance:read", "settings:write", "backup:write"});
  EXPECT_EQ(Verdict(requireAdministrator(narrowed)), "403 forbidden this needs every domain at write");
  EXPECT_EQ(Verdict(requireAdministrator(Context::Background())), "401 unauthorized no authenticated principal");
}

using Checks = HandlersTest;

TEST_F(Checks, ProjectFinancials) {
  // With "finance:read" no query runs: an id that is no UUID would fail one.
  auto finance = projectaccess::canViewProjectFinancials(As({"finance:read"}), server().Q.db(), "no-such-project");
  ASSERT_TRUE(finance.ok()) << finance.error().message();
  EXPECT_TRUE(*finance);
  // No claim is held here; the pass comes from the caller being the manager passed in. A project
  // without a manager therefore opens to nobody this way.
  EXPECT_TRUE(projectaccess::canViewProjectFinancialsForManager(As({}, seed().manager), seed().manager));
  EXPECT_FALSE(projectaccess::canViewProjectFinancialsForManager(As({}, seed().manager), std::nullopt));

  struct Case {
    Context ctx;
    std::string project, want;
  } cases[] = {
      {As({}, seed().manager), seed().project, "pass"},
      {As({"finance:read"}, seed().clerk), seed().project, "pass"},
      {As({"projects:write"}, seed().clerk), seed().project,
       "403 forbidden project financial information is restricted to the office and the project manager"},
      {As({"projects:write"}, seed().clerk), ids::New(), "404 not_found project not found"},
      {Context::Background(), seed().project, "401 unauthorized no authenticated principal"},
  };
  // The clerk gets 403 for the seeded project but 404 for a fresh id, so the project is looked up
  // before the caller is refused. Without a principal the answer is 401 even for an existing
  // project.
  for (const Case& c : cases) {
    EXPECT_EQ(Verdict(projectaccess::requireProjectFinancials(c.ctx, server().Q.db(), c.project)), c.want) << c.project;
  }
}

TEST_F(Checks, DocumentsReadableByTheirFinancials) {
  struct Case {
    std::string name;
    Context ctx;
    std::string document, want;
  } cases[] = {
      {"protocol, no claims", As({}), seed().protocol_doc, "pass"},
      {"invoice, manager", As({}, seed().manager), seed().invoice_doc, "pass"},
      {"invoice, finance", As({"finance:read"}), seed().invoice_doc, "pass"},
      {"invoice, other", As({"projects:write"}, seed().clerk), seed().invoice_doc,
       "403 forbidden document financial information is restricted to administrators and the project manager"},
      {"missing", As({"finance:read"}), ids::New(), "404 not_found resource not found"},
      {"no principal", Context::Background(), seed().protocol_doc, "401 unauthorized no authenticated principal"},
  };
  for (const Case& c : cases) {
    auto doc = documents::readableDocument(server(), c.ctx, c.document);
    // A successful result has an empty refusal, which Verdict renders as "pass", so good and
    // refused cases share one comparison.
    EXPECT_EQ(Verdict(doc.refusal()), c.want) << c.name;
    // The document may be read only when the result is ok; the refused cases have none to compare.
    if (doc.ok()) {
      EXPECT_EQ(doc->ID, c.document) << c.name;
    }
  }
}

}  // namespace
}  // namespace daze::frame::test
