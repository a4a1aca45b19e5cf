// Tests of the rich-text content check: only nodes without template logic admitted,
// and the row and span companions.
#include <gtest/gtest.h>

#include <string>

#include "print/render/template.h"

namespace daze::render {
namespace {

// Success becomes the empty string, so a case with an empty want asserts that the check passed,
// and one string comparison covers both outcomes.
std::string Msg(const Error& err) { return err ? err.message() : ""; }

TEST(ContentCheck, AdmitsOnlyNodesWithoutTemplateLogic) {
  // Holds one span of each kind that these tests expect to be admitted, so one passing case covers
  // them together.
  const TNode plain_para = TPara{.Spans = {Lit{.Text = "a", .Href = "https://x"}, PageNo{}, Break{}, PageCount{}}};
  // Gathers the corners a plain grid may have: a head row, a cell without nodes, a row without
  // cells, and an explicitly empty StyleIf, which must count as no conditional styles.
  const TNode plain_grid = TGrid{
      .Style = "table",
      .Columns = {TColumn{}, TColumn{}},
      .Head = Row{.Style = "head", .Cells = {{plain_para}, {}}},
      .Rows = {Row{.Cells = {{TDivider{}}, {TPicture{.Src = {.SHA = "ab"}}}}}, Row{.StyleIf = Seq<StyleRule>::Empty()}},
  };
  // The three helpers return TNode, not the concrete type, so their results can be nested in one
  // another's child lists and stored in the case table.
  auto box = [](std::string id, Seq<TNode> children) {
    return TNode(TBox{.Base = {.ID = std::move(id)}, .Children = std::move(children)});
  };
  auto para = [](std::string id, Seq<TSpan> spans) {
    return TNode(TPara{.Base = {.ID = std::move(id)}, .Spans = std::move(spans)});
  };
  auto grid = [](std::string id, Seq<TRow> rows) {
    return TNode(TGrid{.Base = {.ID = std::move(id)}, .Rows = std::move(rows)});
  };

  // A want starts with the ids of the nodes around the problem, outermost first. Box "a" around an
  // unnamed box, box "c" and paragraph "p" gives "a: c: p: ". An admitted kind with a bad part
  // names itself too, as the picture "pic" does, but a refused kind does not: a loop with id "e"
  // is reported without "e: ".
  struct Case {
    const char* name;
    TNode node;
    const char* want;
  } cases[] = {
      {"divider", TDivider{}, ""},
      {"box of admitted nodes", box("b", {TDivider{}, plain_para, plain_grid, TPicture{.Src = {.SHA = "ab"}}, box("", {})}),
       ""},
      {"picture with a path", TPicture{.Base = {.ID = "pic"}, .Src = {.Path = "org.logo"}},
       "pic: content picture must not bind a path"},
      {"picture without id", TPicture{.Src = {.SHA = "ab", .Path = "x"}}, "content picture must not bind a path"},
      {"paragraph with a bind", para("p", {Lit{}, Bind{.Path = "x"}}), "p: content must not contain render.Bind"},
      {"paragraph with a missing span", para("", {TSpan{}}), "content must not contain <nil>"},
      {"paragraph with a loop", para("p", {EachSpan{}}), "p: content must not contain render.EachSpan"},
      {"paragraph with a branch", para("p", {IfSpan{}}), "p: content must not contain render.IfSpan"},
      {"paragraph with a switch", para("p", {SwitchSpan{}}), "p: content must not contain render.SwitchSpan"},
      {"loop", Each{.Base = {.ID = "e"}}, "content must not contain render.Each"},
      {"branch", If{.Base = {.ID = "i"}}, "content must not contain render.If"},
      {"switch", Switch{}, "content must not contain render.Switch"},
      {"slot", Slot{.Path = "x"}, "content must not contain render.Slot"},
      {"missing node", TNode{}, "content must not contain <nil>"},
      {"ids outermost first, empty ids add nothing",
       box("a", {TDivider{}, box("", {box("c", {para("p", {Bind{}})})})}), "a: c: p: content must not contain render.Bind"},
      {"refused kind carries only the ids around it", box("a", {Each{.Base = {.ID = "e"}}}),
       "a: content must not contain render.Each"},
      {"grid with a loop row", grid("g", {Row{}, EachRow{}}), "g: content grid allows plain rows only, got render.EachRow"},
      {"grid with a branch row", grid("g", {IfRow{}}), "g: content grid allows plain rows only, got render.IfRow"},
      {"grid with table rows", grid("", {TableRows{}}), "content grid allows plain rows only, got render.TableRows"},
      {"grid with a missing row", grid("g", {TRow{}}), "g: content grid allows plain rows only, got <nil>"},
      {"row with conditional styles", grid("g", {Row{.StyleIf = {StyleRule{.Style = "x"}}}}),
       "g: content row must not have conditional styles"},
      {"cell with a bind", box("b", {grid("g", {Row{.Cells = {{}, {para("p", {Bind{}})}}}})}),
       "b: g: p: content must not contain render.Bind"},
      {"head row with conditional styles", TGrid{.Base = {.ID = "g"}, .Head = Row{.StyleIf = {StyleRule{}}}},
       "g: content row must not have conditional styles"},
      {"head cell with a slot", TGrid{.Head = Row{.Cells = {{Slot{}}}}}, "content must not contain render.Slot"},
  };
  // The whole message is compared, so changing a kind name, the id prefix or the wording fails
  // here.
  for (const auto& c : cases) EXPECT_EQ(Msg(CheckContentNode(c.node)), c.want) << c.name;
}

// These two entry points take a row or a span list without the grid or paragraph around it, so
// their messages start without a grid or paragraph id.
TEST(ContentCheck, RowAndSpanCompanions) {
  EXPECT_EQ(Msg(CheckContentRow(Row{.Cells = {{TDivider{}}}})), "");
  EXPECT_EQ(Msg(CheckContentRow(TableRows{})), "content grid allows plain rows only, got render.TableRows");
  // One blank rule is enough for a refusal: what counts is that the list has an entry, not what
  // the entry says.
  EXPECT_EQ(Msg(CheckContentRow(Row{.StyleIf = {StyleRule{}}})), "content row must not have conditional styles");
  EXPECT_EQ(Msg(CheckContentRow(Row{.Cells = {{If{}}}})), "content must not contain render.If");

  EXPECT_EQ(Msg(CheckContentSpans({Lit{}, PageNo{}, PageCount{}, Break{}})), "");
  EXPECT_EQ(Msg(CheckContentSpans({})), "");
  // Both the bind and the loop are refused kinds; the message names only the bind, which comes
  // first.
  EXPECT_EQ(Msg(CheckContentSpans({Lit{}, Bind{}, EachSpan{}})), "content must not contain render.Bind");
}

}  // namespace
}  // namespace daze::render
