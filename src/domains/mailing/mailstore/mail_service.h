// The mail service: the one object of the process that keeps the firm's
// sender identities, the employees' personal mail accounts and the routing
// of mail types to sender kinds, and binds senders to transports through the
// sender registry.
//
//   auto mail = mailstore::NewMailService(pool, box, templates, blobs, {.Sink = true});
//   auto view = mail->Config(ctx);              // routing, shared identities, issues
//   auto row = mail->SaveMailIdentity(ctx, employee, {.Kind = "company", ...});
//   Error verdict = mail->VerifyMailIdentity(ctx, "company", name, address);
//
// Of everything stored for mail only the SMTP password and the OAuth refresh
// grant of an identity are sealed with the secret box; reads for display say
// only whether one is present. The service holds no mutable state: every
// call reads the settings and identity rows anew, on the pool, one statement
// at a time.
//
// User-facing refusals are orgsettings::ValidationError. Sign-in failures are
// a MailOAuthFailure (As<MailOAuthFailure>), whose code the API's callback
// hands on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/blob/blob.h"
#include "data/dbx/handle.h"
#include "data/jobs/jobs.h"
#include "data/secretbox/secretbox.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/doccore/templates.h"
#include "domains/mailing/mailstore/sql/queries.h"
#include "domains/protocols/protocolvis/protocolvis.h"
#include "services/mail/oauth.h"
#include "services/mail/registry.h"
#include "services/mail/routing.h"

namespace daze::dbx {
class Pool;
}

namespace daze::mailstore {

// "this deployment has no OAuth app registered for the provider": the
// provider has no client id or secret, or no redirect URL is configured.
extern const Error ErrMailOAuthNotConfigured;
// "NUV_SECRET_KEY is not configured, so a mail credential cannot be stored
// securely"; always inside an orgsettings::ValidationError of that text.
extern const Error ErrMailSealingKeyMissing;

// The refusals of sending; the API answers them with 409 and the text.
extern const Error ErrMailNotIssued;          // "only an issued document can be sent"
extern const Error ErrMailAlreadyQueued;      // "this document is already queued for sending"
extern const Error ErrMailNoFrozenVariant;    // an addressee without a variant frozen at issue
extern const Error ErrMailListMultiVariant;   // a mailing list cannot carry several variants
extern const Error ErrMailOutsideRecipient;   // an outside address with several variants
extern const Error ErrMailNotRetryable;       // retry of a dispatch that is not partial, failed or blocked

// What sending a document would do, without writing anything.
struct PreflightReport {
  mail::Address From;  // empty when no sender could be resolved
  mail::IdentityKind Kind;
  std::string ProviderLabel;
  std::vector<mail::Recipient> Sendable;
  std::vector<mail::RecipientProblem> Unsendable;
  std::vector<mail::ConfigIssue> Blockers;  // in the order found; empty: nothing stops the send
  bool Frozen = false;                      // the recipients come from the issue-time list
  std::string ReplyTo;
  bool FallbackApplied = false;
  std::string CollapseTo;  // the list address that stands for every recipient
  std::string Subject;
  std::string Body;
  std::string AttachmentFilename;
};

// A distributor of a protocol with what it sees and the key of that view.
struct ProtocolRecipientPlan {
  mail::Recipient Recipient;
  std::string ParticipantID;
  protocolvis::Projection Visible;
  std::string VariantKey;
};

// One press of Send. Blank Subject or Body take the defaults; Recipients,
// when given, replace an invoice's recipients and filter a protocol's.
struct SendRequest {
  std::string DocumentID;
  std::string ActorID;
  std::string Subject;
  std::string Body;
  std::vector<mail::Recipient> Recipients;
};

struct SendResult {
  std::string SendGroupID;
  std::vector<sql::MailDispatch> Dispatches;  // in variant key order
};

// The distributors of the protocol document with their live variants, in
// distributor order.
Result<std::vector<ProtocolRecipientPlan>> PlanProtocolRecipients(const Context& ctx, const dbx::Handle& q,
                                                                  const std::string& document_id);

// The OAuth apps of the deployment, trimmed; blank means not configured.
struct MailOAuthConfig {
  std::string RedirectURL;
  std::string GoogleClientID;
  std::string GoogleClientSecret;
  std::string MicrosoftClientID;
  std::string MicrosoftClientSecret;
};

struct MailServiceOptions {
  bool Sink = false;  // every transport the registry builds swallows its mail
  std::function<void(const mail::Message&)> SinkRecorder;
  std::function<SysTime()> Now;  // daze::Now when empty
  MailOAuthConfig OAuth;
  // Where the providers are reached; tests point them at a local provider.
  mail::ProviderEndpoints Endpoints;
  // PEM file of trusted roots for every mail server connection (tests).
  std::string TrustFile;
};

// One OAuth provider of the table.
struct mailOAuthProvider {
  std::string AuthorizeURL;
  std::string TokenURL;
  std::string Scope;  // blank-separated
  std::vector<std::pair<std::string, std::string>> Extra;  // further authorization parameters
};

// The store the registry reads through: the settings row and the
// mail_identity rows, sealed values opened with the box.
class mailConfigStore : public mail::ConfigStore {
 public:
  mailConfigStore(dbx::Pool& pool, std::optional<secretbox::Box> box, MailOAuthConfig oauth)
      : db_(pool), box_(std::move(box)), oauth_(std::move(oauth)) {}

