// The projects' operations put on the server, with the answers of the financial view's refusals.
#include "domains/projects/projectaccess/financials.h"
#include "domains/projects/projects.h"

#include <utility>

namespace daze::projects {

namespace {

// The answers of the financial view's refusals.
std::span<const problem::Entry> financialAnswers() {
  static constexpr problem::Entry kEntries[] = {
      {[](const Error& err) { return Is(err, projectaccess::ErrNoPrincipal); },
       [](const Error&) { return frame::noPrincipalProblem(); }},
      {[](const Error& err) { return Is(err, projectaccess::ErrProjectNotFound); },
       [](const Error& err) { return problem::NotFound(err.message()); }},
      {[](const Error& err) { return Is(err, projectaccess::ErrFinancialsRestricted); },
       [](const Error& err) { return problem::Forbidden(err.message()); }},
  };
  return kEntries;
}

}  // namespace

void Attach(frame::Frame& srv, const numbers::Numbering& numbering, projectHours hours) {
  problem::Register(financialAnswers());
  srv.AttachAdapter<API>(numbering, std::move(hours));
}

}  // namespace daze::projects
