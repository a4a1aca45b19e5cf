#include "domains/domains.h"

#include <utility>

#include "invoicing/invoicing.h"
#include "parties/parties.h"
#include "protocols/protocols.h"
#include "tenantbackup/control.h"

namespace daze::domains {

void Attach(handlers::Frame& srv) {
  invoicing::Attach(srv);
  parties::Attach(srv);
  protocols::Attach(srv);
  tenantbackup::AttachControl(srv);
}

std::unique_ptr<handlers::Server> NewWithOptions(dbx::Pool& pool, std::string auth_mode, blob::Store blobs,
                                                 appconfig::Config cfg) {
  std::unique_ptr<handlers::Server> srv = handlers::NewWithOptions(pool, std::move(auth_mode), std::move(blobs), std::move(cfg));
  Attach(*srv);
  return srv;
}

}  // namespace daze::domains
