// Tests of template validation against a record schema and a theme: optional fields under
// present conditions, switches and loops, loop variables, nodes, meta, problem texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/render/validate.h"

namespace daze::render {
namespace {

using K = ValueKind;

// next? {date}, a?, b?, doc {items [] {amount?, name, parts [] {name, memo?}, tags []text}},
// lines: table (x text, y money, z number), extra: table of unknown columns,
// maybe?: table of unknown columns,
// and one field of each other kind.
std::vector<SchemaField> TestSchema(bool date_optional = false) {
  // "memo" lies below two lists, so its schema path is "doc.items[].parts[].memo", with "[]" for
  // an item of a list. A problem about an optional field quotes this path beside the one written
  // in the template.
  SchemaField part{.Name = "parts",
             .Kind = K::kList,
             .Elem = K::kRecord,
             .Fields = {{.Name = "name", .Kind = K::kText}, {.Name = "memo", .Kind = K::kText, .Optional = true}}};
  SchemaField items{.Name = "items",
              .Kind = K::kList,
              .Elem = K::kRecord,
              .Fields = {{.Name = "amount", .Kind = K::kMoney, .Optional = true},
                         {.Name = "name", .Kind = K::kText},
                         part,
                         {.Name = "tags", .Kind = K::kList, .Elem = K::kText}}};
  // "next" is optional and its date is not, unless date_optional is set; then a use of "next.date"
  // depends on two optional fields. "extra" and "maybe" declare no columns, so column names are
  // not checked there, as they are for "lines".
  return {
      {.Name = "next",
       .Kind = K::kRecord,
       .Optional = true,
       .Fields = {{.Name = "date", .Kind = K::kDate, .Optional = date_optional}}},
      {.Name = "a", .Kind = K::kText, .Optional = true},
      {.Name = "b", .Kind = K::kText, .Optional = true},
      {.Name = "doc", .Kind = K::kRecord, .Fields = {items}},
      {.Name = "lines",
       .Kind = K::kTable,
       .Columns = {{.Name = "x", .Kind = K::kText}, {.Name = "y", .Kind = K::kMoney}, {.Name = "z", .Kind = K::kNumber}}},
      {.Name = "extra", .Kind = K::kTable},
      {.Name = "maybe", .Kind = K::kTable, .Optional = true},
      {.Name = "logo", .Kind = K::kImage},
      {.Name = "total", .Kind = K::kMoney},
      {.Name = "body", .Kind = K::kContent},
      {.Name = "note", .Kind = K::kPhrase},
      {.Name = "due", .Kind = K::kDate},
      {.Name = "addr", .Kind = K::kRecord, .Fields = {{.Name = "street", .Kind = K::kText}}},
  };
}

// "bold" for text, "sum" for rows and "table" for grids are the style names that exist here;
// another name in a template gives a problem. The ink has to be set, since an empty one would add
// a theme problem to the result of each case.
Theme SoundTheme() {
  Theme t{.Palette = {.Ink = "#000"}};
  t.Text = {{"bold", {}}};
  t.Row = {{"sum", {}}};
  t.Grid = {{"table", {}}};
  return t;
}

// The problems' text forms: "node: msg", or the message alone without a node.
std::vector<std::string> Texts(const std::vector<Problem>& ps) {
  std::vector<std::string> out;
  for (const Problem& p : ps) out.push_back(p.String());
  return out;
}

TSpan Bound(std::string path, std::string format = "") { return Bind{.Path = std::move(path), .Format = std::move(format)}; }
Cond P(std::string path) { return Present{.Path = std::move(path)}; }
TNode Para(std::string id, Seq<TSpan> spans) { return TPara{.Base = {.ID = std::move(id)}, .Spans = std::move(spans)}; }
TNode Loop(std::string over, std::string as, Seq<TNode> body, Seq<TNode> otherwise = {}) {
  // Designated initializers must follow the declared order of the members, so Else stands before
  // Body although the helper takes it last. The loop gets no id, so a problem with its own path
  // has no place in front unless a node around it has one.
  return Each{.Over = std::move(over), .As = std::move(as), .Else = std::move(otherwise), .Body = std::move(body)};
}
// The paragraph has no id, so a problem in the cell is placed at the id of the row, or of the loop
// or grid around it.
TCell ValidateCell(Seq<TSpan> spans) { return TCell{TPara{.Spans = std::move(spans)}}; }

const char kNextUnguarded[] = R"(p1: path "next.date" uses optional field "next" without a present condition)";

struct VCase {
  const char* name;
  Seq<TNode> body;
  std::vector<std::string> want;
};

// The comparison is exact: an extra problem, a missing one or another order fails the case. Just
// the body is filled in, so a case can't show problems of meta, headers or footers.
void RunCases(const std::vector<VCase>& cases, const std::vector<SchemaField>& fields = TestSchema()) {
  for (const VCase& c : cases) {
    EXPECT_EQ(Texts(Validate(fields, Template{.Body = c.body}, SoundTheme())), c.want) << c.name;
  }
}

TEST(Validate, ThemeAndEmptyTemplate) {
  EXPECT_TRUE(Validate(TestSchema(), Template{}, SoundTheme()).empty());
  Theme broken = SoundTheme();
  broken.Palette.Ink.clear();
  broken.Header = "nope";
  Template tpl{.FirstHeader = {Para("h", {Bound("missing")})}, .Body = {Para("p", {Bound("total", "x")})}};
  tpl.Meta.Title = {PageNo{}};
  // A broken theme doesn't stop the checks of the template: its problems come first, then those of
  // meta, the first header and the body. "theme" appears twice in the second text because it is
  // the place of the problem and also the start of the theme check's own message.
  EXPECT_EQ(Texts(Validate(TestSchema(), tpl, broken)),
            (std::vector<std::string>{
                "theme: palette color ink is empty",
                R"(theme: theme header: unknown text style "nope")",
                "meta: page numbers are not allowed in meta",
                R"(h: path "missing": unknown field "missing")",
                R"(p: bind "total": format "x" is not valid for money)",
            }));
}

// A use of a path needs a guard for each optional field along it. A present condition covers its
// own path and the optional fields above it, so a test of "next.date" also proves "next". A test
// of "next" is enough for "next.date" as long as the date itself isn't optional. The condition's
// own path needs no guard, but it must exist in the schema.
TEST(Validate, OptionalFieldsNeedPresentConditions) {
  auto ifNode = [](Cond c, Seq<TNode> then, Seq<TNode> otherwise = {}) {
    return TNode(If{.Cond = std::move(c), .Then = std::move(then), .Else = std::move(otherwise)});
  };
  const TNode bindNext = Para("p1", {Bound("next.date")});
  // What a condition proves depends on the branch. Present proves its path in the then-branch, and
  // Not swaps the two branches. And proves its parts when it holds; Or proves nothing then, as one
  // part is enough. When an Or fails, each part is false, so "not a or not next" proves both a and
  // next in the else-branch. Nothing proved in a branch lasts beyond the If.
  RunCases({
      {"outside any condition", {bindNext}, {kNextUnguarded}},
      {"present of the path", {ifNode(P("next.date"), {bindNext})}, {}},
      {"present of the optional field", {ifNode(P("next"), {bindNext})}, {}},
      {"else-branch is not guarded", {ifNode(P("next"), {}, {bindNext})}, {kNextUnguarded}},
      {"not present guards the else-branch", {ifNode(Not{.Cond = P("next")}, {bindNext}, {bindNext})},
       {kNextUnguarded}},
      {"guards of one branch stay there", {ifNode(P("next"), {}), bindNext}, {kNextUnguarded}},
      {"and of presents", {ifNode(And{.Conds = {P("a"), P("next")}}, {bindNext})}, {}},
      {"or guards nothing when it holds", {ifNode(Or{.Conds = {P("a"), P("next")}}, {bindNext})}, {kNextUnguarded}},
      {"or of negated presents guards both in the else-branch",
       {ifNode(Or{.Conds = {Not{.Cond = P("a")}, Not{.Cond = P("next")}}}, {Para("t", {Bound("a")})},
               {Para("e", {Bound("a"), Bound("next.date")})})},
       {R"(t: path "a" uses optional field "a" without a present condition)"}},
      {"a present of an unknown path guards nothing and is reported",
       {ifNode(P("next.nope"), {bindNext})},
       {R"(path "next.nope": unknown field "nope")", kNextUnguarded}},
      {"span conditions guard too",
       {Para("p1", {IfSpan{.Cond = P("a"), .Then = {Bound("a")}, .Else = {Bound("a")}}})},
       {R"(p1: path "a" uses optional field "a" without a present condition)"}},
  });

  // With date optional as well, present of next no longer covers next.date.
  const std::vector<SchemaField> both = TestSchema(true);
  // Each optional field on the path now needs its own proof, so one unguarded bind gives two
  // problems, the outer field first. Present of "next" removes the first of them and present of
  // "next.date" removes both.
  RunCases({{"present of the record",
             {ifNode(P("next"), {bindNext})},
             {R"(p1: path "next.date" uses optional field "next.date" without a present condition)"}},
            {"present of the date covers both", {ifNode(P("next.date"), {bindNext})}, {}},
            {"neither",
             {bindNext},
             {kNextUnguarded, R"(p1: path "next.date" uses optional field "next.date" without a present condition)"}}},
           both);
}

// Guards are compared by schema path and not by the variable's name, so a test of "it.amount"
// still holds in a loop nested inside. They reach upwards and not downwards: present of "r.x"
// proves the list "maybe" that r comes from, but present of "doc.items" says nothing about an
// item's amount. The loop over "maybe" stands outside the guard and is reported itself, without a
// place because it has no id.
TEST(Validate, SwitchCasesAndNestedLoopsCarryGuards) {
  // With both fields bound in each body, the problems show exactly which of the two a branch
  // leaves unproved.
  const Seq<TSpan> ab = {Bound("a"), Bound("b")};
  // One path fills both places in the message, so this fits root fields, whose written path and
  // schema path are the same. Paths through a loop variable need the text spelled out.
  auto unguarded = [](std::string node, const char* path) {
    std::string msg = fmt::format(R"(path "{}" uses optional field "{}" without a present condition)", path, path);
    return node.empty() ? msg : node + ": " + msg;
  };
  // A case is reached when the ones before it have failed, and it keeps what their failure proves.
  // In c1, a is present, so b is reported. The failure of that case proves nothing, and "not b"
  // proves nothing when it holds, so c2 reports both. The default runs after "not b" has failed,
  // which proves b, and a alone is reported.
  RunCases({
      {"switch",
       {Switch{.Cases = {Case{.Cond = P("a"), .Body = {Para("c1", ab)}},
                         Case{.Cond = Not{.Cond = P("b")}, .Body = {Para("c2", ab)}}},
               .Default = {Para("d", ab)}}},
       {unguarded("c1", "b"), unguarded("c2", "a"), unguarded("c2", "b"), unguarded("d", "a")}},
      {"switch span",
       {Para("s", {SwitchSpan{.Cases = {SpanCase{.Cond = P("a"), .Spans = {Bound("a")}}}, .Default = {Bound("a")}}})},
       {unguarded("s", "a")}},
      {"guard carries into a nested loop",
       {Loop("doc.items", "it",
             {If{.Cond = P("it.amount"),
                 .Then = {Loop("it.parts", "p", {Para("in", {Bound("it.amount"), Bound("p.name")})})},
                 .Else = {Para("out", {Bound("it.amount")})}}})},
       {R"(out: path "it.amount" uses optional field "doc.items[].amount" without a present condition)"}},
      {"a guard below an item covers the optional list itself",
       {Loop("maybe", "r", {If{.Cond = P("r.x"), .Then = {Slot{.Base = {.ID = "in"}, .Path = "maybe"}},
                               .Else = {Slot{.Base = {.ID = "out"}, .Path = "maybe"}}}})},
       {unguarded("", "maybe"), unguarded("out", "maybe")}},
      {"canonical paths of nested loop variables",
       {Loop("doc.items", "it", {Loop("it.parts", "p", {Para("m", {Bound("p.memo")})})})},
       {R"(m: path "p.memo" uses optional field "doc.items[].parts[].memo" without a present condition)"}},
      {"a guard of the list does not cover its items' fields",
       {If{.Cond = P("doc.items"), .Then = {Loop("doc.items", "it", {Para("g", {Bound("it.amount")})})}}},
       {R"(g: path "it.amount" uses optional field "doc.items[].amount" without a present condition)"}},
  });
}

// A loop variable stands for an item of its list, and a name in use again hides the outer one. The
// inner loop's path is still resolved with the outer variable: "total.parts" belongs to an item of
// "doc.items", and "total.memo" then to an item of its parts. A row of a table without columns
// takes any cell name with any format, but nothing below a cell.
TEST(Validate, LoopVariables) {
  // When the path of a loop is unknown or no list, the variable has no kind, so the body is
  // skipped and one mistake gives one problem. The else part is still checked, as it doesn't use
  // the variable. A loop without a name is reported and its body is checked all the same. First
  // and Last need the name of a loop variable around them, and an empty name is reported too.
  RunCases({
      {"#index is a number for every variable",
       {Loop("doc.items", "it", {Para("i", {Bound("it.#index"), Bound("it.#index", "short")})}),
        Loop("extra", "row", {Para("r", {Bound("row.#index")})}), Loop("doc.items", "it", {Loop("it.tags", "t", {Para("t", {Bound("t.#index"), Bound("t")})})})},
       {R"(i: bind "it.#index": format "short" is not valid for number)"}},
      {"below #index",
       {Loop("doc.items", "it", {Para("i", {Bound("it.#index.x")})}), Loop("extra", "row", {Para("r", {Bound("row.#index.x")})})},
       {R"(i: path "it.#index.x": unknown field "#index")", R"(r: path "row.#index.x" goes below a table cell)"}},
      {"rows of a table without declared columns",
       {Loop("extra", "row", {Para("r", {Bound("row.anything", "whatever"), Bound("row.a.b"), Bound("row")})})},
       {R"(r: path "row.a.b" goes below a table cell)", R"(r: bind "row": record is not inline)"}},
      {"rows of a table with declared columns",
       {Loop("lines", "l", {Para("r", {Bound("l.y", "symbol"), Bound("l.w")})})},
       {R"(r: path "l.w": unknown field "w")"}},
      {"loop over an unknown path: body skipped, else checked",
       {Loop("doc.nope", "x", {Para("b", {Bound("x.y")})}, {Para("e", {Bound("gone")})})},
       {R"(path "doc.nope": unknown field "nope")", R"(e: path "gone": unknown field "gone")"}},
      {"loop over something that is not a list",
       {Each{.Base = {.ID = "l"}, .Over = "total", .As = "t", .Sep = {Para("s", {Bound("t")})}, .Body = {Para("b", {Bound("t")})}}},
       {R"(l: each over "total": money is not a list)"}},
      {"loop without a name still checks its body",
       {Loop("doc.items", "", {Para("b", {Bound("missing")})})},
       {R"(loop over "doc.items" has no name)", R"(b: path "missing": unknown field "missing")"}},
      {"inner variable hides outer and root fields",
       {Loop("doc.items", "total", {Loop("total.parts", "total", {Para("h", {Bound("total.name"), Bound("total.memo")})})})},
       {R"(h: path "total.memo" uses optional field "doc.items[].parts[].memo" without a present condition)"}},
      {"item of a list of texts is not a record",
       {Loop("doc.items", "it", {Loop("it.tags", "t", {Para("t", {Bound("t.x")})})})},
       {R"(t: path "t.x": doc.items[].tags[] is not a record)"}},
      {"items of an unknown field are dynamic",
       {Loop("extra", "row", {Loop("row.list", "x", {Para("d", {Bound("x.a"), Bound("x.a.b")})})})},
       {R"(d: path "x.a.b" goes below a table cell)"}},
      {"span loops",
       {Para("s", {EachSpan{.Over = "doc.items", .As = "it", .Sep = {Bound("it.nope")}, .Spans = {Bound("it.name")}},
                   EachSpan{.Over = "doc", .As = "d", .Spans = {Bound("d.x")}}})},
       {R"(s: path "it.nope": unknown field "nope")", R"(s: each over "doc": record is not a list)"}},
      {"first and last",
       {Loop("doc.items", "it",
             {If{.Cond = And{.Conds = {First{.As = "it"}, Last{.As = "it"}, First{}, Last{.As = "x"}}}}})},
       {R"(first: "" is not a loop variable)", R"(last: "x" is not a loop variable)"}},
  });
}

// A problem is placed at the nearest id: the node's or row's own, or else that of the loop, grid
// or box around it. In the last case a paragraph without an id, two boxes deep, is reported at
// "b". Without an id on the way up the message stands alone.
TEST(Validate, NodesRowsAndSpans) {
  // Table rows over "extra" get no check of the column count, as the table declares none, while
  // "lines" with 3 columns fails in a grid of 2. If the path is unknown or no table, the style
  // conditions are skipped, but the style's name is still checked. For a row loop the rows come
  // before the else part, where the variable is unknown.
  RunCases({
      {"grid rows must match the columns; the row's id or the grid's is the place",
       {TGrid{.Base = {.ID = "g1"},
              .Columns = {TColumn{}, TColumn{}, TColumn{}},
              .Head = Row{.Cells = {{}, {}, {}}},
              .Rows = {Row{.ID = "r1", .Cells = {{}, {}}}, Row{.Cells = {{}, {}}}, Row{.Cells = {{}, {}, {}}}}}},
       {"r1: row has 2 cells, grid has 3 columns", "g1: row has 2 cells, grid has 3 columns"}},
      {"styles",
       {TGrid{.Style = "grid?",
              .Columns = {TColumn{.Style = "bold"}, TColumn{.Style = "col?"}},
              .Head = Row{.Style = "head?", .Cells = {{}, {}}},
              .Rows = {Row{.Style = "sum", .StyleIf = {StyleRule{.If = P("a"), .Style = "rule?"}},
                           .Cells = {ValidateCell({Lit{.Style = "lit?"}, PageNo{.Style = "pn?"}, PageCount{.Style = "bold"},
                                           Bind{.Path = "total", .Style = "bind?"}, Break{}}),
                                     {}}}}},
        TPara{.Style = "para?"}, Slot{.Path = "body", .Style = "slot?"}},
       {R"(unknown grid style "grid?")", R"(unknown text style "col?")", R"(unknown row style "head?")",
        R"(unknown row style "rule?")", R"(unknown text style "lit?")", R"(unknown text style "pn?")",
        R"(unknown text style "bind?")", R"(unknown text style "para?")", R"(unknown grid style "slot?")"}},
      {"pictures",
       {TPicture{.Base = {.ID = "both"}, .Src = {.SHA = "ab", .Path = "logo"}}, TPicture{.Base = {.ID = "none"}},
        TPicture{.Src = {.SHA = "ab"}}, TPicture{.Src = {.Path = "logo"}}, TPicture{.Base = {.ID = "t"}, .Src = {.Path = "total"}}},
       {"both: picture has both an image and a path", "none: picture has no source",
        R"(t: picture path "total": money is not an image)"}},
      {"slots", {Slot{.Path = "body"}, Slot{.Path = "lines", .Style = "table"}, Slot{.Base = {.ID = "s"}, .Path = "note"}},
       {R"(s: slot "note": phrase is not content or table)"}},
      {"bindings",
       {Para("p", {Bound("logo"), Bound("addr"), Bound("doc.items"), Bound("lines"), Bound("body"), Bound("note"), Bound("note", "short"),
                   Bound("due", "weekday"), Bound("due", "hours"), Bound("total", "symbol"), Bound(""), Bound("a..b")})},
       {R"(p: bind "logo": image is not inline)", R"(p: bind "addr": record is not inline)",
        R"(p: bind "doc.items": list is not inline)", R"(p: bind "lines": table is not inline)",
        R"(p: bind "body": content is not inline)", R"(p: format "short" is not valid for phrase)",
        R"(p: bind "due": format "hours" is not valid for date)", "p: empty path",
        R"(p: path "a..b" has an empty segment)"}},
      {"paths through values that are not records",
       {Para("p", {Bound("total.x"), Bound("addr.street.x")})},
       {R"(p: path "total.x": total is not a record)", R"(p: path "addr.street.x": addr.street is not a record)"}},
      {"table rows",
       {TGrid{.Base = {.ID = "g"},
              .Columns = {TColumn{}, TColumn{}},
              .Rows = {TableRows{.ID = "tr", .Path = "lines", .As = "l",
                                 .StyleIf = {StyleRule{.If = P("l.x"), .Style = "sum"}, StyleRule{.If = P("l.q")}}},
                       TableRows{.Path = "extra", .As = "", .StyleIf = {StyleRule{.If = P("e.x")}}},
                       TableRows{.Path = "total", .Style = "none?", .StyleIf = {StyleRule{.If = P("x")}}},
                       TableRows{.Path = "nope", .StyleIf = {StyleRule{.If = P("x")}}}}}},
       {R"(tr: table "lines" has 3 columns, grid has 2)", R"(tr: path "l.q": unknown field "q")",
        R"(g: loop over "extra" has no name)", R"(g: path "e.x": unknown field "e")", R"(g: unknown row style "none?")",
        R"(g: table rows over "total": money is not a table)", R"(g: path "nope": unknown field "nope")"}},
      {"row loops and branches",
       {TGrid{.Base = {.ID = "g"},
              .Columns = {TColumn{}},
              .Rows = {EachRow{.ID = "er", .Over = "doc.items", .As = "it", .Else = {Row{.Cells = {ValidateCell({Bound("it.name")})}}},
                               .Rows = {Row{.Cells = {ValidateCell({Bound("it.name")})}}, Row{}}},
                       IfRow{.Cond = P("a"), .Then = {Row{.Cells = {ValidateCell({Bound("a")})}}}, .Else = {Row{.ID = "x", .Cells = {ValidateCell({Bound("a")})}}}}}}},
       {"er: row has 0 cells, grid has 1 columns", R"(er: path "it.name": unknown field "it")",
        R"(x: path "a" uses optional field "a" without a present condition)"}},
      {"missing elements",
       {TNode{}, TGrid{.Base = {.ID = "g"}, .Rows = {TRow{}}}, Para("p", {TSpan{}}), If{.Base = {.ID = "i"}},
        Slot{.Base = {.ID = "s"}, .Path = "body"}, TDivider{}},
       {"missing node", "g: missing row", "p: missing span", "i: missing condition"}},
      {"nodes without ids have no place",
       {TBox{.Children = {TPara{.Spans = {Bound("nope")}}}}, TBox{.Base = {.ID = "b"}, .Children = {TBox{.Children = {Para("", {Bound("x")})}}}}},
       {R"(path "nope": unknown field "nope")", R"(b: path "x": unknown field "x")"}},
  });
}

TEST(Validate, MetaAndRegions) {
  Template tpl;
  tpl.Meta.Title = {Lit{.Text = "Rechnung "}, PageNo{}, IfSpan{.Cond = P("a"), .Then = {PageNo{}, Bound("a")}}, PageCount{}};
  // Bindings in meta follow the rules of the body: an optional field needs a guard and a record
  // can't be shown inline. The place is the word "meta", as these spans belong to no node.
  tpl.Meta.Author = {Bound("b"), Bound("doc")};
  // Each region binds an unknown field of its own, x1 to x5, so the result shows that the region
  // is checked and when: first header, first footer, header, footer, body.
  tpl.FirstHeader = {Para("fh", {Bound("x1")})};
  tpl.FirstFooter = {Para("ff", {Bound("x2")})};
  tpl.Header = {Para("h", {Bound("x3")})};
  tpl.Footer = {Para("f", {Bound("x4")})};
  tpl.Body = {Para("body", {Bound("x5")})};
  EXPECT_EQ(Texts(Validate(TestSchema(), tpl, SoundTheme())),
            (std::vector<std::string>{
                "meta: page numbers are not allowed in meta", "meta: page numbers are not allowed in meta",
                R"(meta: path "b" uses optional field "b" without a present condition)",
                R"(meta: bind "doc": record is not inline)", R"(fh: path "x1": unknown field "x1")",
                R"(ff: path "x2": unknown field "x2")", R"(h: path "x3": unknown field "x3")",
                R"(f: path "x4": unknown field "x4")", R"(body: path "x5": unknown field "x5")"}));
}

TEST(Validate, ProblemTextAndJSON) {
  const Problem placed{.Node = "p1", .Msg = "bad"}, bare{.Msg = "worse"};
  EXPECT_EQ(placed.String(), "p1: bad");
  EXPECT_EQ(bare.String(), "worse");
  // The node is left out of the JSON when it is empty, but the message is written even then, as
  // the empty Problem shows.
  EXPECT_EQ(*Marshal(placed), R"({"node":"p1","msg":"bad"})");
  EXPECT_EQ(*Marshal(bare), R"({"msg":"worse"})");
  EXPECT_EQ(*Marshal(Problem{}), R"({"msg":""})");
  Problem back;
  // Unmarshal returns an error that tests as false on success, so ASSERT_FALSE means the text was
  // read.
  ASSERT_FALSE(Unmarshal(R"({"node":"n","msg":"m"})", &back));
  EXPECT_EQ(back, (Problem{.Node = "n", .Msg = "m"}));
}

}  // namespace
}  // namespace daze::render
