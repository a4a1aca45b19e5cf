// Tests of grids in expansion: columns without body rows, row styles by position and
// condition, column alignment by kind, row sources, messages, a reviewed statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout_outline.h"
#include "print/builtins/themes.h"
#include "print/render/expand.h"
#include "testlib/golden.h"
#include "testlib/testpaths.h"

namespace daze::render {

namespace {

using layouttest::Json;
using layouttest::Outline;
using layouttest::Rec;

// Every row style sets something of its own, so a row's style shows which
// names were merged: x 2 body, top 3 first, bottom 4 and the rule below last,
// the rule of width 0.25 above the body rule.
Theme GridTheme() {
  // The defaults here fill what styles leave unset. A cell without any text style is Sans 10 in
  // #000, and a stroke given without a colour comes out in the palette's Rule colour #999. The
  // empty Frame of grid style "g" ends up 0.5 wide, the same as the Divider.
  Theme t{.Font = "Sans", .Size = 10, .Leading = 0.5, .Palette = {.Ink = "#000", .Muted = "#777", .Rule = "#999"},
          .Divider = {.Width = 0.5}};
  t.Text = {{"bold", {.Weight = "bold"}}, {"big", {.Size = 14}}, {"red", {.Color = "#f00"}}, {"small", {.Size = 8}}};
  // Text names an entry of t.Text and acts on the runs in the cells; rules and insets stay with
  // the row. That is why a row styled "own" shows {} as its row style while its text grows to 14.
  t.Row = {
      {"head", {.Text = "bold", .Inset = {.Bottom = 1}}},
      {"body", {.Inset = {.X = 2}}},
      {"first", {.Inset = {.Top = 3}}},
      {"last", {.RuleBelow = StrokeDef{.Width = 1}, .Inset = {.Bottom = 4}}},
      {"own", {.Text = "big"}},
      {"hl", {.Text = "red"}},
      {"ruleOnly", {.RuleAbove = StrokeDef{.Width = 2}}},
  };
  // The grid style assigns row styles by position; tests that leave Style unset see just the rows'
  // own styles. BodyRule goes above each body row except the first.
  t.Grid = {{"g", {.Head = "head", .Body = "body", .First = "first", .Last = "last", .ColumnGap = 1, .RowGap = 2,
                   .Frame = StrokeDef{}, .BodyRule = StrokeDef{.Width = 0.25}}}};
  return t;
}

// The spans are moved into one paragraph. Without spans the cell still has that paragraph and
// prints [P()], unlike an empty TCell, which prints [].
TCell Cell(Seq<TSpan> spans) { return TCell{TPara{.Spans = std::move(spans)}}; }
// A lone Bind is a cell form from which a column can learn its kind.
TCell BindCell(std::string path) { return Cell({Bind{.Path = std::move(path)}}); }
TCell LitCell(std::string text) { return Cell({Lit{.Text = std::move(text)}}); }
List Items(size_t n) {
  List l;
  for (size_t i = 0; i < n; ++i) l.Items.push_back(Rec({{"n", Number{.Units = static_cast<int64_t>(i + 1)}}}));
  return l;
}

Result<Grid> ExpandGrid(const TGrid& g, const Record& rec = {}) {
  // The grid is the template's single body block, so it is read back as Body[0], and messages
  // start with "render: body: ". It is returned by value because the layout ends with this
  // function.
  Result<Layout> l = Expand(Template{.Body = {g}}, GridTheme(), rec);
  if (!l.ok()) return l.error();
  return *l->Body[0].As<Grid>();
}

std::string Show(const Result<Grid>& g) { return g.ok() ? Json(*g) : "error: " + g.error().message(); }

// The style of every body row, one JSON per row.
std::vector<std::string> RowStyles(const Result<Grid>& g) {
  if (!g.ok()) return {"error: " + g.error().message()};
  std::vector<std::string> out;
  for (const GridRow& r : g->Rows) out.push_back(Json(r.Style));
  return out;
}

// The text style of the first run of cell `k` of body row `row`.
std::string CellStyle(const Result<Grid>& g, size_t row, size_t k) {
  if (!g.ok()) return "error: " + g.error().message();
  // SIZE_MAX stands for the head row, which must exist in that case.
  const GridRow& r = row == SIZE_MAX ? *g->Head : g->Rows[row];
  // The cell needs a paragraph with a run as its first content. Cells that print [] or [P()] have
  // none, so callers pick cells with a literal or a bound value.
  return Json(r.Cells[k][0].As<Para>()->Spans[0].As<render::Run>()->Style);
}

TEST(Grids, WithoutBodyRowsStillWriteTheirColumns) {
  const TGrid g{.Base = {.ID = "g", .Place = {.SpaceBefore = 1}}, .Style = "g",
                .Columns = {TColumn{.Width = {.Unit = "mm", .Value = 20}}, TColumn{.Align = "center"}}};
  // Align is settled even when no cell can tell a kind: unset becomes left and an explicit center
  // stays. Width is written only where the column gives one.
  EXPECT_EQ(Show(ExpandGrid(g)),
            R"({"id":"g","place":{"spaceBefore":1},"columns":[{"width":{"unit":"mm","value":20},"align":"left"},)"
            R"({"align":"center"}],"columnGap":1,"rowGap":2,"frame":{"width":0.5,"color":"#999"}})");
  // An empty grid style: no gaps, no frame, and the rows' own styles apply.
  const TGrid plain{.Columns = {TColumn{}}, .Rows = {Row{.Style = "own", .Cells = {LitCell("x")}}}};
  Result<Grid> out = ExpandGrid(plain);
  // The first 29 characters end with the columns array. They show that no id or place precedes it;
  // the row that follows is checked by the next two lines.
  EXPECT_EQ(Show(out).substr(0, 29), R"({"columns":[{"align":"left"}])");
  EXPECT_EQ(RowStyles(out), std::vector<std::string>{"{}"});
  EXPECT_EQ(CellStyle(out, 0, 0), R"({"font":"Sans","size":14,"leading":0.5,"weight":"regular","color":"#000"})");
}

// Position is counted over the rows that expansion yields, not over the template's rows. A row can
// be known as last only once the loops and branches after it have run, so styling rows as they are
// produced would miss the case with an empty loop at the end.
TEST(Grids, PositionsDecideTheBodyRowStyles) {
  const std::string first = R"({"inset":{"top":3,"x":2}})";
  const std::string middle = R"({"ruleAbove":{"width":0.25,"color":"#999"},"inset":{"x":2}})";
  // The body rule lies above this row too, so a last row has both strokes: 0.25 above from the
  // grid style, 1 below from "last".
  const std::string last = R"({"ruleAbove":{"width":0.25,"color":"#999"},"ruleBelow":{"width":1,"color":"#999"},"inset":{"bottom":4,"x":2}})";
  // A single row is first and last at once: top 3 and bottom 4 join the body's x 2, and with no
  // row before it the body rule is left out.
  const std::string only = R"({"ruleBelow":{"width":1,"color":"#999"},"inset":{"top":3,"bottom":4,"x":2}})";
  const Record rec = Rec({{"one", Items(1)}, {"three", Items(3)}, {"none", List{}}});
  const TRow row = Row{.Cells = {LitCell("x")}};
  struct Case {
    const char* name;
    Seq<TRow> rows;
    std::vector<std::string> want;
  } cases[] = {
      {"one row gets body, first and last", {row}, {only}},
      {"three rows of one loop", {EachRow{.Over = "three", .As = "it", .Rows = {row}}}, {first, middle, last}},
      {"rows of several template rows",
       {Row{.Cells = {LitCell("a")}}, EachRow{.Over = "one", .As = "it", .Rows = {row}}, IfRow{.Cond = Present{.Path = "one"}, .Then = {Row{.Cells = {LitCell("z")}}}}},
       {first, middle, last}},
      {"an empty loop adds nothing", {Row{.Cells = {LitCell("a")}}, EachRow{.Over = "none", .As = "it", .Rows = {row}}}, {only}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RowStyles(ExpandGrid(TGrid{.Style = "g", .Columns = {TColumn{}}, .Rows = c.rows}, rec)), c.want) << c.name;
  }

  // The head row: the grid's head style, then its own.
  Result<Grid> g = ExpandGrid(TGrid{.Style = "g", .Columns = {TColumn{}, TColumn{.Style = "small"}},
                                    .Head = Row{.Cells = {LitCell("h"), LitCell("s")}}});
  ASSERT_TRUE(g.ok()) << g.error().message();
  EXPECT_EQ(Json(g->Head->Style), R"({"inset":{"bottom":1}})");
  EXPECT_EQ(CellStyle(g, SIZE_MAX, 0), R"({"font":"Sans","size":10,"leading":0.5,"weight":"bold","color":"#000"})");
  // Size 8 from the column's "small" and bold from "head" both survive because they set different
  // fields.
  EXPECT_EQ(CellStyle(g, SIZE_MAX, 1), R"({"font":"Sans","size":8,"leading":0.5,"weight":"bold","color":"#000"})");
}

// Two ways of combining are pinned here. Between column and row, text styles merge field by field:
// "small" and "red" give size 8 in #f00. Within a row, a rule that holds replaces the text style
// named by Style: "own" with "hl" falls back to size 10, so the 14 of "big" is gone. A rule whose
// style names no text, like "ruleOnly", leaves the text style alone and adds just its stroke.
TEST(Grids, ConditionalStylesAndTextStyleOrder) {
  const Record rec = Rec({{"flag", Bool{true}}});
  // Present on a path the record lacks is simply false, not an error as it is for a Bind.
  const Cond yes = Present{.Path = "flag"}, no = Present{.Path = "nothing"};
  struct Case {
    const char* name;
    TColumn column;
    Row row;
    const char* want;  // the cell's text style, then the row style
  } cases[] = {
      {"the row's own style", {}, {.Style = "own"}, R"({"font":"Sans","size":14,"leading":0.5,"weight":"regular","color":"#000"}{})"},
      {"a matching rule's text style wins", {}, {.Style = "own", .StyleIf = {StyleRule{.If = yes, .Style = "hl"}}},
       R"({"font":"Sans","size":10,"leading":0.5,"weight":"regular","color":"#f00"}{})"},
      {"a rule that does not hold", {}, {.Style = "own", .StyleIf = {StyleRule{.If = no, .Style = "hl"}}},
       R"({"font":"Sans","size":14,"leading":0.5,"weight":"regular","color":"#000"}{})"},
      {"a rule that sets only a rule keeps the text style", {},
       {.Style = "own", .StyleIf = {StyleRule{.If = yes, .Style = "ruleOnly"}}},
       R"({"font":"Sans","size":14,"leading":0.5,"weight":"regular","color":"#000"}{"ruleAbove":{"width":2,"color":"#999"}})"},
      {"the row goes over the column field by field", {.Style = "small"}, {.Style = "hl"},
       R"({"font":"Sans","size":8,"leading":0.5,"weight":"regular","color":"#f00"}{})"},
      {"where both set a field the row wins", {.Style = "small"}, {.Style = "own"},
       R"({"font":"Sans","size":14,"leading":0.5,"weight":"regular","color":"#000"}{})"},
  };
  for (const auto& c : cases) {
    Row row = c.row;
    row.Cells = {LitCell("x")};
    Result<Grid> g = ExpandGrid(TGrid{.Columns = {c.column}, .Rows = {row}}, rec);
    EXPECT_EQ(CellStyle(g, 0, 0) + (g.ok() ? Json(g->Rows[0].Style) : ""), c.want) << c.name;
  }
}

// A column without Align takes its side from the first cell, in expanded row order, that tells a
// kind. Number, percent and duration go right; text, date, phrase and content stay left. Literals
// tell nothing and are passed over.
TEST(Grids, ColumnAlignmentFromTheFirstKnownKind) {
  const Content content{.Nodes = {TPara{.Base = {.ID = "c"}, .Spans = {Lit{.Text = "c"}}}}};
  const Table t{.Columns = {{.Name = "c", .Kind = ValueKind::kContent}, {.Name = "d", .Kind = ValueKind::kDuration},
                            {.Name = "p", .Kind = ValueKind::kPhrase}},
                .Rows = {{content, Duration{.V = 90}, Phrase{.Parts = {Text{"a"}}}}}};
  const Record rec = Rec({
      {"rows", List{.Items = {Rec({{"a", Text{"x"}}, {"c", Percent{.V = 5}}}),
                              Rec({{"a", Money{1}}, {"b", Number{.Units = 2}}, {"c", Text{"z"}}, {"d", Date{.Year = 2026, .Month = 1, .Day = 2}}})}}},
      {"t", t},
  });
  // Row 1 binds a and c and has literals elsewhere; row 2 binds every column.
  const TGrid g{.Columns = {TColumn{}, TColumn{}, TColumn{}, TColumn{}, TColumn{.Align = "center"}},
                .Rows = {Row{.Cells = {LitCell("lit"), LitCell("lit"), LitCell("lit"), LitCell("lit"), LitCell("lit")}},
                         EachRow{.Over = "rows", .As = "r", .Rows = {IfRow{.Cond = First{.As = "r"}, .Then = {Row{.Cells = {
                             BindCell("r.a"), LitCell("lit"), BindCell("r.c"), LitCell("lit"), LitCell("lit")}}},
                             .Else = {Row{.Cells = {BindCell("r.a"), BindCell("r.b"), BindCell("r.c"), BindCell("r.d"), BindCell("r.b")}}}}}}}};
  // The grid gets one row of literals, then one row for each list item: First picks the Then row
  // for item 1 and the Else row for item 2. The fifth column binds the number r.b in the last row
  // and still stays centered.
  Result<Grid> out = ExpandGrid(g, rec);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // a: text first, money later; b: a literal first, a number later; c: a
  // percent first, a text later; d: a date; the explicit alignment wins.
  EXPECT_EQ(Json(out->Columns),
            R"([{"align":"left"},{"align":"right"},{"align":"right"},{"align":"left"},{"align":"center"}])");
  // Two bindings in one cell tell no kind.
  Result<Grid> two = ExpandGrid(TGrid{.Columns = {TColumn{}}, .Rows = {Row{.Cells = {Cell({Bind{.Path = "n"}, Bind{.Path = "n"}})}}}},
                                Rec({{"n", Number{.Units = 1}}}));
  ASSERT_TRUE(two.ok());
  // Both bindings are numbers, yet the column keeps the left default, since the cell is more than
  // a lone Bind.
  EXPECT_EQ(Json(two->Columns), R"([{"align":"left"}])");

  // Table rows take the declared kinds; a content column stays left.
  Result<Grid> table = ExpandGrid(TGrid{.Columns = {TColumn{}, TColumn{}, TColumn{}}, .Rows = {TableRows{.ID = "t", .Path = "t"}}}, rec);
  ASSERT_TRUE(table.ok()) << table.error().message();
  EXPECT_EQ(Json(table->Columns), R"([{"align":"left"},{"align":"right"},{"align":"left"}])");
  // The id of a table row is the TableRows id plus # and the row number, counted from 1. A content
  // cell adds its own paragraph id behind a slash, as in t#1/c, which keeps the same content apart
  // between rows.
  EXPECT_EQ(Outline({*table}), "G([P(t#1/c \"c\")][P(t#1 \"1,50\")][P(t#1 \"a\")])");
}

TEST(Grids, RowSources) {
  // Sand has no quantity: its second cell holds an empty Value. This separates the two ways of
  // walking a table, since table rows leave such a cell empty, while a loop lets the template test
  // r.qty and print "-" instead.
  const Table t{.Columns = {{.Name = "name", .Kind = ValueKind::kText}, {.Name = "qty", .Kind = ValueKind::kNumber}},
                .Rows = {{Text{"Brick"}, Number{.Units = 12}}, {Text{"Sand"}, Value()}}};
  const Record rec = Rec({{"t", t}, {"none", List{}}, {"flag", Bool{true}}});
  struct Case {
    const char* name;
    Seq<TRow> rows;
    const char* want;
  } cases[] = {
      {"table rows with ids per row and absent cells empty", {TableRows{.ID = "tr", .Path = "t"}},
       "G([P(tr#1 \"Brick\")][P(tr#1 \"12\")] | [P(tr#2 \"Sand\")][])"},
      {"table rows without id", {TableRows{.Path = "t"}}, "G([P(\"Brick\")][P(\"12\")] | [P(\"Sand\")][])"},
      {"a loop over a table walks its rows as records",
       {EachRow{.ID = "e", .Over = "t", .As = "r", .Rows = {Row{.ID = "r", .Cells = {BindCell("r.#index"), Cell({
           IfSpan{.Cond = Present{.Path = "r.qty"}, .Then = {Bind{.Path = "r.qty"}}, .Else = {Lit{.Text = "-"}}}})}}}}},
       "G([P(\"1\")][P(\"12\")] | [P(\"2\")][P(\"-\")])"},
      {"an empty loop's else rows in the outer context",
       {EachRow{.Over = "none", .As = "r", .Else = {Row{.Cells = {LitCell("empty"), Cell({})}}}}}, "G([P(\"empty\")][P()])"},
      {"a branch", {IfRow{.Cond = Present{.Path = "flag"}, .Then = {Row{.Cells = {LitCell("y"), LitCell("")}}},
                          .Else = {Row{.Cells = {LitCell("n"), LitCell("")}}}}},
       "G([P(\"y\")][P()])"},
  };
  for (const auto& c : cases) {
    Result<Grid> g = ExpandGrid(TGrid{.Columns = {TColumn{}, TColumn{}}, .Rows = c.rows}, rec);
    EXPECT_EQ(g.ok() ? Outline({*g}) : "error: " + g.error().message(), c.want) << c.name;
  }

  // A table row's record is what its conditional styles see.
  Result<Grid> styled = ExpandGrid(TGrid{.Columns = {TColumn{}, TColumn{}}, .Rows = {TableRows{
      .Path = "t", .As = "r", .Style = "own", .StyleIf = {StyleRule{.If = Present{.Path = "r.qty"}, .Style = "hl"}}}}}, rec);
  EXPECT_EQ(CellStyle(styled, 0, 0), R"({"font":"Sans","size":10,"leading":0.5,"weight":"regular","color":"#f00"})");
  // For Sand r.qty is absent, so "own" remains with size 14, whereas Brick above switched to "hl".
  // Column 0 is read because this row's other cell has no paragraph.
  EXPECT_EQ(CellStyle(styled, 1, 0), R"({"font":"Sans","size":14,"leading":0.5,"weight":"regular","color":"#000"})");
}

// Messages run from the body to the grid's id and then through the ids of enclosing rows, so "g:
// loop: r:" leads to row r inside loop. Not every failure carries the whole chain: an unknown row
// style and a table cell that cannot be printed stop at the grid, the latter adding its column
// name.
TEST(Grids, MessagesNameTheRowsOutermostFirst) {
  const Table t{.Columns = {{.Name = "pic", .Kind = ValueKind::kImage}, {.Name = "n", .Kind = ValueKind::kText}},
                .Rows = {{Image{.SHA = "ab"}, Text{"x"}}}};
  // One cell for two columns fails the table's own check, whose message keeps its "render: "
  // prefix inside the outer one.
  const Table ragged{.Columns = {{.Name = "a", .Kind = ValueKind::kText}, {.Name = "b", .Kind = ValueKind::kText}},
                     .Rows = {{Text{"x"}}}};
  const Record rec = Rec({{"t", t}, {"ragged", ragged}, {"title", Text{"T"}}, {"two", Items(2)}});
  const Seq<TColumn> two = {TColumn{}, TColumn{}}, three = {TColumn{}, TColumn{}, TColumn{}};
  struct Case {
    const char* name;
    TGrid grid;
    const char* want;
  } cases[] = {
      {"head row cell count", {.Base = {.ID = "items"}, .Columns = three, .Head = Row{.ID = "itemsHead", .Cells = {LitCell("a"), LitCell("b")}}},
       "render: body: items: itemsHead: row has 2 cells, grid has 3 columns"},
      {"a row inside a loop", {.Base = {.ID = "g"}, .Columns = two, .Rows = {EachRow{.ID = "loop", .Over = "two", .As = "it", .Rows = {Row{.ID = "r", .Cells = {LitCell("a")}}}}}},
       "render: body: g: loop: r: row has 1 cells, grid has 2 columns"},
      {"a cell of a plain row", {.Base = {.ID = "g"}, .Columns = two, .Rows = {Row{.ID = "r", .Cells = {BindCell("x"), LitCell("")}}}},
       "render: body: g: r: path \"x\" is missing"},
      {"a conditional style's condition", {.Base = {.ID = "g"}, .Columns = two, .Rows = {Row{.ID = "r", .StyleIf = {StyleRule{}}, .Cells = {LitCell(""), LitCell("")}}}},
       "render: body: g: r: missing condition"},
      {"a style of a body row carries no row id", {.Base = {.ID = "g"}, .Columns = two, .Rows = {Row{.ID = "r", .Style = "nope", .Cells = {LitCell(""), LitCell("")}}}},
       "render: body: g: unknown row style \"nope\""},
      {"a column's text style", {.Base = {.ID = "g"}, .Columns = {TColumn{.Style = "nope"}}, .Rows = {Row{.Cells = {LitCell("")}}}},
       "render: body: g: unknown text style \"nope\""},
      {"a grid style", {.Base = {.ID = "g"}, .Style = "nope"}, "render: body: g: unknown grid style \"nope\""},
      {"table column count", {.Base = {.ID = "g"}, .Columns = three, .Rows = {TableRows{.ID = "tr", .Path = "t"}}},
       "render: body: g: tr: table \"t\" has 2 columns, grid has 3"},
      {"table rows over a text", {.Base = {.ID = "g"}, .Columns = two, .Rows = {TableRows{.ID = "tr", .Path = "title"}}},
       "render: body: g: tr: table rows over \"title\": text is not a table"},
      {"a table that fails its check", {.Base = {.ID = "g"}, .Columns = two, .Rows = {TableRows{.ID = "tr", .Path = "ragged"}}},
       "render: body: g: tr: render: table row 1 has 1 cells, want 2"},
      {"a table cell", {.Base = {.ID = "g"}, .Columns = two, .Rows = {IfRow{.ID = "if", .Cond = Present{.Path = "t"}, .Then = {TableRows{.ID = "tr", .Path = "t"}}}}},
       "render: body: g: column \"pic\": cannot format image inline"},
      {"a loop over a text", {.Base = {.ID = "g"}, .Columns = two, .Rows = {EachRow{.ID = "e", .Over = "title"}}},
       "render: body: g: e: each over \"title\": text is not a list"},
      {"a branch condition", {.Base = {.ID = "g"}, .Columns = two, .Rows = {IfRow{.ID = "if", .Cond = First{.As = "x"}}}},
       "render: body: g: if: first: \"x\" is not a loop variable"},
      {"missing row", {.Base = {.ID = "g"}, .Columns = two, .Rows = {EachRow{.ID = "e", .Over = "two", .Rows = {TRow{}}}}},
       "render: body: g: e: missing row"},
      {"unknown row", {.Base = {.ID = "g"}, .Columns = two, .Rows = {OddRow{}}}, "render: body: g: unknown row render.OddRow"},
  };
  // An empty TRow reports "missing row", whereas a row type the expansion does not know is named
  // by its type, render.OddRow. The "error: " prefix comes from Show.
  for (const auto& c : cases) EXPECT_EQ(Show(ExpandGrid(c.grid, rec)), std::string("error: ") + c.want) << c.name;
}

// A work-time statement on the built-in worktime theme: a boxed grid with a
// head, one row per day (weekends muted), and a sum row.
TEST(Grids, ReviewedStatement) {
  List days;
  const char* names[] = {"Fr", "Sa", "Mo"};
  for (int i = 0; i < 3; ++i) {
    // The dates are the 11th, 12th and 14th: the last gets one more day to skip Sunday. The
    // minutes are 480, 0 and 510, printed as 8:00, nothing and 8:30.
    days.Items.push_back(Rec({{"day", Text{names[i]}}, {"date", Date{.Year = 2026, .Month = 12, .Day = 11 + i + (i == 2 ? 1 : 0)}},
                              {"hours", Duration{.V = i == 1 ? 0 : 480 + 15 * i}}, {"weekend", Bool{i == 1}}}));
  }
  const Record rec = Rec({{"days", days}, {"total", Duration{.V = 975}}});
  // No column sets an alignment, so the bound values decide it, here a text, a date and a
  // duration. blankZero is given for the daily hours but not for the total: a day without hours
  // prints nothing, while a total of zero would still print 0:00.
  const Template tpl{.Body = {TGrid{
      .Base = {.ID = "days"},
      .Style = "boxed",
      .Columns = {TColumn{.Width = {.Unit = "mm", .Value = 12}}, TColumn{.Width = {.Unit = "fr", .Value = 1}}, TColumn{}},
      .Head = Row{.ID = "head", .Cells = {LitCell("Tag"), LitCell("Datum"), LitCell("Stunden")}},
      .Rows = {EachRow{.ID = "day", .Over = "days", .As = "d", .Rows = {Row{
                   .ID = "row", .StyleIf = {StyleRule{.If = Present{.Path = "d.weekend"}, .Style = "muted"}},
                   .Cells = {BindCell("d.day"), Cell({Bind{.Path = "d.date", .Format = "short"}}),
                             Cell({Bind{.Path = "d.hours", .Format = "clock,blankZero"}})}}}},
               Row{.ID = "sum", .Style = "boxedSum", .Cells = {TCell{}, LitCell("Summe"), Cell({Bind{.Path = "total", .Format = "clock"}})}}},
  }}};
  // The names "boxed", "muted" and "boxedSum" are looked up in the built-in theme, not in
  // GridTheme, so renaming one there breaks this test.
  Result<Layout> l = Expand(tpl, builtins::WorktimeTheme(), rec);
  ASSERT_TRUE(l.ok()) << l.error().message();
  // Saturday's hours cell is [P()], a paragraph left without text by blankZero, while the sum row
  // starts with [], a cell that has no paragraph at all.
  EXPECT_EQ(Outline(l->Body),
            "G(days head [P(\"Tag\")][P(\"Datum\")][P(\"Stunden\")] | [P(\"Fr\")][P(\"11.12.2026\")][P(\"8:00\")] | "
            "[P(\"Sa\")][P(\"12.12.2026\")][P()] | [P(\"Mo\")][P(\"14.12.2026\")][P(\"8:30\")] | [][P(\"Summe\")][P(\"16:15\")])");
  // The golden file takes in the whole layout, including styles and column widths that the outline
  // leaves out, so a change to the theme's look shows up here.
  golden::ExpectJSON(testpaths::Source("tests/print/render/testdata"), "statement_worktime", Json(*l));
}

}  // namespace
}  // namespace daze::render
