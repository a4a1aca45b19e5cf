// Login codes and refresh-token families on a real database.
#include <gtest/gtest.h>

#include <thread>

#include "../../domains/login/fixture.h"
#include "api/auth/broker.h"
#include "api/auth/sql/queries.h"

namespace daze::auth {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Each test gets a store on the fixture's database pool, a signer and verifier that share one
// secret, and a clock that stands still until the test moves it. The fixture sets the store's
// clock only; the verifier keeps the one it was built with.
class Sessions : public querytest::QueriesTest {
 protected:
  void SetUp() override {
    QueriesTest::SetUp();
    // A lifetime of 0s asks for the signer's default. The verifier below must get the same 32
    // bytes, or TokenClaimsOf could not validate what the store signs.
    auto signer = NewAccessSigner(std::string(32, 's'), 0s);
    ASSERT_TRUE(signer.ok());
    signer_ = std::make_shared<AccessSigner>(*signer);
    auto verifier = NewAccessVerifier(std::string(32, 's'));
    ASSERT_TRUE(verifier.ok());
    verifier_ = std::make_unique<AccessVerifier>(*verifier);
    auto store = NewSessionStore(*pool_, signer_);
    ASSERT_TRUE(store.ok()) << store.error().message();
    store_ = std::make_unique<SessionStore>(*store);
    now_ = std::make_shared<SysTime>(querytest::At(0));
    // The lambda holds its own copy of the shared pointer, so `*now_ += 5min` moves the store's
    // clock. Pointing now_ at a new object would leave the store on the old one.
    store_->SetClock([now = now_] { return *now; });
  }

  std::string Active(Strings claims) {
    std::string id = NewEmployee("Staff", std::nullopt, std::move(claims), querytest::At(0),
                                 NewContactDetails("staff@firm.example"));
    // The period starts 30 days before the database's current_date and has no end. It follows the
    // database's calendar, not now_, so moving the test clock does not end the employment.
    AddPeriod(id, "current_date - 30", "NULL");
    return id;
  }

  // A fresh family: a login code issued and redeemed.
  TokenPair Login(const std::string& employee) {
    // A failure is recorded but does not stop the helper, which must return a value: an empty code
    // is then redeemed and an empty pair handed back.
    auto code = store_->IssueLoginCode(ctx_, employee);
    EXPECT_TRUE(code.ok()) << code.error().message();
    auto pair = store_->RedeemLoginCode(ctx_, code.value_or(""), "agent/1");
    EXPECT_TRUE(pair.ok()) << pair.error().message();
    return pair.value_or(TokenPair{});
  }

  // Reads the claims through full validation, so the signature is checked along the way. A refused
  // token records a failure and gives an empty list; an element that is no text becomes "".
  Strings TokenClaimsOf(const TokenPair& pair) {
    auto tc = verifier_->Validate(ctx_, pair.AccessToken);
    EXPECT_TRUE(tc.ok()) << tc.error().message();
    Strings out;
    if (const json::Array* a = tc.ok() ? tc->Raw.Get("claims").as_array() : nullptr) {
      for (const json::Value& v : *a) out.emplace_back(v.string_or(""));
    }
    return out;
  }

  // A family whose first token was traded for the second.
  struct Family {
    std::string id;
    TokenPair first, second;
  };
  // Leaves two unrevoked rows, the first rotated and the second live. The clock does not move
  // between login and refresh, so both tokens expire at the same instant.
  Family RotatedOnce() {
    Family f;
    f.first = Login(Active({"projects:write"}));
    f.id = FamilyOf(f.first);
    auto second = store_->Refresh(ctx_, f.first.RefreshToken, "");
    EXPECT_TRUE(second.ok()) << second.error().message();
    f.second = second.value_or(TokenPair{});
    return f;
  }

