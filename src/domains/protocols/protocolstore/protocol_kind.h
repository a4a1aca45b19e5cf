// The protocol kind of document, whole: its facts for the readers that meet a
// protocol by its type (capability, search, mail to its audiences, the
// snapshot member of its frozen view), its print records and variants (the
// protocol document's, protocoldoc/protocoldoc.h), and its steps of the issue and
// the correction the document core runs over the protocol's rows, which are
// this store's (protocol_issue.cc). The protocol service hands ProtocolKind()
// to the core where it issues or corrects; the process registers it with the
// other kinds (doccore::RegisterKinds).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domains/documents/doccore/document_kinds.h"
#include "domains/documents/doccore/lifecycle.h"
#include "domains/protocols/protocoldoc/record.h"

namespace daze::protocolstore {

// The protocol in a step of its life the document core runs; after the
// step the record is the step's answer.
struct protocolLife {
  std::string ID;          // the protocol
  std::string DocumentID;  // its document
  protocoldoc::ProtocolRecord Record;
  bool Reopen = false;  // correction: the protocol is issued and opens again

  const docbase::sql::Document& document() const { return Record.Document; }
  std::string documentID() const { return DocumentID; }
};

class protocolKind final : public doccore::documentKind,
                           public doccore::issuingKind<protocolLife>,
                           public doccore::correctingKind<protocolLife> {
 public:
  protocolKind();

  // --- The document kind ---------------------------------------------------
  Result<doccore::Printable> LivePrintable(const Context& ctx, const dbx::Handle& q,
                                           const docbase::sql::GetDocumentOwnerRow& owner,
                                           SysTime now) const override;
  Error IssuedFacts(const Context& ctx, const dbx::Handle& q, const doccore::issuedSource& src,
                    doccore::letterFacts* facts, doccore::issuedKindFacts* out) const override;
  std::optional<doccore::PrintRecord> LetterRecord(const doccore::letterFacts& facts) const override;
  Result<std::shared_ptr<const doccore::snapshotExtension>> DecodeExtension(const json::Value& member) const override;
  Result<doccore::computedVariants> AudienceVariants(const Context& ctx, const dbx::Handle& q,
                                                     const std::string& document_id,
                                                     const doccore::issuedSnapshot& s) const override;
  Result<doccore::templateHint> TemplateHint(const Context& ctx, const dbx::Handle& q,
                                             const doccore::Printable& p) const override;

  // --- Its life --------------------------------------------------------------
  std::string_view LifeType() const override { return "protocol"; }
  Result<std::shared_ptr<protocolLife>> IssueLoad(const Context& ctx, const dbx::Handle& q,
                                                  const std::string& id) const override;
  Result<doccore::issuePlan> IssueCheck(const Context& ctx, const dbx::Handle& q, protocolLife& s,
                                        SysTime now) const override;
  Error SnapshotBody(const Context& ctx, const dbx::Handle& q, const protocolLife& s, const doccore::issuePlan& plan,
                     const orgsettings::SettingsMap& settings, doccore::issuedSnapshot* out) const override;
  Error MarkIssued(const Context& ctx, const dbx::Handle& q, protocolLife& s, const doccore::issuePlan& plan,
                   std::string_view actor, SysTime now) const override;
  Result<std::shared_ptr<protocolLife>> CorrectionLoad(const Context& ctx, const dbx::Handle& q,
                                                       const std::string& id) const override;
  Error CorrectionCheck(const Context& ctx, const dbx::Handle& q, protocolLife& s,
                        const docbase::sql::Document& doc) const override;
  Error MarkCorrecting(const Context& ctx, const dbx::Handle& q, protocolLife& s, std::string_view actor,
                       SysTime now) const override;
  Error Reindex(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix, protocolLife& s) const override;
};

// The protocol kind, one object for the process.
const protocolKind& ProtocolKind();

}  // namespace daze::protocolstore
