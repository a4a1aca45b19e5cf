// The refusals of the staff and leave services and their answers.
#include "domains/staff/errors.h"

#include "base/errors/errors.h"

namespace daze::staff {

const Error ErrForbidden = Error::New("forbidden");

Error Refuse(Refused::Kind kind, std::string detail, std::vector<Error> causes) {
  const Error* sentinel = &errors::ErrValidation;
  switch (kind) {
    case Refused::Kind::kValidation:
      break;
    case Refused::Kind::kForbidden:
      sentinel = &ErrForbidden;
      break;
    case Refused::Kind::kNotFound:
      sentinel = &errors::ErrNotFound;
      break;
    case Refused::Kind::kConflict:
      sentinel = &errors::ErrConflict;
      break;
  }
  causes.insert(causes.begin(), *sentinel);
  std::string text = detail;
  return Error::WithPayload(std::move(text), Refused{.kind = kind, .detail = std::move(detail)}, std::move(causes));
}

problem::Problem ProblemOf(const Error& err) {
  const Refused* r = As<Refused>(err);
  if (!r) return problem::Internal(err);
  switch (r->kind) {
    case Refused::Kind::kValidation:
      return problem::Validation(r->detail);
    case Refused::Kind::kForbidden:
      return problem::Forbidden(r->detail);
    case Refused::Kind::kNotFound:
      return problem::NotFound(r->detail);
    case Refused::Kind::kConflict:
      return problem::Conflict(r->detail);
  }
  return problem::Internal(err);
}

problem::Refusal RefusalOf(const Error& err) {
  if (!err) return {};
  return ProblemOf(err);
}

}  // namespace daze::staff
