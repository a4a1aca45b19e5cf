// Tests of the sign-in statements on a real database: flows and codes used once
// before expiry, refresh rotation under concurrency, family revocation, invites.
#include <thread>

#include "api/auth/sql/queries.h"
#include "fixture.h"

namespace daze::querytest {
namespace {

// Adds one employee, to whom the codes, tokens and identities of the tests belong.
class SigninTest : public QueriesTest {
 protected:
  // Sign-in's own statements, on the fixture's pool.
  auth::sql::Queries authq() { return auth::sql::Queries(*pool_); }

  void SetUp() override {
    // The base set-up opens the pool that NewEmployee writes through, so it has to run first.
    QueriesTest::SetUp();
    employee_ = NewEmployee("Signer", "S");
  }

  // A live token valid for an hour from At(0). The id is new on each call, so two tokens with the
  // same hash collide on the hash and not on the id.
  auth::sql::CreateRefreshTokenParams Token(const std::string& hash, const std::string& family) {
    return {.ID = ids::New(), .EmployeeID = employee_, .FamilyID = family, .TokenHash = hash,
            .IssuedAt = At(0), .ExpiresAt = At(3600), .EffectiveClaims = {"people:read"},
            .CreatedAt = At(0), .UpdatedAt = At(0)};
  }

  std::string employee_;
};

TEST_F(SigninTest, FlowsAndCodesAreConsumedOnceAndOnlyBeforeExpiry) {
  auto flow = authq().CreateAuthFlow(ctx_, {.ID = ids::New(), .State = "st", .Provider = "google",
                                            .CodeVerifier = "ver", .ExpiresAt = At(600), .CreatedAt = At(0)});
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  // A new flow carries no consumption instant; consuming it fills this field.
  EXPECT_EQ(flow->ConsumedAt, std::nullopt);
  auto code = authq().CreateLoginCode(ctx_, {.ID = ids::New(), .CodeHash = "ch", .EmployeeID = employee_,
                                             .ExpiresAt = At(300), .CreatedAt = At(0)});
  ASSERT_TRUE(code.ok()) << code.error().message();

  // At the expiry instant: refused. A null instant never consumes.
  EXPECT_EQ(authq().ConsumeAuthFlow(ctx_, {.State = "st", .ConsumedAt = At(600), .ExpiresAt = At(600)}).error(), ErrNoRows);
  // ExpiresAt in the parameters is the instant compared with the stored expiry, not a new expiry.
  // The stored one must be later, so 300 against 300 is refused.
  EXPECT_EQ(authq().ConsumeLoginCode(ctx_, {.CodeHash = "ch", .ConsumedAt = At(300), .ExpiresAt = At(300)}).error(), ErrNoRows);
  // At(1) is well before the expiry, so the refusal comes from the null instant alone.
  EXPECT_EQ(authq().ConsumeAuthFlow(ctx_, {.State = "st", .ConsumedAt = std::nullopt, .ExpiresAt = At(1)}).error(), ErrNoRows);

  // One microsecond earlier: consumed, and only once.
  auto now = At(600) - std::chrono::microseconds(1);
  auto got = authq().ConsumeAuthFlow(ctx_, {.State = "st", .ConsumedAt = now, .ExpiresAt = now});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->CodeVerifier, "ver");
  EXPECT_EQ(got->ConsumedAt, now);
  // Same arguments as the successful call: the flow is now refused because it is used, not because
  // of time.
  EXPECT_EQ(authq().ConsumeAuthFlow(ctx_, {.State = "st", .ConsumedAt = now, .ExpiresAt = now}).error(), ErrNoRows);

  auto redeemed = authq().ConsumeLoginCode(ctx_, {.CodeHash = "ch", .ConsumedAt = At(10), .ExpiresAt = At(10)});
  ASSERT_TRUE(redeemed.ok()) << redeemed.error().message();
  EXPECT_EQ(redeemed->EmployeeID, employee_);
  // At(11) is still far from the expiry at 300, so this refusal too comes from the earlier use.
  EXPECT_EQ(authq().ConsumeLoginCode(ctx_, {.CodeHash = "ch", .ConsumedAt = At(11), .ExpiresAt = At(11)}).error(), ErrNoRows);
  // An unknown state gives the same error as a used or expired one; the caller cannot tell them
  // apart.
  EXPECT_EQ(authq().ConsumeAuthFlow(ctx_, {.State = "nope", .ConsumedAt = At(1), .ExpiresAt = At(1)}).error(), ErrNoRows);

