// The session store: one-time login codes, refresh tokens rotated in families (a
// reused one revokes its family), access tokens minted with a view, and logout.
#include <openssl/rand.h>

#include "api/auth/broker.h"
#include "api/auth/sql/queries.h"
#include "base/core/base64.h"
#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"

namespace daze::auth {

// Returns n random bytes as unpadded base64url text: 32 bytes become 43 characters, 16 become 22.
Result<std::string> randomToken(size_t n) {
  std::string bytes(n, '\0');
  // RAND_bytes reports success only with 1. On anything else no token is made, as the buffer could
  // still hold its zeros.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    return Wrap(Error::New("RAND_bytes failed"), "auth: random source failed");
  }
  return base64::EncodeRawURL(bytes);
}

// The tables hold this hash and the client holds the text, so a presented token is found by
// hashing it again. That needs a hash without salt, which suits inputs of 32 random bytes.
std::string hashToken(std::string_view text) { return blob::Sha256Hex(text); }

// Keeps the address of the pool, which must outlive the store. A lifetime of zero or less selects
// the default.
Result<SessionStore> NewSessionStore(dbx::Pool& pool, std::shared_ptr<const AccessSigner> signer,
                                     std::chrono::nanoseconds refresh_lifetime,
                                     std::chrono::nanoseconds code_lifetime) {
  if (!signer) return errors::WithDetail(ErrInvalidConfig, "session store requires an access signer");
  SessionStore s;
  s.pool_ = &pool;
  s.signer_ = std::move(signer);
  s.refresh_lifetime_ = refresh_lifetime > std::chrono::nanoseconds::zero()
                            ? refresh_lifetime
                            : std::chrono::nanoseconds(SessionStore::kDefaultRefreshLifetime);
  s.code_lifetime_ = code_lifetime > std::chrono::nanoseconds::zero()
                         ? code_lifetime
                         : std::chrono::nanoseconds(SessionStore::kDefaultCodeLifetime);
  return s;
}

SysTime SessionStore::Now() const { return now_ ? now_() : daze::Now(); }

Result<std::string> SessionStore::IssueLoginCode(const Context& ctx, std::string_view employee_id) const {
  if (employee_id.empty()) return errors::WithDetail(ErrInvalidClaims, "missing employee id");
  DAZE_ASSIGN_OR_RETURN(std::string code, randomToken(32));
  // One clock reading serves both stamps, so the code lives exactly code_lifetime_ from CreatedAt.
  SysTime now = Now();
  auto row = sql::New(*pool_).CreateLoginCode(ctx, {.ID = ids::New(),
                                                   .CodeHash = hashToken(code),
                                                   .EmployeeID = std::string(employee_id),
                                                   .ExpiresAt = now + code_lifetime_,
                                                   .CreatedAt = now});
  if (!row) return row.error();
  return code;
}

Result<TokenPair> SessionStore::RedeemLoginCode(const Context& ctx, std::string_view code,
                                                std::string_view user_agent) const {
  // Consuming the code and minting the pair share one transaction, so a mint that fails does not
  // use up the code.
  return dbx::InTx(ctx, *pool_, {.name = "auth.redeem_login_code"}, [&](dbx::DBTX& tx) -> Result<TokenPair> {
    SysTime now = Now();
    // The same instant is the consumption stamp and the bound for the expiry. When no row matches,
    // the caller learns only that the grant is invalid.
    auto row = sql::New(tx).ConsumeLoginCode(ctx, {.CodeHash = hashToken(code), .ConsumedAt = now, .ExpiresAt = now});
    if (!row) return Is(row.error(), ErrNoRows) ? ErrInvalidGrant : row.error();
    // A new family id makes each login a family of its own, and absent claims give it the
    // employee's full stored set.
    return mint(ctx, tx, row->EmployeeID, ids::New(), std::nullopt, user_agent, now);
  });
}

Result<TokenPair> SessionStore::Refresh(const Context& ctx, std::string_view refresh_token,
                                        std::string_view user_agent) const {
  // Without an expected employee rotate skips the owner check, and without claims it carries on
  // the view stored with the token.
  return rotate(ctx, refresh_token, std::nullopt, std::nullopt, user_agent);
}

Result<TokenPair> SessionStore::SetView(const Context& ctx, std::string_view refresh_token,
                                        std::string_view employee_id, const std::optional<ClaimSet>& claims,
                                        std::string_view user_agent) const {
  // rotate reads absent claims as "keep the current view", so they are refused here. An empty set
  // does pass, and mint turns it into the full stored claims.
  if (!claims) return errors::WithDetail(ErrInvalidClaims, "missing claims");
  return rotate(ctx, refresh_token, employee_id, claims, user_agent);
}

