// The refusals of the staff and leave services. A service refuses with an error that
// carries the kind of refusal and the wording the caller is told; any other
// error of a service is the server's own failure. The adapters turn both
// into their answer once, with ProblemOf.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "frame/frame.h"
#include "net/problem/problem.h"

namespace daze::staff {

inline constexpr std::string_view kEmployeeNotFound = "employee not found";

// The sentinel of a refusal for want of a right.
extern const Error ErrForbidden;  // "forbidden"

// What a refused request is told: the kind of refusal and its text.
struct Refused {
  enum class Kind { kValidation, kForbidden, kNotFound, kConflict };
  Kind kind = Kind::kValidation;
  std::string detail;
};

// An error with the refusal as payload and `detail` as its text, wrapping
// the sentinel of its kind (errors::ErrValidation, ErrForbidden,
// errors::ErrNotFound or errors::ErrConflict) and then `causes`.
Error Refuse(Refused::Kind kind, std::string detail, std::vector<Error> causes = {});
inline Error Invalid(std::string detail) { return Refuse(Refused::Kind::kValidation, std::move(detail)); }
inline Error Forbidden(std::string detail) { return Refuse(Refused::Kind::kForbidden, std::move(detail)); }
inline Error NotFound(std::string detail) { return Refuse(Refused::Kind::kNotFound, std::move(detail)); }
inline Error Conflict(std::string detail) { return Refuse(Refused::Kind::kConflict, std::move(detail)); }

// The answer to a service's error: a refusal's own (400, 403, 404 or 409
// with its text), anything else the internal problem (logged once).
problem::Problem ProblemOf(const Error& err);
// The same for a call that may pass: nothing for a nil error.
problem::Refusal RefusalOf(const Error& err);

}  // namespace daze::staff
