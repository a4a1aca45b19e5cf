// Who a document's mail goes to: the list frozen at issue, else the live
// recipients (a protocol's distributors, an invoice's recipient party), the
// protocol's distributors planned onto their audience variants, and the
// preflight that shows what a send would do.
#include <set>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "data/dbx/dbx.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/doccore/mail_texts.h"
#include "domains/mailing/mailstore/issued_recipients.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "domains/mailing/mailstore/outbox.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocolpeople/viewer.h"
#include "services/mail/address.h"

namespace daze::mailstore {

namespace {

// Recipients come from the stored list when it has rows, otherwise from a fresh lookup that
// branches on whether the document type mails to audiences. FreezeIssuedRecipients always takes
// the fresh lookup and stores its result, which resolveRecipients then prefers. PreflightDocument
// puts the sender identity, the resolved recipients and the open dispatches into one report; what
// would stop a send is collected as blockers, so several can show at once.
std::string trimmed(std::string_view s) { return std::string(TrimUnicodeSpace(s)); }

mail::ConfigIssue blocker(const mail::Purpose& purpose, std::string code, std::string detail) {
  return {.Purpose = purpose, .Kind = "", .Code = std::move(code), .Detail = std::move(detail), .Severity = "blocker"};
}

}  // namespace

// Returns one plan per distributor, in the order the query gives them. An error while loading the
// record, the audiences or a projection ends the whole call, so a caller never gets a partial
// list.
Result<std::vector<ProtocolRecipientPlan>> PlanProtocolRecipients(const Context& ctx, const dbx::Handle& q,
                                                                  const std::string& document_id) {
  Result<std::vector<protocolpeople::sql::ListProtocolDistributorsRow>> distributors =
      protocolpeople::ListProtocolDistributors(ctx, q.db(), document_id);
  if (!distributors.ok()) return distributors.error();
  std::string project;
  std::optional<protocoldoc::ProtocolRecord> record;
  if (Result<protocoldoc::sql::ProtocolView> row = protocoldoc::GetProtocolByDocument(ctx, q.db(), document_id);
      row.ok()) {
    // The record is loaded once with full sight and then narrowed per distributor by the
    // projection below. A restricted viewer here would hide content from every recipient.
    protocolvis::Viewer full;
    full.Full = true;
    Result<protocoldoc::ProtocolRecord> rec = protocoldoc::LoadProtocolRecord(ctx, q, full, *row);
    if (!rec.ok()) return rec.error();
    record = std::move(*rec);
    project = row->ProjectID;
  } else if (!Is(row.error(), ErrNoRows)) {
    return row.error();
  }
  // Used when the document has no protocol row, which is tolerated. The project is then empty too,
  // so the audience lookup is skipped and each distributor is projected with no audiences.
  const protocoldoc::ProtocolRecord empty;
  std::vector<ProtocolRecipientPlan> plans;
  for (const protocolpeople::sql::ListProtocolDistributorsRow& d : *distributors) {
    ProtocolRecipientPlan plan{.Recipient = {.Address = {.Name = d.Name, .Email = mail::NormalizeEmail(d.Email)},
                                             .SourceID = d.ID},
                               .ParticipantID = d.ParticipantID.value_or("")};
    std::vector<std::string> audiences;
    if (!project.empty()) {
      Result<std::vector<std::string>> ids =
          protocolpeople::VariantAudienceIDsForRecipient(ctx, q, project, d.ParticipantID, d.CompanyID, d.ContactID);
      if (!ids.ok()) return ids.error();
      for (std::string& id : *ids) {
        if (!id.empty()) audiences.push_back(std::move(id));
      }
    }
    Result<protocolvis::Projection> seen =
        protocoldoc::ProtocolProjection(ctx, q, protocolvis::ViewerInAudiences(audiences), record ? *record : empty);
    if (!seen.ok()) return seen.error();
    plan.Visible = std::move(*seen);
    // The key is derived from what the recipient would see, not from the audience ids, so two
    // distributors in different audiences with the same projection share one variant.
    plan.VariantKey = protocolvis::KeyFor(plan.Visible);
    plans.push_back(std::move(plan));
  }
  return plans;
}

Result<std::vector<mail::Recipient>> MailService::liveRecipients(const Context& ctx, const dbx::Handle& q,
                                                                 const docbase::sql::GetDocumentOwnerRow& doc) const {
  std::vector<mail::Recipient> out;
  if (MailsToAudiences(doc.DocType)) {
    Result<std::vector<ProtocolRecipientPlan>> plans = PlanProtocolRecipients(ctx, q, doc.ID);
    if (!plans.ok()) return plans.error();
    for (ProtocolRecipientPlan& p : *plans) out.push_back(std::move(p.Recipient));
    return out;
  }
  Result<sql::ResolveDocumentMailRecipientRow> party =
      sql::Queries(q.db()).ResolveDocumentMailRecipient(ctx, doc.ID);
  if (!party.ok()) {
    // A document without a recipient party yields an empty list, not an error; the caller decides
    // what that means.
    if (Is(party.error(), ErrNoRows)) return out;
    return party.error();
  }
  // The contact's id wins over the company's: contact c1 at company k1 gives "c1", no contact
  // gives "k1", neither gives "". FreezeIssuedRecipients compares this id with the document's
  // contact to tell the two kinds apart.
  out.push_back({.Address = {.Name = party->DisplayName, .Email = mail::NormalizeEmail(party->Email)},
                 .SourceID = party->ContactID.value_or(party->CompanyID.value_or(""))});
  return out;
}

Result<MailService::Recipients> MailService::resolveRecipients(const Context& ctx, const dbx::Handle& q,
                                                               const docbase::sql::GetDocumentOwnerRow& doc) const {
  Result<std::vector<sql::IssuedDocumentRecipient>> rows =
      sql::Queries(q.db()).ListIssuedDocumentRecipients(ctx, doc.ID);
  // An empty stored list counts as not frozen, so Frozen is true only with at least one stored
  // recipient.
  if (!rows.ok() || rows->empty()) {
    Result<std::vector<mail::Recipient>> live = liveRecipients(ctx, q, doc);
    if (!live.ok()) return live.error();
    return Recipients{.List = std::move(*live), .Frozen = false};
  }
  Recipients out{.Frozen = true};
  for (const sql::IssuedDocumentRecipient& r : *rows) {
    // The stored address is used as it is, because FreezeIssuedRecipients normalised it before
    // writing.
    out.List.push_back({.Address = {.Name = r.Name, .Email = r.Email}, .SourceID = r.SourceID.value_or("")});
  }
  return out;
}

Error MailService::FreezeIssuedRecipients(const Context& ctx, const std::string& document_id) const {
  const dbx::Handle q = dbx::Handle(db_);
  Result<docbase::sql::GetDocumentOwnerRow> doc = docbase::GetDocumentOwner(ctx, q.db(), document_id);
  if (!doc.ok()) return doc.error();
  // Asks for the live recipients directly. Going through resolveRecipients would return an already
  // frozen list and write it back unchanged.
  Result<std::vector<mail::Recipient>> live = liveRecipients(ctx, q, *doc);
  if (!live.ok()) return live.error();
  const bool audiences = MailsToAudiences(doc->DocType);
  std::vector<FrozenRecipient> rows;
  for (const mail::Recipient& r : *live) {
    std::string source = trimmed(r.SourceID);
    std::string kind = "protocol_recipient";
    // The emptiness check matters because a missing contact id is compared as "". Without it, a
    // recipient with no source would equal a document with no contact and be stored as "contact"
    // instead of "company".
    if (!audiences) kind = !source.empty() && source == doc->RecipientContactID.value_or("") ? "contact" : "company";
    rows.push_back({.Name = r.Address.Name,
                    .Email = mail::NormalizeEmail(r.Address.Email),
                    .SourceKind = std::move(kind),
                    .SourceID = source.empty() ? std::nullopt : std::optional<std::string>(std::move(source))});
  }
  return ReplaceIssuedDocumentRecipients(ctx, db_, document_id, now_(), rows);
}

Result<PreflightReport> MailService::PreflightDocument(const Context& ctx, const std::string& document_id,
                                                       const std::string& acting_employee_id) const {
  const dbx::Handle q = dbx::Handle(db_);
  const sql::Queries outbox(db_);
  Result<docbase::sql::GetDocumentOwnerRow> doc = docbase::GetDocumentOwner(ctx, q.db(), document_id);
  if (!doc.ok()) return doc.error();
  const std::string purpose = PurposeForDocType(doc->DocType);
  PreflightReport out;

  // A sender that cannot be resolved becomes a blocker and the preflight goes on, leaving the
  // sender fields at their defaults. The lookup uses the same purpose and fallback setting as
  // SendDocument.
  Result<mail::Bound> bound =
      registry_->Resolve(ctx, {.Purpose = purpose, .Kind = "", .Fallback = false, .ActingEmployeeID = acting_employee_id});
  if (!bound.ok()) {
    out.Blockers.push_back(blocker(purpose, mail::IssueCode(bound.error()), trimmed(bound.error().message())));
  } else {
    out.From = bound->From;
    out.Kind = bound->Kind;
    out.FallbackApplied = bound->FallbackApplied;
    out.ProviderLabel = bound->Label;
    if (bound->ReplyTo) out.ReplyTo = bound->ReplyTo->Email;
    if (bound->CollapseTo) out.CollapseTo = bound->CollapseTo->Email;
  }
  // The result must be known to be ok before its value is read, since this point is also reached
  // after a failed resolve.
  const bool collapse = bound.ok() && bound->CollapseTo.has_value();

  Result<Recipients> recipients = resolveRecipients(ctx, q, *doc);
  if (!recipients.ok()) return recipients.error();
  out.Frozen = recipients->Frozen;
  // The split runs even when a list address replaces the recipients, so problem addresses are
  // still reported. With three recipients, one of them a problem, the report shows two sendable
  // and one unsendable; with a list address it shows one and one.
  mail::RecipientPartition split = mail::PartitionRecipients(recipients->List);
  out.Unsendable = std::move(split.Problems);
  if (collapse) {
    out.Sendable = {{.Address = *bound->CollapseTo, .SourceID = ""}};
  } else {
    out.Sendable = std::move(split.Sendable);
  }
  // Cannot happen with a list address, which always fills Sendable with one entry.
  if (out.Sendable.empty()) {
    out.Blockers.push_back(blocker(purpose, "no_recipients", "No recipient has a usable email address."));
  }
  // SendDocument accepts the same two statuses, so a change to one check must be made in the
  // other.
  if (doc->Status != "issued" && doc->Status != "paid") {
    out.Blockers.push_back(blocker(purpose, "not_issued",
                                   "The document is still open. Issue it first; a sent PDF must be the archived one."));
  }
  // SendDocument falls back to the same default subject and body when the request leaves them
  // blank.
  out.Subject = doccore::defaultMailSubject(*doc);
  out.Body = doccore::defaultMailBody(*doc);
  out.AttachmentFilename = doccore::attachmentName(*doc);

  const std::string queued = "This document is already queued for sending.";
  if (MailsToAudiences(doc->DocType)) {
    if (Result<std::vector<ProtocolRecipientPlan>> plans = PlanProtocolRecipients(ctx, q, doc->ID); plans.ok()) {
      std::set<std::string> keys;
      for (const ProtocolRecipientPlan& p : *plans) keys.insert(p.VariantKey);
      // Without this check a protocol with no distributors would be reported as queued, because
      // the test over its keys below starts as true and would never be cleared.
      if (!keys.empty()) {
        Result<std::vector<std::string>> open =
            outbox.ListOpenMailDispatchVariants(ctx, {.SubjectKind = "document", .SubjectID = doc->ID});
        if (open.ok()) {
          const std::set<std::string> open_keys(open->begin(), open->end());
          // Blocks only when every variant has an open dispatch, since a send skips the open ones
          // and queues the rest. With keys a and b and only a open, all becomes false and no
          // blocker is added.
          bool all = true;
          for (const std::string& k : keys) all = all && open_keys.contains(k);
          if (all) out.Blockers.push_back(blocker(purpose, "already_queued", queued));
        }
      }
      if (collapse && keys.size() >= 2) {
        out.Blockers.push_back(blocker(
            purpose, "mailing_list_multi_variant",
            "This protocol has more than one audience variant. A mailing list has no known membership to project "
            "them onto, so it can only carry a protocol with a single variant."));
      }
    }
  } else if (outbox.GetOpenMailDispatch(ctx, {.SubjectKind = "document", .SubjectID = doc->ID, .Purpose = purpose,
                                              .VariantKey = ""})
                 .ok()) {
    // Documents that do not mail to audiences use a single dispatch under the empty variant key,
    // so one open dispatch for this purpose is enough to block.
    out.Blockers.push_back(blocker(purpose, "already_queued", queued));
  }
  return out;
}

}  // namespace daze::mailstore
