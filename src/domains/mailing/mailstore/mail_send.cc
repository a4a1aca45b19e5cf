// Sending a document: one press of Send becomes one send group with one
// queued dispatch per audience variant (one for an invoice), each carrying
// its archived PDF, its deliveries and its "mail_dispatch" job; and the
// retry of a dispatch that was not fully sent. Nothing here talks to a mail
// server: the dispatch worker sends later.
//
// Every variant's PDF is read and stored before anything is written; the
// group, dispatches, deliveries and jobs then go into one transaction, so a
// send either queues all it can or nothing. A variant that already has an
// open dispatch is skipped under a savepoint and counted as already queued.
#include <map>
#include <set>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "base/ids/ids.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/doccore/mail_texts.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "domains/mailing/mailstore/outbox.h"
#include "domains/protocols/protocoldoc/variants.h"
#include "services/mail/address.h"

namespace daze::mailstore {

const Error ErrMailNotIssued = Error::New("only an issued document can be sent");
const Error ErrMailAlreadyQueued = Error::New("this document is already queued for sending");
const Error ErrMailNoFrozenVariant = Error::New(
    "this protocol has an addressee with no audience variant frozen at issue; issue it again before sending");
const Error ErrMailListMultiVariant =
    Error::New("a mailing list has no known membership; a multi-variant protocol cannot be sent through it");
const Error ErrMailOutsideRecipient = Error::New(
    "a recipient outside the distribution list has no audience variant; a multi-variant protocol cannot be sent to "
    "one");
const Error ErrMailNotRetryable =
    Error::New("only a dispatch that failed, was blocked, or was only partly sent can be retried");

namespace {

// Every Message-ID names this host under the TLD reserved for names that
// never resolve.
constexpr std::string_view kMessageIDDomain = "mail.invalid";

std::string trimmedText(std::string_view s) { return std::string(TrimUnicodeSpace(s)); }

std::optional<std::string> nonEmpty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

Error noRecipients() { return orgsettings::NewValidationError("no recipient has a usable email address"); }

// An open twin of the dispatch: the unique index on open dispatches, told by
// its SQLSTATE and constraint name.
bool openTwin(const Error& err) {
  const PgError* pg = err ? As<PgError>(err) : nullptr;
  return pg != nullptr && pg->sqlstate == "23505" && pg->constraint == "mail_dispatch_open_uq";
}

// Keeps the variant recipients the override names (by normalised address);
// override entries no variant holds are appended to the only variant, and
// refused when there are several.
Error applyRecipientOverride(std::map<std::string, std::vector<mail::Recipient>>& by_key,
                             const std::vector<mail::Recipient>& override_list) {
  if (override_list.empty()) return Error();
  std::set<std::string> wanted;
  for (const mail::Recipient& r : override_list) {
    std::string email = mail::NormalizeEmail(r.Address.Email);
    if (!email.empty()) wanted.insert(std::move(email));
  }
  std::set<std::string> matched;
  for (auto& [key, list] : by_key) {
    std::vector<mail::Recipient> kept;
    for (mail::Recipient& r : list) {
      std::string email = mail::NormalizeEmail(r.Address.Email);
      if (!wanted.contains(email)) continue;
      matched.insert(std::move(email));
      kept.push_back(std::move(r));
    }
    list = std::move(kept);
  }
  std::vector<mail::Recipient> extras;
  for (const mail::Recipient& r : override_list) {
    const std::string email = mail::NormalizeEmail(r.Address.Email);
    if (email.empty() || !matched.contains(email)) extras.push_back(r);
  }
  if (extras.empty() || by_key.empty()) return Error();
  if (by_key.size() > 1) return ErrMailOutsideRecipient;
  auto& only = by_key.begin()->second;
  only.insert(only.end(), extras.begin(), extras.end());
  return Error();
}

// The sendable recipients, or the list address standing for them.
std::vector<mail::Recipient> sendable(const std::vector<mail::Recipient>& list, const mail::Bound& bound) {
  if (bound.CollapseTo) return {{.Address = *bound.CollapseTo, .SourceID = ""}};
  return mail::PartitionRecipients(list).Sendable;
}

// One dispatch to be written: its variant, recipients and stored PDF.
struct plannedDispatch {
  std::string VariantKey;
  std::vector<mail::Recipient> Recipients;
  blob::PutResult PDF;
};

}  // namespace

Result<SendResult> MailService::SendDocument(const Context& ctx, const SendRequest& req) const {
  const dbx::Handle q = dbx::Handle(db_);
  Result<docbase::sql::GetDocumentOwnerRow> doc = docbase::GetDocumentOwner(ctx, q.db(), req.DocumentID);
  if (!doc.ok()) return doc.error();
  if (doc->Status != "issued" && doc->Status != "paid") return ErrMailNotIssued;
  const std::string purpose = PurposeForDocType(doc->DocType);
  Result<mail::Bound> bound =
      registry_->Resolve(ctx, {.Purpose = purpose, .Kind = "", .Fallback = false, .ActingEmployeeID = req.ActorID});
  if (!bound.ok()) return bound.error();

  std::vector<plannedDispatch> planned;
  const bool audiences = MailsToAudiences(doc->DocType);
  if (!audiences) {
    std::vector<mail::Recipient> list = req.Recipients;
    if (list.empty()) {
      Result<Recipients> resolved = resolveRecipients(ctx, q, *doc);
      if (!resolved.ok()) return resolved.error();
      list = std::move(resolved->List);
    }
    planned.push_back({.VariantKey = "", .Recipients = sendable(list, *bound)});
    if (planned.back().Recipients.empty()) return noRecipients();
  } else {
    Result<Recipients> resolved = resolveRecipients(ctx, q, *doc);
    if (!resolved.ok()) return resolved.error();
    Result<std::vector<protocoldoc::sql::ProtocolVariantRecipient>> frozen =
        protocoldoc::ListProtocolVariantRecipients(ctx, q.db(), doc->ID, doc->Revision);
    if (!frozen.ok()) return frozen.error();
    std::map<std::string, std::string> variant_of;
    for (const protocoldoc::sql::ProtocolVariantRecipient& v : *frozen) variant_of.emplace(v.RecipientID, v.VariantKey);
    std::map<std::string, std::vector<mail::Recipient>> by_key;  // ascending byte order
    for (const mail::Recipient& r : resolved->List) {
      auto v = variant_of.find(r.SourceID);
      if (v == variant_of.end()) return ErrMailNoFrozenVariant;
      by_key[v->second].push_back(r);
    }
    if (bound->CollapseTo && by_key.size() > 1) return ErrMailListMultiVariant;
    DAZE_RETURN_IF_ERROR(applyRecipientOverride(by_key, req.Recipients));
    for (const auto& [key, list] : by_key) {
      std::vector<mail::Recipient> to = sendable(list, *bound);
      if (!to.empty()) planned.push_back({.VariantKey = key, .Recipients = std::move(to)});
    }
    if (planned.empty()) return noRecipients();
  }

  for (plannedDispatch& p : planned) {
    Result<std::string> pdf = templates_.RenderArchivedVariant(ctx, doc->ID, doc->Revision, p.VariantKey);
    if (!pdf.ok()) {
      if (!audiences) return Wrapf(pdf.error(), "render the archived pdf");
      return Wrapf(pdf.error(), "render the archived pdf for variant {}", Quote(p.VariantKey));
    }
    Result<blob::PutResult> stored = blobs_.Put(ctx, *pdf);
    if (!stored.ok()) return stored.error();
    p.PDF = std::move(*stored);
  }

  // Fixed for every dispatch of this send.
  const SysTime now = now_();
  const std::optional<std::string> actor = nonEmpty(trimmedText(req.ActorID));
  std::string subject = trimmedText(req.Subject);
  if (subject.empty()) subject = doccore::defaultMailSubject(*doc);
  const std::string body = trimmedText(req.Body).empty() ? doccore::defaultMailBody(*doc) : req.Body;
  const std::optional<std::string> filename = nonEmpty(trimmedText(doccore::attachmentName(*doc)));
  const std::optional<std::string> reply_to = bound->ReplyTo ? nonEmpty(trimmedText(bound->ReplyTo->Email)) : std::nullopt;

  SendResult out;
  size_t already = 0;
  Error err = dbx::InTx(ctx, db_, {.name = "mail.send"}, [&](dbx::Tx& tx) -> Error {
    const sql::Queries tq(tx);
    Result<sql::MailSendGroup> group = tq.CreateMailSendGroup(
        ctx, {.ID = ids::New(), .SubjectKind = "document", .SubjectID = doc->ID, .RequestedByID = actor, .Now = now});
    if (!group.ok()) return group.error();
    out.SendGroupID = group->ID;
    for (const plannedDispatch& p : planned) {
      DAZE_RETURN_IF_ERROR(tx.Exec(ctx, "SAVEPOINT variant_dispatch").error());
      const std::string id = ids::New();
      Result<sql::MailDispatch> dispatch = tq.CreateMailDispatch(
          ctx, {.ID = id,
                .SendGroupID = group->ID,
                .SubjectKind = "document",
                .SubjectID = doc->ID,
                .Purpose = purpose,
                .VariantKey = p.VariantKey,
                .State = "queued",
                .IdentityKind = bound->Kind,
                .Provider = bound->Provider,
                .ProviderLabel = bound->Label,
                .FallbackApplied = bound->FallbackApplied,
                .FromName = bound->From.Name,
                .FromEmail = bound->From.Email,
                .ReplyToEmail = reply_to,
                .SubjectLine = subject,
                .BodyText = body,
                .AttachmentFilename = filename,
                .AttachmentSha256 = p.PDF.key,
                .AttachmentBytes = p.PDF.size,
                .MessageID = "<" + id + "@" + std::string(kMessageIDDomain) + ">",
                .SupersedesDispatchID = std::nullopt,
                .RequestedByID = actor,
                .Now = now});
      if (!dispatch.ok()) {
        if (!openTwin(dispatch.error())) return dispatch.error();
        DAZE_RETURN_IF_ERROR(tx.Exec(ctx, "ROLLBACK TO SAVEPOINT variant_dispatch").error());
        already++;
        continue;
      }
      for (size_t i = 0; i < p.Recipients.size(); ++i) {
        const mail::Recipient& r = p.Recipients[i];
        Result<sql::MailDelivery> delivery =
            tq.CreateMailDelivery(ctx, {.ID = ids::New(),
                                        .DispatchID = id,
                                        .SortOrder = static_cast<int64_t>(i),
                                        .RecipientName = r.Address.Name,
                                        .RecipientEmail = mail::NormalizeEmail(r.Address.Email),
                                        .SourceID = nonEmpty(trimmedText(r.SourceID)),
                                        .State = "queued",
                                        .NextAttemptAt = now,
                                        .Now = now});
        if (!delivery.ok()) return delivery.error();
      }
      const MailDispatchArgs args{.DispatchID = id};
      Result<jobs::InsertResult> job = jobs::Inserter::InsertTx(ctx, tx, std::string(MailDispatchArgs::kKind),
                                                                args.JSON(), MailDispatchArgs::InsertOptions());
      if (!job.ok()) return job.error();
      DAZE_RETURN_IF_ERROR(tx.Exec(ctx, "RELEASE SAVEPOINT variant_dispatch").error());
      out.Dispatches.push_back(std::move(*dispatch));
    }
    // Nothing queued: roll back the group, the send changed nothing.
    if (out.Dispatches.empty()) return already > 0 ? ErrMailAlreadyQueued : noRecipients();
    return Error();
  });
  if (err) return err;
  return out;
}

Result<sql::MailDispatch> MailService::RetryDispatch(const Context& ctx, const std::string& dispatch_id) const {
  sql::MailDispatch out;
  Error err = dbx::InTx(ctx, db_, {.name = "mail.retry"}, [&](dbx::Tx& tx) -> Error {
    const sql::Queries q(tx);
    const SysTime now = now_();
    Result<sql::MailDispatch> d = q.GetMailDispatch(ctx, dispatch_id);
    if (!d.ok()) return d.error();
    const MailDispatchArgs args{.DispatchID = d->ID};
    auto enqueue = [&] {
      return jobs::Inserter::InsertTx(ctx, tx, std::string(MailDispatchArgs::kKind), args.JSON(),
                                      MailDispatchArgs::InsertOptions());
    };
    // A queued or sending dispatch belongs to its job while that is open. One
    // whose job is gone (its last run was lost) is stranded: its job's insert
    // goes through, and every delivery not accepted is queued again.
    const bool stranded_candidate = d->State == "queued" || d->State == "sending";
    if (!stranded_candidate && !Retryable(d->State)) return ErrMailNotRetryable;
    if (stranded_candidate) {
      Result<jobs::InsertResult> job = enqueue();
      if (!job.ok()) return job.error();
      if (job->skipped) return ErrMailNotRetryable;
      DAZE_RETURN_IF_ERROR(q.RequeueStrandedMailDeliveries(ctx, {.Now = now, .DispatchID = d->ID}));
    } else {
      DAZE_RETURN_IF_ERROR(q.RequeueMailDeliveries(ctx, {.Now = now, .DispatchID = d->ID}));
    }
    Result<std::vector<sql::MailDelivery>> deliveries = q.ListMailDeliveries(ctx, d->ID);
    if (!deliveries.ok()) return deliveries.error();
    std::vector<std::string> states;
    for (const sql::MailDelivery& del : *deliveries) states.push_back(del.State);
    const std::string state = DeriveDispatchState(states);
    const bool open = state == "queued" || state == "sending";
    // Every delivery of a stranded dispatch was accepted: it stays open and
    // the job inserted above finishes it, the document's sending included.
    if (stranded_candidate && !open) {
      out = std::move(*d);
      return Error();
    }
    const std::optional<SysTime> settled = open ? std::nullopt : d->SettledAt;
    Result<sql::MailDispatch> updated =
        stranded_candidate ? q.SetMailDispatchState(ctx, {.State = state, .SettledAt = settled, .Now = now, .ID = d->ID})
                           : q.RequeueMailDispatch(ctx, {.State = state, .SettledAt = settled, .Now = now, .ID = d->ID});
    if (!updated.ok()) {
      if (Is(updated.error(), ErrNoRows)) return ErrMailNotRetryable;
      // The document was sent anew after this dispatch finished, and that
      // send is still open.
      return openTwin(updated.error()) ? ErrMailAlreadyQueued : updated.error();
    }
    if (!stranded_candidate) {
      Result<jobs::InsertResult> job = enqueue();
      if (!job.ok()) return job.error();
    }
    out = std::move(*updated);
    return Error();
  });
  if (err) return err;
  return out;
}

}  // namespace daze::mailstore
