// Making refusals and failed writes, their answers (404, 409 or 400, or the
// cause's own), and the recording's entries of the error table.
#include "domains/recording/refusal.h"

#include <string>

namespace daze::recording {

Error Refuse(Refused::Kind kind, std::string_view detail) {
  return Error::WithPayload(std::string(detail), Refused{.kind = kind});
}

Error WriteFailed(const Error& cause) { return Error::WithPayload(cause.message(), WriteFailure{.cause = cause}); }

std::span<const problem::Entry> closingAnswers() {
  static constexpr problem::Entry kEntries[] = {
      {[](const Error& err) { return As<Refused>(err) != nullptr; },
       [](const Error& err) {
         Error holder;
         const Refused* r = As<Refused>(err, &holder);
         if (r->kind == Refused::kNotFound) return problem::NotFound(holder.message());
         if (r->kind == Refused::kValidation) return problem::Validation(holder.message());
         return problem::Conflict(holder.message());
       }},
      {[](const Error& err) { return As<WriteFailure>(err) != nullptr; },
       [](const Error& err) { return problem::FromError(As<WriteFailure>(err)->cause); }},
  };
  return kEntries;
}

}  // namespace daze::recording
