// The letter frame of the invoice and protocol templates: page, footer,
// letterhead, address window, meta lines, subject, content and notes. Every
// builder returns new nodes; the ids are fixed (previews point at them).
#include "print/builtins/nodes.h"
#include "print/builtins/templates.h"

namespace daze::builtins {

using namespace nodes;  // NOLINT: the builders read as node lists
using render::Template;

// Sets only the page, the footer and the metadata. The body goes in as given, so a caller lists
// letterhead(), recipientBlock(), the meta lines, subjectLines() and the rest itself, in the order
// they are to print.
Template letterTemplate(Seq<TNode> body) {
  Template t;
  t.Theme = "default";
  // A title "Rechnung" and a number "2024-7" give "Rechnung 2024-7"; the blank is a span of its
  // own.
  t.Meta.Title = {Bind("doc.title"), Lit(" "), Bind("doc.number")};
  t.Meta.Author = {Bind("org.name")};
  t.Page = {.Paper = "a4", .MarginTop = 20, .MarginBottom = 25, .MarginLeft = 25, .MarginRight = 22};
  t.Footer = documentFooter();
  t.Body = std::move(body);
  return t;
}

// The column shares 1.05, 1.15 and 0.8 add up to 3, so changing one shifts the others too. The
// page count sits at the end of the bank column and goes if that column is dropped. The labels are
// plain literals outside any condition, so they don't depend on their values being set.
Seq<TNode> documentFooter() {
  return {
      render::TDivider{.Base = Id("footerRule")},
      render::TBox{
          .Base = Id("footer", {.SpaceBefore = 1.4}),
          .Dir = "row",
          .Gap = 7,
          .Children =
              {
                  Para(Id("footerOrg", {.Width = Fr(1.05)}), "",
                       {Bind("org.name", "strong"), Br(), Bind("org.street"), Br(), Bind("org.postalCode"), Lit(" "),
                        Bind("org.city")}),
                  Para(Id("footerContact", {.Width = Fr(1.15)}), "",
                       {Bind("org.email"), Br(), Bind("org.web"), Br(), Bind("org.phone")}),
                  Para(Id("footerBank", {.Width = Fr(0.8)}), "",
                       {Lit("UID: "), Bind("org.vatId"), Br(), Lit("IBAN: "), Bind("org.iban"), Br(), Lit("BIC: "),
                        Bind("org.bic"), Br(), Lit("Seite "), render::PageNo{}, Lit(" / "), render::PageCount{}}),
              },
      },
  };
}

TNode letterhead() {
  // Shared by the lines below the name, and by the blank between postal code and city so that it
  // is set like its neighbours.
  const std::string line = "orgLine";
  return render::TBox{
      .Base = Id("letterhead"),
      .Dir = "row",
      .Gap = 10,
      .Children =
          {
              render::TPicture{.Base = Id("logo", {.Align = "top"}),
                               .Src = {.Path = "org.logo"},
                               .Width = 55,
                               .Height = 18,
                               .Fit = "contain"},
              Para(Id("org", {.Width = Fr(1), .Align = "right"}), "",
                   {Bind("org.name", "orgName"), Br(), Bind("org.street", line), Br(), Bind("org.postalCode", line),
                    Lit(" ", line), Bind("org.city", line), Br(), Bind("org.country", line)}),
          },
  };
}

// Returns two siblings, not a box: the caller adds both to its body. The first line is the
// sender's address from org, the second the addressee's.
Seq<TNode> recipientBlock() {
  return {
      Para(Id("returnLine", {.SpaceBefore = 10}), "returnLine",
           {Bind("org.name"), Lit(" · "), Bind("org.street"), Lit(" · "), Bind("org.postalCode"), Lit(" "),
            Bind("org.city")}),
      Para(Id("address", {.SpaceBefore = 1.4, .Width = Mm(85)}), "address", addressSpans("recipient")),
  };
}

// Each optional line carries its own leading break inside its condition, so a missing field leaves
// no empty line. With attention and country missing, the result is name, street, then "1010 Wien".
// The name has no condition, as the other lines break off from it. p is a record path without a
// trailing dot.
Seq<TSpan> addressSpans(const std::string& p) {
  auto part = [&p](const std::string& field) { return p + "." + field; };
  return {
      Bind(part("name")),
      IfSpan(Present(part("attention")), {Br(), Bind(part("attention"))}),
      IfSpan(Present(part("street")), {Br(), Bind(part("street"))}),
      IfSpan(render::Or{.Conds = {Present(part("postalCode")), Present(part("city"))}},
             {Br(), Bind(part("postalCode")), Lit(" "), Bind(part("city"))}),
      IfSpan(Present(part("country")), {Br(), Bind(part("country"))}),
  };
}

namespace {

// Whether the line shows depends on path alone; other paths used in spans have no say. The id
// "project" yields the condition node "projectIf" and the paragraph "project".
TNode labelledLineIf(const std::string& id, const std::string& align, const std::string& label,
                     const std::string& path, Seq<TSpan> spans) {
  Seq<TSpan> all = {Lit(label + " ", "label")};
  // Without spans of its own the line shows the plain value at path.
  if (spans.empty()) spans = {Bind(path)};
  for (TSpan& s : spans) all.push_back(std::move(s));
  return If(id + "If", Present(path), {Para(Id(id, {.Align = align}), "", std::move(all))});
}

}  // namespace

TNode metaLineIf(const std::string& id, const std::string& label, const std::string& path, Seq<TSpan> spans) {
  return labelledLineIf(id, "right", label, path, std::move(spans));
}

// The same line as metaLineIf, but without the right alignment.
TNode termLineIf(const std::string& id, const std::string& label, const std::string& path, Seq<TSpan> spans) {
  return labelledLineIf(id, "", label, path, std::move(spans));
}

// Hangs on the project number: a project name without a number prints nothing.
TNode projectLine() {
  return metaLineIf("project", "Projekt", "doc.projectNumber",
                    {Bind("doc.projectNumber"), Lit(" "), Bind("doc.projectName")});
}

// Two independent conditions, so the extra line can appear without a subject.
Seq<TNode> subjectLines() {
  return {
      If("subjectIf", Present("doc.subject"),
         {Para(Id("subject", {.SpaceBefore = 4}), "subject", {Bind("doc.subject")})}),
      If("subjectExtraIf", Present("doc.subjectExtra"),
         {Para(Id("subjectExtra", {.SpaceBefore = 2}), "subjectExtra", {Bind("doc.subjectExtra")})}),
  };
}

// The box with its space above is inside the condition; a letter without content gets no gap
// either.
TNode contentSlot() {
  return If("contentIf", Present("content"),
            {render::TBox{.Base = Id("content", {.SpaceBefore = 7}),
                          .Children = {render::Slot{.Base = Id("contentSlot"), .Path = "content"}}}});
}

TNode noteBlock(const std::string& id, const std::string& caption, const std::vector<std::string>& lines) {
  // Built from render::Lit directly, since the short form Lit() has no argument for bold.
  Seq<TNode> children = {
      Para(Id(id + "Caption"), "note", {render::Lit{.Text = caption, .Bold = true}}),
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const char pos = static_cast<char>('1' + i);
    children.push_back(Para(Id(id + "Line" + pos), "note", {Lit(lines[i])}));
  }
  return render::TBox{.Base = Id(id, {.SpaceBefore = 6, .Keep = true}), .Gap = 0.6, .Children = std::move(children)};
}

}  // namespace daze::builtins
