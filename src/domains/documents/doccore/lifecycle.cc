// The core's own steps of issue, correction and cancellation (the sequences
// themselves are the templates of lifecycle.h): the number drawn, the recipient
// resolved, the snapshot's common members, the freeze and the correction's start.
#include "domains/documents/doccore/lifecycle.h"

#include <chrono>
#include <utility>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "data/dbx/dbx.h"
#include "data/dbx/null.h"
#include "domains/documents/doccore/document.h"
#include "domains/numbering/numbers/numbers.h"

namespace daze::doccore {

// Only the id and type come from the row; the number, project, dates and billing data come from
// the plan, so a value changed in the plan alone still reaches the snapshot. A plan without a
// number yields an empty string here.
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

namespace life {

// Stores the number in the plan, where snapshotBase and freeze pick it up, so it has to run before
// both. On an error plan->Number keeps its earlier value.
Error drawNumber(const Context& ctx, const dbx::Handle& q, std::string_view type,
                 const numbers::Numbering* numbering, issuePlan* plan) {
  // Tested before the null check so that a plan without a range passes even when `numbering` is
  // null; a Number already in the plan then stays.
  if (plan->NumberRange.empty()) return Error();
  if (numbering == nullptr) return Errorf("issue of {}: no numbering for range {}", type, plan->NumberRange);
  // Allocation goes by the plan's issue date, the same one the snapshot and the freeze receive,
  // not by the current time.
  DAZE_ASSIGN_OR_RETURN(std::string number,
                        numbering->AllocateDocumentNumber(ctx, q, plan->NumberRange, plan->IssueDate));
  plan->Number = std::move(number);
  return Error();
}

// Turns the plan's company and contact ids into plan->Recipient, which freeze reads. When the plan
// does not freeze its recipient, plan->Recipient is left untouched and freeze passes on what it
// holds.
Error resolveRecipient(const Context& ctx, const dbx::Handle& q, issuePlan* plan) {
  if (!plan->FreezesRecipient) return Error();
  DAZE_ASSIGN_OR_RETURN(plan->Recipient,
                        resolveStoredRecipient(ctx, q, plan->RecipientCompanyID, plan->RecipientContactID));
  return Error();
}

Result<orgsettings::SettingsMap> snapshotBase(const Context& ctx, const dbx::Handle& q,
                                              const docbase::sql::Document& doc, const issuePlan& plan,
                                              issuedSnapshot* out) {
  return baseSnapshot(ctx, q, doc, issueSnapshotFacts(doc, plan), out);
}

// Takes the snapshot by value and moves it on, so members added to it must be in place before the
// call. The number falls back to an empty string just as in issueSnapshotFacts, which keeps row
// and snapshot in agreement.
Error freeze(const Context& ctx, const dbx::Handle& q, std::string_view actor, std::string_view reason,
             const docbase::sql::Document& doc, const issuePlan& plan, issuedSnapshot snapshot, SysTime now) {
  return freezeDocument(ctx, q, actor, reason,
                        freezeInput{
                            .Document = doc,
                            .Number = plan.Number.value_or(std::string()),
                            .ProjectID = plan.ProjectID,
                            .IssueDate = plan.IssueDate,
                            .RecipientCompanyID = plan.Recipient.CompanyID,
                            .RecipientContactID = plan.Recipient.ContactID,
                            .BillingKind = plan.BillingKind,
                            .PredecessorDocumentID = plan.PredecessorDocumentID,
                            .Snapshot = std::move(snapshot),
                            .IssuedAt = now,
                        });
}

Result<docbase::sql::Document> correctionRow(const Context& ctx, const dbx::Handle& q, const std::string& id) {
  return documentRow(ctx, q.db(), id);
}

// Drops the row the update returns; correctionRow reads it again through the same handle.
Error startCorrection(const Context& ctx, const dbx::Handle& q, const docbase::sql::Document& doc,
                      const correctionRequest& r) {
  Result<docbase::sql::Document> started =
      startDocumentCorrection(ctx, q.db(),
                              {.ID = doc.ID,
                               .CorrectionReason = std::string(r.Reason),
                               .UpdatedAt = r.Now,
                               .UpdatedByID = dbx::NullStringNonBlank(r.Actor)});
  // No row back means the update matched nothing, which callers get as a conflict; other errors
  // pass through unchanged.
  if (!started.ok()) return Is(started.error(), ErrNoRows) ? errors::ErrConflict : started.error();
  return Error();
}

}  // namespace life

}  // namespace daze::doccore
