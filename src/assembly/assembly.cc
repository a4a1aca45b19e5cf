// The server assembled: its shared stores, the kinds, followers and parts one
// domain registers for another, and every domain's adapters attached in order.
#include "assembly/assembly.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "config/orgsettings/orgsettings.h"
#include "config/orgsettings/region.h"
#include "domains/auditlog/auditlog.h"
#include "domains/devicesync/devicesync.h"
#include "domains/documents/access.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/documents/documents.h"
#include "domains/globalsearch/globalsearch.h"
#include "domains/imports/imports.h"
#include "domains/invoicing/invoicestore/invoice_kind.h"
#include "domains/invoicing/invoicing.h"
#include "domains/leave/leave.h"
#include "domains/leave/vacation_statement.h"
#include "domains/leave/vacationstore/vacationstore.h"
#include "domains/login/login.h"
#include "domains/mailing/mailing.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "domains/numbering/number_ranges.h"
#include "domains/organisation/organisation.h"
#include "domains/parties/parties.h"
#include "domains/projects/projects.h"
#include "domains/protocols/protocolpeople/roster.h"
#include "domains/protocols/protocols.h"
#include "domains/protocols/protocolstore/protocol_kind.h"
#include "domains/protocols/protocolstore/protocol_service.h"
#include "domains/reckoning/reckoning.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/recording/recording.h"
#include "domains/staff/employee_leave.h"
#include "domains/staff/staff.h"
#include "domains/staff/staffstore/staffstore.h"
#include "domains/templates/templates.h"
#include "domains/tenantbackup/control.h"
#include "domains/tenantbackup/tenantbackup.h"
#include "domains/userfeedback/userfeedback.h"
#include "domains/voice/voice.h"

namespace daze::assembly {

namespace {

// The statement store over the pool: holidays through a copy of the
// server's client, the region and country from the organisation's settings.
Result<holiday::Region> orgRegion(const Context& ctx, const dbx::Handle& q) {
  auto settings = orgsettings::GetMap(ctx, q);
  if (!settings.ok()) return settings.error();
  return orgsettings::HolidayRegion(ctx, q, *settings);
}

std::shared_ptr<worktimestore::Service> newWorktimeStore(dbx::Pool& pool, const holiday::Client& holidays) {
  auto store = std::make_shared<worktimestore::Service>();
  store->DB = &pool;
  store->Holidays = holidays;
  store->Region = orgRegion;
  store->Country = orgsettings::OrgCountryCode;
  return store;
}

// The leave statement store over the pool, with the same region.
std::shared_ptr<vacationstore::Service> newVacationStore(dbx::Pool& pool, const holiday::Client& holidays) {
  auto store = std::make_shared<vacationstore::Service>();
  store->DB = &pool;
  store->Holidays = holidays;
  store->Region = orgRegion;
  return store;
}

}  // namespace

Server::Server(dbx::Pool& pool, std::string auth_mode, blob::Store blobs, processconfig::Config cfg)
    : frame::Server(pool, std::move(auth_mode), std::move(blobs), std::move(cfg)),
      Numbering(numbers::Numbering::New()),
      Collab(collab::Server::New(pool)),
      Holidays{.BaseURL = this->cfg().services.holiday_base_url},
      Worktime(newWorktimeStore(pool, Holidays)),
      Vacation(newVacationStore(pool, Holidays)) {}

Server::~Server() { Adapters.clear(); }

recording::Stores Server::RecordingStores() const {
  return {.Holidays = &Holidays, .Followers = &TimeFollowers, .Figures = &WorktimeFigures};
}

reckoning::Stores Server::ReckoningStores() const { return {.Worktime = Worktime, .Vacation = Vacation}; }

namespace {

// The document kinds the document core prints, snapshots and reads by type,
// registered once for the process, whole; every server of the process shares
// the table. A list the registry refuses is a defect of this list: the process
// stops before serving.
void registerDocumentKinds() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (Error err = doccore::RegisterKinds({&invoicestore::InvoiceKind(), &protocolstore::ProtocolKind()})) {
      std::fprintf(stderr, "document kinds: %s\n", err.message().c_str());
      std::abort();
    }
  });
}

}  // namespace

