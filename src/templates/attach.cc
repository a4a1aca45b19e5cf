#include "templates/templates.h"

namespace daze::templates {

void Attach(handlers::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::templates
