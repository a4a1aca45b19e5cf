/*
 * Attaches the project operations' adapter to the server frame, handing it the numbering.
 */
#include "projects/projects.h"

namespace daze::projects {

void Attach(handlers::Frame& srv, const numbering::Numbering& numbering) { srv.AttachAdapter<API>(numbering); }

}  // namespace daze::projects