  Result<mail::Routing> Routing(const Context& ctx) override;
  Result<mail::IdentityConfig> Identity(const Context& ctx, const mail::IdentityKind& kind) override;
  Result<std::optional<mail::IdentityConfig>> IndividualIdentity(const Context& ctx,
                                                                 const std::string& employee_id) override;
  Result<mail::Address> ActorAddress(const Context& ctx, const std::string& employee_id) override;
  Result<std::vector<mail::EmployeeMailbox>> Employees(const Context& ctx) override;

  // A stored row as the transports get it. A refresh grant the provider
  // rotates is sealed and stored again (only while the row still holds the
  // grant it was read with).
  Result<mail::IdentityConfig> decodeIdentity(const sql::MailIdentity& row) const;

 private:
  Result<mail::SMTPConfig> decodeSMTP(const sql::MailIdentity& row) const;
  Result<std::string> decrypt(const std::string& sealed, std::string_view label) const;

  dbx::Pool& db_;
  std::optional<secretbox::Box> box_;
  MailOAuthConfig oauth_;
};

// What SaveMailIdentity takes: a "company" or "mailing-list" sender.
struct MailIdentityInput {
  std::string Kind;
  std::string FromName;
  std::string FromEmail;
  std::string SMTPHost;
  int64_t SMTPPort = 0;
  std::string SMTPSecurity;  // "starttls", "implicit_tls", "none"
  std::string SMTPUsername;
  std::string Password;  // empty: keep the stored one
  std::string ListAddress;
};

// The mail settings page: routing, the shared identities without secrets,
// what keeps mail from going out, and whether the deployment sinks mail.
struct MailConfigView {
  mail::Routing Routing;
  std::vector<sql::ListMailIdentitiesRedactedRow> Identities;
  std::vector<mail::ConfigIssue> Issues;
  bool Sink = false;
};

// One dispatch of the outbox with its deliveries in order; Revision is the
// document revision it was sent from (0 before the first issue).
struct MailDispatchView {
  sql::MailDispatch Dispatch;
  std::vector<sql::MailDelivery> Deliveries;
  int64_t Revision = 0;
};

// What SaveMailAccount takes: a personal SMTP server with an IMAP copy.
struct MailAccountInput {
  std::string Address;
  std::string Username;  // SMTP and IMAP login
  std::string Password;  // both; empty: keep the stored one
  std::string SMTPHost;
  int64_t SMTPPort = 0;
  std::string SMTPSecurity;
  std::string IMAPHost;
  int64_t IMAPPort = 0;
  std::string IMAPSecurity;  // "starttls" or "implicit_tls"
  std::string SentFolder;    // empty: the folder the server marks as Sent
};

// A started sign-in: the provider's authorization URL for the browser, and
// the secret only that browser keeps (a cookie), without which the sign-in
// cannot be completed.
struct MailOAuthStart {
  std::string URL;
  std::string BrowserSecret;
};

// Why a sign-in could not be completed. Code: "unknown_state", "internal",
// "expired", "provider_unavailable", "exchange_failed", "no_grant",
// "no_email". The error's text is the code, or the code, ": " and the
// cause's text; the cause is wrapped.
struct MailOAuthFailure {
  std::string Code;
  Error Err;
};

// Sign-in flows live this long.
inline constexpr std::chrono::seconds kMailOAuthFlowLifetime{600};

class MailService {
 public:
  MailService(dbx::Pool& pool, std::optional<secretbox::Box> box, doccore::TemplateService templates, blob::Store blobs,
              MailServiceOptions opts);
  MailService(const MailService&) = delete;
  MailService& operator=(const MailService&) = delete;

