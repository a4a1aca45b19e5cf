// The life of a document: its issue, the start of its correction and its
// cancellation, each one function of the core that runs the steps every kind
// shares and asks the kind's hooks (registeredKind::Life, document_kinds.h)
// for what only the kind knows. Each runs on the caller's transaction.
//
//   auto issued = doccore::IssueDocument(ctx, q, ix, {.Type = "invoice", .ID = id, .Actor = actor,
//                                                     .Now = now, .Numbering = &numbering});
//   const auto& rec = static_cast<const invoiceLife&>(**issued).Record;
//
// An issue: the kind loads its record (its first hook; the core hands the
// state it returns to every later one), the caller's admission sees it, the
// kind checks it and plans the issue (date, number or number range, project,
// recipient references); the core takes the reason of a pending correction,
// draws the number from the range and resolves the recipient; the kind
// rewrites its amounts; the core builds the common members of the snapshot,
// the kind its body; the kind keeps its issued totals; the core freezes the
// revision (snapshot row, revision record, issue stamp); the kind stamps its
// own row issued, does its after-issue work and rewrites its search entry.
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
#include "domains/documents/doccore/snapshot.h"

namespace daze::numbers {
class Numbering;
}
namespace daze::searchindex {
class Indexer;
}

namespace daze::doccore {

// A kind's own record of a document in one step of its life, made by the
// kind's first hook of the step and handed back to the later ones (each
// kind casts it to its own state).
class lifeState {
 public:
  virtual ~lifeState() = default;
  // The document row loaded with the record (issue), or its id (the row is
  // read by the core: correction).
  virtual const docbase::sql::Document& document() const = 0;
  virtual std::string documentID() const { return document().ID; }
};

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

using lifeStatePtr = std::shared_ptr<lifeState>;

// The hooks of a kind's life; a step whose first hook is null is not one the
// kind has (its documents answer "immutable document").
struct lifeHooks {
  // --- Issue -------------------------------------------------------------
  // Loads the record to issue (`id` is the kind's own id); takes the kind's
  // locks.
  Result<lifeStatePtr> (*IssueLoad)(const Context& ctx, const dbx::Handle& q, const std::string& id) = nullptr;
  // The kind's checks before the issue and its plan; `now` is the instant of
  // the issue.
  Result<issuePlan> (*IssueCheck)(const Context& ctx, const dbx::Handle& q, lifeState& s, SysTime now) = nullptr;
  // The kind's totals from the resolved recipient (plan->Recipient),
  // rewritten where it stores them; may set plan->PredecessorDocumentID.
  // Null: none.
  Error (*IssueAmounts)(const Context& ctx, const dbx::Handle& q, lifeState& s, issuePlan* plan,
                        SysTime now) = nullptr;
  // The kind's body of the snapshot whose common members are built.
  Error (*SnapshotBody)(const Context& ctx, const dbx::Handle& q, const lifeState& s, const issuePlan& plan,
                        const orgsettings::SettingsMap& settings, issuedSnapshot* out) = nullptr;
  // The figures the kind keeps of the issue beside the snapshot, written
  // before the revision is frozen. Null: none.
  Error (*IssuedTotals)(const Context& ctx, const dbx::Handle& q, const lifeState& s, const issuePlan& plan,
                        SysTime now) = nullptr;
  // Stamps the kind's row issued ("immutable document" when it changed
  // meanwhile).
  Error (*MarkIssued)(const Context& ctx, const dbx::Handle& q, lifeState& s, const issuePlan& plan,
                      std::string_view actor, SysTime now) = nullptr;
  // What follows the issue in its transaction (an invoice cancels the one
  // it corrects). Null: nothing.
  Error (*AfterIssue)(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix, lifeState& s,
                      SysTime now) = nullptr;

  // --- Correction --------------------------------------------------------
  // Loads the record whose correction starts (its document row is read by
  // the core).
  Result<lifeStatePtr> (*CorrectionLoad)(const Context& ctx, const dbx::Handle& q, const std::string& id) = nullptr;
  // Whether the record may be corrected now, given its document row.
  Error (*CorrectionCheck)(const Context& ctx, const dbx::Handle& q, lifeState& s,
                           const docbase::sql::Document& doc) = nullptr;
  // The kind's row reopened for the correction. Null: nothing.
  Error (*MarkCorrecting)(const Context& ctx, const dbx::Handle& q, lifeState& s, std::string_view actor,
                          SysTime now) = nullptr;

  // --- Cancellation ------------------------------------------------------
  Result<lifeStatePtr> (*CancelLoad)(const Context& ctx, const dbx::Handle& q, const std::string& id) = nullptr;
  Error (*CancelCheck)(const Context& ctx, const dbx::Handle& q, lifeState& s) = nullptr;
  // Stamps the kind's row cancelled.
  Error (*MarkCancelled)(const Context& ctx, const dbx::Handle& q, lifeState& s, SysTime now) = nullptr;
  // What follows the cancellation in its transaction. Null: nothing.
  Error (*AfterCancel)(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix, lifeState& s,
                       SysTime now) = nullptr;

  // --- Every step --------------------------------------------------------
  // Rewrites the record's search entry after the step and leaves the record
  // as the step left it in the state (the step's answer).
  Error (*Reindex)(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix, lifeState& s) = nullptr;
};

struct issueRequest {
  std::string_view Type;  // the kind
  std::string_view ID;    // the kind's record
  std::string_view Actor;  // the acting employee; empty: none
  SysTime Now{};           // the instant of the issue
  // Draws the numbers of a plan with a number range.
  const numbers::Numbering* Numbering = nullptr;
  // The caller's check of the record as loaded, before anything is checked
  // or written; its error ends the issue.
  std::function<Error(const dbx::Handle& q, const lifeState& s)> Admit;
};

// Issues the document; the state is the kind's record as its Reindex left
// it.
Result<lifeStatePtr> IssueDocument(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                                   const issueRequest& r);

struct correctionRequest {
  std::string_view Type;
  std::string_view ID;
  std::string_view Reason;  // trimmed, not empty
  std::string_view Actor;
  SysTime Now{};
};

// Starts the correction of an issued document, or replaces the reason of
// the one under way: "conflict" when the document row is no longer one to
// correct.
Result<lifeStatePtr> CorrectDocument(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                                     const correctionRequest& r);

struct cancelRequest {
  std::string_view Type;
  std::string_view ID;
  SysTime Now{};
  // Given the kind's state as loaded, before the kind's checks: the caller
  // notes there what it brings to the cancellation (an invoice: the
  // correction that replaces it). Null: nothing.
  std::function<void(lifeState& s)> Prepare;
};

// Cancels an issued document.
Result<lifeStatePtr> CancelDocument(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                                    const cancelRequest& r);

}  // namespace daze::doccore
