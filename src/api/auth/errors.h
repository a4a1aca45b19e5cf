// The sentinel errors of authentication. Each failure wraps one of them with
// detail after its text ("auth: invalid token: token expired"); callers test
// them with Is(), never by text.
#pragma once

#include "base/core/error.h"

namespace daze::auth {

extern const Error ErrInvalidConfig;          // "auth: invalid config"
extern const Error ErrInvalidToken;           // "auth: invalid token"
extern const Error ErrInvalidClaims;          // "auth: invalid claims"
extern const Error ErrPrincipalDisabled;      // "auth: principal disabled"
extern const Error ErrUnknownClaim;           // "auth: unknown claim"
extern const Error ErrUnknownLoginFlow;       // "auth: unknown login flow"
extern const Error ErrRedirectURINotAllowed;  // "auth: redirect uri not allowed"
extern const Error ErrInvalidGrant;           // "auth: invalid grant"
extern const Error ErrIdentityNotAdmitted;    // "auth: identity not admitted"
extern const Error ErrRefreshTokenReuse;      // "auth: refresh token reuse detected"

// True when `err` is or wraps one of the sentinels above.
bool IsAuthError(const Error& err);

}  // namespace daze::auth
