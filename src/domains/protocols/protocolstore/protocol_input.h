// What writes of protocols hand in: a protocol as its editor writes it with
// its recipients and agenda, one agenda entry with its responsibles, and the
// change of one agenda entry. The adapters fill these from the requests; the
// protocol service (protocol_service.h) and the meeting tool set write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domains/protocols/protocolpeople/roster.h"

namespace daze::protocolstore {

// One responsible of an agenda entry as handed in; the list position is the
// stored sort order, SortOrder is not used when writing.
struct ProtocolEntryResponsibleInput {
  int64_t SortOrder = 0;
  std::optional<std::string> EmployeeID;
  std::optional<std::string> CompanyID;
  std::optional<std::string> ContactID;
  std::optional<std::string> DueDate;  // "YYYY-MM-DD"
  bool AllPartners = false;
  std::string Name;
};

// One agenda entry: the item (existing, or the id a new item is to get) and
// what this meeting says about it.
struct ProtocolItemInput {
  std::optional<std::string> ItemID;
  std::optional<std::string> EntryID;
  std::vector<ProtocolEntryResponsibleInput> Responsibles;
  std::optional<std::string> CompletedOn;  // "YYYY-MM-DD"
  std::optional<std::string> Title;
  std::optional<std::string> SectionRoleID;  // a "trade" lookup value
  std::optional<std::string> AudienceID;
  std::optional<std::string> EntryAudienceID;
  std::string Status;  // empty: "open"
};

// What a change of one agenda entry supplies.
struct AgendaEntryInput {
  std::vector<ProtocolEntryResponsibleInput> Responsibles;
  std::optional<std::string> AudienceID;
};

// A protocol as its editor writes it; dates are "YYYY-MM-DD".
struct ProtocolInput {
  std::string SeriesID;
  std::string Language;
  std::optional<std::string> IssueDate;
  std::optional<std::string> Subject;
  std::optional<std::string> SubjectExtra;
  bool SubjectExtraEnabled = false;
  std::optional<std::string> Notes;
  std::optional<std::string> EmployeeID;
  std::optional<int64_t> SequenceNo;  // absent: the series' next one
  std::optional<std::string> Location;
  std::optional<std::string> StartTime;
  std::optional<std::string> EndTime;
  std::optional<std::string> PreviousProtocolID;  // stored at creation only
  std::optional<std::string> NextSubject;
  std::optional<std::string> NextDate;
  std::optional<std::string> NextStartTime;
  std::optional<std::string> NextEndTime;
  std::optional<std::string> NextLocation;
  std::vector<protocolpeople::ProtocolRecipientInput> Recipients;  // replaced on every save
  // Absent: the agenda stays; present (also empty): it is replaced.
  std::optional<std::vector<ProtocolItemInput>> Items;
};

}  // namespace daze::protocolstore
