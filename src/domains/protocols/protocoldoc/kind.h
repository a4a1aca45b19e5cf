// The protocol kind of document: the protocol view its issued snapshot
// freezes (the extension in member "protocol"), the snapshot of a protocol being
// issued, its print records, live and issued, and its audience variants,
// registered in the registry of kinds (domains/documents/doccore/document_kinds.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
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

// Adds the protocol kind to the registry of document kinds with the hooks of
// its issue and correction (`life`, protocolstore::ProtocolLifeHooks: they
// write the protocol's rows, which are the protocol store's). The process
// calls it where it assembles its server (assembly::Attach), before anything
// prints, issues or reads an issued protocol; later calls change nothing,
// but for a first call with hooks after calls without.
void RegisterProtocolKind(const doccore::lifeHooks& life = {});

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
