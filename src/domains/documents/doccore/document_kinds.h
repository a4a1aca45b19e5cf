// The registry of document kinds: what the document core needs of a kind it
// does not know itself, where it meets a document of a type it reads from the
// row (print, access, search, mail). A kind is a class deriving from
// documentKind: its facts (kindFacts: type, capability, who reads its
// figures, what a search hit and a mail of it carry), the print record of a
// live document, the kind's facts in the print record of an issued revision,
// the member of the issued snapshot that holds the kind's extension with its
// reader, the audience variants an issued revision prints in, and the kind's
// part of the template choice (a protocol's series). The same class carries
// the kind's life (lifecycle.h), which its own store hands to the core
// directly. Each kind is one object of its package (invoicestore::InvoiceKind,
// protocolstore::ProtocolKind); the process registers the whole list once
// (RegisterKinds, from assembly) before serving, and the table is immutable
// after: reads take no lock. The core looks kinds up by document type and
// never names one.
//
//   const documentKind* k = findDocumentKind(owner.DocType);
//   if (k == nullptr) return ...;
//   return k->LivePrintable(ctx, q, owner, now);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/documents/docbase/document.h"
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

// The facts of a kind, which access, the global search, the collaboration
// rooms, mail and printing ask instead of naming a type.
struct kindFacts {
  std::string Type;  // the document type ("invoice", "protocol")
  // Its documents carry financial figures (the amount a search hit shows).
  bool Financial = false;
  // The label a search hit shows for a draft of it (status "open") that has
  // no title; empty: the hit's detail, as for a document of any other state.
  std::string DraftSearchLabel;
  // The capability (the module switch) its documents need.
  std::string Capability = "documents";
  // Who may read the figures of its documents: everyone, or only
  // "finance:read" and the project's manager (projectaccess::readsProjectFigures).
  enum class figuresReaders { Everyone, FinanceOrProjectManager };
  figuresReaders FiguresReaders = figuresReaders::Everyone;
  // The global search lists its documents (when Capability is enabled).
  bool Searchable = false;
  // The purpose a mail of its documents is sent for (the mail account bound
  // to it).
  std::string MailPurpose = "rechnung";
  // Whom a mail of its documents goes to: the document's party, or the
  // recipients of its audiences, one mail per audience variant.
  enum class mailRecipients { Party, Audiences };
  mailRecipients MailRecipients = mailRecipients::Party;
  // The snapshot member holding the kind's extension (the member as stored,
  // an object, read by DecodeExtension); empty when the kind adds none.
  std::string SnapshotMember;
  // The conflict answered for an issued revision whose snapshot lacks the
  // extension; empty when such a revision prints.
  std::string ExtensionMissing;
};

// A document kind as the core meets it; an object without state of its own.
class documentKind {
 public:
  using figuresReaders = kindFacts::figuresReaders;
  using mailRecipients = kindFacts::mailRecipients;

  explicit documentKind(kindFacts facts) : facts_(std::move(facts)) {}
  virtual ~documentKind() = default;
  documentKind(const documentKind&) = delete;
  documentKind& operator=(const documentKind&) = delete;

  const kindFacts& Facts() const { return facts_; }

  // The print record of the document as its rows stand.
  virtual Result<Printable> LivePrintable(const Context& ctx, const dbx::Handle& q,
                                          const docbase::sql::GetDocumentOwnerRow& owner, SysTime now) const = 0;
  // The kind's facts of an issued revision; `facts` carries the document
  // date already.
  virtual Error IssuedFacts(const Context& ctx, const dbx::Handle& q, const issuedSource& src, letterFacts* facts,
                            issuedKindFacts* out) const = 0;
  // The print record of its letter parts (letterFacts::value). Default: none.
  virtual std::optional<PrintRecord> LetterRecord(const letterFacts&) const { return std::nullopt; }
  // The kind's extension read from its snapshot member (Facts().SnapshotMember).
  // Default: the kind adds none, and a member of that name is refused.
  virtual Result<std::shared_ptr<const snapshotExtension>> DecodeExtension(const json::Value& member) const;
  // The print variants of an issued revision whose snapshot has the
  // extension. Default: none.
  virtual Result<computedVariants> AudienceVariants(const Context&, const dbx::Handle&, const std::string&,
                                                    const issuedSnapshot&) const {
    return computedVariants{};
  }
  // The kind's part of the template choice for the printable. Default: none.
  virtual Result<templateHint> TemplateHint(const Context&, const dbx::Handle&, const Printable&) const {
    return templateHint{};
  }

 private:
  const kindFacts facts_;
};

// Registers the process's whole list of kinds, checked whole: every kind
// present, with a type, a capability and a mail purpose, no type twice, a
// snapshot member only with its conflict for a revision that lacks it. The
// first call that passes fills the table, which is immutable after; a later
// call with the same list (the same objects in the same order) changes
// nothing, any other is refused. An error names what is wrong and registers
// nothing.
Error RegisterKinds(const std::vector<const documentKind*>& kinds);

// The kind of a document type; null when none is registered.
const documentKind* findDocumentKind(std::string_view type);

// The refusal for a printable document type without a registered kind.
Error unregisteredKind(std::string_view type);

// The registered kinds in order of registration.
const std::vector<const documentKind*>& documentKinds();

}  // namespace daze::doccore
