// The refusals of the staff and leave services. A service refuses with an
// error that carries the wording the caller is told and is tagged with the
// answer it gets; any other error of a service is the server's own failure.
// The one error-to-answer table answers both (problem::FromTagged) through
// refusalAnswers, which assembly registers in the error table.
#pragma once

#include <span>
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

// A refusal with `detail` as its text, answered 400, 403, 404 or 409 with
// that text; it wraps the sentinel of its kind (errors::ErrValidation,
// ErrForbidden, errors::ErrNotFound or errors::ErrConflict) and then `causes`.
Error Invalid(std::string detail, std::vector<Error> causes = {});
Error Forbidden(std::string detail, std::vector<Error> causes = {});
Error NotFound(std::string detail, std::vector<Error> causes = {});
Error Conflict(std::string detail, std::vector<Error> causes = {});
// True for an error one of the four built (or one that wraps it).
bool IsRefusal(const Error& err);

// The entries of the error-to-answer table for the refusals above.
std::span<const problem::Entry> refusalAnswers();

}  // namespace daze::staff