  // The table is searched by the token's hash, so the helper hashes the token just as the store's
  // rows expect.
  std::string FamilyOf(const TokenPair& pair) {
    return Scalar("SELECT family_id FROM auth_refresh_token WHERE token_hash = '" + hashToken(pair.RefreshToken) + "'");
  }
  // Tokens of the family that could still be traded.
  std::string Live(const std::string& family) {
    // Expiry is not looked at: a token past its 30 days still counts here. The count comes back as
    // text, hence comparisons with "1" and not 1.
    return Scalar("SELECT count(*) FROM auth_refresh_token WHERE family_id = '" + family +
                  "' AND revoked_at IS NULL AND rotated_at IS NULL");
  }
  // Counts rotated rows as well, so a family that was traded once and then revoked gives "2".
  std::string Revoked(const std::string& family) {
    return Scalar("SELECT count(*) FROM auth_refresh_token WHERE family_id = '" + family + "' AND revoked_at IS NOT NULL");
  }

  std::shared_ptr<AccessSigner> signer_;
  std::unique_ptr<AccessVerifier> verifier_;
  std::unique_ptr<SessionStore> store_;
  std::shared_ptr<SysTime> now_;
};

TEST_F(Sessions, LoginCodesAreGoodOnceForFiveMinutes) {
  std::string id = Active({"projects:write", "finance:read"});
  auto code = store_->IssueLoginCode(ctx_, id);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code->size(), 43u);
  // The row is found under the code's hash, which is what redemption has to look up.
  EXPECT_EQ(Scalar("SELECT count(*) FROM auth_login_code WHERE code_hash = '" + hashToken(*code) + "'"), "1");
  auto pair = store_->RedeemLoginCode(ctx_, *code, "agent/1");
  ASSERT_TRUE(pair.ok()) << pair.error().message();
  EXPECT_EQ(pair->RefreshExpiresAt, querytest::At(0) + 30 * 24h);
  // The claims were given with projects first and come back sorted, in the token as well as in the
  // row below.
  EXPECT_EQ(TokenClaimsOf(*pair), (Strings{"finance:read", "projects:write"}));
  // One string checks three columns at once. concat_ws skips NULLs, so a missing employee or agent
  // would shorten the text and fail the comparison.
  EXPECT_EQ(Scalar("SELECT concat_ws('|', employee_id, user_agent, effective_claims::text) FROM auth_refresh_token "
                   "WHERE token_hash = '" + hashToken(pair->RefreshToken) + "'"),
            id + "|agent/1|{finance:read,projects:write}");
  auto twice = store_->RedeemLoginCode(ctx_, *code, "");
  EXPECT_TRUE(!twice.ok() && twice.error() == ErrInvalidGrant);

  auto late = store_->IssueLoginCode(ctx_, id);
  ASSERT_TRUE(late.ok());
  *now_ += 5min;
  // The code was issued at At(0) and is tried at exactly At(0) + 5 min, so the limit itself
  // already counts as expired.
  auto expired = store_->RedeemLoginCode(ctx_, *late, "");
  EXPECT_TRUE(!expired.ok() && expired.error() == ErrInvalidGrant);