  const mail::Registry& Registry() const { return *registry_; }
  bool Sink() const { return registry_->Sink(); }

  // --- Routing and the shared sender identities ---
  Result<MailConfigView> Config(const Context& ctx) const;
  // Stored as the setting "mail.routing", through its own validation.
  Error SaveRouting(const Context& ctx, const mail::Routing& routing) const;
  Result<sql::MailIdentity> SaveMailIdentity(const Context& ctx, const std::string& acting_employee_id,
                                             const MailIdentityInput& in) const;
  // The identity's own from name and address (the probe of its test).
  Result<mail::Address> VerifyProbe(const Context& ctx, const mail::IdentityKind& kind) const;
  // Tests the stored identity against its server and records the outcome
  // on the row; nil when the test passed.
  Error VerifyMailIdentity(const Context& ctx, const mail::IdentityKind& kind, const std::string& probe_name,
                           const std::string& probe_address) const;
  // The redacted row of that kind; none is ErrNoRows.
  Result<sql::ListMailIdentitiesRedactedRow> Identity(const Context& ctx, const mail::IdentityKind& kind) const;
  // Newest first.
  Result<std::vector<MailDispatchView>> DispatchesForDocument(const Context& ctx,
                                                              const std::string& document_id) const;
  Result<MailDispatchView> Dispatch(const Context& ctx, const std::string& dispatch_id) const;

  // --- Sending documents ---
  // Sender, recipients, blockers and default texts; fails only when the
  // document or its recipients cannot be read.
  Result<PreflightReport> PreflightDocument(const Context& ctx, const std::string& document_id,
                                            const std::string& acting_employee_id) const;
  // Replaces the document's issue-time recipient list with its current
  // recipients, in one transaction.
  Error FreezeIssuedRecipients(const Context& ctx, const std::string& document_id) const;
  // Queues an issued document: one dispatch per audience variant (one for an
  // invoice) with its PDF, deliveries and job. Every PDF is stored first;
  // the group, dispatches, deliveries and jobs are then written in one
  // transaction, so a failure queues nothing.
  Result<SendResult> SendDocument(const Context& ctx, const SendRequest& req) const;
  // Re-queues the unaccepted deliveries of a partial, failed or blocked
  // dispatch with a new job. A queued or sending dispatch is taken only
  // when no job for it is open any more (its last run was lost): then every
  // unaccepted delivery, also one left "sending", is queued again. A
  // finished dispatch (each recipient accepted or refused for good) whose
  // document has been sent anew since answers ErrMailAlreadyQueued while
  // that send is open.
  Result<sql::MailDispatch> RetryDispatch(const Context& ctx, const std::string& dispatch_id) const;

  // --- The dispatch worker (mail_dispatch.cc) ---
  // One run over a dispatch: claims every delivery that still needs sending
  // (also those an interrupted run left "sending"), sends them in messages
  // of at most 20 recipients, records each recipient's outcome, derives the
  // dispatch state and marks the document sent once every address was
  // accepted. An error asks for another run later: a recipient waits for a
  // retry, or the database failed. No transaction is held; outcomes are
  // recorded even when the context ends after the transport answered.
  Error SendDispatch(const Context& ctx, const std::string& dispatch_id) const;

  // The issue-time list when one exists (frozen), else the live recipients.
  struct Recipients {
    std::vector<mail::Recipient> List;
    bool Frozen = false;
  };
  Result<Recipients> resolveRecipients(const Context& ctx, const dbx::Handle& q,
                                       const docbase::sql::GetDocumentOwnerRow& doc) const;
  Result<std::vector<mail::Recipient>> liveRecipients(const Context& ctx, const dbx::Handle& q,
                                                      const docbase::sql::GetDocumentOwnerRow& doc) const;

