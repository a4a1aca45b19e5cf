// Issue, correction and cancellation as step sequences: load, the caller's admission,
// the kind's checks, the number drawn, snapshot and freeze, the marks and the reindex.
#include "domains/documents/doccore/lifecycle.h"

#include <chrono>
#include <utility>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "data/dbx/dbx.h"
#include "data/dbx/null.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/numbering/numbers/numbers.h"

namespace daze::doccore {

namespace {

// The kind's hooks; the refusal when it has no such step.
Result<const lifeHooks*> hooksOf(std::string_view type) {
  const registeredKind* k = findDocumentKind(type);
  if (k == nullptr) return unregisteredKind(type);
  return &k->Life;
}

Error reindexed(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix, const lifeHooks& life,
                lifeState& s) {
  return life.Reindex ? life.Reindex(ctx, q, ix, s) : Error();
}

}  // namespace

snapshotFacts issueSnapshotFacts(const docbase::sql::Document& doc, const issuePlan& plan) {
  return snapshotFacts{.ID = doc.ID,
                       .Type = doc.DocType,
                       .Number = plan.Number.value_or(std::string()),
                       .ProjectID = plan.ProjectID,
                       .IssueDate = FormatDate(plan.IssueDate),
                       .ServiceStartsOn = plan.ServiceStartsOn,
                       .ServiceEndsOn = plan.ServiceEndsOn,
                       .BillingKind = plan.BillingKind,
                       .PredecessorDocumentID = plan.PredecessorDocumentID,
                       .CreatedAt = plan.CreatedAt,
                       .UpdatedAt = plan.UpdatedAt};
}

Result<lifeStatePtr> IssueDocument(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                                   const issueRequest& r) {
  DAZE_ASSIGN_OR_RETURN(const lifeHooks* life, hooksOf(r.Type));
  if (life->IssueLoad == nullptr || life->IssueCheck == nullptr || life->SnapshotBody == nullptr ||
      life->MarkIssued == nullptr) {
    return errors::ErrImmutableDocument;
  }
  DAZE_ASSIGN_OR_RETURN(lifeStatePtr s, life->IssueLoad(ctx, q, std::string(r.ID)));
  if (r.Admit) DAZE_RETURN_IF_ERROR(r.Admit(q, *s));
  DAZE_ASSIGN_OR_RETURN(issuePlan plan, life->IssueCheck(ctx, q, *s, r.Now));
  DAZE_ASSIGN_OR_RETURN(const std::string reason, publishReason(s->document()));

  // The number first: its range's state stays locked until the transaction
  // ends, and a later failure rolls it back with everything else.
  if (!plan.NumberRange.empty()) {
    if (r.Numbering == nullptr) return Errorf("issue of {}: no numbering for range {}", r.Type, plan.NumberRange);
    DAZE_ASSIGN_OR_RETURN(std::string number,
                          r.Numbering->AllocateDocumentNumber(ctx, q, plan.NumberRange, SysTime(plan.IssueDate)));
    plan.Number = std::move(number);
  }
  if (plan.FreezesRecipient) {
    DAZE_ASSIGN_OR_RETURN(plan.Recipient,
                          resolveStoredRecipient(ctx, q, plan.RecipientCompanyID, plan.RecipientContactID));
  }
  if (life->IssueAmounts) DAZE_RETURN_IF_ERROR(life->IssueAmounts(ctx, q, *s, &plan, r.Now));

  const docbase::sql::Document& doc = s->document();
  issuedSnapshot snapshot;
  DAZE_ASSIGN_OR_RETURN(const orgsettings::SettingsMap settings,
                        baseSnapshot(ctx, q, doc, issueSnapshotFacts(doc, plan), &snapshot));
  DAZE_RETURN_IF_ERROR(life->SnapshotBody(ctx, q, *s, plan, settings, &snapshot));
  if (life->IssuedTotals) DAZE_RETURN_IF_ERROR(life->IssuedTotals(ctx, q, *s, plan, r.Now));

  DAZE_RETURN_IF_ERROR(freezeDocument(ctx, q, r.Actor, reason,
                                      freezeInput{
                                          .Document = doc,
                                          .Number = plan.Number.value_or(std::string()),
                                          .ProjectID = plan.ProjectID,
                                          .IssueDate = SysTime(plan.IssueDate),
                                          .RecipientCompanyID = plan.Recipient.CompanyID,
                                          .RecipientContactID = plan.Recipient.ContactID,
                                          .BillingKind = plan.BillingKind,
                                          .PredecessorDocumentID = plan.PredecessorDocumentID,
                                          .Snapshot = std::move(snapshot),
                                          .IssuedAt = r.Now,
                                      }));
  DAZE_RETURN_IF_ERROR(life->MarkIssued(ctx, q, *s, plan, r.Actor, r.Now));
  if (life->AfterIssue) DAZE_RETURN_IF_ERROR(life->AfterIssue(ctx, q, ix, *s, r.Now));
  DAZE_RETURN_IF_ERROR(reindexed(ctx, q, ix, *life, *s));
  return s;
}

Result<lifeStatePtr> CorrectDocument(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                                     const correctionRequest& r) {
  DAZE_ASSIGN_OR_RETURN(const lifeHooks* life, hooksOf(r.Type));
  if (life->CorrectionLoad == nullptr || life->CorrectionCheck == nullptr) return errors::ErrImmutableDocument;
  DAZE_ASSIGN_OR_RETURN(lifeStatePtr s, life->CorrectionLoad(ctx, q, std::string(r.ID)));
  DAZE_ASSIGN_OR_RETURN(const docbase::sql::Document doc, documentRow(ctx, q.db(), s->documentID()));
  DAZE_RETURN_IF_ERROR(life->CorrectionCheck(ctx, q, *s, doc));

  Result<docbase::sql::Document> started =
      startDocumentCorrection(ctx, q.db(),
                              {.ID = doc.ID,
                               .CorrectionReason = std::string(r.Reason),
                               .UpdatedAt = r.Now,
                               .UpdatedByID = dbx::NullStringNonBlank(r.Actor)});
  if (!started.ok()) return Is(started.error(), ErrNoRows) ? errors::ErrConflict : started.error();
  if (life->MarkCorrecting) DAZE_RETURN_IF_ERROR(life->MarkCorrecting(ctx, q, *s, r.Actor, r.Now));
  DAZE_RETURN_IF_ERROR(reindexed(ctx, q, ix, *life, *s));
  return s;
}

Result<lifeStatePtr> CancelDocument(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                                    const cancelRequest& r) {
  DAZE_ASSIGN_OR_RETURN(const lifeHooks* life, hooksOf(r.Type));
  if (life->CancelLoad == nullptr || life->CancelCheck == nullptr || life->MarkCancelled == nullptr) {
    return errors::ErrImmutableDocument;
  }
  DAZE_ASSIGN_OR_RETURN(lifeStatePtr s, life->CancelLoad(ctx, q, std::string(r.ID)));
  if (r.Prepare) r.Prepare(*s);
  DAZE_RETURN_IF_ERROR(life->CancelCheck(ctx, q, *s));
  DAZE_RETURN_IF_ERROR(life->MarkCancelled(ctx, q, *s, r.Now));
  if (life->AfterCancel) DAZE_RETURN_IF_ERROR(life->AfterCancel(ctx, q, ix, *s, r.Now));
  DAZE_RETURN_IF_ERROR(reindexed(ctx, q, ix, *life, *s));
  return s;
}

}  // namespace daze::doccore