  auto dup = authq().CreateAuthFlow(ctx_, {.ID = ids::New(), .State = "st", .Provider = "microsoft",
                                           .CodeVerifier = "v", .ExpiresAt = At(600), .CreatedAt = At(0)});
  // 23505 is PostgreSQL's unique violation: a consumed flow keeps its state value occupied, even
  // for another provider.
  EXPECT_EQ(SqlState(dup.error()), "23505");
  auto bad = authq().CreateAuthFlow(ctx_, {.ID = ids::New(), .State = "st2", .Provider = "github",
                                           .CodeVerifier = "v", .ExpiresAt = At(600), .CreatedAt = At(0)});
  // 23514 is a check violation. The state is new here, so it is the provider that the table
  // refuses.
  EXPECT_EQ(SqlState(bad.error()), "23514");
}

// The update of the token row decides the race: the number of changed rows tells a refresh whether
// it won, 1 for the winner and 0 for the loser.
TEST_F(SigninTest, ConcurrentRefreshesOfOneTokenRotateItOnce) {
  std::string family = ids::New();
  auto token = authq().CreateRefreshToken(ctx_, Token("t1", family));
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_EQ(token->EffectiveClaims, std::vector<std::string>{"people:read"});
  EXPECT_EQ(token->RotatedAt, std::nullopt);

  // Both refreshes read the live token; the first rotates it and holds the row.
  auto tx1 = Begin();
  ASSERT_TRUE(tx1);
  auth::sql::Queries q1 = authq().WithTx(*tx1);
  auto read1 = q1.GetRefreshToken(ctx_, "t1");
  // Read outside the transaction and before the update, so the second refresh also believes the
  // token to be unused.
  auto read2 = authq().GetRefreshToken(ctx_, "t1");
  ASSERT_TRUE(read1.ok() && read2.ok());
  EXPECT_EQ(read2->RotatedAt, std::nullopt);
  auto won = q1.MarkRefreshTokenRotated(ctx_, {.ID = read1->ID, .RotatedAt = At(5), .UpdatedAt = At(5)});
  ASSERT_TRUE(won.ok()) << won.error().message();
  EXPECT_EQ(*won, 1);

  // Starts as an error, so a thread that returns early because it got no transaction fails the
  // check on lost below.
  Result<int64_t> lost = Error::New("not run");
  // The second update waits for the row lock held by tx1, so it needs a thread and a connection of
  // its own.
  std::thread other([&] {
    auto tx2 = pool_->Begin(ctx_);
    if (!tx2.ok()) return;
    lost = authq().WithTx(**tx2).MarkRefreshTokenRotated(ctx_, {.ID = read2->ID, .RotatedAt = At(6), .UpdatedAt = At(6)});
    (void)(*tx2)->Commit(ctx_);
  });
  // Waits until the other session really hangs on the lock. Without this the commit could come
  // first and the test would no longer cover the blocked case.
  bool blocked = AwaitLockWaiters(1);
  // The successor token is written in the same transaction as the rotation, so both become visible
  // together.
  ASSERT_TRUE(q1.CreateRefreshToken(ctx_, Token("t2", family)).ok());
  // The commit releases the row lock; the waiting update then checks its condition against the
  // committed row.
  ASSERT_FALSE(tx1->Commit(ctx_));
  // lost is written by the thread and may be read only after the join.
  other.join();
  EXPECT_TRUE(blocked);
  ASSERT_TRUE(lost.ok()) << lost.error().message();
  EXPECT_EQ(*lost, 0);  // the second refresh sees the token as used
  // The instant of the winner stays; the loser's At(6) has left no trace.
  EXPECT_EQ(authq().GetRefreshToken(ctx_, "t1").value().RotatedAt, At(5));
}

TEST_F(SigninTest, FamilyRevocationKeepsEarlierInstants) {
  std::string family = ids::New();
  ASSERT_TRUE(authq().CreateRefreshToken(ctx_, Token("a", family)).ok());
  ASSERT_TRUE(authq().CreateRefreshToken(ctx_, Token("b", family)).ok());
  // A token of another family, to show that the revocation does not reach beyond the given one.
  ASSERT_TRUE(authq().CreateRefreshToken(ctx_, Token("other", ids::New())).ok());
  // Stages one member as revoked at At(1), before the family is revoked at At(9).
  Exec("UPDATE auth_refresh_token SET revoked_at = '" + FormatRFC3339Nano(At(1)) + "' WHERE token_hash = 'a'");

  ASSERT_FALSE(authq().RevokeRefreshTokenFamily(ctx_, {.FamilyID = family, .RevokedAt = At(9), .UpdatedAt = At(9)}));
  // The earlier instant survives, while the still live token b takes the new one.
  EXPECT_EQ(authq().GetRefreshToken(ctx_, "a").value().RevokedAt, At(1));
  EXPECT_EQ(authq().GetRefreshToken(ctx_, "b").value().RevokedAt, At(9));
  EXPECT_EQ(authq().GetRefreshToken(ctx_, "other").value().RevokedAt, std::nullopt);
  // A revoked token is never rotated.
  auto b = authq().GetRefreshToken(ctx_, "b").value();
  // value_or(-1) keeps a failed statement apart from one that ran and changed no row.
  EXPECT_EQ(authq().MarkRefreshTokenRotated(ctx_, {.ID = b.ID, .RotatedAt = At(10), .UpdatedAt = At(10)}).value_or(-1), 0);
  EXPECT_EQ(authq().GetRefreshToken(ctx_, "gone").error(), ErrNoRows);
  // The hash of a revoked token stays taken; a new id and the same family do not help.
  EXPECT_EQ(SqlState(authq().CreateRefreshToken(ctx_, Token("a", family)).error()), "23505");
}

TEST_F(SigninTest, InvitesAndAllowedDomains) {
  std::string invite = ids::New();
  Exec("INSERT INTO auth_invite (id, email, claims, provider, created_at, updated_at) VALUES ('" + invite +
       "', 'new@example.at', '{people:read}', 'google', now(), now())");
  // The stored address is in lower case, so a capital letter is enough to miss it.
  EXPECT_EQ(authq().GetOpenInviteByEmail(ctx_, "New@example.at").error(), ErrNoRows);  // exact address only
  auto open = authq().GetOpenInviteByEmail(ctx_, "new@example.at");
  ASSERT_TRUE(open.ok()) << open.error().message();
  EXPECT_EQ(open->Provider, "google");
  EXPECT_EQ(open->Claims, std::vector<std::string>{"people:read"});

  // A null instant changes no row, so the invite stays open for the next call.
  EXPECT_EQ(authq().AcceptInvite(ctx_, {.ID = invite, .AcceptedAt = std::nullopt, .UpdatedAt = At(1)}).value_or(-1), 0);
  EXPECT_EQ(authq().AcceptInvite(ctx_, {.ID = invite, .AcceptedAt = At(2), .UpdatedAt = At(2)}).value_or(-1), 1);
  // An accepted invite cannot be accepted again: the second attempt runs without error and changes
  // nothing.
  EXPECT_EQ(authq().AcceptInvite(ctx_, {.ID = invite, .AcceptedAt = At(3), .UpdatedAt = At(3)}).value_or(-1), 0);
  EXPECT_EQ(authq().GetOpenInviteByEmail(ctx_, "new@example.at").error(), ErrNoRows);
  // The address may be invited again once the first invite is used.
  Exec("INSERT INTO auth_invite (id, email, created_at, updated_at) VALUES ('" + ids::New() +
       "', 'new@example.at', now(), now())");
  EXPECT_TRUE(authq().GetOpenInviteByEmail(ctx_, "new@example.at").ok());

  Exec("INSERT INTO auth_allowed_domain (id, provider, domain, entra_tenant_id, created_at, updated_at) VALUES ('" +
       ids::New() + "', 'microsoft', 'example.at', 'tenant-1', now(), now())");
  auto dom = authq().GetAllowedDomain(ctx_, {.Provider = "microsoft", .Domain = "example.at"});
  ASSERT_TRUE(dom.ok()) << dom.error().message();
  EXPECT_EQ(dom->EntraTenantID, "tenant-1");
  // The row was inserted without claims, which reads back as an empty list.
  EXPECT_TRUE(dom->Claims.empty());
  // Provider and domain are looked up as a pair; the same domain under another provider is not
  // allowed by this row.
  EXPECT_EQ(authq().GetAllowedDomain(ctx_, {.Provider = "google", .Domain = "example.at"}).error(), ErrNoRows);

  auto ident = authq().CreateIdentity(ctx_, {.ID = ids::New(), .EmployeeID = employee_, .Issuer = "iss",
                                             .Subject = "microsoft:42", .Email = "s@example.at", .CreatedAt = At(0),
                                             .UpdatedAt = At(0)});
  ASSERT_TRUE(ident.ok()) << ident.error().message();
  // The id and the employee are both new, so the conflict comes from the repeated issuer and
  // subject: one outside account cannot belong to two employees.
  auto again = authq().CreateIdentity(ctx_, {.ID = ids::New(), .EmployeeID = NewEmployee("Other"), .Issuer = "iss",
                                             .Subject = "microsoft:42", .CreatedAt = At(0), .UpdatedAt = At(0)});
  EXPECT_EQ(SqlState(again.error()), "23505");
}

}  // namespace
}  // namespace daze::querytest
