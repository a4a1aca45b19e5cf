// The protocol form: fields in screen order with labels, types, controls and
// print paths, list members, and independent results.
#include "print/builtins/form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace daze::builtins {
namespace {

// Every field as "depth path|label|type|control|print", members after their list.
void Flatten(const std::vector<FormField>& fields, int depth, std::vector<std::string>* out) {
  // Walks depth first, so the resulting rows have the same order as the form read from top to
  // bottom. An unset part leaves nothing between its bars, as in "text||location" for a field
  // without a control.
  for (const FormField& f : fields) {
    out->push_back(std::to_string(depth) + " " + f.Path + "|" + f.Label + "|" + f.Type + "|" + f.Control + "|" +
                   f.Print);
    Flatten(f.Fields, depth + 1, out);
  }
}

TEST(ProtocolForm, FieldsInScreenOrder) {
  const std::vector<FormField> form = ProtocolForm();
  std::vector<std::string> rows;
  Flatten(form, 0, &rows);
  // Paths of members are relative to their list, while print paths start at the record. The form's
  // items are one flat list, but the record groups them by section, so "sectionRoleId" prints from
  // "sections.roleName", one level above the item.
  EXPECT_THAT(
      rows, ::testing::ElementsAre(
                "0 doc.date|Date|date|date|doc.date", "0 protocol.startTime|Start time|time|time|startTime",
                "0 protocol.endTime|End time|time|time|endTime", "0 protocol.location|Location|text||location",
                "0 protocol.employee|Minute taker|text|employee|employee", "0 doc.subject|Subject|text||doc.subject",
                "0 protocol.recipients|Participants and distribution|list||recipients",
                "1 name|Name|text|party|recipients.name", "1 email|Email|text||recipients.email",
                "1 isAttendee|Present|bool||recipients.isAttendee",
                "1 isDistributor|Distribution list|bool||recipients.isDistributor",
                "0 protocol.items|Protocol items|list||sections.items",
                "1 sectionRoleId|Trade|text|trade|sections.roleName", "1 itemNo|No.|text||sections.items.itemNo",
                "1 title|Item|text||sections.items.title", "1 status|Status|text|protocolStatus|sections.items.status",
                "1 blocks|Item notes|blocks||sections.items.body", "1 entries|Entries|list||sections.items.entries",
                "2 responsible|Responsible|text|responsibles|sections.items.entries.responsibles.name",
                "1 completedOn|Completed on|date|date|sections.items.completedOn",
                "0 protocol.nextSubject|Next meeting topic|text||next.subject",
                "0 protocol.nextDate|Next meeting date|date|date|next.date",
                "0 protocol.nextLocation|Next meeting location|text||next.location"));

  // Only list fields have members, and no list field has a control.
  ASSERT_EQ(form.size(), 11u);
  for (size_t i = 0; i < form.size(); ++i) {
    // Positions 6 and 7 are the recipients and the protocol items.
    const bool list = i == 6 || i == 7;
    EXPECT_EQ(form[i].Type == "list", list) << form[i].Path;
    EXPECT_EQ(form[i].Fields.empty(), !list) << form[i].Path;
  }
  EXPECT_EQ(form[6].Fields.size(), 4u);
  EXPECT_EQ(form[7].Fields.size(), 7u);
  // Member 5 of the items is "entries", the only list inside a list; its single member is
  // "responsible".
  EXPECT_EQ(form[7].Fields[5].Fields.size(), 1u);
}

TEST(ProtocolForm, EveryCallIsFresh) {
  std::vector<FormField> a = ProtocolForm();
  // The changes touch a label, a list two levels down and the length of the form itself, so shared
  // storage at any depth would be noticed.
  a[0].Label = "changed";
  a[7].Fields[5].Fields.clear();
  a.pop_back();
  const std::vector<FormField> b = ProtocolForm();
  // Stops the test on a wrong size, because the checks below index into the form.
  ASSERT_EQ(b.size(), 11u);
  EXPECT_EQ(b[0].Label, "Date");
  EXPECT_EQ(b[7].Fields[5].Fields.size(), 1u);
}

}  // namespace
}  // namespace daze::builtins
