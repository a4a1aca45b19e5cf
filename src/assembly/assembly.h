// The API assembled: the frame's server (frame::Server) with the services more
// than one business domain runs on and every domain's operation adapters
// attached to the parts of the contract they serve. The process and the API
// tests build their server here.
//
//   auto srv = assembly::NewWithOptions(pool, cfg.server.auth, blobs, cfg);
//   http::Handler api = frame::HandlerForServer(*srv);
#pragma once

#include <memory>
#include <string>

#include "config/processconfig/processconfig.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "domains/collab/server.h"
#include "domains/documents/docservices/docservices.h"
#include "domains/numbering/numbers/numbers.h"
#include "domains/reckoning/stores.h"
#include "domains/recording/stores.h"
#include "domains/staff/parts.h"
#include "domains/voice/voice.h"
#include "frame/server.h"
#include "services/holiday/holiday.h"

namespace daze::mailstore {
class MailService;  // domains/mailing/mailstore/mail_service.h
}  // namespace daze::mailstore

namespace daze::assembly {

// The frame's server with the services the domains share, built once at
// start and handed to the domains' adapters when they are attached.
class Server : public frame::Server {
 public:
  Server(dbx::Pool& pool, std::string auth_mode, blob::Store blobs, processconfig::Config cfg);
  // The adapters go first: they hold these services.
  ~Server() override;

  // The numbering scripts' sandbox and service, one for the process
  // (projects, invoicing, protocols, voice).
  numbers::Numbering Numbering;
  // The real-time editing server, no document seeding (documents,
  // protocols, voice; the process serves its WebSocket endpoint).
  std::unique_ptr<collab::Server> Collab;
  // The mail service of every mail operation and of the dispatch worker
  // (mailing, documents); the adapters read this slot on every call.
  std::shared_ptr<mailstore::MailService> Mail;
  // The step of docservices::afterIssue that freezes the issued document's
  // recipient list: the service in Mail when the document is issued.
  docservices::RecipientFreeze FreezeIssuedRecipients;
  // The holiday service's client: the configured base URL, the process-wide
  // HTTP defaults and cache (the recording lists holidays through it).
  holiday::Client Holidays;
  // The work-time statement store of every request and of the accrual job
  // (its region from the organisation's settings, its country from
  // orgsettings::OrgCountryCode; recording, reckoning, leave, staff, voice).
  std::shared_ptr<worktimestore::Service> Worktime;
  // The leave statement store of every request and of the rollover job (its
  // region as the work-time store's; recording, reckoning, leave, staff).
  std::shared_ptr<vacationstore::Service> Vacation;
  // What follows every write of recorded time, on its transaction: the
  // recomputes of the work-time store, the leave store's stale mark (filled
  // by Attach).
  recordservice::TimeFollowers TimeFollowers;
  // The work-time figures on the recording's answers, over the work-time
  // store (filled by Attach).
  recording::WorktimeFigures WorktimeFigures;
  // What staff and the domains above it read and write of an employee's
  // leave and ask of the reckoning and the leave law, over this server's
  // statement stores (filled by Attach).
  staff::Parts Staff;

  // The stores the recording adapters are attached with: the holiday client,
  // the followers, the figures and the leave part above.
  recording::Stores RecordingStores() const;
  // The stores the reckoning adapters are attached with: both statement
  // stores above and the leave summary of the month-end rows.
  reckoning::Stores ReckoningStores() const;
};

// Registers the process's stateless tables once, whole (std::call_once; a
// second call answers the first one's result): the error-to-answer table of
// every domain and the contract the import planner reads. Attach calls it, so
// every server of the process shares them; a failure is a table the code got
// wrong, and Attach ends the process on it.
Error RegisterTables();

// Registers the tables (RegisterTables), builds the shared services on the
// server and attaches the adapters of every domain: documents, invoicing, mailing, numbering, parties, projects,
// protocols, staff, leave, templates, recording, reckoning, imports, voice and the tenant
// backups.
void Attach(Server& srv, const voice::Options& voice = {});

// The server with every domain attached.
std::unique_ptr<Server> NewWithOptions(dbx::Pool& pool, std::string auth_mode, blob::Store blobs,
                                       processconfig::Config cfg, const voice::Options& voice = {});

}  // namespace daze::assembly
