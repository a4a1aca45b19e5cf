// The protocol as a document: the protocol view its issued snapshot freezes
// (the extension in member "protocol"), the snapshot of a protocol being
// issued, its print records, live and issued, its audience variants and its
// part of the template choice. The protocol kind (protocolstore::protocolKind,
// protocolstore/protocol_kind.h) answers the document core with these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/documents/doccore/lifecycle.h"
#include "domains/documents/doccore/snapshot.h"
#include "print/block/block.h"

namespace daze::protocoldoc {

struct ProtocolRecord;  // domains/protocols/protocoldoc/record.h

// The protocol view; members omitted when empty unless noted.
struct protocolResponsibleView {
  std::string Name;
  std::string Mode;
  std::string DueDate;
  bool AllPartners = false;
  bool operator==(const protocolResponsibleView&) const = default;
};

struct protocolEntryView {
  std::string EntryID;
  std::string EntryNo;  // "001", "002", ...
  std::string AudienceID;
  std::string Date;
  bool IsCurrent = false;
  std::vector<protocolResponsibleView> Responsibles;
  bool operator==(const protocolEntryView&) const = default;
};

struct protocolItemView {
  std::string ItemID;
  std::string ItemNo;
  std::string Title;
  std::string SectionRoleID;
  std::string SectionCode;
  std::string SectionName;
  std::string SectionParty;
  std::string AudienceID;
  std::string Status;
  std::string CompletedOn;
  std::string Rank;
  std::vector<block::Block> Blocks;  // the body as a one-element list
  std::vector<protocolEntryView> Entries;
};

struct protocolRecipientView {
  std::string Name;
  std::string RoleCode;
  std::string RoleName;
  std::string Email;
  bool IsAttendee = false;     // always written
  bool IsDistributor = false;  // always written
  bool operator==(const protocolRecipientView&) const = default;
};

struct protocolView {
  std::string SeriesID;
  std::string SeriesTitle;
  int64_t SequenceNo = 0;  // always written
  std::string CategoryID;
  std::string Category;
  std::string CategoryCode;
  std::string Location;
  std::string StartTime;
  std::string EndTime;
  std::string Employee;
  int64_t NextSequenceNo = 0;
  std::string NextSubject;
  std::string NextLocation;
  std::string NextDate;
  std::string NextStartTime;
  std::string NextEndTime;
  std::vector<protocolRecipientView> Recipients;
  std::vector<protocolItemView> Items;
};

// The snapshot member of the protocol view, and the conflict answered for an
// issued protocol whose snapshot lacks it.
inline constexpr std::string_view kSnapshotMember = "protocol";
inline constexpr std::string_view kViewMissing =
    "this protocol was issued before its items were frozen and has to be re-issued";

// The protocol view read from its snapshot member.
Result<std::shared_ptr<const doccore::snapshotExtension>> decodeProtocolExtension(const json::Value& member);
// A protocol's print record: its own with the letter's sender and head, the
// subject emptied when it only repeats the series.
std::optional<doccore::PrintRecord> protocolRecord(const doccore::letterFacts& f);
// The print record of the protocol as its rows stand.
Result<doccore::Printable> liveProtocol(const Context& ctx, const dbx::Handle& q,
                                        const docbase::sql::GetDocumentOwnerRow& owner, SysTime now);
// The protocol record of the frozen view as far as the selection shows it.
Error issuedProtocol(const Context& ctx, const dbx::Handle& q, const doccore::issuedSource& src,
                     doccore::letterFacts* facts, doccore::issuedKindFacts* out);
// The audience variants of an issued protocol.
Result<doccore::computedVariants> protocolVariants(const Context& ctx, const dbx::Handle& q,
                                                   const std::string& document_id,
                                                   const doccore::issuedSnapshot& snap);
// The series' own template first and its category.
Result<doccore::templateHint> protocolTemplateHint(const Context& ctx, const dbx::Handle& q,
                                                   const doccore::Printable& p);

// The protocol view of an issued snapshot; null when it has none.
const protocolView* issuedProtocolView(const doccore::issuedSnapshot& s);

// Makes `view` the snapshot's extension.
void setIssuedProtocolView(doccore::issuedSnapshot* s, protocolView view);

// The members a protocol adds to a snapshot whose common members are built
// (`settings` are those they were built with): the protocol view, the notes
// and the payment terms.
Error protocolSnapshotBody(const Context& ctx, const dbx::Handle& q, const ProtocolRecord& rec,
                           const orgsettings::SettingsMap& settings, doccore::issuedSnapshot* out);

}  // namespace daze::protocoldoc
