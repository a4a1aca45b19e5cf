#include "projects/projects.h"

namespace daze::projects {

void Attach(handlers::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::projects