void Attach(Server& srv, const voice::Options& voice) {
  registerDocumentKinds();
  // What follows a write of a project's participants: the roles of the
  // recipients of its open protocols.
  projects::RegisterParticipantFollowers({protocolpeople::RefreshRecipientRoles});
  // Which guests of a shared protocol item the collaboration server admits.
  protocols::RegisterItemGuests();
  // Which document kinds the collaboration server's document rooms know,
  // and whose figures they keep for finance readers and project managers.
  documents::RegisterRoomKinds();
  // Where the collaboration rooms lock documents and keep a block's state.
  doccore::RegisterBlockStore();
  // What the month-end rows read of the leave domain.
  reckoning::registerLeaveSummary(leave::vacationSummary);
  // What follows a write of recorded time (the reckoning's recomputes, the
  // leave statement's mark) and the reckoning's figures on its answers.
  srv.TimeFollowers = reckoning::TimeFollowersOf(srv.Worktime);
  srv.TimeFollowers.MarkLeaveStale = vacationstore::MarkStale;
  srv.WorktimeFigures = reckoning::WorktimeFiguresOf(srv.Worktime);
  // What staff and the domains above it read and write of an employee's leave.
  staff::registerEmployeeLeave(leave::employeeLeavePart(srv.Vacation));
  // What an employee save asks of the reckoning of work time and of the
  // leave law.
  staff::EmploymentRules employmentRules = reckoning::employmentRulesPart(srv.ReckoningStores());
  leave::addLeaveLaw(employmentRules);
  staff::registerEmploymentRules(std::move(employmentRules));
  srv.Mail = mailing::BuildMailService(srv);
  // Whatever service the server holds when a document is issued.
  srv.FreezeIssuedRecipients = [&srv](const Context& ctx, const std::string& document_id) {
    return srv.Mail->FreezeIssuedRecipients(ctx, document_id);
  };
  // The staff records login admission creates for a first login.
  staffstore::RegisterAdmissionStaffing();
  auditlog::Attach(srv);
  devicesync::Attach(srv);
  // The documents' mail operations, which the mailing domain does.
  documents::Attach(srv, srv.Collab.get(), mailing::documentMail(srv.Mail));
  globalsearch::Attach(srv);
  invoicing::Attach(srv, srv.Numbering, srv.FreezeIssuedRecipients);
  login::Attach(srv);
  mailing::Attach(srv, srv.Mail);
  numbering::Attach(srv, srv.Numbering);
  organisation::Attach(srv);
  // What the party directory reads of the staff domain.
  parties::Attach(srv, {.ByIDs = staff::directoryEmployees, .One = staff::directoryEmployee});
  // The booked hours of a project, which the recording sums.
  projects::Attach(srv, srv.Numbering, recording::ProjectHours);
  protocols::Attach(srv, srv.Numbering, srv.Collab.get(), srv.FreezeIssuedRecipients);
  // The evidence files first: staff passes them on to the part "employees"'s
  // implementation attached before it.
  leave::Attach(srv, {.Vacation = srv.Vacation.get()});
  staff::Attach(srv);
  templates::Attach(srv);
  reckoning::Attach(srv, srv.ReckoningStores());
  recording::Attach(srv, srv.RecordingStores());
  userfeedback::Attach(srv);
  imports::Attach(srv);
  voice::Attach(srv, voice, {.Numbering = srv.Numbering, .Editing = srv.Collab.get(), .Worktime = srv.Worktime.get()});
  // The control-plane adapter passes the archive operations to the one
  // attached before it.
  tenantbackup::Attach(srv);
  tenantbackup::AttachControl(srv);
}

std::unique_ptr<Server> NewWithOptions(dbx::Pool& pool, std::string auth_mode, blob::Store blobs,
                                       processconfig::Config cfg, const voice::Options& voice) {
  auto srv = std::make_unique<Server>(pool, std::move(auth_mode), std::move(blobs), std::move(cfg));
  assembly::Attach(*srv, voice);
  return srv;
}

}  // namespace daze::assembly
