// The refusals of the staff and leave services and their answers.
#include "domains/staff/errors.h"

#include "base/errors/errors.h"

namespace daze::staff {

// Builds refusals as errors that carry a hidden tag, and turns such errors back into the answer
// the tag points at. The four builders go through refuse, which attaches the tag. IsRefusal and
// refusalAnswers look for the tag and not for the sentinels, so an error that merely wraps a
// sentinel is no refusal.
const Error ErrForbidden = Error::New("forbidden");

namespace {

// The tag of a refusal: the answer it is given.
struct Refused {
  const problem::Kind* answer = nullptr;
};

Error refuse(const problem::Kind& answer, const Error& sentinel, std::string detail, std::vector<Error> causes) {
  causes.insert(causes.begin(), sentinel);
  return Error::WithPayload(std::move(detail), Refused{.answer = &answer}, std::move(causes));
}

}  // namespace

Error Invalid(std::string detail, std::vector<Error> causes) {
  return refuse(problem::kValidationFailed, errors::ErrValidation, std::move(detail), std::move(causes));
}
Error Forbidden(std::string detail, std::vector<Error> causes) {
  return refuse(problem::kForbidden, ErrForbidden, std::move(detail), std::move(causes));
}
Error NotFound(std::string detail, std::vector<Error> causes) {
  return refuse(problem::kNotFound, errors::ErrNotFound, std::move(detail), std::move(causes));
}
Error Conflict(std::string detail, std::vector<Error> causes) {
  return refuse(problem::kConflict, errors::ErrConflict, std::move(detail), std::move(causes));
}

bool IsRefusal(const Error& err) { return As<Refused>(err) != nullptr; }

std::span<const problem::Entry> refusalAnswers() {
  static constexpr problem::Entry kEntries[] = {
      {[](const Error& err) { return IsRefusal(err); },
       [](const Error& err) {
         Error holder;
         const Refused* r = As<Refused>(err, &holder);
         // The dereference relies on the entry's first function having accepted the same error.
         // The text is that of the tagged error, without what was wrapped around it.
         return problem::Of(*r->answer, holder.message());
       }},
  };
  // The entries are static, so the span stays valid after the return.
  return kEntries;
}

}  // namespace daze::staff
