// Tests of rich-text blocks: the JSON writer's keys and order, the reader and its
// refusals, template logic refused, blocks and tables turned into content, plain text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/block/block.h"
#include "print/render/template.h"

namespace daze::block {
namespace {

// Turns success into "", so a table can state "no error" as an empty want and a failed comparison
// prints the message itself.
std::string Msg(const Error& err) { return err ? err.message() : ""; }

// A failed Marshal comes back as text starting with "error: ", which matches no wanted JSON, so
// the comparison fails and shows the reason.
std::string Json(const Block& b) {
  Result<std::string> s = Marshal(b);
  return s.ok() ? *s : "error: " + s.error().message();
}

// The content's nodes as template JSON.
std::string Json(const render::Content& c) {
  // The nodes are put into a Seq so that they are written as one array; content without nodes then
  // reads "[]".
  render::Seq<render::TNode> nodes(c.Nodes);
  Result<std::string> s = render::Marshal(nodes);
  return s.ok() ? *s : "error: " + s.error().message();
}

// Parentheses are needed: with braces the initializer-list constructor would win and give the two
// characters "@a" instead of 64 times 'a'.
const std::string kSHA(64, 'a');

Inline Span(std::string text) { return Inline{.Text = std::move(text)}; }
// A cell is a list of runs. Cell("") still holds one run, written as [{}], while a default cell {}
// has no list at all and is written as null.
render::Seq<Inline> Cell(std::string text) { return {Span(std::move(text))}; }
Block TextBlock(std::vector<Inline> runs) { return Block{.Kind = "text", .Text = std::move(runs)}; }
Block TableBlock(Table t) { return Block{.Kind = "table", .Table = std::move(t)}; }

// Zero values are left out, except for kind, an image's source, a table's columns and rows, and a
// row's cells, which are written even when empty. Designated initializers have to follow
// declaration order, so the case with every member also shows that the keys come out in the order
// of the struct's members.
TEST(BlockJSON, WriterUsesExactKeysInOrderAndLeavesEmptyValuesOut) {
  struct Case {
    const char* name;
    // A Seq left at its default is absent and written as null, while Seq<Col>::Empty() is present
    // without elements and written as []. The two table-list cases keep these apart.
    Block block;
    const char* want;
  } cases[] = {
      {"zero block still has its kind", Block{}, R"({"kind":""})"},
      {"every block member",
       Block{.Kind = "box", .ID = "b1", .Name = "N", .Repeat = "r", .Alias = "a", .If = "i", .Insert = "n",
             .Dir = "row", .Gap = 1.5, .SpaceBefore = 2, .Width = 30, .Grow = 1, .Align = "left", .Style = "muted",
             .Leading = 1.2, .Keep = true, .BreakBefore = true,
             .Text = {Inline{.Text = "t", .Bind = "x", .Href = "h", .Style = "s", .Bold = true, .Italic = true,
                             .Page = true}},
             .Image = Image{.Source = "src", .Width = 20},
             .Table = Table{.Columns = {Col{.Header = "H", .Width = -25, .Align = "right"}},
                            .Rows = {Row{.Repeat = "r", .If = "i", .Emphasis = "true", .Rule = "true",
                                         .Cells = {Cell("c")}}},
                            .Boxed = true},
             .Children = {Block{.Kind = "divider"}}},
       R"({"kind":"box","id":"b1","name":"N","repeat":"r","alias":"a","if":"i","insert":"n","dir":"row","gap":1.5,)"
       R"("spaceBefore":2,"width":30,"grow":1,"align":"left","style":"muted","leading":1.2,"keep":true,)"
       R"("breakBefore":true,"text":[{"text":"t","bind":"x","href":"h","style":"s","bold":true,"italic":true,)"
       R"("page":true}],"image":{"source":"src","width":20},"table":{"columns":[{"header":"H","width":-25,)"
       R"("align":"right"}],"rows":[{"repeat":"r","if":"i","emphasis":"true","rule":"true","cells":[[{"text":"c"}]]}],)"
       R"("boxed":true},"children":[{"kind":"divider"}]})"},
      {"image source always written", Block{.Kind = "image", .Image = Image{}},
       R"({"kind":"image","image":{"source":""}})"},
      {"absent table lists are null", TableBlock(Table{}), R"({"kind":"table","table":{"columns":null,"rows":null}})"},
      {"empty table lists are empty",
       TableBlock(Table{.Columns = render::Seq<Col>::Empty(), .Rows = {Row{}, Row{.Cells = {{}, Cell("")}}}}),
       R"({"kind":"table","table":{"columns":[],"rows":[{"cells":null},{"cells":[null,[{}]]}]}})"},
      {"html characters escaped", TextBlock({Span("<a&b>")}), R"({"kind":"text","text":[{"text":"\u003ca\u0026b\u003e"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.block), c.want) << c.name;
}

// The cases read JSON and write it back, so a key that was ignored is missing from the result and
// a key in another case returns in the writer's spelling: "spacebefore" becomes "spaceBefore".
// Numbers keep their value but not their spelling, as 1e21 becomes 1e+21.
TEST(BlockJSON, ReaderIgnoresCaseAndUnknownKeys) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;  // written back
  } cases[] = {
      {"keys in any case", R"({"KIND":"text","Text":[{"TEXT":"a","Bold":true}],"spacebefore":3,"BREAKBEFORE":true})",
       R"({"kind":"text","spaceBefore":3,"breakBefore":true,"text":[{"text":"a","bold":true}]})"},
      {"unknown keys ignored at every level",
       R"({"kind":"table","x":1,"table":{"y":[1],"columns":[{"header":"H","z":{}}],"rows":[{"cells":[[{"w":2}]],"v":0}]}})",
       R"({"kind":"table","table":{"columns":[{"header":"H"}],"rows":[{"cells":[[{}]]}]}})"},
      {"of two matching keys the later wins", R"({"kind":"box","Kind":"text"})", R"({"kind":"text"})"},
      {"null leaves values and empties lists", R"({"kind":null,"gap":null,"keep":null,"text":null,"image":null,"children":null})",
       R"({"kind":""})"},
      {"round trip keeps numbers", R"({"kind":"box","gap":0.1,"width":1e21,"children":[{"kind":"text"}]})",
       R"({"kind":"box","gap":0.1,"width":1e+21,"children":[{"kind":"text"}]})"},
      {"null block", "null", R"({"kind":""})"},
  };
  for (const auto& c : cases) {
    // A new block for each case: a null leaves the member as it was, so the wanted {"kind":""}
    // holds only when the block starts out zero.
    Block b;
    ASSERT_EQ(Msg(Unmarshal(c.in, &b)), "") << c.name;
    EXPECT_EQ(Json(b), c.want) << c.name;
  }
}

TEST(BlockJSON, ReaderRefusals) {
  struct Case {
    const char* in;
    // The message is a path from the outside in, one key or [index] per level, then the reason. A
    // "bold" given as a string in the first run of the first child reads "children: [0]: text:
    // [0]: bold: ...".
    const char* want;
  } cases[] = {
      {R"([])", "block: cannot read array as object"},
      {R"({"kind":1})", "block: kind: cannot read number as string"},
      {R"({"children":[{"text":[{"bold":"yes"}]}]})", "block: children: [0]: text: [0]: bold: cannot read string as boolean"},
      {R"({"table":{"rows":[{"cells":[[],{}]}]}})", "block: table: rows: [0]: cells: [1]: cannot read object as array"},
      {R"({"gap":1e400})", "block: gap: number 1e400 out of range"},
      {R"({"kind":"text"} x)", "block: invalid character 'x' after top-level value"},
  };
  for (const auto& c : cases) {
    // The kind is set beforehand to show that a failed read leaves the target untouched. The case
    // with a stray x after the object needs this most: its "kind":"text" is well formed, yet it
    // must not arrive in b.
    Block b{.Kind = "kept"};
    EXPECT_EQ(Msg(Unmarshal(c.in, &b)), c.want) << c.in;
    EXPECT_EQ(b.Kind, "kept") << c.in;
  }
}

// Several cases carry more than one offence to fix the order of the checks: the attributes repeat,
// alias, if and insert, then the text runs, the image source, the table and last the children.
// Within a run, bind comes before text and text before href. A change of that order changes which
// message is reported.
TEST(BlockCheck, RefusesTemplateLogicFirstFailureWins) {
  // The header is plain text, so only the rows given can be refused.
  auto table = [](std::vector<Row> rows) {
    return TableBlock(Table{.Columns = {Col{.Header = "H"}}, .Rows = render::Seq<Row>(std::move(rows))});
  };
  struct Case {
    const char* name;
    Block block;
    // Run messages give the full path, down to block.table.rows[1].cells[1][1] for the second run
    // of the second cell. Image, header and row messages name only the block that holds them.
    // Single braces as in "a {b}" pass, while "{{x" is refused even without its closing braces.
    // Emphasis and rule take exactly "true" or nothing; "True" is refused.
    const char* want;
  } cases[] = {
      {"plain tree",
       Block{.Kind = "box",
             .Children = {TextBlock({Span("a {b}"), Inline{.Href = "https://x", .Page = true}}),
                          Block{.Kind = "image", .Image = Image{.Source = "assets/x.png"}},
                          table({Row{.Emphasis = "true", .Rule = "true", .Cells = {Cell("1")}}})}},
       ""},
      {"attributes in order", Block{.Repeat = "r", .Alias = "a", .If = "i", .Insert = "n"},
       R"(block at block carries a "repeat" attribute: "r")"},
      {"alias", Block{.Alias = "a", .If = "i"}, R"(block at block carries a "alias" attribute: "a")"},
      {"if", Block{.If = "x.y", .Insert = "n"}, R"(block at block carries a "if" attribute: "x.y")"},
      {"insert", Block{.Insert = "n"}, R"(block at block carries a "insert" attribute: "n")"},
      {"attribute before runs", Block{.Insert = "n", .Text = {Inline{.Bind = "x"}}},
       R"(block at block carries a "insert" attribute: "n")"},
      {"binding in the second run of the first child",
       Block{.Kind = "box", .Children = {TextBlock({Span("ok"), Span("{{x}}")}), Block{.If = "y"}}},
       R"(span at block.children[0].text[1] contains a binding: "{{x}}")"},
      {"bind before text", TextBlock({Inline{.Text = "{{t}}", .Bind = "a.b", .Href = "{{h}}"}}),
       R"(span at block.text[0] carries a bind: "a.b")"},
      {"text before href", TextBlock({Inline{.Text = "{{t}}", .Href = "{{h}}"}}),
       R"(span at block.text[0] contains a binding: "{{t}}")"},
      {"href", TextBlock({Inline{.Href = "https://{{h}}"}}), R"(span href at block.text[0] contains a binding: "https://{{h}}")"},
      {"runs before image", Block{.Text = {Span("{{a}}")}, .Image = Image{.Source = "{{b}}"}},
       R"(span at block.text[0] contains a binding: "{{a}}")"},
      {"image source", Block{.Kind = "image", .Image = Image{.Source = "{{logo}}"}},
       R"(image source at block contains a binding: "{{logo}}")"},
      {"column header", TableBlock(Table{.Columns = {Col{}, Col{.Header = "{{h}}"}}}),
       R"(table column header [1] at block contains a binding: "{{h}}")"},
      {"row repeat", table({Row{}, Row{.Repeat = "items"}}), "table row [1] at block carries repeat/if"},
      {"row if", table({Row{.If = "x"}}), "table row [0] at block carries repeat/if"},
      {"emphasis other than true", table({Row{.Emphasis = "yes", .Rule = "no"}}),
       R"(table row [0] at block carries a emphasis expression: "yes")"},
      {"rule other than true", table({Row{.Emphasis = "true", .Rule = "True"}}),
       R"(table row [0] at block carries a rule expression: "True")"},
      {"cell run", table({Row{}, Row{.Cells = {Cell("a"), {Span("b"), Inline{.Bind = "x"}}}}}),
       R"(span at block.table.rows[1].cells[1][1] carries a bind: "x")"},
      {"table before children",
       Block{.Kind = "table", .Table = Table{.Rows = {Row{.If = "x"}}}, .Children = {Block{.If = "y"}}},
       "table row [0] at block carries repeat/if"},
      {"nested children",
       Block{.Children = {Block{}, Block{.Children = {Block{.Kind = "image", .Image = Image{.Source = "{{x"}}}}}},
       R"(image source at block.children[1].children[0] contains a binding: "{{x")"},
  };
  // The first argument is the root of the paths in the messages, which is why they begin with
  // "block".
  for (const auto& c : cases) EXPECT_EQ(Msg(check("block", c.block)), c.want) << c.name;
}

TEST(BlockContent, ConvertsBlocksToContentNodes) {
  // An image source counts only as "assets/", 64 lower-case hex digits and ".png"; the same with
  // ".jpg" or with upper-case 'A' yields no node. The picture node keeps the bare digits as its
  // sha.
  const std::string src = "assets/" + kSHA + ".png";
  struct Case {
    const char* name;
    // All blocks of a case end up as children of one outer box with gap 2; if none of them yields
    // a node, that box is left out too. Blocks of an unknown kind vanish together with their
    // children: the "quote" takes its text "lost" with it, and "Text" is not "text".
    std::vector<Block> blocks;
    // A positive grow beats the width: width 40 with grow 2 gives 2 fr, with grow -1 it gives 40
    // mm, and width -5 alone gives none. A page run becomes four spans, "Seite ", the page number,
    // " / " and the page count, which keep the run's style but lose its text, href and bold. The
    // style "strong" is dropped from blocks and runs alike, while "title" and "muted" stay.
    std::string want;
  } cases[] = {
      {"no blocks", {}, "[]"},
      {"nothing printable gives no nodes",
       {Block{.Kind = "quote", .Children = {TextBlock({Span("lost")})}},
        Block{.Kind = "image", .Image = Image{.Source = "assets/" + kSHA + ".jpg"}},
        Block{.Kind = "image", .Image = Image{.Source = "assets/" + std::string(64, 'A') + ".png"}},
        Block{.Kind = "image"}, Block{.Kind = "table"}, Block{.Kind = "Text"}},
       "[]"},
      {"text styles: content styles kept, others dropped",
       {Block{.Kind = "text", .Style = "strong", .Text = {Inline{.Text = "a", .Style = "muted", .Bold = true}}},
        Block{.Kind = "text", .Style = "title", .Text = {Inline{.Text = "b", .Href = "h", .Style = "strong", .Italic = true}}}},
       R"([{"k":"box","gap":2,"children":[{"k":"para","spans":[{"k":"lit","text":"a","style":"muted","bold":true}]},)"
       R"({"k":"para","style":"title","spans":[{"k":"lit","text":"b","italic":true,"href":"h"}]}]}])"},
      {"page run",
       {TextBlock({Inline{.Text = "ignored", .Href = "h", .Style = "subject", .Bold = true, .Page = true}})},
       R"([{"k":"box","gap":2,"children":[{"k":"para","spans":[{"k":"lit","text":"Seite ","style":"subject"},)"
       R"({"k":"pageNo","style":"subject"},{"k":"lit","text":" / ","style":"subject"},{"k":"pageCount","style":"subject"}]}]}])"},
      {"common part and widths",
       {Block{.Kind = "divider", .ID = "d", .Name = "N", .SpaceBefore = 3, .Width = 40, .Grow = 2, .Align = "center",
              .Keep = true, .BreakBefore = true},
        Block{.Kind = "divider", .Width = 40, .Grow = -1, .Align = "justify"}, Block{.Kind = "divider", .Width = -5}},
       R"([{"k":"box","gap":2,"children":[{"k":"divider","id":"d","name":"N","place":{"spaceBefore":3,"width":{)"
       R"("unit":"fr","value":2},"align":"center","keep":true,"breakBefore":true}},{"k":"divider","place":{"width":{)"
       R"("unit":"mm","value":40}}},{"k":"divider"}]}])"},
      {"box direction, gap and children; leading and stray children dropped",
       {Block{.Kind = "box", .ID = "b", .Dir = "row", .Gap = 4,
              .Children = {Block{.Kind = "divider"}, Block{.Kind = "nothing"},
                           Block{.Kind = "box", .Dir = "column", .Leading = 2}}},
        Block{.Kind = "text", .Children = {Block{.Kind = "divider"}}}},
       R"([{"k":"box","gap":2,"children":[{"k":"box","id":"b","dir":"row","gap":4,"children":[{"k":"divider"},)"
       R"({"k":"box"}]},{"k":"para"}]}])"},
      {"image", {Block{.Kind = "image", .ID = "i", .Image = Image{.Source = src, .Width = 30}}},
       R"([{"k":"box","gap":2,"children":[{"k":"picture","id":"i","src":{"sha":")" + kSHA + R"("},"width":30}]}])"},
  };
  for (const auto& c : cases) {
    render::Content got = Content(c.blocks);
    EXPECT_EQ(Json(got), c.want) << c.name;
    // Whatever Content produces must also pass the renderer's own check, so a node that is written
    // as wanted but refused there fails here.
    for (const render::TNode& n : got.Nodes) EXPECT_EQ(Msg(render::CheckContentNode(n)), "") << c.name;
  }
}

// Column widths are read differently from block widths: -25 means 25 mm and 2 means 2 fr, while 0
// gives no width. With columns present, rows are fitted to their number: of three columns, a row
// of two cells gets an empty third and a row of four loses its last.
TEST(BlockContent, TablesBecomeGrids) {
  struct Case {
    const char* name;
    Table table;
    // The head appears as soon as one header is not blank, and then the blank ones are kept as
    // written, here " ". Emphasis with rule gives "sum", emphasis alone "subtotal", rule alone
    // "ruled"; a boxed table has its own three styles, and a row with neither has none.
    std::string want;  // the grid
  } cases[] = {
      {"blank headers give no head; widths; short and long rows",
       Table{.Columns = {Col{.Header = " ", .Width = -25, .Align = "right"}, Col{.Width = 2, .Align = "middle"}, Col{}},
             .Rows = {Row{.Cells = {Cell("a"), Cell("b")}},
                      Row{.Cells = {Cell("1"), Cell("2"), {Span("3"), Inline{.Page = true}}, Cell("4")}}}},
       R"({"k":"grid","style":"table","columns":[{"width":{"unit":"mm","value":25},"align":"right"},)"
       R"({"width":{"unit":"fr","value":2}},{}],"rows":[{"k":"row","cells":[[{"k":"para","spans":[{"k":"lit","text":"a"}]}],)"
       R"([{"k":"para","spans":[{"k":"lit","text":"b"}]}],[]]},{"k":"row","cells":[[{"k":"para","spans":[{"k":"lit",)"
       R"("text":"1"}]}],[{"k":"para","spans":[{"k":"lit","text":"2"}]}],[{"k":"para","spans":[{"k":"lit","text":"3"},)"
       R"({"k":"lit","text":"Seite "},{"k":"pageNo"},{"k":"lit","text":" / "},{"k":"pageCount"}]}]]}]})"},
      {"one non-blank header heads every column as written",
       Table{.Columns = {Col{.Header = " "}, Col{.Header = "Betrag"}}},
       R"({"k":"grid","style":"table","columns":[{},{}],"head":{"cells":[[{"k":"para","spans":[{"k":"lit","text":" "}]}],)"
       R"([{"k":"para","spans":[{"k":"lit","text":"Betrag"}]}]]}})"},
      {"row styles of a plain table",
       Table{.Rows = {Row{.Emphasis = "true", .Rule = "true"}, Row{.Emphasis = "true"}, Row{.Rule = "true"}, Row{}}},
       R"({"k":"grid","style":"table","rows":[{"k":"row","style":"sum"},{"k":"row","style":"subtotal"},)"
       R"({"k":"row","style":"ruled"},{"k":"row"}]})"},
      {"row styles of a boxed table",
       Table{.Rows = {Row{.Emphasis = "true", .Rule = "true"}, Row{.Emphasis = "true"}, Row{.Rule = "true"}, Row{}},
             .Boxed = true},
       R"({"k":"grid","style":"boxed","rows":[{"k":"row","style":"boxedSum"},{"k":"row","style":"boxedSubtotal"},)"
       R"({"k":"row","style":"boxedRuled"},{"k":"row"}]})"},
  };
  for (const auto& c : cases) {
    Block b = TableBlock(c.table);
    // The id shows that the block's common part reaches the grid itself and not the box around it.
    b.ID = "t";
    render::Content got = Content({b});
    // These assertions stop the test before an empty list is indexed or a null pointer is
    // followed.
    ASSERT_EQ(got.Nodes.size(), 1u) << c.name;
    const render::TBox* box = got.Nodes[0].As<render::TBox>();
    ASSERT_NE(box, nullptr) << c.name;
    ASSERT_EQ(box->Children.size(), 1u) << c.name;
    EXPECT_EQ(box->Children[0].As<render::TGrid>()->Base.ID, "t") << c.name;
    // Works on a copy: the id is cleared so that the wanted texts need not repeat it, while the
    // node inside `got` keeps its id for the check at the end of the loop.
    render::TGrid g = *box->Children[0].As<render::TGrid>();
    g.Base.ID.clear();
    Result<std::string> s = render::Marshal(render::TNode(g));
    EXPECT_EQ(s.ok() ? *s : s.error().message(), c.want) << c.name;
    EXPECT_EQ(Msg(render::CheckContentNode(box->Children[0])), "") << c.name;
  }
}

// Cells are trimmed and joined with " | ", so " a " and "" give "a | ". A row without cells gives
// an empty line, which survives in the middle of the text; at either end the trimming of the whole
// text removes it. Children are visited whatever the block's kind, an image's included, except
// under a table block that has no table.
TEST(BlockPlainText, OneLinePerTextBlockAndTableRow) {
  struct Case {
    const char* name;
    Block block;
    // Runs are joined first and trimmed afterwards: " Seite", "n " and "!" become "Seiten !", with
    // the inner blank kept. A page run gives its own text here, unlike in Content, and a bind has
    // no effect.
    const char* want;
  } cases[] = {
      {"box with text and table",
       Block{.Kind = "box",
             .Children = {TextBlock({Span("abc ")}), TableBlock(Table{.Rows = {Row{.Cells = {Cell("x"), Cell("y")}}}})}},
       "abc\nx | y"},
      {"table block without table visits no children",
       Block{.Kind = "table", .Children = {TextBlock({Span("hidden")})}}, ""},
      {"page run keeps its text; runs joined without separator",
       TextBlock({Span(" Seite"), Inline{.Text = "n ", .Page = true}, Inline{.Text = "!", .Bind = "x"}}), "Seiten !"},
      {"children of any kind; headers left out; empty rows are empty lines",
       Block{.Kind = "divider",
             .Children = {TableBlock(Table{.Columns = {Col{.Header = "H"}},
                                           .Rows = {Row{.Cells = {Cell(" a "), Cell("")}}, Row{}, Row{.Cells = {Cell("b")}}}}),
                          Block{.Kind = "image", .Children = {TextBlock({Span("deep")})}}}},
       "a | \n\nb\ndeep"},
      {"whole text trimmed", Block{.Kind = "box", .Children = {TextBlock({}), TextBlock({Span("x")}), TextBlock({})}}, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainText(c.block), c.want) << c.name;
}

}  // namespace
}  // namespace daze::block