  // An ended employment: refused, and the code stays unredeemed.
  std::string ended = NewEmployee("Ended");
  AddPeriod(ended, "current_date - 30", "current_date - 1");
  // Issuing succeeds even though the employment ended yesterday; the refusal comes at redemption.
  auto ended_code = store_->IssueLoginCode(ctx_, ended);
  ASSERT_TRUE(ended_code.ok());
  auto refused = store_->RedeemLoginCode(ctx_, *ended_code, "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "auth: principal disabled: employee " + ended);
  EXPECT_EQ(Scalar("SELECT consumed_at IS NULL FROM auth_login_code WHERE code_hash = '" + hashToken(*ended_code) + "'"),
            "t");
  // The refusal must also leave no refresh token behind, or a disabled employee would hold a
  // family.
  EXPECT_EQ(Scalar("SELECT count(*) FROM auth_refresh_token WHERE employee_id = '" + ended + "'"), "0");

  auto empty = store_->IssueLoginCode(ctx_, "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "auth: invalid claims: missing employee id");
  auto unsigned_store = NewSessionStore(*pool_, nullptr);
  ASSERT_FALSE(unsigned_store.ok());
  EXPECT_EQ(unsigned_store.error().message(), "auth: invalid config: session store requires an access signer");
}

TEST_F(Sessions, ReuseRevokesTheFamily) {
  std::string id = Active({"projects:write"});
  TokenPair first = Login(id);
  std::string family = FamilyOf(first);
  *now_ += 1h;
  // The new token's 30 days run from the refresh and not from the login: traded at 1 h, it expires
  // at 1 h + 30 days.
  auto second = store_->Refresh(ctx_, first.RefreshToken, "agent/2");
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_NE(second->RefreshToken, first.RefreshToken);
  EXPECT_EQ(FamilyOf(*second), family);
  EXPECT_EQ(second->RefreshExpiresAt, querytest::At(0) + 1h + 30 * 24h);

  // This call is refused and yet has a lasting effect: it revokes the family. The checks below
  // depend on it having run first.
  auto reused = store_->Refresh(ctx_, first.RefreshToken, "");
  ASSERT_FALSE(reused.ok());
  EXPECT_EQ(reused.error(), ErrRefreshTokenReuse);
  // The newest token was not traded itself, so it fails as a plain invalid grant and not as reuse.
  auto newest = store_->Refresh(ctx_, second->RefreshToken, "");
  ASSERT_FALSE(newest.ok());
  EXPECT_EQ(newest.error(), ErrInvalidGrant);
  EXPECT_EQ(Revoked(family), "2");
  auto unknown = store_->Refresh(ctx_, "no-such-token", "");
  EXPECT_TRUE(!unknown.ok() && unknown.error() == ErrInvalidGrant);
}

TEST_F(Sessions, ExpiredTokensRevokeOnlyWhenRotated) {
  Family f = RotatedOnce();
  *now_ += 30 * 24h;  // both expired now
  // The order matters. The unrotated token goes first and must leave the count at 0; the rotated
  // one then revokes both rows, after which a 0 could no longer be seen.
  auto never_rotated = store_->Refresh(ctx_, f.second.RefreshToken, "");
  EXPECT_TRUE(!never_rotated.ok() && never_rotated.error() == ErrInvalidGrant);
  EXPECT_EQ(Revoked(f.id), "0");
  // Rotation outweighs expiry: although this token has expired too, presenting it again is
  // reported as reuse.
  auto rotated = store_->Refresh(ctx_, f.first.RefreshToken, "");
  EXPECT_TRUE(!rotated.ok() && rotated.error() == ErrRefreshTokenReuse);
  EXPECT_EQ(Revoked(f.id), "2");
}

TEST_F(Sessions, ViewsNarrowButNeverRaise) {
  std::string id = Active({"projects:write", "finance:read"});
  std::string other = Active({"projects:write"});
  TokenPair pair = Login(id);
  std::string family = FamilyOf(pair);

  // An empty ClaimSet is a valid request, as the last step shows, so the wrong employee is the
  // sole reason for this refusal.
  auto foreign = store_->SetView(ctx_, pair.RefreshToken, other, ClaimSet(), "");
  EXPECT_TRUE(!foreign.ok() && foreign.error() == ErrInvalidGrant);
  EXPECT_EQ(Live(family), "1");
  // No claim set at all is an error, unlike an empty one, which asks for the full claims.
  auto absent = store_->SetView(ctx_, pair.RefreshToken, id, std::nullopt, "");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().message(), "auth: invalid claims: missing claims");
  // The employee holds nothing on people, so even read access there would be a raise. The error
  // wraps the sentinel with its own text, hence Is and not ==.
  auto raised = store_->SetView(ctx_, pair.RefreshToken, id, NewClaimSet({{"people", "read"}}), "");
  ASSERT_FALSE(raised.ok());
  EXPECT_TRUE(Is(raised.error(), ErrPrincipalDisabled));
  EXPECT_EQ(raised.error().message(), "auth: principal disabled: claims elevation is not permitted");
  // Refused views must leave the token tradable, since the next step uses the same pair.
  EXPECT_EQ(Live(family), "1");

  // Write on projects covers read, and finance drops out because the view does not name it.
  auto narrowed = store_->SetView(ctx_, pair.RefreshToken, id, NewClaimSet({{"projects", "read"}}), "");
  ASSERT_TRUE(narrowed.ok()) << narrowed.error().message();
  EXPECT_EQ(TokenClaimsOf(*narrowed), Strings{"projects:read"});
  // A plain refresh carries the narrowed view over and does not fall back to the full claims.
  auto kept = store_->Refresh(ctx_, narrowed->RefreshToken, "");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(TokenClaimsOf(*kept), Strings{"projects:read"});
  auto full = store_->SetView(ctx_, kept->RefreshToken, id, ClaimSet(), "");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(TokenClaimsOf(*full), (Strings{"finance:read", "projects:write"}));
}

TEST_F(Sessions, LogoutRevokesTheFamilyFromAnyToken) {
  Family f = RotatedOnce();
  EXPECT_FALSE(store_->Logout(ctx_, "no-such-token"));
  // An already traded token ends the session without an error, where Refresh would have reported
  // reuse.
  EXPECT_FALSE(store_->Logout(ctx_, f.first.RefreshToken));  // the traded one
  EXPECT_EQ(Live(f.id), "0");
  auto after = store_->Refresh(ctx_, f.second.RefreshToken, "");
  EXPECT_TRUE(!after.ok() && after.error() == ErrInvalidGrant);
}

// Two connections that wait on the family's lock held by a third, then run
// in whatever order the database lets them.
TEST_F(Sessions, ConcurrentRotationsAndLogoutTakeTurns) {
  std::string id = Active({"projects:write"});
  // The lock lasts as long as the returned transaction stays open, so the caller has to keep it
  // until both threads are waiting.
  auto hold = [&](const std::string& family) {
    auto tx = Begin();
    auto locked = auth::sql::New(*tx).LockRefreshTokenFamily(ctx_, family);
    EXPECT_TRUE(locked.ok()) << locked.error().message();
    return tx;
  };

  TokenPair pair = Login(id);
  std::string family = FamilyOf(pair);
  auto holder = hold(family);
  // Each thread writes its own variable, which is read after the joins. "not run" would show up if
  // a thread had not stored a result.
  Result<TokenPair> a = Error::New("not run"), b = Error::New("not run");
  std::thread ta([&] { a = store_->Refresh(ctx_, pair.RefreshToken, ""); });
  std::thread tb([&] { b = store_->Refresh(ctx_, pair.RefreshToken, ""); });
  // Both calls must be blocked before the lock is released; otherwise one could finish before the
  // other began and nothing would be contested.
  ASSERT_TRUE(AwaitLockWaiters(2));
  ASSERT_FALSE(holder->Commit(ctx_));
  ta.join();
  tb.join();
  EXPECT_NE(a.ok(), b.ok());
  const Result<TokenPair>& failed = a.ok() ? b : a;
  EXPECT_EQ(failed.error(), ErrRefreshTokenReuse);
  // Two rows are the login's token and a single successor: the losing call added none.
  EXPECT_EQ(Scalar("SELECT count(*) FROM auth_refresh_token WHERE family_id = '" + family + "'"), "2");
  // The loser counts as reuse and revokes the whole family, including the token the winner has
  // just received.
  EXPECT_EQ(Live(family), "0");

  // The first family is revoked by now, so the second race needs a login of its own.
  TokenPair racing = Login(id);
  std::string family2 = FamilyOf(racing);
  auto holder2 = hold(family2);
  Result<TokenPair> refreshed = Error::New("not run");
  Error logout = Error::New("not run");
  std::thread tr([&] { refreshed = store_->Refresh(ctx_, racing.RefreshToken, ""); });
  std::thread tl([&] { logout = store_->Logout(ctx_, racing.RefreshToken); });
  ASSERT_TRUE(AwaitLockWaiters(2));
  ASSERT_FALSE(holder2->Commit(ctx_));
  tr.join();
  tl.join();
  EXPECT_FALSE(logout);
  EXPECT_EQ(Live(family2), "0");
  // Both orders are allowed. If the refresh ran first, logout revoked its new token, which must
  // now be refused; if logout ran first, the refresh itself met a revoked token.
  if (refreshed.ok()) {
    auto successor = store_->Refresh(ctx_, refreshed->RefreshToken, "");
    EXPECT_TRUE(!successor.ok() && successor.error() == ErrInvalidGrant);
  } else {
    EXPECT_EQ(refreshed.error(), ErrInvalidGrant);
  }
}

}  // namespace
}  // namespace daze::auth
