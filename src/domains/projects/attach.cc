#include "domains/projects/projects.h"

#include <utility>

namespace daze::projects {

void Attach(frame::Frame& srv, const numbering::Numbering& numbering, projectHours hours) {
  srv.AttachAdapter<API>(numbering, std::move(hours));
}

}  // namespace daze::projects
