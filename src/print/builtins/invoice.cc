// The built-in invoice template: the letter frame around the meta block,
// title, subject, text, the table of invoice lines, the totals ladder, the
// VAT notes and the payment terms.
#include "print/builtins/nodes.h"
#include "print/builtins/templates.h"

namespace daze::builtins {

using namespace nodes;  // NOLINT: the builders read as node lists

namespace {

// Three columns, so the head and the repeated row must each keep three cells. The inner row is a
// pattern that EachRow applies to each element of "items" under the name "item", which is why its
// paths start with "item." and hold only inside that loop.
TNode itemTable() {
  render::TGrid grid{
      .Base = Id("items", {.SpaceBefore = 7}),
      .Style = "table",
      .Columns = {{.Width = Mm(17)}, {.Width = Fr(1)}, {.Width = Mm(34), .Align = "right"}},
      .Head = render::Row{.ID = "itemsHead",
                          .Cells = {Cell("itemsHeadPosition", {Lit("Pos.")}), Cell("itemsHeadBody", {Lit("Leistung")}),
                                    Cell("itemsHeadAmount", {Lit("Betrag")})}},
      .Rows = {render::EachRow{
          .ID = "itemRows",
          .Over = "items",
          .As = "item",
          .Rows = {render::Row{
              .ID = "item",
              .StyleIf = {{.If = Present("item.isSubtotal"), .Style = "sum"}},
              .Cells = {Cell("itemPosition", {Bind("item.position")}), Cell("itemBody", {Bind("item.body")}),
                        Cell("itemAmount",
                             {IfSpan(Present("item.amount"), {Bind("item.amount", "", "symbol")})})},
          }},
      }},
  };
  // The condition surrounds the whole grid, head included, so an invoice without items shows no
  // lone header row.
  return If("itemsIf", Present("items"), {std::move(grid)});
}

// Builds two nested loops: the outer one runs over the steps, and each step gives its lines
// followed by its sum. The parts are made from the inside out, so "step" is used in the first two
// before the grid at the end introduces it.
TNode totalsLadder() {
  render::TRow lines = render::EachRow{
      .ID = "totalLines",
      .Over = "step.lines",
      .As = "line",
      .Rows = {render::Row{.ID = "totalLine",
                           .Cells = {Cell("totalLineLabel", {Bind("line.label")}),
                                     Cell("totalLineAmount", {Bind("line.amount", "", "symbol")})}}},
  };
  // A step without a sum prints its lines alone. The style is "subtotal" unless totals.cascade is
  // present and the step is not the first. With a cascade of three steps the first sum is
  // therefore a "subtotal" and the other two are "sum"; without a cascade all three stay
  // "subtotal".
  render::TRow sum = render::IfRow{
      .ID = "totalSumIf",
      .Cond = Present("step.sum"),
      .Then = {render::Row{
          .ID = "totalSum",
          .Style = "subtotal",
          .StyleIf = {{.If = render::And{.Conds = {Present("totals.cascade"),
                                                   render::Not{.Cond = render::First{.As = "step"}}}},
                       .Style = "sum"}},
          .Cells = {Cell("totalSumLabel", {Bind("step.sum.label")}),
                    Cell("totalSumAmount", {Bind("step.sum.amount", "", "symbol")})},
      }},
  };
  // The name given in As must stay "step", since the paths above and the First test refer to it.
  // Lines come before the sum because the rows print in this order.
  render::TGrid grid{
      .Base = Id("totals", {.SpaceBefore = 7, .Width = Mm(86), .Align = "right"}),
      .Style = "plain",
      .Columns = {{.Width = Fr(1), .Align = "right"}, {.Align = "right"}},
      .Rows = {render::EachRow{
          .ID = "totalSteps", .Over = "totals.steps", .As = "step", .Rows = {std::move(lines), std::move(sum)}}},
  };
  return If("totalsIf", Present("totals.steps"), {std::move(grid)});
}

// Has the same width of 86 mm and the same right alignment as the totals grid, so the notes line
// up beneath it. Change both together.
TNode vatNotes() {
  return If("vatNotesIf", Present("vatNotes"),
            {render::TBox{.Base = Id("vatNotes", {.SpaceBefore = 3, .Width = Mm(86), .Align = "right"}),
                          .Gap = 1,
                          .Children = {render::Each{.Base = Id("vatNoteEach"),
                                                    .Over = "vatNotes",
                                                    .As = "note",
                                                    .Body = {Para(Id("vatNote"), "note", {Bind("note")})}}}}});
}

// The order of the children is the order on paper. The date is a plain paragraph with no condition
// around it here, unlike the lines that go through metaLineIf.
TNode metaBlock() {
  return render::TBox{
      .Base = Id("meta", {.SpaceBefore = 10, .Width = Mm(68), .Align = "right"}),
      .Gap = 1.5,
      .Children =
          {
              metaLineIf("number", "Nr.", "doc.number", {}),
              metaLineIf("replaces", "Ersetzt Nr.", "doc.replaces", {}),
              Para(Id("date", {.Align = "right"}), "", {Lit("Datum ", "label"), Bind("doc.date")}),
              projectLine(),
              metaLineIf("servicePeriod", "Leistungszeitraum", "servicePeriod", {}),
              metaLineIf("dueDate", "Zahlbar bis", "dueDate", {}),
              metaLineIf("recipientVat", "UID-Nr. des Leistungsempfängers", "recipient.vatId", {}),
          },
  };
}

}  // namespace

// Puts the body together from top to bottom; the order of the calls is the printed order.
// recipientBlock and subjectLines return several nodes, which are moved in one by one so that they
// become direct members of the body and not a nested list.
render::Template invoiceTemplate() {
  Seq<TNode> body = {letterhead()};
  for (TNode& n : recipientBlock()) body.push_back(std::move(n));
  body.push_back(metaBlock());
  body.push_back(Para(Id("title", {.SpaceBefore = 10}), "title", {Bind("doc.title"), Lit(" "), Bind("doc.number")}));
  for (TNode& n : subjectLines()) body.push_back(std::move(n));
  body.push_back(contentSlot());
  body.push_back(itemTable());
  // Totals, VAT notes and payment terms share one box so that Keep applies to them as a group.
  // Pushed to the body one at a time, they would no longer be held together by it.
  body.push_back(render::TBox{
      .Base = Id("closing", {.Keep = true}),
      .Children = {totalsLadder(), vatNotes(),
                   noteBlock("terms", "Zahlung",
                             {"Zahlbar ohne Abzug auf das unten angeführte Konto, sofern nichts anderes vereinbart ist.",
                              "Bitte führen Sie bei der Zahlung die Rechnungsnummer an."})},
  });
  // The body is handed over by move, so nothing may be added to it after this call.
  return letterTemplate(std::move(body));
}

}  // namespace daze::builtins
