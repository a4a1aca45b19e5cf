/*
 * Packs failures of the closing services into typed payloads and turns them into answers:
 * closingProblem looks for the payload that Refuse or WriteFailed attached.
 */
#include "timekeeping/refusal.h"

#include <string>

namespace daze::timekeeping {

Error Refuse(Refused::Kind kind, std::string_view detail) {
  return Error::WithPayload(std::string(detail), Refused{.kind = kind});
}

Error WriteFailed(const Error& cause) { return Error::WithPayload(cause.message(), WriteFailure{.cause = cause}); }

problem::Problem closingProblem(const Error& err) {
  Error holder;
  // The answer's text comes from `holder`, the error that carries the payload, not from `err`.
  if (const Refused* r = As<Refused>(err, &holder)) {
    if (r->kind == Refused::kNotFound) return problem::NotFound(holder.message());
    if (r->kind == Refused::kValidation) return problem::Validation(holder.message());
    return problem::Conflict(holder.message());
  }
  if (const WriteFailure* w = As<WriteFailure>(err)) return problem::FromError(w->cause);
  return problem::Internal(err);
}

}  // namespace daze::timekeeping
