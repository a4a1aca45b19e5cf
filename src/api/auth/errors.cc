// The sentinel errors of authentication with their texts, and the test whether
// an error is one of them.
#include "api/auth/errors.h"

namespace daze::auth {

// Defines one Error object for each kind of authentication failure, and a test that holds an error
// against all of them with Is(), so added detail does not hide the kind.
const Error ErrInvalidConfig = Error::New("auth: invalid config");
const Error ErrInvalidToken = Error::New("auth: invalid token");
const Error ErrInvalidClaims = Error::New("auth: invalid claims");
const Error ErrPrincipalDisabled = Error::New("auth: principal disabled");
const Error ErrUnknownClaim = Error::New("auth: unknown claim");
const Error ErrUnknownLoginFlow = Error::New("auth: unknown login flow");
const Error ErrRedirectURINotAllowed = Error::New("auth: redirect uri not allowed");
const Error ErrInvalidGrant = Error::New("auth: invalid grant");
const Error ErrIdentityNotAdmitted = Error::New("auth: identity not admitted");
const Error ErrRefreshTokenReuse = Error::New("auth: refresh token reuse detected");

bool IsAuthError(const Error& err) {
  // A new sentinel must be added here by hand. BearerMiddleware chooses by this test how a 500
  // answer describes the error, so one left out would be treated as foreign. Pointers avoid
  // copying the errors into the list.
  for (const Error* s : {&ErrInvalidConfig, &ErrInvalidToken, &ErrInvalidClaims, &ErrPrincipalDisabled,
                         &ErrUnknownClaim, &ErrUnknownLoginFlow, &ErrRedirectURINotAllowed, &ErrInvalidGrant,
                         &ErrIdentityNotAdmitted, &ErrRefreshTokenReuse}) {
    if (Is(err, *s)) return true;
  }
  return false;
}

}  // namespace daze::auth
