// The built-in protocol template: the minutes of a site meeting on the letter
// frame's page, with heading and meeting facts, the participant table, the
// items grouped by trade with their entries and responsibles, the next
// meeting and the closing terms.
#include "print/builtins/nodes.h"
#include "print/builtins/templates.h"

namespace daze::builtins {

using namespace nodes;  // NOLINT: the builders read as node lists

namespace {

// An empty box that only holds a column's width.
TNode Spacer(const std::string& id, double mm) { return render::TBox{.Base = Id(id, {.Width = Mm(mm)})}; }

// Sets the literal's own bold flag, so the text keeps the surrounding style's size and colour;
// naming "strong" would replace that style.
TSpan Bold(std::string text) { return render::Lit{.Text = std::move(text), .Bold = true}; }

// The value in "strong" when the flag is present, else plain.
TSpan strongIf(const std::string& flag, const std::string& path) {
  // Both branches bind the same path, so the flag changes only the look and never hides the value.
  return render::IfSpan{.Cond = Present(flag), .Then = {Bind(path, "strong")}, .Else = {Bind(path)}};
}

// A row of two: the title takes what the 78 mm column of facts leaves free. The end time sits
// inside the start time's condition, so an end without a start prints no time line here, unlike
// timeRange, which has a case for it.
TNode heading() {
  return Box(Id("heading", {.SpaceBefore = 8}), "row", 10,
             {
                 Para(Id("title", {.Width = Fr(1)}), "title", {Bind("series"), Lit(" Nr. "), Bind("sequenceNo")}),
                 Box(Id("meta", {.Width = Mm(78), .Align = "right"}), "", 0,
                     {
                         Para(Id("date", {.Align = "right"}), "", {Lit("Datum ", "label"), Bind("doc.date")}),
                         If("timeIf", Present("startTime"),
                            {Para(Id("time", {.Align = "right"}), "",
                                  {Lit("Zeit ", "label"), Bind("startTime"),
                                   IfSpan(Present("endTime"), {Lit(" – "), Bind("endTime")})})}),
                         metaLineIf("location", "Ort", "location", {}),
                         metaLineIf("employee", "Protokoll", "employee", {}),
                         projectLine(),
                     }),
             });
}

// The column list, the head cells and the cells of each row are matched by position, so a new
// column needs an entry in all three. The two mark columns are fixed at 20 mm and the first two
// share the rest 1.6 to 1: of 130 mm they would get 80 and 50. The name cell stacks two
// paragraphs, the second only when there is an email.
TNode recipientTable() {
  render::TGrid grid{
      .Base = Id("recipientTable", {.SpaceBefore = 1.5}),
      .Style = "table",
      .Columns = {{.Width = Fr(1.6)},
                  {.Width = Fr(1)},
                  {.Width = Mm(20), .Align = "center"},
                  {.Width = Mm(20), .Align = "center"}},
      .Head = render::Row{.ID = "recipientsHead",
                          .Cells = {Cell("recipientsHeadName", {Lit("Name")}),
                                    Cell("recipientsHeadRole", {Lit("Funktion")}),
                                    Cell("recipientsHeadAttendee", {Lit("Anwesend")}),
                                    Cell("recipientsHeadDistributor", {Lit("Verteiler")})}},
      .Rows = {render::EachRow{
          .ID = "recipientRows",
          .Over = "recipients",
          .As = "recipient",
          .Rows = {render::Row{
              .ID = "recipient",
              .Cells = {{Para(Id("recipientName"), "", {Bind("recipient.name")}),
                         If("recipientEmailIf", Present("recipient.email"),
                            {Para(Id("recipientEmail"), "label", {Bind("recipient.email")})})},
                        Cell("recipientRole", {Bind("recipient.role")}),
                        Cell("recipientAttendee", {Bind("recipient.isAttendee", "", "mark")}),
                        Cell("recipientDistributor", {Bind("recipient.isDistributor", "", "mark")})},
          }},
      }},
  };
  // Caption and table hang on one condition, so an absent list leaves no lone caption.
  // protocolTerms tests the same path before it refers to the list of participants. The grid is
  // moved into the box and must not be used after this.
  return If("recipientsIf", Present("recipients"),
            {Box(Id("recipients", {.SpaceBefore = 5}), "", 0,
                 {Para(Id("recipientsCaption"), "strong", {Lit("Teilnehmer / Verteiler")}), std::move(grid)})});
}

// The column captions are placed once, above the loop, and serve all sections. protocolSection is
// called a single time, while the template is built; the loop then applies its nodes to each
// record. The name given in As is the prefix that the body's paths start with, so renaming
// "section" means changing those paths too.
TNode sections() {
  return If("sectionsIf", Present("sections"),
            {Box(Id("sections", {.SpaceBefore = 5}), "", 0,
                 {
                     Para(Id("sectionsCaption"), "strong", {Lit("Protokollpunkte")}),
                     protocolItemHeader(),
                     render::Each{
                         .Base = Id("sectionEach"), .Over = "sections", .As = "section", .Body = {protocolSection()}},
                 })});
}

// The number line has no condition of its own and appears whenever "next" does. The time line
// needs one: timeRange yields nothing when both times are absent, which would leave the label
// "Zeit" standing alone. Its condition therefore has to cover the same cases as timeRange.
TNode nextMeeting() {
  return If("nextIf", Present("next"),
            {Box(Id("next", {.SpaceBefore = 5, .Keep = true}), "", 0,
                 {
                     Para(Id("nextCaption"), "strong", {Lit("Nächste Besprechung")}),
                     Box(Id("nextTerms", {.SpaceBefore = 1.5}), "", 1.4,
                         {
                             Para(Id("nextNumber"), "", {Lit("Nummer ", "label"), Bind("next.sequenceNo")}),
                             termLineIf("nextSubject", "Thema", "next.subject", {}),
                             termLineIf("nextDate", "Datum", "next.date", {}),
                             If("nextTimeIf", render::Or{.Conds = {Present("next.startTime"), Present("next.endTime")}},
                                {Para(Id("nextTime"), "", {Lit("Zeit ", "label"), timeRange("next.")})}),
                             termLineIf("nextLocation", "Ort", "next.location", {}),
                         }),
                 })});
}

}  // namespace

// The prefix must bring its own dot, as in "next.", since it is joined directly to the field
// names.
TSpan timeRange(const std::string& prefix) {
  const std::string start = prefix + "startTime", end = prefix + "endTime";
  // The case for both times must come first, because the test for the start alone also holds when
  // both are present and would drop the end. The sample's next meeting has only a start and so
  // gets the "ab" form. With neither time no case applies.
  return render::SwitchSpan{.Cases = {
                                {.Cond = render::And{.Conds = {Present(start), Present(end)}},
                                 .Spans = {Lit("von "), Bind(start), Lit(" bis "), Bind(end)}},
                                {.Cond = Present(start), .Spans = {Lit("ab "), Bind(start)}},
                                {.Cond = Present(end), .Spans = {Lit("bis "), Bind(end)}},
                            }};
}

// The flag decides only the style of the bound value. The prefix goes into both branches, so it is
// shown either way.
TSpan overdue(const std::string& flag, const std::string& path, const std::string& style, Seq<TSpan> prefix) {
  // The order matters: the first variable copies the prefix, and only then does the second take it
  // by move. Swapped, the copy would be made from a moved-from list.
  Seq<TSpan> then = prefix, otherwise = std::move(prefix);
  then.push_back(Bind(path, "overdue"));
  otherwise.push_back(Bind(path, style));
  return render::IfSpan{.Cond = Present(flag), .Then = std::move(then), .Else = std::move(otherwise)};
}

// These widths are repeated by hand in protocolItem and protocolEntry, and the columns line up
// only while all agree. The fixed columns take 16 + 30 + 24 + 22 = 92 mm and the four gaps of 5
// another 20, so the title column gets the row's width less 112 mm.
TNode protocolItemHeader() {
  auto head = [](const std::string& id, render::Width w, const std::string& text) {
    return Para(Id(id, {.Width = w}), "label", {Bold(text)});
  };
  return Box(Id("itemHeader"), "row", 5,
             {head("itemHeaderNo", Mm(16), "Punkt"), head("itemHeaderTitle", Fr(1), "Stichwort"),
              head("itemHeaderResponsible", Mm(30), "Verantwortlich"), head("itemHeaderDue", Mm(24), "Fällig"),
              head("itemHeaderStatus", Mm(22), "Status")});
}

// The heading needs a code or a role name; a party alone does not bring it up. In the sample the
// first section has neither, so its items follow without rule or heading, while the second shows
// its code, then role and party joined by a dash. The code's 16 mm match the item number column,
// which puts the name above the item titles.
TNode protocolSection() {
  return Box(Id("section", {.SpaceBefore = 1.5}), "", 0,
             {
                 If("sectionHeadingIf", render::Or{.Conds = {Present("section.code"), Present("section.roleName")}},
                    {Box(Id("sectionHeading", {.SpaceBefore = 3}), "", 1.2,
                         {render::TDivider{.Base = Id("sectionRule")},
                          Box(Id("sectionTitle"), "row", 5,
                              {Para(Id("sectionCode", {.Width = Mm(16)}), "sectionHeading", {Bind("section.code")}),
                               Para(Id("sectionName", {.Width = Fr(1)}), "sectionHeading",
                                    {Bind("section.roleName"),
                                     IfSpan(Present("section.party"), {Lit(" – "), Bind("section.party")})})})})}),
                 render::Each{.Base = Id("itemEach"), .Over = "section.items", .As = "item", .Body = {protocolItem()}},
             });
}

TNode protocolItem() {
  // The two spacers keep the responsible and due columns empty in this row, because those values
  // are printed per entry by protocolEntry. Without them the title would widen and no longer line
  // up with its caption. The completion line starts with a 16 mm spacer for the same reason, so
  // its text begins under the title.
  return Box(
      Id("item", {.SpaceBefore = 3}), "", 1.5,
      {
          render::TDivider{.Base = Id("itemRule")},
          Box(Id("itemHead"), "row", 5,
              {Para(Id("itemNo", {.Width = Mm(16)}), "", {overdue("item.isOverdue", "item.itemNo", "strong", {})}),
               Para(Id("itemTitle", {.Width = Fr(1)}), "", {Bind("item.title", "strong")}),
               Spacer("itemResponsible", 30), Spacer("itemDue", 24),
               Para(Id("itemStatus", {.Width = Mm(22)}), "", {Bind("item.status")})}),
          If("itemBodyIf", Present("item.body"),
             {Box(Id("itemBody"), "", 0, {render::Slot{.Base = Id("itemBodySlot"), .Path = "item.body"}})}),
          render::Each{.Base = Id("entryEach"), .Over = "item.entries", .As = "entry", .Body = {protocolEntry()}},
          If("completedIf", Present("item.completedOn"),
             {Box(Id("completed"), "row", 5,
                  {Spacer("completedNo", 16), Para(Id("completedOn", {.Width = Fr(1)}), "label",
                                                   {Lit("erledigt am "), Bind("item.completedOn")})})}),
      });
}

// The 59 mm box spans two header columns and the gap between them: 30 + 5 + 24. With the closing
// spacer the fixed parts come to 16 + 59 + 22 plus three gaps of 5, again 112 mm, so the date
// column is as wide as the title column. An entry without responsibles still keeps the box's
// width.
TNode protocolEntry() {
  return Box(Id("entry"), "row", 5,
             {
                 Para(Id("entryNo", {.Width = Mm(16)}), "label", {strongIf("entry.isCurrent", "entry.entryNo")}),
                 Para(Id("entryDate", {.Width = Fr(1)}), "label", {strongIf("entry.isCurrent", "entry.meetingDate")}),
                 Box(Id("entryResponsibles", {.Width = Mm(59)}), "", 1.2,
                     {render::Each{.Base = Id("responsibleEach"),
                                   .Over = "entry.responsibles",
                                   .As = "responsible",
                                   .Body = {protocolResponsible()}}}),
                 Spacer("entryStatus", 22),
             });
}

// This row fills the 59 mm box of protocolEntry, so changing a width or the gap here means
// changing that box and the header as well. The arrow stands outside the overdue span and is not
// drawn in the overdue style. Name and due date test the same flag and are marked together.
TNode protocolResponsible() {
  return Box(Id("responsible"), "row", 5,
             {
                 Para(Id("responsibleName", {.Width = Mm(30)}), "",
                      {IfSpan(Present("responsible.isAction"), {Lit("➡ ")}),
                       overdue("responsible.isOverdue", "responsible.name", "", {})}),
                 Para(Id("responsibleDue", {.Width = Mm(24)}), "",
                      {overdue("responsible.isOverdue", "responsible.dueDate", "", {})}),
             });
}

// The objection text stands in every protocol; only the distribution sentence depends on the list
// of recipients. The string pieces are joined by the language without a separator, so each piece
// but the last must end in its own blank.
TNode protocolTerms() {
  return Box(Id("terms", {.SpaceBefore = 4, .Keep = true}), "", 0.6,
             {
                 Para(Id("termsCaption"), "note", {Bold("Einwendungen und Verteilung")}),
                 Para(Id("termsObjection"), "note",
                      {Lit("Einwendungen gegen dieses Protokoll sind binnen fünf Arbeitstagen nach Erhalt schriftlich "
                           "an die im Fußbereich angeführte Stelle zu richten. Erfolgen keine Einwendungen, gilt der "
                           "Inhalt als zur Kenntnis genommen; abweichende Vereinbarungen bleiben unberührt.")}),
                 If("termsDistributionIf", Present("recipients"),
                    {Para(Id("termsDistribution"), "note",
                          {Lit("Die Verteilung erfolgt an die in der Teilnehmerliste als Verteiler gekennzeichneten "
                               "Empfänger.")})}),
             });
}

// The order of this list is the order on the page. The parts that may be missing carry their own
// conditions, so nothing is tested here in C++ and one template serves every record.
render::Template protocolTemplate() {
  render::Template t = letterTemplate({
      letterhead(),
      heading(),
      If("subjectIf", Present("doc.subject"),
         {Para(Id("subject", {.SpaceBefore = 5}), "subject", {Bind("doc.subject")})}),
      recipientTable(),
      sections(),
      nextMeeting(),
      protocolTerms(),
  });
  // Set after letterTemplate has returned, so this title replaces any the frame may have put
  // there. The spans repeat those of the heading and should be changed with them.
  t.Meta.Title = {Bind("series"), Lit(" Nr. "), Bind("sequenceNo")};
  return t;
}

}  // namespace daze::builtins
