// Sending a queued dispatch: the only place where a document's mail is
// handed to a transport. A run claims the dispatch's deliveries, sends them
// in messages of at most 20 recipients with the dispatch's own Message-ID
// and Date, records every recipient's outcome and derives the dispatch state.
//
// The batches are cut from all deliveries of the dispatch, so that each try
// of a batch is the same message: once its message has gone out (naming the
// recipients the server took), a later try sends that message once more, To
// unchanged, to the batch's recipients it has not reached.
//
// Every statement runs on the pool on its own; nothing is held open across
// the transport call. What a transport answered is recorded under a context
// of its own (not the run's, bounded by kRecordLimit): a shutdown that ends
// the run right after the server accepted the mail must not leave the
// deliveries "sending", or the next run would send them again.
#include <algorithm>
#include <map>
#include <set>

#include "base/core/unicode.h"
#include "base/logging/logging.h"
#include "domains/documents/doccore/document.h"
#include "domains/mailing/mailstore/mail_dispatch.h"
#include "domains/mailing/mailstore/outbox.h"
#include "services/mail/address.h"
#include "services/mail/redact.h"

namespace daze::mailstore {

namespace {

constexpr size_t kBatchSize = 20;
constexpr auto kRecordLimit = std::chrono::seconds(10);

// Trimmed; empty is a null column.
std::optional<std::string> column(std::string_view s) {
  std::string_view t = TrimUnicodeSpace(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// For the writes that record what a transport did.
std::pair<Context, CancelFunc> recordContext(const Context& ctx) {
  return WithTimeout(WithoutCancel(ctx), kRecordLimit);
}

}  // namespace

Error MailService::SendDispatch(const Context& ctx, const std::string& dispatch_id) const {
  const sql::Queries q = sql::New(db_);
  Result<sql::MailDispatch> d = q.GetMailDispatch(ctx, dispatch_id);
  if (!d.ok()) return d.error();
  const SysTime now = now_();
  Result<std::vector<sql::MailDelivery>> claimed = q.ClaimMailDeliveries(ctx, {.Now = now, .DispatchID = d->ID});
  if (!claimed.ok()) return claimed.error();
  if (claimed->empty()) {
    // Every outcome is recorded but a lost run left the dispatch open: finish
    // it as that run would have after its last batch.
    if (d->State == "queued" || d->State == "sending") return finishDispatch(ctx, *d);
    return Error();
  }
  Result<sql::MailDispatch> sending =
      q.SetMailDispatchState(ctx, {.State = "sending", .SettledAt = std::nullopt, .Now = now, .ID = d->ID});
  if (!sending.ok()) return sending.error();

  // Every delivery of the dispatch in sort order cuts the batches; a batch
  // sends its claimed deliveries.
  Result<std::vector<sql::MailDelivery>> all = q.ListMailDeliveries(ctx, d->ID);
  if (!all.ok()) return all.error();
  std::stable_sort(all->begin(), all->end(),
                   [](const sql::MailDelivery& a, const sql::MailDelivery& b) { return a.SortOrder < b.SortOrder; });
  std::map<std::string, const sql::MailDelivery*> by_id;
  for (const sql::MailDelivery& del : *claimed) by_id.emplace(del.ID, &del);
  Error first;
  for (size_t at = 0; at < all->size(); at += kBatchSize) {
    std::vector<sql::MailDelivery> batch, named;
    for (size_t i = at; i < std::min(at + kBatchSize, all->size()); i++) {
      const sql::MailDelivery& del = (*all)[i];
      if (auto c = by_id.find(del.ID); c != by_id.end()) batch.push_back(*c->second);
      if (del.Named) named.push_back(del);
    }
    if (batch.empty()) continue;
    Error err = sendBatch(ctx, *d, batch, named);
    if (err && !first) first = err;
  }
  auto [record, cancel] = recordContext(ctx);
  Error finished = finishDispatch(record, *d);
  cancel();
  return finished ? finished : first;
}

Error MailService::sendBatch(const Context& ctx, const sql::MailDispatch& d, DeliveryBatch batch,
                             DeliveryBatch named) const {
  auto block = [&](const std::string& code, const Error& err) {
    auto [record, cancel] = recordContext(ctx);
    settleAll(record, batch, "blocked", code, err);
    cancel();
    return Error();
  };
  Result<mail::Message> msg = buildMessage(ctx, d, batch, named);
  if (!msg.ok()) return block("", msg.error());
  // The From address stays the stored one; only the transport is bound anew.
  Result<mail::Bound> bound = registry_->Resolve(ctx, {.Purpose = "",
                                                       .Kind = d.IdentityKind,
                                                       .Fallback = d.FallbackApplied,
                                                       .ActingEmployeeID = d.RequestedByID.value_or("")});
  if (!bound.ok()) return block(mail::IssueCode(bound.error()), bound.error());
  mail::Receipt receipt;
  const Error sent = bound->Transport->Send(ctx, *msg, &receipt);
  if (receipt.Copy == "failed") {
    logging::Warn("mail went out but the copy to the sent folder failed", {{"dispatch_id", d.ID}});
  }
  auto [record, cancel] = recordContext(ctx);
  Error err = settle(record, d, batch, receipt, sent, named.empty());
  cancel();
  return err;
}

Result<mail::Message> MailService::buildMessage(const Context& ctx, const sql::MailDispatch& d, DeliveryBatch batch,
                                                DeliveryBatch named) const {
  mail::Message m;
  m.From = {d.FromName, d.FromEmail};
  for (const sql::MailDelivery& del : batch) m.To.push_back({del.RecipientName, del.RecipientEmail});
  if (!named.empty()) {
    // The message went out before: the same message, to those it has not
    // reached.
    m.Envelope = std::move(m.To);
    m.To.clear();
    for (const sql::MailDelivery& del : named) m.To.push_back({del.RecipientName, del.RecipientEmail});
  }
  if (d.ReplyToEmail && !d.ReplyToEmail->empty()) m.ReplyTo = mail::Address{"", *d.ReplyToEmail};
  m.Subject = d.SubjectLine;
  m.TextBody = d.BodyText;
  if (d.AttachmentSha256 && !d.AttachmentSha256->empty()) {
    Result<blob::Reader> pdf = blobs_.Open(ctx, *d.AttachmentSha256);
    if (!pdf.ok()) return Wrap(pdf.error(), "the archived pdf is no longer in the blob store");
    Result<std::string> bytes = pdf->ReadAll();
    pdf->Close();
    if (!bytes.ok()) return bytes.error();
    m.Attachments.push_back(
        {.Filename = d.AttachmentFilename.value_or(""), .ContentType = "application/pdf", .Bytes = std::move(*bytes)});
  }
  m.MessageID = d.MessageID;
  m.Date = {.At = d.CreatedAt, .Offset = std::chrono::minutes(0)};
  return m;
}

Error MailService::settle(const Context& ctx, const sql::MailDispatch& d, DeliveryBatch batch,
                          const mail::Receipt& receipt, const Error& sent, bool first) const {
  const SysTime now = now_();
  if (sent && !Is(sent, mail::ErrSomeRejected) && receipt.Rejected.empty()) {
    // The whole message failed.
    if (Is(sent, mail::ErrTransient)) {
      const std::string text = mail::SafeError(sent);
      bool retry = false;
      for (const sql::MailDelivery& del : batch) retry = retryOrGiveUp(ctx, del, "transient", text, now) || retry;
      return retry ? sent : Error();
    }
    const std::string code = mail::IssueCode(sent);
    settleAll(ctx, batch, "blocked", code, sent);
    logging::Error("mail send blocked; it needs a human", {{"dispatch_id", d.ID},
                                                           {"recipient_count", static_cast<int64_t>(batch.size())},
                                                           {"code", code},
                                                           {"error", mail::SafeError(sent)}});
    return Error();
  }

  const sql::Queries q = sql::New(db_);
  const std::set<std::string> accepted(receipt.Accepted.begin(), receipt.Accepted.end());
  Error out;
  for (const sql::MailDelivery& del : batch) {
    const std::string email = mail::NormalizeEmail(del.RecipientEmail);
    if (accepted.contains(email)) {
      // The message went out for the first time: it names those it reached.
      if (Error e = q.MarkMailDeliveryAccepted(
              ctx, {.Now = now, .ProviderID = column(receipt.ProviderID), .Named = first, .ID = del.ID})) {
        logging::Error("could not record an accepted delivery", {{"delivery_id", del.ID}, logging::Err(e)});
      }
      continue;
    }
    auto rejected = std::find_if(receipt.Rejected.begin(), receipt.Rejected.end(),
                                 [&](const mail::RecipientError& r) { return mail::NormalizeEmail(r.Email) == email; });
    const mail::RecipientError* rej = rejected == receipt.Rejected.end() ? nullptr : &*rejected;
    if (rej && rej->Permanent) {
      (void)q.MarkMailDeliveryRefused(
          ctx, {.LastError = column(rej->Detail), .LastErrorCode = column(rej->Code), .Now = now, .ID = del.ID});
      continue;
    }
    std::string text(rej ? TrimUnicodeSpace(rej->Detail) : "");
    if (text.empty()) text = "the server did not accept this recipient";
    if (retryOrGiveUp(ctx, del, rej ? rej->Code : "", text, now) && !out) {
      out = Errorf("{}: {}", del.RecipientEmail, text);
    }
  }
  return out;
}

bool MailService::retryOrGiveUp(const Context& ctx, const sql::MailDelivery& delivery, std::string_view code,
                                std::string_view error, SysTime now) const {
  const sql::Queries q = sql::New(db_);
  if (delivery.Attempt > 5) {
    (void)q.MarkMailDeliveryFailed(
        ctx, {.State = "failed",
              .LastError = column(fmt::format("gave up after {} attempts: {}", delivery.Attempt, error)),
              .LastErrorCode = column(code),
              .Now = now,
              .ID = delivery.ID});
    return false;
  }
  (void)q.MarkMailDeliveryRetrying(ctx, {.NextAttemptAt = now + Backoff(delivery.Attempt),
                                         .LastError = column(error),
                                         .LastErrorCode = column(code),
                                         .Now = now,
                                         .ID = delivery.ID});
  return true;
}

void MailService::settleAll(const Context& ctx, DeliveryBatch batch, const std::string& state, std::string_view code,
                            const Error& err) const {
  const sql::Queries q = sql::New(db_);
  const SysTime now = now_();
  const std::optional<std::string> text = column(mail::SafeError(err));
  for (const sql::MailDelivery& del : batch) {
    (void)q.MarkMailDeliveryFailed(
        ctx, {.State = state, .LastError = text, .LastErrorCode = column(code), .Now = now, .ID = del.ID});
  }
}

Error MailService::finishDispatch(const Context& ctx, const sql::MailDispatch& d) const {
  const sql::Queries q = sql::New(db_);
  const SysTime now = now_();
  Result<std::vector<sql::MailDelivery>> deliveries = q.ListMailDeliveries(ctx, d.ID);
  if (!deliveries.ok()) return deliveries.error();
  std::vector<std::string> states;
  for (const sql::MailDelivery& del : *deliveries) states.push_back(del.State);
  const std::string state = DeriveDispatchState(states);
  const bool open = state == "queued" || state == "sending";
  Result<sql::MailDispatch> written =
      q.SetMailDispatchState(ctx, {.State = state, .SettledAt = open ? std::nullopt : std::optional(now), .Now = now, .ID = d.ID});
  if (!written.ok()) return written.error();
  // A claimed delivery still "sending" lost the record of its outcome: the
  // job must run again rather than leave the dispatch stuck.
  if (state == "sending") return Error::New("mail dispatch: a delivery's outcome could not be recorded");
  if (state != "sent" || d.SubjectKind != "document") return Error();
  DAZE_RETURN_IF_ERROR(doccore::setDocumentSent(ctx, db_, {.SentAt = now,
                                                          .SentByID = d.RequestedByID,
                                                          .SentGroupID = d.SendGroupID,
                                                          .SentChannel = "mail",
                                                          .Now = now,
                                                          .ID = d.SubjectID}));
  logging::Info("document sent", {{"document_id", d.SubjectID},
                                  {"dispatch_id", d.ID},
                                  {"recipients", static_cast<int64_t>(deliveries->size())},
                                  {"sink", Sink()}});
  return Error();
}

std::string MailDispatchWorker::Kind() const { return std::string(MailDispatchArgs::kKind); }

Error MailDispatchWorker::Work(const Context& ctx, const jobs::Job& job) {
  Result<MailDispatchArgs> args = MailDispatchArgs::Parse(job.args);
  if (!args.ok()) return args.error();
  return Mail->SendDispatch(ctx, args->DispatchID);
}

std::optional<jobs::nanoseconds> MailDispatchWorker::NextRetry(const jobs::Job& job) const {
  return Backoff(job.attempt);
}

}  // namespace daze::mailstore
