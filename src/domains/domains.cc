#include "domains/domains.h"

#include <utility>

#include "auditlog/auditlog.h"
#include "devicesync/devicesync.h"
#include "documents/documents.h"
#include "globalsearch/globalsearch.h"
#include "imports/imports.h"
#include "invoicing/invoicestore/invoice_kind.h"
#include "invoicing/invoicing.h"
#include "login/login.h"
#include "mailing/mailing.h"
#include "organisation/organisation.h"
#include "parties/parties.h"
#include "projects/projects.h"
#include "protocols/protocoldoc/kind.h"
#include "protocols/protocols.h"
#include "staff/staff.h"
#include "staff/staffstore/staffstore.h"
#include "staff/vacation_statement.h"
#include "templates/templates.h"
#include "tenantbackup/control.h"
#include "tenantbackup/tenantbackup.h"
#include "timekeeping/timekeeping.h"
#include "userfeedback/userfeedback.h"
#include "voice/voice.h"

namespace daze::domains {

void Attach(handlers::Frame& srv, const voice::Options& voice) {
  // The document kinds the document core prints and snapshots.
  invoicestore::RegisterInvoiceKind();
  protocoldoc::RegisterProtocolKind();
  // What the party directory and the month-end rows read of the staff domain.
  parties::registerColleagues({.ByIDs = staff::directoryEmployees, .One = staff::directoryEmployee});
  timekeeping::registerLeaveSummary(staff::vacationSummary);
  // The staff records login admission creates for a first login.
  staffstore::RegisterAdmissionStaffing();
  auditlog::Attach(srv);
  devicesync::Attach(srv);
  documents::Attach(srv);
  globalsearch::Attach(srv);
  invoicing::Attach(srv);
  login::Attach(srv);
  mailing::Attach(srv);
  organisation::Attach(srv);
  parties::Attach(srv);
  projects::Attach(srv);
  protocols::Attach(srv);
  staff::Attach(srv);
  templates::Attach(srv);
  timekeeping::Attach(srv);
  userfeedback::Attach(srv);
  imports::Attach(srv);
  voice::Attach(srv, voice);
  // The control-plane adapter passes the archive operations to the one
  // attached before it.
  tenantbackup::Attach(srv);
  tenantbackup::AttachControl(srv);
}

std::unique_ptr<handlers::Server> NewWithOptions(dbx::Pool& pool, std::string auth_mode, blob::Store blobs,
                                                 appconfig::Config cfg, const voice::Options& voice) {
  std::unique_ptr<handlers::Server> srv = handlers::NewWithOptions(pool, std::move(auth_mode), std::move(blobs), std::move(cfg));
  domains::Attach(*srv, voice);
  return srv;
}

}  // namespace daze::domains
