// The protocol's edit form: its fields, recipients and items with their entries,
// each with label, type, control and print path.
#include "print/builtins/form.h"

namespace daze::builtins {

// Entries are filled by position as path, label, type, control, print path and members. The first
// five are all strings, so two swapped ones still compile. Inside a list the path is relative to
// the element while the print path is written in full: "name" under "protocol.recipients" prints
// at "recipients.name". The two shapes may differ: items are edited as one flat list but printed
// under "sections.items", and the trade is edited as "sectionRoleId" on the item yet printed as
// "sections.roleName" on its section. Entries nest a third level, whose "responsible" prints
// through the list "responsibles".
std::vector<FormField> ProtocolForm() {
  return {
      {"doc.date", "Date", "date", "date", "doc.date", {}},
      {"protocol.startTime", "Start time", "time", "time", "startTime", {}},
      {"protocol.endTime", "End time", "time", "time", "endTime", {}},
      {"protocol.location", "Location", "text", "", "location", {}},
      {"protocol.employee", "Minute taker", "text", "employee", "employee", {}},
      {"doc.subject", "Subject", "text", "", "doc.subject", {}},
      {"protocol.recipients",
       "Participants and distribution",
       "list",
       "",
       "recipients",
       {
           {"name", "Name", "text", "party", "recipients.name", {}},
           {"email", "Email", "text", "", "recipients.email", {}},
           {"isAttendee", "Present", "bool", "", "recipients.isAttendee", {}},
           {"isDistributor", "Distribution list", "bool", "", "recipients.isDistributor", {}},
       }},
      {"protocol.items",
       "Protocol items",
       "list",
       "",
       "sections.items",
       {
           {"sectionRoleId", "Trade", "text", "trade", "sections.roleName", {}},
           {"itemNo", "No.", "text", "", "sections.items.itemNo", {}},
           {"title", "Item", "text", "", "sections.items.title", {}},
           {"status", "Status", "text", "protocolStatus", "sections.items.status", {}},
           {"blocks", "Item notes", "blocks", "", "sections.items.body", {}},
           {"entries",
            "Entries",
            "list",
            "",
            "sections.items.entries",
            {{"responsible", "Responsible", "text", "responsibles", "sections.items.entries.responsibles.name", {}}}},
           {"completedOn", "Completed on", "date", "date", "sections.items.completedOn", {}},
       }},
      {"protocol.nextSubject", "Next meeting topic", "text", "", "next.subject", {}},
      {"protocol.nextDate", "Next meeting date", "date", "date", "next.date", {}},
      {"protocol.nextLocation", "Next meeting location", "text", "", "next.location", {}},
  };
}

}  // namespace daze::builtins