  // --- Personal mail accounts (always the acting employee's own) ---
  Result<std::optional<sql::GetIndividualMailIdentityRedactedRow>> MailAccount(const Context& ctx,
                                                                               const std::string& employee_id) const;
  Result<sql::MailIdentity> SaveMailAccount(const Context& ctx, const std::string& employee_id,
                                            const MailAccountInput& in) const;
  Error DeleteMailAccount(const Context& ctx, const std::string& employee_id) const;
  Error VerifyMailAccount(const Context& ctx, const std::string& employee_id) const;

  // --- Provider sign-in ---
  // The state is the prefix (the tenant's host name), "." and a token bound
  // to the browser secret.
  Result<MailOAuthStart> StartMailOAuth(const Context& ctx, const std::string& employee_id,
                                        const std::string& provider, const std::string& state_prefix) const;
  // nil, or an error carrying a MailOAuthFailure.
  Error CompleteMailOAuth(const Context& ctx, const std::string& state, const std::string& code,
                          const std::string& browser_secret) const;
  // Drops the pending flow, whatever is found.
  void AbortMailOAuth(const Context& ctx, const std::string& state) const;

  // The provider's table entry with the deployment's client id and secret.
  struct ProviderApp {
    mailstore::mailOAuthProvider Provider;
    std::string ClientID;
    std::string ClientSecret;
  };
  Result<ProviderApp> mailOAuthProvider(std::string_view name) const;
  // The configuration store over the service's pool, box and OAuth apps.
  mailConfigStore& store() const { return *store_; }

 private:
  // Empty gives none; without a box the save is refused.
  Result<std::optional<std::string>> sealSecret(std::string_view plain) const;
  Result<std::string> employeeDisplayName(const Context& ctx, const std::string& employee_id) const;
  // Records a connection test's outcome through `record` (verified at,
  // error text, now): the instant on success, else the error's text cut to
  // 500 bytes. A failed recording is returned in place of the outcome.
  using VerificationWriter =
      std::function<Error(std::optional<SysTime> verified, std::optional<std::string> error, SysTime now)>;
  Error recordVerification(const Error& outcome, const VerificationWriter& record) const;

  // The steps of SendDispatch; `batch` (the claimed deliveries of one batch)
  // and `named` (the deliveries its message named when it first went out;
  // empty when it has not) are in sort order.
  using DeliveryBatch = std::span<const sql::MailDelivery>;
  Error sendBatch(const Context& ctx, const sql::MailDispatch& d, DeliveryBatch batch, DeliveryBatch named) const;
  Result<mail::Message> buildMessage(const Context& ctx, const sql::MailDispatch& d, DeliveryBatch batch,
                                     DeliveryBatch named) const;
  Error settle(const Context& ctx, const sql::MailDispatch& d, DeliveryBatch batch, const mail::Receipt& receipt,
               const Error& sent, bool first) const;
  // True when the delivery was put back for another try.
  bool retryOrGiveUp(const Context& ctx, const sql::MailDelivery& delivery, std::string_view code,
                     std::string_view error, SysTime now) const;
  void settleAll(const Context& ctx, DeliveryBatch batch, const std::string& state, std::string_view code,
                 const Error& err) const;
  Error finishDispatch(const Context& ctx, const sql::MailDispatch& d) const;

  dbx::Pool& db_;
  blob::Store blobs_;
  std::optional<secretbox::Box> box_;
  doccore::TemplateService templates_;
  std::shared_ptr<mailConfigStore> store_;
  std::unique_ptr<mail::Registry> registry_;
  MailOAuthConfig oauth_;
  jobs::Inserter jobs_;
  std::function<SysTime()> now_;
  std::vector<std::pair<std::string, mailstore::mailOAuthProvider>> providers_;
};

std::shared_ptr<MailService> NewMailService(dbx::Pool& pool, std::optional<secretbox::Box> box,
                                            doccore::TemplateService templates, blob::Store blobs, MailServiceOptions opts);

// The provider table ("microsoft", "google") over the endpoints.
std::vector<std::pair<std::string, mailOAuthProvider>> MailOAuthProviders(const mail::ProviderEndpoints& ep);

// At most the first 500 bytes, never cutting a UTF-8 character.
std::string mailTruncate(std::string_view text);

}  // namespace daze::mailstore
