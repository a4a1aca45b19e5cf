// The projects' operations put on the server, and the answers of the financial view's refusals.
#include "domains/projects/projectaccess/financials.h"
#include "domains/projects/projects.h"

#include <utility>

namespace daze::projects {

// The returned span points at a static table, so it stays valid after the call. Each entry pairs a
// test on the error with the function that builds its problem. The not found and forbidden answers
// pass on the error's own message, while the missing principal gets a fixed problem.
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

// The hours and followers are taken by value and moved into the adapter.
void Attach(frame::Frame& srv, const numbers::Numbering& numbering, projectHours hours,
            std::vector<participantFollower> followers) {
  srv.AttachAdapter<API>(numbering, std::move(hours), std::move(followers));
}

}  // namespace daze::projects