// Rotation and logout of one family take turns: each locks the family's
// first token before it reads the presented one, so two refreshes of a token
// cannot both rotate it and a logout cannot miss a successor being made.
// A reused token revokes its family for good: that commits before the
// reuse is answered.
Result<TokenPair> SessionStore::rotate(const Context& ctx, std::string_view refresh_token,
                                       std::optional<std::string_view> expected_employee,
                                       const std::optional<ClaimSet>& claims, std::string_view user_agent) const {
  return dbx::InTx(ctx, *pool_, {.name = "auth.rotate"}, [&](dbx::Tx& tx) -> Result<TokenPair> {
    sql::Queries q = sql::New(tx);
    SysTime now = Now();
    std::string hash = hashToken(refresh_token);
    // This read serves only to learn the family to lock; nothing else of it may be relied on, as
    // the row can change until the lock is held.
    auto first = q.GetRefreshToken(ctx, hash);
    if (!first) return Is(first.error(), ErrNoRows) ? ErrInvalidGrant : first.error();
    if (auto lock = q.LockRefreshTokenFamily(ctx, first->FamilyID); !lock) return lock.error();
    // Read again under the lock. Of two refreshes with one token, the second waits, finds
    // RotatedAt set by the first and ends in reuse; the earlier read would still show the token as
    // fresh.
    DAZE_ASSIGN_OR_RETURN(sql::GetRefreshTokenRow row, q.GetRefreshToken(ctx, hash));

    // Stands before the reuse check, so a token presented for another employee leaves the family
    // as it is, and one already revoked is not stamped again.
    if ((expected_employee && *expected_employee != row.EmployeeID) || row.RevokedAt) return ErrInvalidGrant;
    auto reuse = [&]() -> Error {
      DAZE_RETURN_IF_ERROR(
          q.RevokeRefreshTokenFamily(ctx, {.FamilyID = row.FamilyID, .RevokedAt = now, .UpdatedAt = now}));
      // Returning an error rolls the transaction back, which would undo the revocation; hence the
      // explicit commit first.
      DAZE_RETURN_IF_ERROR(tx.Commit(ctx));
      return ErrRefreshTokenReuse;
    };
    // Comes before the expiry check, so a rotated token presented again revokes its family even
    // after it has expired.
    if (row.RotatedAt) return reuse();
    // A token whose expiry equals now counts as expired.
    if (!(row.ExpiresAt > now)) return ErrInvalidGrant;

    DAZE_ASSIGN_OR_RETURN(int64_t marked,
                          q.MarkRefreshTokenRotated(ctx, {.ID = row.ID, .RotatedAt = now, .UpdatedAt = now}));
    // No row marked means the rotation did not take hold here; it is answered as a reuse, so no
    // second successor is minted.
    if (marked == 0) return reuse();
    ClaimSet view = claims ? *claims : ParseStoredClaims(row.EffectiveClaims);
    // The successor stays in the family, so a later reuse of any older token revokes it too.
    return mint(ctx, tx, row.EmployeeID, row.FamilyID, view, user_agent, now);
  });
}

// Runs on the caller's transaction and reads the employee afresh, so a deactivation or a change of
// claims takes effect at the next refresh. An error here also undoes the caller's consumed code or
// rotation mark.
Result<TokenPair> SessionStore::mint(const Context& ctx, dbx::DBTX& tx, const std::string& employee_id,
                                     const std::string& family_id, const std::optional<ClaimSet>& claims,
                                     std::string_view user_agent, SysTime now) const {
  sql::Queries q = sql::New(tx);
  auto employee = q.GetEmployeeAuthByID(ctx, employee_id);
  if (!employee) return Is(employee.error(), ErrNoRows) ? ErrInvalidGrant : employee.error();
  if (!employee->IsActive || employee->DeletedAt) {
    return errors::Detailf(ErrPrincipalDisabled, "employee {}", employee_id);
  }
  ClaimSet held = ParseStoredClaims(employee->Claims);
  // Absent and empty claims both mean the full stored set.
  ClaimSet effective = claims && !claims->Empty() ? *claims : held;
  // A view can only narrow what the employee holds. A stored view that reaches beyond claims
  // reduced since fails the refresh, whereas AccessResolver::Resolve falls back to the stored
  // claims.
  if (!held.Covers(effective)) return errors::WithDetail(ErrPrincipalDisabled, "claims elevation is not permitted");

  Principal p;
  p.Subject = employee_id;
  p.EmployeeID = employee_id;
  p.Claims = effective;
  p.ActualClaims = held;
  p.UILanguage = employee->UiLanguage.value_or("");
  if (employee->Email && !employee->Email->empty()) p.Token.Email = employee->Email;
  DAZE_ASSIGN_OR_RETURN(MintedToken access, signer_->Mint(p));

  DAZE_ASSIGN_OR_RETURN(std::string refresh, randomToken(32));
  // Counted from this rotation, not from the login, so a family goes on for as long as each token
  // is used before its own expiry.
  SysTime expires = now + refresh_lifetime_;
  std::optional<std::string> agent;
  if (!user_agent.empty()) agent = std::string(user_agent);
  // The view is stored with the token, which is how the next Refresh keeps it without being told.
  auto row = q.CreateRefreshToken(ctx, {.ID = ids::New(),
                                        .EmployeeID = employee_id,
                                        .FamilyID = family_id,
                                        .TokenHash = hashToken(refresh),
                                        .IssuedAt = now,
                                        .ExpiresAt = expires,
                                        .EffectiveClaims = effective.Strings(),
                                        .UserAgent = std::move(agent),
                                        .CreatedAt = now,
                                        .UpdatedAt = now});
  if (!row) return row.error();
  // The refresh token's text leaves only through this result; the row has just its hash.
  return TokenPair{std::move(access.Token), access.ExpiresAt, std::move(refresh), expires, effective};
}

// An unknown token counts as logged out already and is no error. Neither expiry nor rotation is
// looked at, so an old token of the family still ends the whole family.
Error SessionStore::Logout(const Context& ctx, std::string_view refresh_token) const {
  return dbx::InTx(ctx, *pool_, {.name = "auth.logout"}, [&](const sql::Queries& q) -> Error {
    SysTime now = Now();
    auto row = q.GetRefreshToken(ctx, hashToken(refresh_token));
    if (!row) return Is(row.error(), ErrNoRows) ? Error() : row.error();
    if (auto lock = q.LockRefreshTokenFamily(ctx, row->FamilyID); !lock) return lock.error();
    return q.RevokeRefreshTokenFamily(ctx, {.FamilyID = row->FamilyID, .RevokedAt = now, .UpdatedAt = now});
  });
}

}  // namespace daze::auth
