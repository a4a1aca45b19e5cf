// The life of a document: its issue, the start of its correction and its
// cancellation, each one function of the core that runs the steps every kind
// shares and asks the kind for what only the kind knows. A kind is a class
// that implements the steps of each life it has (issuingKind, correctingKind,
// cancellingKind below: the steps it must have are pure virtual, the others
// do nothing unless it overrides them), over a state of its own: the object
// its load step returns, which the core hands to every later step and
// returns as the step's answer. The kind's own store passes the kind where it
// starts a life. Each runs on the caller's transaction.
//
//   Result<std::shared_ptr<invoiceLife>> issued = doccore::IssueDocument(
//       ctx, q, ix, InvoiceKind(), {.ID = id, .Actor = actor, .Now = now, .Numbering = &numbering});
//   const InvoiceRecord& rec = (*issued)->Record;
//
// An issue: the kind loads its record (its first step; the core hands the
// state it returns to every later one), the caller's admission sees it, the
// kind checks it and plans the issue (date, number or number range, project,
// recipient references); the core takes the reason of a pending correction,
// draws the number from the range and resolves the recipient; the kind
// rewrites its amounts; the core builds the common members of the snapshot,
// the kind its body; the kind keeps its issued totals; the core freezes the
// revision (snapshot row, revision record, issue stamp); the kind stamps its
// own row issued, does its after-issue work and rewrites its search entry.
//
// A kind's state gives the core its document: `document()` (the row loaded
// with the record: issue) and `documentID()` (the row the core reads itself:
// correction).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/handle.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/docbase/recipient.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/snapshot.h"

namespace daze::numbers {
class Numbering;
}
namespace daze::searchindex {
class Indexer;
}

