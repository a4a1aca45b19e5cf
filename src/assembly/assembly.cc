// The server assembled: the process's tables registered once, the server's
// shared stores, the followers and parts one domain hands another, and every
// domain's adapters attached in order.
#include "assembly/assembly.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/apigen/swagger.h"
#include "base/logging/logging.h"

#include "config/orgsettings/orgsettings.h"
#include "config/orgsettings/region.h"
#include "domains/auditlog/auditlog.h"
#include "domains/devicesync/devicesync.h"
#include "domains/documents/access.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/documents/documents.h"
#include "domains/globalsearch/globalsearch.h"
#include "domains/imports/importagent/importagent.h"
#include "domains/imports/imports.h"
#include "domains/invoicing/invoicestore/invoice_kind.h"
#include "domains/invoicing/invoicing.h"
#include "domains/leave/leave.h"
#include "domains/leave/vacation_statement.h"
#include "domains/leave/vacationstore/vacationstore.h"
#include "domains/login/login.h"
#include "domains/mailing/answers.h"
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
#include "domains/recording/refusal.h"
#include "domains/staff/errors.h"
#include "domains/staff/parts.h"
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

// The whole error table, in the order it is tried. An entry matches only
// the errors its domain tagged; within the closing the month-end refusals
// come ahead of the recording's closing ones they may wrap.
Error registerErrorTable() {
  const problem::Part table[] = {
      {"frame", frame::frameAnswers()},
      {"login", login::brokerAnswers()},
      {"mailing", mailing::mailAnswers()},
      {"numbering", numbering::ruleAnswers()},
      {"projects", projects::financialAnswers()},
      {"staff", staff::refusalAnswers()},
      {"reckoning month end", reckoning::monthEndAnswers()},
      {"recording closing", recording::closingAnswers()},
      {"reckoning settlements", reckoning::settlementAnswers()},
      {"recording", recording::recordingAnswers()},
      {"recording holidays", recording::holidayAnswers()},
  };
  return problem::Register(table);
}

// The collaboration server's parts of the other domains: the documents'
// block rows and kinds, the protocols' guests of a shared item.
collab::Options collabOptions() {
  return {.block_store = doccore::CollabBlockStore(),
          .item_guests = protocols::ItemGuests(),
          .room_kinds = documents::RoomKinds()};
}

}  // namespace

Error RegisterTables() {
  static std::once_flag once;
  static Error result;
  std::call_once(once, [] {
    if (Error err = registerErrorTable()) {
      result = err;
      return;
    }
    // What the import planner's model reads of the API: the contract served here.
    if (Error err = importagent::RegisterContract(apigen::GetSwagger)) {
      result = err;
      return;
    }
    // The document kinds the document core prints, snapshots and reads by
    // type (the issue, correction and cancellation take their kind from the
    // kind's own store).
    if (Error err = doccore::RegisterKinds({&invoicestore::InvoiceKind(), &protocolstore::ProtocolKind()})) {
      result = err;
      return;
    }
  });
  return result;
}

Server::Server(dbx::Pool& pool, std::string auth_mode, blob::Store blobs, processconfig::Config cfg)
    : frame::Server(pool, std::move(auth_mode), std::move(blobs), std::move(cfg)),
      Numbering(numbers::Numbering::New()),
      Collab(collab::Server::New(pool, collabOptions())),
      Holidays{.BaseURL = this->cfg().services.holiday_base_url},
      Worktime(newWorktimeStore(pool, Holidays)),
      Vacation(newVacationStore(pool, Holidays)) {}

Server::~Server() { Adapters.clear(); }

recording::Stores Server::RecordingStores() const {
  return {.Holidays = &Holidays, .Followers = &TimeFollowers, .Figures = &WorktimeFigures, .Leave = &Staff.Leave};
}

reckoning::Stores Server::ReckoningStores() const {
  return {.Worktime = Worktime, .Vacation = Vacation, .LeaveSummary = leave::vacationSummary};
}

void Attach(Server& srv, const voice::Options& voice) {
  if (Error err = RegisterTables()) {
    logging::Error("the process's tables are refused", {logging::Err(err)});
    std::abort();
  }
  // What follows a write of recorded time (the reckoning's recomputes, the
  // leave statement's mark) and the reckoning's figures on its answers.
  srv.TimeFollowers = reckoning::TimeFollowersOf(srv.Worktime);
  srv.TimeFollowers.MarkLeaveStale = vacationstore::MarkStale;
  srv.WorktimeFigures = reckoning::WorktimeFiguresOf(srv.Worktime);
  // What staff and the domains above it read and write of an employee's
  // leave, and what an employee save asks of the reckoning of work time and
  // of the leave law: over this server's statement stores.
  staff::EmploymentRules employmentRules = reckoning::employmentRulesPart(srv.ReckoningStores());
  leave::addLeaveLaw(employmentRules);
  srv.Staff = staff::Completed({.Leave = leave::employeeLeavePart(srv.Vacation), .Rules = std::move(employmentRules)});
  srv.Mail = mailing::BuildMailService(srv);
  // Whatever service the server holds when a document is issued.
  srv.FreezeIssuedRecipients = [&srv](const Context& ctx, const std::string& document_id) {
    return srv.Mail->FreezeIssuedRecipients(ctx, document_id);
  };
  // The staff records login admission creates for a first login.
  srv.AdmissionStaffing = staffstore::AdmissionStaffing();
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
  const staff::Parts* staffParts = &srv.Staff;
  parties::Attach(srv, {.ByIDs =
                            [staffParts](frame::Frame& s, const Context& ctx, const std::vector<std::string>& ids,
                                         const modules::Effective& cfg) {
                              return staff::directoryEmployees(s, *staffParts, ctx, ids, cfg);
                            },
                        .One =
                            [staffParts](frame::Frame& s, const Context& ctx, const std::string& id) {
                              return staff::directoryEmployee(s, *staffParts, ctx, id);
                            }});
  // The booked hours of a project, which the recording sums; what follows a
  // write of a project's participants: the roles of the recipients of its
  // open protocols.
  projects::Attach(srv, srv.Numbering, recording::ProjectHours, {protocolpeople::RefreshRecipientRoles});
  protocols::Attach(srv, srv.Numbering, srv.Collab.get(), srv.FreezeIssuedRecipients);
  // The evidence files first: staff passes them on to the part "employees"'s
  // implementation attached before it.
  leave::Attach(srv, {.Vacation = srv.Vacation.get()});
  staff::Attach(srv, srv.Staff);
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
