// The mail settings: the routing of mail types to sender kinds, the two
// shared sender identities ("company" and "mailing-list") with their
// connection tests, and the outbox of a document.

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/dbx.h"
#include "domains/documents/doccore/document.h"
#include "domains/mailing/mailstore/mail_rows.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "services/mail/address.h"

namespace daze::mailstore {

using mailrows::NonEmpty;

// Gathers the view from three reads in turn: the routing from the store, the identities from the
// redacted listing, the issues from the registry. The first read that fails ends the call with its
// error, so a caller gets either a complete view or none, never one with a part left empty by a
// failure.
Result<MailConfigView> MailService::Config(const Context& ctx) const {
  MailConfigView v;
  auto routing = store_->Routing(ctx);
  if (!routing) return routing.error();
  v.Routing = std::move(*routing);
  auto rows = sql::New(db_).ListMailIdentitiesRedacted(ctx);
  if (!rows) return rows.error();
  v.Identities = std::move(*rows);
  auto issues = registry_->Issues(ctx);
  if (!issues) return issues.error();
  v.Issues = std::move(*issues);
  v.Sink = registry_->Sink();
  return v;
}

// The routing is encoded before anything is written, so one that cannot be encoded leaves the
// stored setting as it was. The whole routing goes under the single key "mail.routing"; there is
// no merge with the previous value here.
Error MailService::SaveRouting(const Context& ctx, const mail::Routing& routing) const {
  auto json = mail::EncodeRouting(routing);
  if (!json) return json.error();
  auto stored = orgsettings::UpsertMap(ctx, dbx::Handle(db_), {{"mail.routing", *json}});
  return stored ? Error() : stored.error();
}

// Every check and the sealing of the password come before the one write at the end, so refused
// input changes nothing in the database.
Result<sql::MailIdentity> MailService::SaveMailIdentity(const Context& ctx, const std::string& acting_employee_id,
                                                        const MailIdentityInput& in) const {
  if (in.Kind != "company" && in.Kind != "mailing-list") {
    return orgsettings::NewValidationError(
        "only the company and mailing-list identities are stored; individual senders use each employee's own "
        "address");
  }
  if (!mail::ValidEmail(in.FromEmail)) return orgsettings::NewValidationError("fromEmail must be a valid email address");
  // Only the mailing-list kind must have a list address; a company identity passes without one.
  if (in.Kind == "mailing-list" && !mail::ValidEmail(in.ListAddress)) {
    return orgsettings::NewValidationError("listAddress must be a valid email address");
  }
  // The row below takes host, security and username from this checked value, not from the raw
  // input. A change to how they are derived belongs before the validation, or the stored settings
  // would differ from the ones that passed.
  const mail::SMTPConfig smtp =
      mailrows::SMTPSettings(in.SMTPHost, in.SMTPPort, in.SMTPSecurity, in.SMTPUsername, in.Password);
  if (Error e = mail::ValidateSMTPConfig(smtp)) return orgsettings::NewValidationError(e.message());
  // The row receives only the sealed form of the password, and a failure to seal ends the call
  // before the upsert.
  auto sealed = sealSecret(in.Password);
  if (!sealed) return sealed.error();

  return sql::New(db_).UpsertMailIdentity(ctx, {.ID = ids::New(),
                                                .Kind = in.Kind,
                                                .Provider = "smtp",
                                                .FromName = std::string(TrimSpace(in.FromName)),
                                                .FromEmail = mail::NormalizeEmail(in.FromEmail),
                                                .SmtpHost = NonEmpty(smtp.Host),
                                                .SmtpPort = mailrows::Port(in.SMTPPort),
                                                .SmtpSecurity = NonEmpty(smtp.Security),
                                                .SmtpUsername = NonEmpty(smtp.Username),
                                                .SmtpPasswordCt = std::move(*sealed),
                                                .ListAddress = NonEmpty(mail::NormalizeEmail(in.ListAddress)),
                                                .Now = now_(),
                                                .UpdatedByID = NonEmpty(TrimSpace(acting_employee_id))});
}

Result<mail::Address> MailService::VerifyProbe(const Context& ctx, const mail::IdentityKind& kind) const {
  auto id = store_->Identity(ctx, kind);
  if (!id) return id.error();
  return mail::Address{id->FromName, id->FromEmail};
}

// Tests the identity as stored, so edits must be saved before they can be tested. If it cannot be
// loaded, the call returns before the test and no result is recorded.
Error MailService::VerifyMailIdentity(const Context& ctx, const mail::IdentityKind& kind,
                                      const std::string& probe_name, const std::string& probe_address) const {
  auto id = store_->Identity(ctx, kind);
  if (!id) return id.error();
  const Error outcome = registry_->VerifyIdentity(ctx, {probe_name, probe_address}, *id);
  // A failed test is not returned directly: recordVerification gets the outcome and the callback
  // that writes it to the row of this kind.
  return recordVerification(outcome, [&](std::optional<SysTime> at, std::optional<std::string> text, SysTime now) {
    return sql::New(db_).SetMailIdentityVerification(
        ctx, {.VerifiedAt = at, .VerifyError = std::move(text), .Now = now, .Kind = kind});
  });
}

// Searches the same redacted listing that Config shows. A kind with no row gives ErrNoRows, as
// distinct from the error of a failed listing.
Result<sql::ListMailIdentitiesRedactedRow> MailService::Identity(const Context& ctx,
                                                                 const mail::IdentityKind& kind) const {
  auto rows = sql::New(db_).ListMailIdentitiesRedacted(ctx);
  if (!rows) return rows.error();
  for (auto& r : *rows) {
    if (r.Kind == kind) return std::move(r);
  }
  return ErrNoRows;
}

// The revision times are read once for the document, the deliveries once per dispatch. One failed
// read fails the whole list.
Result<std::vector<MailDispatchView>> MailService::DispatchesForDocument(const Context& ctx,
                                                                         const std::string& document_id) const {
  const sql::Queries q = sql::New(db_);
  auto dispatches = q.ListMailDispatchesForSubject(ctx, {.SubjectKind = "document", .SubjectID = document_id});
  if (!dispatches) return dispatches.error();
  auto revisions = doccore::documentRevisionTimes(ctx, q.db(), document_id);
  if (!revisions) return revisions.error();
  std::vector<MailDispatchView> out;
  out.reserve(dispatches->size());
  for (auto& d : *dispatches) {
    auto deliveries = q.ListMailDeliveries(ctx, d.ID);
    if (!deliveries) return deliveries.error();
    // The last revision issued at or before the dispatch was made.
    int64_t revision = 0;
    // Stopping at the first later revision relies on ascending issue times. With revision 1 issued
    // at 10:00 and 2 at 12:00, a dispatch made at 11:00 gets 1, one made at exactly 12:00 gets 2,
    // and one made at 09:00 keeps 0.
    for (const auto& r : *revisions) {
      if (r.IssuedAt > d.CreatedAt) break;
      revision = r.Revision;
    }
    // This moves the dispatch out of the list, so its ID and CreatedAt must be read before this
    // point.
    out.push_back({.Dispatch = std::move(d), .Deliveries = std::move(*deliveries), .Revision = revision});
  }
  return out;
}

// Revision is a fixed 0 because no revision times are read here; only DispatchesForDocument works
// it out.
Result<MailDispatchView> MailService::Dispatch(const Context& ctx, const std::string& dispatch_id) const {
  const sql::Queries q = sql::New(db_);
  auto d = q.GetMailDispatch(ctx, dispatch_id);
  if (!d) return d.error();
  auto deliveries = q.ListMailDeliveries(ctx, d->ID);
  if (!deliveries) return deliveries.error();
  return MailDispatchView{.Dispatch = std::move(*d), .Deliveries = std::move(*deliveries), .Revision = 0};
}

}  // namespace daze::mailstore
