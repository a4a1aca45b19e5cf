#include "domains/projects/projects.h"

namespace daze::projects {

void Attach(frame::Frame& srv, const numbering::Numbering& numbering) { srv.AttachAdapter<API>(numbering); }

}  // namespace daze::projects
