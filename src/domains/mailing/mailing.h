// Mailing: how the firm's mail goes out. The routing of mail types to
// sender kinds, the shared sender identities with their connection tests,
// each employee's own mail account with the provider sign-in that connects
// it, and the outbox's retry of a dispatch.
//
// The mail service lives below, in mailstore/ (mail_service.h:
// configuration, recipients, preflight, sending; mail_dispatch.h: the
// "mail_dispatch" worker). This folder holds the operation adapters of the
// contract's part "mail": they check the request, call the service and map
// its records and errors to answers (answers.h). document_mail.cc sends
// documents for the documents' operations (documents::DocumentMail).
//
//   mail = mailing::BuildMailService(srv);  // as assembly::Attach does
//   mailing::Attach(srv, mail);
//   documents::Attach(srv, editing, mailing::documentMail(mail));
#pragma once

#include <memory>

#include "api/apigen/parts/mail.h"
#include "frame/frame.h"

namespace daze::mailstore {
class MailService;  // domains/mailing/mailstore/mail_service.h
}
namespace daze::documents {
struct DocumentMail;  // domains/documents/document_mail.h
}

namespace daze::mailing {

// The operations of mail settings, accounts and the outbox over the mail
// service and the frame's checks.
class API final : public apigen::MailServer {
 public:
  // `mail`: the server's slot of the mail service, read on every operation
  // (it outlives the adapter).
  API(frame::Frame& srv, const std::shared_ptr<mailstore::MailService>& mail) : srv_(srv), mail_(mail) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_MAIL_OPERATIONS  // settings.cc, dispatches.cc

 private:
  frame::Frame& srv_;
  const std::shared_ptr<mailstore::MailService>& mail_;
};

// The server's mail service from the frame's configuration: the sealing box
// when security.secret_key decodes, the sink unless mail.mode is "send" and
// outbound traffic is allowed, the deployment's OAuth apps.
std::shared_ptr<mailstore::MailService> BuildMailService(frame::Frame& srv);

// The documents' mail operations (document_mail.cc) over the server's slot
// of the mail service, read on every call (it outlives them).
documents::DocumentMail documentMail(const std::shared_ptr<mailstore::MailService>& mail);

// Serves the part "mail" on the server with an API that the server keeps,
// over the server's slot of the mail service (BuildMailService).
void Attach(frame::Frame& srv, const std::shared_ptr<mailstore::MailService>& mail);

}  // namespace daze::mailing
