// Protocols as the API answers them: the record of a loaded protocol with
// its recipients and agenda (every item of this meeting with its entries
// up to it), and the API's inputs mapped to the protocol service's.
// Included by operation files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/apigen/parts/protocols.h"
#include "api/apigen/shared.h"
#include "base/core/text.h"
#include "directory/partyrecords/addressees.h"
#include "frame/party_records.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocolstore/protocol_input.h"
#include "frame/answers.h"

namespace daze::protocols {


// A stored date as the API writes it, null when there is none.
inline std::optional<std::string> day(const std::optional<Date>& d) {
  if (!d) return std::nullopt;
  return FormatDate(*d);
}

// The record without its sending state. A list row (summary) carries its
// stored entry count and neither recipients nor items.
apigen::Protocol protocolResponse(const protocoldoc::ProtocolRecord& rec);

// The agenda of a full record in the order items first appear (rank,
// unranked last, id), each with its entries from the oldest meeting to this
// one; the current entry gives the item's entry, responsibles and due date.
std::vector<apigen::ProtocolAgendaItem> protocolAgendaItems(const protocoldoc::ProtocolRecord& rec);

// The API's protocol as the service's input (the previous protocol is never
// set through it).
protocolstore::ProtocolInput protocolInput(const apigen::ProtocolInput& in);

// A stored responsible (of an agenda entry or of an item's entries) as the
// API answers it, each party's photo when its digest and size are stored;
// the mode is not part of the record.
template <class Row>
apigen::ProtocolAgendaItemResponsible responsibleWithPhotos(const Row& r) {
  return apigen::ProtocolAgendaItemResponsible{
      .AllPartners = r.AllPartners,
      .CompanyId = r.CompanyID,
      .CompanyName = r.CompanyName.empty() ? std::nullopt : std::optional<std::string>(r.CompanyName),
      .CompanyPhoto = frame::listPhoto(r.CompanyPhotoSha, r.CompanyPhotoWidth, r.CompanyPhotoHeight),
      .ContactId = r.ContactID,
      .ContactPhoto = frame::listPhoto(r.ContactPhotoSha, r.ContactPhotoWidth, r.ContactPhotoHeight),
      .DueDate = r.DueDate ? std::optional<std::string>(FormatDate(*r.DueDate)) : std::nullopt,
      .EmployeeId = r.EmployeeID,
      .EmployeePhoto = frame::listPhoto(r.EmployeePhotoSha, r.EmployeePhotoWidth, r.EmployeePhotoHeight),
      .Id = r.ID,
      .Name = r.Name,
      .SortOrder = r.SortOrder};
}

// The responsibles (of an agenda item input or an agenda item record) in
// list order; the sort order is the position, the one sent is ignored.
template <class Responsible>
std::vector<protocolstore::ProtocolEntryResponsibleInput> responsibleInputs(const std::vector<Responsible>& in) {
  std::vector<protocolstore::ProtocolEntryResponsibleInput> out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); i++) {
    const Responsible& r = in[i];
    out.push_back({.SortOrder = static_cast<int64_t>(i),
                   .EmployeeID = r.EmployeeId,
                   .CompanyID = r.CompanyId,
                   .ContactID = r.ContactId,
                   .DueDate = r.DueDate,
                   .AllPartners = r.AllPartners,
                   .Name = r.Name});
  }
  return out;
}

}  // namespace daze::protocols
