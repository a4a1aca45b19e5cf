// The registry of document kinds: what the document core needs of a kind it
// does not know itself. Per kind the print record of a live document, the
// kind's facts in the print record of an issued revision, and the member of
// the issued snapshot that holds the kind's extension with its reader, the
// audience variants an issued revision prints in, and the kind's part of the
// template choice (a protocol's series). Each kind has its own register
// function beside its services (invoicestore::RegisterInvoiceKind,
// protocoldoc::RegisterProtocolKind), which assembly::Attach calls at start;
// the core looks kinds up by document type and never names one.
//
//   const registeredKind* k = findDocumentKind(owner.DocType);
//   if (k == nullptr) return ...;
//   return k->LivePrintable(ctx, q, owner, now);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/doccore/lifecycle.h"
#include "domains/documents/doccore/printable.h"
#include "domains/documents/doccore/snapshot.h"
#include "domains/documents/doccore/totals_block.h"
#include "domains/documents/doccore/variants.h"

namespace daze::json {
class Value;
}

namespace daze::doccore {

// Which items and entries of an issued revision print: all of them, or only
// the listed ones of an audience variant.
struct issuedSelection {
  bool All = true;
  std::vector<std::string> ItemIDs;
  std::vector<std::string> EntryIDs;
};

// What the core hands a kind for the print record of an issued revision.
struct issuedSource {
  const issuedSnapshot& Snapshot;
  const docbase::sql::GetDocumentOwnerRow& Owner;
  const issuedSelection& Selection;
};

// What a kind adds to the print record of an issued revision beside the
// letter facts it sets itself (replaced number, protocol record).
struct issuedKindFacts {
  std::string Title;                           // the printed title; empty: the document type's
  std::vector<vatGroupView> Groups;            // the issued VAT groups
  std::vector<priorInvoice> Prior;             // earlier invoices of the chain, oldest first
  std::string SeriesID;
  std::string CategoryID;
};

// What a kind adds to the choice of the template that prints a document
// before the assignments are asked: the templates tried first, in order, and
// the category that replaces the printable's.
struct templateHint {
  std::vector<std::string> OwnTemplateIDs;
  std::optional<std::string> CategoryID;
};

struct registeredKind {
  std::string Type;  // the document type ("invoice", "protocol")
  // The kind's facts, which access, the global search, the collaboration
  // rooms and printing ask instead of naming a type.
  // Its documents carry financial figures (amounts a search hit shows).
  bool Financial = false;
  // The capability (the module switch) its documents need.
  std::string Capability = "documents";
  // Who may read the figures of its documents: everyone, or only
  // "finance:read" and the project's manager (projectaccess::readsProjectFigures).
  enum class figuresReaders { Everyone, FinanceOrProjectManager };
  figuresReaders FiguresReaders = figuresReaders::Everyone;
  // The global search lists its documents (when Capability is enabled).
  bool Searchable = false;
  // The print record of its letter parts (letterFacts::value); null when the
  // kind prints none.
  std::optional<PrintRecord> (*LetterRecord)(const letterFacts& facts) = nullptr;
  // The snapshot member holding the kind's extension and its reader (the member
  // as stored, an object); empty when the kind adds none.
  std::string SnapshotMember;
  Result<std::shared_ptr<const snapshotExtension>> (*DecodeExtension)(const json::Value& member) = nullptr;
  // The conflict answered for an issued revision whose snapshot lacks the
  // extension; empty when such a revision prints.
  std::string ExtensionMissing;
  // The print record of the document as its rows stand.
  Result<Printable> (*LivePrintable)(const Context& ctx, const dbx::Handle& q,
                                     const docbase::sql::GetDocumentOwnerRow& owner, SysTime now) = nullptr;
  // The kind's facts of an issued revision; `facts` carries the document
  // date already.
  Error (*IssuedFacts)(const Context& ctx, const dbx::Handle& q, const issuedSource& src, letterFacts* facts,
                       issuedKindFacts* out) = nullptr;
  // The print variants of an issued revision whose snapshot has the extension;
  // null when the kind prints no variants.
  Result<computedVariants> (*AudienceVariants)(const Context& ctx, const dbx::Handle& q,
                                               const std::string& document_id, const issuedSnapshot& s) = nullptr;
  // The kind's part of the template choice for the printable; null when the
  // kind adds none.
  Result<templateHint> (*TemplateHint)(const Context& ctx, const dbx::Handle& q, const Printable& p) = nullptr;
  // What the kind adds to the issue, correction and cancellation the core
  // runs (lifecycle.h); empty when its documents have no life there.
  lifeHooks Life;
};

// Adds the kind (a second entry of one type replaces the first). Returns
// true, so that a register function can run it once through a local static.
bool registerDocumentKind(registeredKind kind);

// The kind of a document type; null when none is registered.
const registeredKind* findDocumentKind(std::string_view type);

// The refusal for a printable document type without a registered kind.
Error unregisteredKind(std::string_view type);

// The registered kinds in order of registration.
const std::vector<registeredKind>& documentKinds();

}  // namespace daze::doccore