namespace daze::doccore {

// What a kind plans for the issue after its checks; the core fills the rest.
struct issuePlan {
  Date IssueDate{};
  // The number the document keeps; replaced by one from NumberRange when
  // that is given.
  std::optional<std::string> Number;
  std::string NumberRange;  // the kind of numbers to draw from; empty: none
  std::string ProjectID;    // empty: none
  std::string BillingKind;
  std::optional<Date> ServiceStartsOn;
  std::optional<Date> ServiceEndsOn;
  SysTime CreatedAt{};  // of the kind's row, frozen in the snapshot
  SysTime UpdatedAt{};
  // Whether the issue freezes a recipient resolved from these references.
  bool FreezesRecipient = false;
  std::optional<std::string> RecipientCompanyID;
  std::optional<std::string> RecipientContactID;
  // Set by the kind's IssueAmounts: the document of the one it follows.
  std::optional<std::string> PredecessorDocumentID;
  // Set by the core.
  docbase::resolvedRecipient Recipient;
};

// The facts of the snapshot of the document's issue as planned.
snapshotFacts issueSnapshotFacts(const docbase::sql::Document& doc, const issuePlan& plan);

// What every life of a kind shares.
template <class State>
class kindLife {
 public:
  virtual ~kindLife() = default;
  // The kind's name in the core's errors (the document type).
  virtual std::string_view LifeType() const = 0;
  // Rewrites the record's search entry after the step and leaves the record
  // as the step left it in the state (the step's answer). Default: nothing.
  virtual Error Reindex(const Context&, const dbx::Handle&, searchindex::Indexer&, State&) const { return {}; }
};

// A kind whose documents are issued.
template <class State>
class issuingKind : public virtual kindLife<State> {
 public:
  // Loads the record to issue (`id` is the kind's own id); takes the kind's
  // locks.
  virtual Result<std::shared_ptr<State>> IssueLoad(const Context& ctx, const dbx::Handle& q,
                                                   const std::string& id) const = 0;
  // The kind's checks before the issue and its plan; `now` is the instant of
  // the issue.
  virtual Result<issuePlan> IssueCheck(const Context& ctx, const dbx::Handle& q, State& s, SysTime now) const = 0;
  // The kind's totals from the resolved recipient (plan->Recipient),
  // rewritten where it stores them; may set plan->PredecessorDocumentID.
  virtual Error IssueAmounts(const Context&, const dbx::Handle&, State&, issuePlan*, SysTime) const { return {}; }
  // The kind's body of the snapshot whose common members are built.
  virtual Error SnapshotBody(const Context& ctx, const dbx::Handle& q, const State& s, const issuePlan& plan,
                             const orgsettings::SettingsMap& settings, issuedSnapshot* out) const = 0;
  // The figures the kind keeps of the issue beside the snapshot, written
  // before the revision is frozen.
  virtual Error IssuedTotals(const Context&, const dbx::Handle&, const State&, const issuePlan&, SysTime) const {
    return {};
  }
  // Stamps the kind's row issued ("immutable document" when it changed
  // meanwhile).
  virtual Error MarkIssued(const Context& ctx, const dbx::Handle& q, State& s, const issuePlan& plan,
                           std::string_view actor, SysTime now) const = 0;
  // What follows the issue in its transaction (an invoice cancels the one
  // it corrects).
  virtual Error AfterIssue(const Context&, const dbx::Handle&, searchindex::Indexer&, State&, SysTime) const {
    return {};
  }
};

// A kind whose issued documents are corrected.
template <class State>
class correctingKind : public virtual kindLife<State> {
 public:
  // Loads the record whose correction starts (its document row is read by
  // the core).
  virtual Result<std::shared_ptr<State>> CorrectionLoad(const Context& ctx, const dbx::Handle& q,
                                                        const std::string& id) const = 0;
  // Whether the record may be corrected now, given its document row.
  virtual Error CorrectionCheck(const Context& ctx, const dbx::Handle& q, State& s,
                                const docbase::sql::Document& doc) const = 0;
  // The kind's row reopened for the correction.
  virtual Error MarkCorrecting(const Context&, const dbx::Handle&, State&, std::string_view, SysTime) const {
    return {};
  }
};

// A kind whose issued documents are cancelled.
template <class State>
class cancellingKind : public virtual kindLife<State> {
 public:
  virtual Result<std::shared_ptr<State>> CancelLoad(const Context& ctx, const dbx::Handle& q,
                                                    const std::string& id) const = 0;
  virtual Error CancelCheck(const Context& ctx, const dbx::Handle& q, State& s) const = 0;
  // Stamps the kind's row cancelled.
  virtual Error MarkCancelled(const Context& ctx, const dbx::Handle& q, State& s, SysTime now) const = 0;
  // What follows the cancellation in its transaction.
  virtual Error AfterCancel(const Context&, const dbx::Handle&, searchindex::Indexer&, State&, SysTime) const {
    return {};
  }
};

template <class State>
struct issueRequest {
  std::string_view ID;     // the kind's record
  std::string_view Actor;  // the acting employee; empty: none
  SysTime Now{};           // the instant of the issue
  // Draws the numbers of a plan with a number range.
  const numbers::Numbering* Numbering = nullptr;
  // The caller's check of the record as loaded, before anything is checked
  // or written; its error ends the issue.
  std::function<Error(const dbx::Handle& q, const State& s)> Admit;
};

struct correctionRequest {
  std::string_view ID;
  std::string_view Reason;  // trimmed, not empty
  std::string_view Actor;
  SysTime Now{};
};

template <class State>
struct cancelRequest {
  std::string_view ID;
  SysTime Now{};
  // Given the kind's state as loaded, before the kind's checks: the caller
  // notes there what it brings to the cancellation (an invoice: the
  // correction that replaces it). Null: nothing.
  std::function<void(State& s)> Prepare;
};

// The core's own steps, in the order the lives below run them.
namespace life {
// The number of a plan with a number range, drawn; its range's state stays
// locked until the transaction ends.
Error drawNumber(const Context& ctx, const dbx::Handle& q, std::string_view type,
                 const numbers::Numbering* numbering, issuePlan* plan);
// The recipient the plan freezes, resolved.
Error resolveRecipient(const Context& ctx, const dbx::Handle& q, issuePlan* plan);
// The common members of the issue's snapshot; the settings they were built
// with.
Result<orgsettings::SettingsMap> snapshotBase(const Context& ctx, const dbx::Handle& q,
                                              const docbase::sql::Document& doc, const issuePlan& plan,
                                              issuedSnapshot* out);
// The revision frozen: snapshot row, revision record, issue stamp.
Error freeze(const Context& ctx, const dbx::Handle& q, std::string_view actor, std::string_view reason,
             const docbase::sql::Document& doc, const issuePlan& plan, issuedSnapshot snapshot, SysTime now);
// The document row of a correction, and the correction started on it
// ("conflict" when the row is no longer one to correct).
Result<docbase::sql::Document> correctionRow(const Context& ctx, const dbx::Handle& q, const std::string& id);
Error startCorrection(const Context& ctx, const dbx::Handle& q, const docbase::sql::Document& doc,
                      const correctionRequest& r);
}  // namespace life

// Issues the document; the state is the kind's record as its Reindex left
// it.
template <class State>
Result<std::shared_ptr<State>> IssueDocument(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                                             const issuingKind<State>& kind, const issueRequest<State>& r) {
  DAZE_ASSIGN_OR_RETURN(std::shared_ptr<State> s, kind.IssueLoad(ctx, q, std::string(r.ID)));
  if (r.Admit) DAZE_RETURN_IF_ERROR(r.Admit(q, *s));
  DAZE_ASSIGN_OR_RETURN(issuePlan plan, kind.IssueCheck(ctx, q, *s, r.Now));
  DAZE_ASSIGN_OR_RETURN(const std::string reason, publishReason(s->document()));

  // The number first: its range's state stays locked until the transaction
  // ends, and a later failure rolls it back with everything else.
  DAZE_RETURN_IF_ERROR(life::drawNumber(ctx, q, kind.LifeType(), r.Numbering, &plan));
  DAZE_RETURN_IF_ERROR(life::resolveRecipient(ctx, q, &plan));
  DAZE_RETURN_IF_ERROR(kind.IssueAmounts(ctx, q, *s, &plan, r.Now));

  const docbase::sql::Document& doc = s->document();
  issuedSnapshot snapshot;
  DAZE_ASSIGN_OR_RETURN(const orgsettings::SettingsMap settings, life::snapshotBase(ctx, q, doc, plan, &snapshot));
  DAZE_RETURN_IF_ERROR(kind.SnapshotBody(ctx, q, *s, plan, settings, &snapshot));
  DAZE_RETURN_IF_ERROR(kind.IssuedTotals(ctx, q, *s, plan, r.Now));

  DAZE_RETURN_IF_ERROR(life::freeze(ctx, q, r.Actor, reason, doc, plan, std::move(snapshot), r.Now));
  DAZE_RETURN_IF_ERROR(kind.MarkIssued(ctx, q, *s, plan, r.Actor, r.Now));
  DAZE_RETURN_IF_ERROR(kind.AfterIssue(ctx, q, ix, *s, r.Now));
  DAZE_RETURN_IF_ERROR(kind.Reindex(ctx, q, ix, *s));
  return s;
}

// Starts the correction of an issued document, or replaces the reason of
// the one under way: "conflict" when the document row is no longer one to
// correct.
template <class State>
Result<std::shared_ptr<State>> CorrectDocument(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                                               const correctingKind<State>& kind, const correctionRequest& r) {
  DAZE_ASSIGN_OR_RETURN(std::shared_ptr<State> s, kind.CorrectionLoad(ctx, q, std::string(r.ID)));
  DAZE_ASSIGN_OR_RETURN(const docbase::sql::Document doc, life::correctionRow(ctx, q, s->documentID()));
  DAZE_RETURN_IF_ERROR(kind.CorrectionCheck(ctx, q, *s, doc));
  DAZE_RETURN_IF_ERROR(life::startCorrection(ctx, q, doc, r));
  DAZE_RETURN_IF_ERROR(kind.MarkCorrecting(ctx, q, *s, r.Actor, r.Now));
  DAZE_RETURN_IF_ERROR(kind.Reindex(ctx, q, ix, *s));
  return s;
}

// Cancels an issued document.
template <class State>
Result<std::shared_ptr<State>> CancelDocument(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                                              const cancellingKind<State>& kind, const cancelRequest<State>& r) {
  DAZE_ASSIGN_OR_RETURN(std::shared_ptr<State> s, kind.CancelLoad(ctx, q, std::string(r.ID)));
  if (r.Prepare) r.Prepare(*s);
  DAZE_RETURN_IF_ERROR(kind.CancelCheck(ctx, q, *s));
  DAZE_RETURN_IF_ERROR(kind.MarkCancelled(ctx, q, *s, r.Now));
  DAZE_RETURN_IF_ERROR(kind.AfterCancel(ctx, q, ix, *s, r.Now));
  DAZE_RETURN_IF_ERROR(kind.Reindex(ctx, q, ix, *s));
  return s;
}

}  // namespace daze::doccore
