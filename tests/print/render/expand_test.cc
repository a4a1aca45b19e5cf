// Tests of expansion into a page layout: theme problems first, pages and regions, ids per
// loop item, loops, paragraphs, spans, slots, conditions, errors, reviewed layouts.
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

using layouttest::Body;
using layouttest::Json;
using layouttest::Outline;
using layouttest::Rec;

// The numbers differ on purpose-relevant points, so a result shows which setting it came from:
// size 10 is the base and 8 is "small", leading 0.5 is the base and 0.9 is "tall", and 3 is the
// gap between the parts of a split paragraph. Changing one of them changes expected strings
// throughout the tests below.
Theme Plain() {
  Theme t{.Font = "Sans", .Size = 10, .Leading = 0.5, .Justify = true, .ParSpacing = 3,
          .Palette = {.Ink = "#000", .Muted = "#777", .Rule = "#999"}, .Header = "small", .Footer = "small",
          .Divider = {.Width = 0.5}};
  // Each style sets a single property and takes the rest from the theme's base, so "small" comes
  // out as size 8 with leading 0.5 and regular weight.
  t.Text = {{"small", {.Size = 8}}, {"em", {.Weight = "bold"}}, {"tall", {.Leading = 0.9}}};
  return t;
}

// The style stays unset, so the paragraph takes the style of its region: the base style in the
// body and "small" in header and footer. An empty id is allowed and adds nothing to error
// messages.
TNode P(std::string id, Seq<TSpan> spans) { return TPara{.Base = {.ID = std::move(id)}, .Spans = std::move(spans)}; }
TSpan L(std::string text) { return Lit{.Text = std::move(text)}; }
TSpan B(std::string path) { return Bind{.Path = std::move(path)}; }
// A null pointer becomes an empty Value, which is an absent element and not the same as an empty
// text. The list "gaps" in the loop test depends on this.
List Texts(std::initializer_list<const char*> items) {
  List l;
  for (const char* s : items) l.Items.push_back(s ? Value(Text{s}) : Value());
  return l;
}

// Only the body is filled, so an error from the nodes given here starts with "render: body: ".
// Without a record argument every bound path is missing.
Result<Layout> Body1(Seq<TNode> body, const Record& rec = {}) { return Expand(Template{.Body = std::move(body)}, Plain(), rec); }

// The body also binds a path that the empty record lacks. That this error does not show proves the
// theme is checked before any node is expanded. Both theme problems appear in one message, joined
// by "; ", so the theme check does not stop at its first finding.
TEST(Expand, ThemeProblemsFailBeforeAnythingElse) {
  Theme bad = Plain();
  bad.Palette.Ink = "black";
  bad.Header = "nope";
  Result<Layout> l = Expand(Template{.Body = {P("p", {B("missing")})}}, bad, {});
  EXPECT_EQ(Body(l),
            "error: render: theme: palette color ink is \"black\", not a hex color; "
            "theme header: unknown text style \"nope\"");
}

TEST(Expand, PageAndRegions) {
  struct Case {
    const char* name;
    Page page;
    const char* want;  // paper and first top margin
  } pages[] = {
      {"defaults", {.MarginTop = 20}, "a4 20"},
      {"given", {.Paper = "a5", .MarginTop = 20, .FirstMarginTop = 45}, "a5 45"},
      {"custom size keeps its paper empty", {.Paper = "", .Width = 100, .Height = 50}, "a4 0"},
  };
  // An unset first top margin takes the general one, so 20 gives 20 in the first case, while the
  // second keeps its own 45 beside 20. An unset paper comes out as a4.
  for (const auto& c : pages) {
    Result<Layout> l = Expand(Template{.Page = c.page}, Plain(), {});
    ASSERT_TRUE(l.ok()) << c.name;
    EXPECT_EQ(l->Page.Paper + " " + fmt::format("{}", l->Page.FirstMarginTop), c.want) << c.name;
    EXPECT_EQ(l->Page.Width, c.page.Width);
    // Searches the text of the JSON for the key, because a region without nodes is to be left out
    // of the output, not written as an empty list.
    EXPECT_EQ(Json(*l).find("\"body\""), std::string::npos) << "no nodes, no region";
  }

  // Sets no first-page regions, so the checks that follow see the first page fall back to the
  // general header and footer.
  const Template running{
      .Header = {P("h", {L("Head "), PageNo{}, L("/"), PageCount{}})},
      .Footer = {P("f", {L("Foot")})},
      .Body = {P("b", {L("Body")})},
  };
  Result<Layout> l = Expand(running, Plain(), {});
  ASSERT_TRUE(l.ok()) << l.error().message();
  // Epoch must stay at 0 after an expansion. A value that changed from run to run would also break
  // the byte comparison in ReviewedLayouts.
  EXPECT_EQ(l->Meta.Epoch, 0);
  // In the outline a quoted string is a run of text, # is the page number and ## the page count.
  // Both are still placeholders after expansion.
  EXPECT_EQ(Outline(l->FirstHeader), "P(h \"Head \" # \"/\" ##)");
  EXPECT_EQ(Json(l->FirstHeader), Json(l->Header));
  EXPECT_EQ(Json(l->FirstFooter), Json(l->Footer));
  EXPECT_EQ(Outline(l->Body), "P(b \"Body\")");
  // Header and footer take the theme's styles; the body the base style.
  EXPECT_EQ(l->Header[0].As<Para>()->Spans[0].As<render::Run>()->Style.Size, 8);
  // Page numbers carry a resolved style of their own, just as text runs do, so the header style
  // has to reach them as well.
  EXPECT_EQ(l->Header[0].As<Para>()->Spans[1].As<LPageNo>()->Style.Size, 8);
  EXPECT_EQ(l->Footer[0].As<Para>()->Spans[0].As<render::Run>()->Style.Size, 8);
  EXPECT_EQ(l->Body[0].As<Para>()->Spans[0].As<render::Run>()->Style.Size, 10);

  // A first header of its own replaces the general one on the first page only. The fallback is
  // decided for each region by itself: the first footer still equals the general footer.
  Template first = running;
  first.FirstHeader = {P("fh", {L("First")})};
  l = Expand(first, Plain(), {});
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(Outline(l->FirstHeader), "P(fh \"First\")");
  EXPECT_EQ(Outline(l->Header), "P(h \"Head \" # \"/\" ##)");
  EXPECT_EQ(Json(l->FirstFooter), Json(l->Footer));
}

TEST(Expand, MetaText) {
  const Record rec = Rec({{"no", Text{"A-7\r\nrev 2"}}, {"who", Text{"  Hans\u00a0 Huber "}}});
  struct Case {
    const char* name;
    Seq<TSpan> title;
    Seq<TSpan> author;
    const char* want;  // title|author or the error
  } cases[] = {
      {"line break joins with one blank", {L("Offer\nNo. 5")}, {}, "Offer No. 5|"},
      {"paragraph break and runs of white space", {L("  a \t b\n\n\nc  ")}, {}, "a b c|"},
      {"bound text", {L("Offer "), B("no")}, {B("who")}, "Offer A-7 rev 2|Hans Huber"},
      {"explicit break", {L("a"), Break{}, L("b")}, {}, "a b|"},
      {"page number in the title", {L("p. "), PageNo{}}, {}, "error: render: meta title: page numbers are not allowed in meta"},
      {"page count in the author", {}, {PageCount{}}, "error: render: meta author: page numbers are not allowed in meta"},
      {"missing path", {B("nothing")}, {}, "error: render: meta title: path \"nothing\" is missing"},
  };
  for (const auto& c : cases) {
    Result<Layout> l = Expand(Template{.Meta = {.Title = c.title, .Author = c.author}}, Plain(), rec);
    // Joins both fields with a bar, so an author that stays empty is checked too: "Offer No. 5|"
    // has nothing after the bar.
    EXPECT_EQ(l.ok() ? l->Meta.Title + "|" + l->Meta.Author : "error: " + l.error().message(), c.want) << c.name;
  }
}

// A loop adds "#" and the item's position, counted from 1, to the ids in its body. Nested loops
// add theirs from the outside in, so "p#2#1" is the first sub-item of the second item. Content
// from a slot gets the slot's id and a slash in front, as in "s#1/cb".
TEST(Expand, IdsPerLoopItemAndSlot) {
  // The same content is stored in both items and at the top of the record. Without the slot's
  // prefix its ids "cb" and "c" would appear twice in one layout.
  const Content content{.Nodes = {TBox{.Base = {.ID = "cb"}, .Children = {P("c", {L("x")})}}}};
  const Record item1 = Rec({{"subs", Texts({"a", "b"})}, {"body", content}});
  const Record item2 = Rec({{"subs", Texts({"c"})}, {"body", content}});
  const Record rec = Rec({{"items", List{.Items = {item1, item2}}}, {"body", content}});

  struct Case {
    const char* name;
    TNode node;
    const char* want;
  } cases[] = {
      {"one loop", Each{.Over = "items", .As = "it", .Body = {P("p", {B("it.#index")})}}, "P(p#1 \"1\") P(p#2 \"2\")"},
      {"nested loops",
       Each{.Over = "items", .As = "it", .Body = {Each{.Over = "it.subs", .As = "s", .Body = {P("p", {B("s")})}}}},
       "P(p#1#1 \"a\") P(p#1#2 \"b\") P(p#2#1 \"c\")"},
      {"a node without id stays without", Each{.Over = "items", .As = "it", .Body = {P("", {L("x")})}}, "P(\"x\") P(\"x\")"},
      {"content in a slot in a loop",
       Each{.Over = "items", .As = "it", .Body = {Slot{.Base = {.ID = "s"}, .Path = "it.body"}}},
       "B(s#1/cb P(s#1/c \"x\")) B(s#2/cb P(s#2/c \"x\"))"},
      {"slot without id", Slot{.Path = "body"}, "B(/cb P(/c \"x\"))"},
      {"box and loop ids", TBox{.Base = {.ID = "b"}, .Children = {Each{.Over = "items", .As = "it", .Body = {TDivider{.Base = {.ID = "d"}}}}}},
       "B(b D(d#1) D(d#2))"},
  };
  // Body gives the outline of the body on success and "error: " with the message on failure, so
  // layouts and errors can share one table.
  for (const auto& c : cases) EXPECT_EQ(Body(Body1({c.node}, rec)), c.want) << c.name;
}

TEST(Expand, Loops) {
  // The second row has no quantity. As a loop item it becomes a record without "qty", so Present
  // on "r.qty" fails for it and the span falls to its else branch.
  Table t{.Columns = {{.Name = "name", .Kind = ValueKind::kText}, {.Name = "qty", .Kind = ValueKind::kNumber}},
          .Rows = {{Text{"Brick"}, Number{.Units = 12}}, {Text{"Sand"}, Value()}}};
  // Holds an amount of money in a column declared as text, so the table fails its own check. The
  // loop then reports the table as not a list instead of running over its rows.
  Table broken{.Columns = {{.Name = "name", .Kind = ValueKind::kText}}, .Rows = {{Money{1}}}};
  const Record rec = Rec({{"names", Texts({"A", "B", "C"})}, {"none", List{}}, {"t", t}, {"broken", broken},
                          {"title", Text{"T"}}, {"gaps", Texts({"a", nullptr, "c"})}});
  // The separator comes before every item but the first and is expanded with the loop variable
  // already set to the item that follows. That is why the first separator has the id "sep#2" and
  // prints "B". Three items give two separators.
  const TNode each_name = Each{.Base = {.ID = "loop"}, .Over = "names", .As = "n",
                               .Sep = {P("sep", {L("before "), B("n")})}, .Body = {P("b", {B("n")})}};
  struct Case {
    const char* name;
    TNode node;
    const char* want;
  } cases[] = {
      {"separator sees the item that follows", each_name,
       "P(b#1 \"A\") P(sep#2 \"before \" \"B\") P(b#2 \"B\") P(sep#3 \"before \" \"C\") P(b#3 \"C\")"},
      {"empty list: else in the loop's own context",
       Each{.Over = "none", .As = "n", .Sep = {P("sep", {})}, .Else = {P("e", {L("none")})}, .Body = {P("b", {})}},
       "P(e \"none\")"},
      {"empty list without else", Each{.Over = "none", .As = "n", .Body = {P("b", {})}}, ""},
      {"a table loops as records, absent cells left out",
       Each{.Over = "t", .As = "r",
            .Body = {P("r", {B("r.name"), IfSpan{.Cond = Present{.Path = "r.qty"}, .Then = {L(" x"), B("r.qty")},
                                                 .Else = {L(" -")}}})}},
       "P(r#1 \"Brick\" \" x\" \"12\") P(r#2 \"Sand\" \" -\")"},
      {"span loop", P("p", {EachSpan{.Over = "names", .As = "n", .Sep = {L(", ")}, .Spans = {B("n")}}}),
       "P(p \"A\" \", \" \"B\" \", \" \"C\")"},
      {"first and last", Each{.Over = "names", .As = "n", .Body = {P("p", {
           IfSpan{.Cond = First{.As = "n"}, .Then = {L("first ")}},
           IfSpan{.Cond = Last{.As = "n"}, .Then = {L("last ")}}, B("n")})}},
       "P(p#1 \"first \" \"A\") P(p#2 \"B\") P(p#3 \"last \" \"C\")"},
      {"absent elements lead to nothing",
       Each{.Over = "gaps", .As = "g", .Body = {P("p", {IfSpan{.Cond = Present{.Path = "g"}, .Then = {B("g")}, .Else = {L("-")}}})}},
       "P(p#1 \"a\") P(p#2 \"-\") P(p#3 \"c\")"},
      {"over a text", Each{.Base = {.ID = "loop"}, .Over = "title", .As = "x"},
       "error: render: body: loop: each over \"title\": text is not a list"},
      {"over a table that fails its check", Each{.Over = "broken", .As = "x"},
       "error: render: body: each over \"broken\": table is not a list"},
      {"span loop over a record", P("p", {EachSpan{.Over = "t.x"}}),
       "error: render: body: p: path \"t.x\": t is not a record"},
      {"missing list", Each{.Over = "nothing", .As = "x"}, "error: render: body: path \"nothing\" is missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(Body(Body1({c.node}, rec)), c.want) << c.name;

  // A loop variable over an absent element is missing wherever it is used.
  struct Use {
    // Names the way in which the absent loop variable is used: as bound text, as a list to loop
    // over, as a slot or as a picture.
    const char* name;
    TNode node;
  } uses[] = {
      {"bound", P("p", {B("g")})},
      {"looped over", P("p", {EachSpan{.Over = "g", .As = "x"}})},
      {"slotted", Slot{.Base = {.ID = "p"}, .Path = "g"}},
      {"pictured", TPicture{.Base = {.ID = "p"}, .Src = {.Path = "g"}}},
  };
  // The condition skips the first item, which is the text "a", so the absent second element is the
  // first one that the node under test meets. The third item is never reached, because the error
  // ends the expansion.
  for (const auto& u : uses) {
    Result<Layout> l = Body1({Each{.Base = {.ID = "e"}, .Over = "gaps", .As = "g", .Body = {If{
                                  .Cond = Not{.Cond = First{.As = "g"}}, .Then = {u.node}}}}},
                             rec);
    // One expected message fits the four uses because each node has the id "p". The If has no id
    // and adds nothing. Ids in the message are those of the template: it says "p", not "p#2".
    EXPECT_EQ(Body(l), "error: render: body: e: p: path \"g\" is missing") << u.name;
  }
}

TEST(Expand, ParagraphSplitting) {
  // Every field that treats the parts of a split paragraph differently is set here, so that a
  // value that is wrongly kept or dropped shows in the JSON below.
  const Place place{.SpaceBefore = 7, .Width = {.Unit = "mm", .Value = 50}, .Align = "right", .Keep = true,
                    .BreakBefore = true};
  // The blank line cuts the literal into two paragraphs, while the single line feed stays a break
  // inside the second one. Both parts keep the id "p".
  Result<Layout> l = Body1({TPara{.Base = {.ID = "p", .Place = place}, .Style = "tall", .Spans = {L("a\n\nb\nc")}}});
  ASSERT_TRUE(l.ok()) << l.error().message();
  EXPECT_EQ(Outline(l->Body), "P(p \"a\") P(p \"b\" / \"c\")");
  const Para& first = *l->Body[0].As<Para>();
  const Para& second = *l->Body[1].As<Para>();
  // The first part keeps the whole place. The next one drops the keep and break-before flags,
  // which would otherwise apply a second time, and takes the theme's gap of 3 instead of the 7
  // from the template. Width and alignment carry over to both.
  EXPECT_EQ(Json(first.Place), Json(place));
  EXPECT_EQ(Json(second.Place), R"({"spaceBefore":3,"width":{"unit":"mm","value":50},"align":"right"})");
  // Style settings belong to the whole paragraph, so each part must have the leading of "tall" and
  // the justification of the theme.
  for (const Para* p : {&first, &second}) {
    EXPECT_TRUE(p->Justify);
    EXPECT_EQ(p->Leading, 0.9);
  }

  const Record rec = Rec({{"empty", Text{""}}, {"no", Bool{false}}, {"text", Text{"x\r\ny\n"}}});
  // Only a blank line within one literal splits a paragraph. In the case with bound text, the text
  // ends in a line feed and the next literal starts with one. They give two breaks in a row, not a
  // new paragraph, because each text is cut on its own. Blank lines at the ends or in longer runs
  // leave no empty paragraphs behind.
  struct Case {
    const char* name;
    Seq<TSpan> spans;
    const char* want;
  } cases[] = {
      {"only an empty binding", {B("empty")}, "P(p)"},
      {"a false flag prints nothing", {B("no")}, "P(p)"},
      {"no spans", {}, "P(p)"},
      {"leading, trailing and repeated breaks", {L("\n\na\n\n\n\nb\n\n")}, "P(p \"a\") P(p \"b\")"},
      {"a break made of bound text", {L("a\n"), B("text"), L("\nb")}, "P(p \"a\" / \"x\" / \"y\" / / \"b\")"},
      {"a trailing single line feed", {L("a\n")}, "P(p \"a\" /)"},
      {"each text is cut on its own", {L("a\n"), L("\nb")}, "P(p \"a\" / / \"b\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Body(Body1({P("p", c.spans)}, rec)), c.want) << c.name;

  // An empty paragraph keeps the template's place.
  l = Body1({TPara{.Base = {.ID = "p", .Place = place}, .Spans = {B("empty")}}}, rec);
  ASSERT_TRUE(l.ok());
  // A paragraph without any text is still one node and keeps its gap, width and flags, so it is
  // not dropped from the layout.
  EXPECT_EQ(Json(l->Body[0].As<Para>()->Place), Json(place));
}

TEST(Expand, Spans) {
  // Money counts hundredths, so 150000 prints as "1.500,00". The phrase mixes texts and an amount,
  // and its first part ends in a line feed that must come out as a break.
  const Record rec = Rec({
      {"site", URL{"https://example.com"}},
      {"parts", Phrase{.Parts = {Text{"Net\n"}, Money{150000}, Text{" due"}}}},
      {"total", Money{-123456}},
      {"items", Texts({"a"})},
      {"logo", Image{.SHA = "ab"}},
      {"lines", Rec({})},
  });
  // Comparing the JSON pins the fully resolved style of a span. Bold on the literal wins over the
  // regular weight that "small" takes from the base. A bound link value is both the text and the
  // target, without an Href in the template. The negative amount starts with a true minus sign,
  // not a hyphen.
  struct Case {
    const char* name;
    Seq<TSpan> spans;
    const char* want;  // the spans' JSON or the error
  } cases[] = {
      {"literal with style, bold, italic and link", {Lit{.Text = "x", .Style = "small", .Bold = true, .Italic = true, .Href = "mailto:a@b"}},
       R"([{"k":"run","text":"x","style":{"font":"Sans","size":8,"leading":0.5,"weight":"bold","color":"#000","italic":true},"href":"mailto:a@b"}])"},
      {"a link value", {Bind{.Path = "site", .Style = "em"}},
       R"([{"k":"run","text":"https://example.com","style":{"font":"Sans","size":10,"leading":0.5,"weight":"bold","color":"#000"},"href":"https://example.com"}])"},
      {"a formatted value", {Bind{.Path = "total", .Format = "symbol"}},
       R"([{"k":"run","text":"−1.234,56 €","style":{"font":"Sans","size":10,"leading":0.5,"weight":"regular","color":"#000"}}])"},
      {"page number with a style", {PageNo{.Style = "small"}},
       R"([{"k":"pageNo","style":{"font":"Sans","size":8,"leading":0.5,"weight":"regular","color":"#000"}}])"},
      {"phrase format", {Bind{.Path = "parts", .Format = "plain"}}, "error: render: body: p: format \"plain\" is not valid for phrase"},
      {"list", {B("items")}, "error: render: body: p: bind \"items\": list is not inline"},
      {"record", {B("lines")}, "error: render: body: p: bind \"lines\": record is not inline"},
      {"bad format", {Bind{.Path = "total", .Format = "clock"}},
       "error: render: body: p: bind \"total\": format \"clock\" is not valid for money"},
      {"image", {B("logo")}, "error: render: body: p: cannot format image inline"},
      {"unknown style", {Lit{.Style = "nope"}}, "error: render: body: p: unknown text style \"nope\""},
  };
  for (const auto& c : cases) {
    Result<Layout> l = Body1({P("p", c.spans)}, rec);
    // Reads the first body node only, which is enough because none of these cases splits its
    // paragraph.
    std::string got = l.ok() ? Json(l->Body[0].As<Para>()->Spans) : "error: " + l.error().message();
    EXPECT_EQ(got, c.want) << c.name;
  }

  // Phrase parts one after the other, nothing between them.
  EXPECT_EQ(Body(Body1({P("p", {B("parts")})}, rec)), "P(p \"Net\" / \"1.500,00\" \" due\")");
  // A style name is resolved even when the paragraph has no spans, so a wrong name cannot hide in
  // an empty paragraph.
  EXPECT_EQ(Body(Body1({TPara{.Base = {.ID = "p"}, .Style = "nope"}}, rec)),
            "error: render: body: p: unknown text style \"nope\"");
}

TEST(Expand, SlotsOfTablesAndContent) {
  // The second column has no label, so its heading falls back to the name "amount". The first cell
  // of the second row is absent and must give an empty cell, not a paragraph without text.
  const Table t{.Columns = {{.Name = "desc", .Label = "Beschreibung", .Kind = ValueKind::kText},
                            {.Name = "amount", .Kind = ValueKind::kMoney}},
                .Rows = {{Text{"Work"}, Money{1000}}, {Value(), Money{250}}}};
  // The content holds a binding, although "y" would be missing anyway. The expected error is about
  // the binding itself, so the content is refused before the path is looked up.
  const Record rec = Rec({
      {"t", t},
      {"c", Content{.Nodes = {TBox{.Base = {.ID = "cb"}, .Children = {P("c", {L("x"), B("y")})}}}}},
      {"title", Text{"T"}},
  });
  // The table becomes a grid with the slot's id. Heading paragraphs carry the plain "s", and those
  // of a row add the row's position, counted from 1, so both cells of the first row have the id
  // "s#1".
  Result<Layout> l = Body1({Slot{.Base = {.ID = "s"}, .Path = "t"}}, rec);
  ASSERT_TRUE(l.ok()) << l.error().message();
  EXPECT_EQ(Outline(l->Body),
            "G(s head [P(s \"Beschreibung\")][P(s \"amount\")] | [P(s#1 \"Work\")][P(s#1 \"10,00\")] | [][P(s#2 \"2,50\")])");
  // Alignment and width follow from the kind of the column: text is aligned left and takes a share
  // of the free width, while money is aligned right and has no width set.
  EXPECT_EQ(Json(l->Body[0].As<Grid>()->Columns),
            R"([{"width":{"unit":"fr","value":1},"align":"left"},{"align":"right"}])");

  // In the first case the ids of the template and those inside the content form one path: "outer"
  // and "s" come from the template, "cb" and "c" from the content.
  struct Case {
    const char* name;
    TNode node;
    const char* want;
  } cases[] = {
      {"content with a binding",
       TBox{.Base = {.ID = "outer"}, .Children = {Slot{.Base = {.ID = "s"}, .Path = "c"}}},
       "error: render: body: outer: s: cb: c: content must not contain render.Bind"},
      {"neither content nor table", Slot{.Base = {.ID = "s"}, .Path = "title"},
       "error: render: body: s: slot \"title\": text is not content or table"},
      {"a grid style the theme lacks", Slot{.Base = {.ID = "s"}, .Path = "t", .Style = "boxed"},
       "error: render: body: s: unknown grid style \"boxed\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Body(Body1({c.node}, rec)), c.want) << c.name;
}

TEST(Expand, NodesConditionsAndTheirFailures) {
  // The image "blank" has no digest. A picture bound to it must vanish without an error, unlike a
  // picture bound to a text, which fails.
  const Record rec = Rec({{"logo", Image{.SHA = "f00d"}}, {"blank", Image{}}, {"title", Text{"T"}},
                          {"names", Texts({"A"})}, {"flag", Bool{true}}});
  // Shows the outcome of a condition as "yes" or "no". The paragraphs have no id, so the id "if"
  // appears only in error messages.
  auto when = [](Cond c) { return TNode(If{.Base = {.ID = "if"}, .Cond = std::move(c), .Then = {P("", {L("yes")})},
                                           .Else = {P("", {L("no")})}}); };
  // An empty Cond fails as soon as it is evaluated, so it serves as a tripwire. Where it follows a
  // condition that already decides the result, in And, Or or Switch, a case without an error
  // proves that evaluation stopped in time. The cases of a switch need the qualified name
  // render::Case because this local struct hides it.
  struct Case {
    const char* name;
    TNode node;
    const char* want;
  } cases[] = {
      {"picture of a stored image", TPicture{.Base = {.ID = "i"}, .Src = {.SHA = "abc"}}, "I(i abc)"},
      {"picture of a bound image", TPicture{.Base = {.ID = "i"}, .Src = {.SHA = "abc", .Path = "logo"}}, "I(i f00d)"},
      {"image without digest", TPicture{.Base = {.ID = "i"}, .Src = {.Path = "blank"}}, ""},
      {"picture with neither", TPicture{.Base = {.ID = "i"}}, ""},
      {"picture of a text", TPicture{.Base = {.ID = "i"}, .Src = {.Path = "title"}},
       "error: render: body: i: picture path \"title\" is text, not image"},
      {"divider", TDivider{.Base = {.ID = "d"}}, "D(d)"},
      {"present", when(Present{.Path = "flag"}), "P(\"yes\")"},
      {"and of nothing holds", when(And{}), "P(\"yes\")"},
      {"or of nothing does not", when(Or{}), "P(\"no\")"},
      {"not", when(Not{.Cond = Present{.Path = "nothing"}}), "P(\"yes\")"},
      {"and stops at the first that fails to hold", when(And{.Conds = {Present{.Path = "nothing"}, Cond{}}}), "P(\"no\")"},
      {"or stops at the first that holds", when(Or{.Conds = {Present{.Path = "flag"}, Cond{}}}), "P(\"yes\")"},
      {"a failure inside and", when(And{.Conds = {Present{.Path = "flag"}, Present{.Path = "title.x"}}}),
       "error: render: body: if: path \"title.x\": title is not a record"},
      {"first on a record field", when(First{.As = "title"}),
       "error: render: body: if: first: \"title\" is not a loop variable"},
      {"last without a name", when(Last{}), "error: render: body: if: last: \"\" is not a loop variable"},
      {"missing condition", when(Cond{}), "error: render: body: if: missing condition"},
      {"unknown condition", when(OddCond{}), "error: render: body: if: unknown condition render.OddCond"},
      {"switch takes the first case that holds",
       Switch{.Cases = {render::Case{.Cond = Present{.Path = "nothing"}, .Body = {P("", {L("1")})}},
                        render::Case{.Cond = Present{.Path = "flag"}, .Body = {P("", {L("2")})}},
                        render::Case{.Cond = Cond{}, .Body = {P("", {L("3")})}}},
              .Default = {P("", {L("d")})}},
       "P(\"2\")"},
      {"switch falls to its default", Switch{.Cases = {render::Case{.Cond = Present{.Path = "nothing"}}}, .Default = {TDivider{}}},
       "D()"},
      {"switch without case or default", Switch{.Cases = {render::Case{.Cond = Present{.Path = "nothing"}, .Body = {TDivider{}}}}},
       ""},
      {"span switch",
       P("p", {SwitchSpan{.Cases = {SpanCase{.Cond = Present{.Path = "flag"}, .Spans = {L("on")}}}, .Default = {L("off")}}}),
       "P(p \"on\")"},
      {"missing node", TBox{.Base = {.ID = "b"}, .Children = {TNode{}}}, "error: render: body: b: missing node"},
      {"unknown node", OddNode{}, "error: render: body: unknown node render.OddNode"},
      {"missing span", P("p", {TSpan{}}), "error: render: body: p: missing span"},
      {"unknown span", P("p", {OddSpan{}}), "error: render: body: p: unknown span render.OddSpan"},
  };
  // Each node is expanded alone in a body, so a dropped node gives an empty string and the outline
  // needs no allowance for neighbours.
  for (const auto& c : cases) EXPECT_EQ(Body(Body1({c.node}, rec)), c.want) << c.name;
}

TEST(Expand, ErrorsNameTheStepAndKeepTheirCause) {
  // The box in the middle has no id and leaves no empty step in the message: the path goes from
  // "outer" straight to "p".
  const Template tpl{.Footer = {TBox{.Base = {.ID = "outer"}, .Children = {TBox{.Children = {P("p", {B("x")})}}}}}};
  Result<Layout> l = Expand(tpl, Plain(), {});
  ASSERT_FALSE(l.ok());
  // The first region that uses the footer is the first page's.
  EXPECT_EQ(l.error().message(), "render: first footer: outer: p: path \"x\" is missing");
  // Follows the first cause at each level down to an error that has none. The text found there
  // must be the bare lookup failure without any prefix.
  Error leaf = l.error();
  int depth = 0;
  while (!leaf.causes().empty()) {
    leaf = leaf.causes().front();
    ++depth;
  }
  EXPECT_EQ(leaf.message(), "path \"x\" is missing");
  // Three steps lead from the full message to its leaf, so the prefixes are kept as nested causes
  // and not just joined into one string. Adding or merging a level of wrapping changes this
  // number.
  EXPECT_EQ(depth, 3);

  // The header and footer cases fill the matching first-page region with a divider. Without it the
  // first page would fall back to the failing region, and the error would name "first header" or
  // "first footer" instead.
  struct Case {
    const char* name;
    Template tpl;
    const char* want;
  } cases[] = {
      {"first header", {.FirstHeader = {P("h", {B("x")})}}, "render: first header: h: path \"x\" is missing"},
      {"header", {.FirstHeader = {TDivider{}}, .Header = {P("h", {B("x")})}}, "render: header: h: path \"x\" is missing"},
      {"footer", {.FirstFooter = {TDivider{}}, .Footer = {P("", {B("x")})}}, "render: footer: path \"x\" is missing"},
      {"body", {.Body = {P("b", {B("x")})}}, "render: body: b: path \"x\" is missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(Body(Expand(c.tpl, Plain(), {})), std::string("error: ") + c.want) << c.name;
}

// A letter on the built-in default theme, with a header, a first-page
// header, footer page numbers, a table slot and a content slot.
Template Letter() {
  // Brings together what the tests above check one by one. The first page has a header and top
  // margin of its own but shares the footer, the subject appears only if the record has one, and
  // the intro contains a blank line, so it becomes two paragraphs with the same id.
  return Template{
      .Meta = {.Title = {L("Angebot "), B("doc.number")}, .Author = {B("org.name")}},
      .Page = {.MarginTop = 25, .MarginBottom = 20, .MarginLeft = 25, .MarginRight = 20, .FirstMarginTop = 45},
      .FirstHeader = {TBox{.Base = {.ID = "letterhead"}, .Dir = "row", .Children = {
          TPicture{.Base = {.ID = "logo", .Place = {.Width = {.Unit = "mm", .Value = 30}}}, .Src = {.Path = "org.logo"}, .Height = 12},
          TPara{.Base = {.ID = "org", .Place = {.Align = "right"}}, .Style = "orgName", .Spans = {B("org.name")}}}}},
      .Header = {TPara{.Base = {.ID = "running"}, .Style = "muted", .Spans = {B("org.name"), L(" \u2013 "), B("doc.number")}}},
      .Footer = {TPara{.Base = {.ID = "pages", .Place = {.Align = "center"}}, .Spans = {L("Seite "), PageNo{}, L(" / "), PageCount{}}}},
      .Body = {
          TPara{.Base = {.ID = "title"}, .Style = "title", .Spans = {L("Angebot "), B("doc.number")}},
          If{.Cond = Present{.Path = "doc.subject"}, .Then = {TPara{.Base = {.ID = "subject"}, .Style = "subject", .Spans = {B("doc.subject")}}}},
          TPara{.Base = {.ID = "intro"}, .Spans = {L("Sehr geehrte Damen und Herren,\n\nwir bieten an:")}},
          Slot{.Base = {.ID = "items", .Place = {.SpaceBefore = 4}}, .Path = "doc.items", .Style = "table"},
          TDivider{.Base = {.ID = "rule"}},
          Slot{.Base = {.ID = "notes"}, .Path = "doc.notes"},
          TPara{.Base = {.ID = "total", .Place = {.Align = "right"}}, .Spans = {Lit{.Text = "Summe ", .Bold = true}, Bind{.Path = "doc.total", .Format = "symbol"}}},
      },
  };
}

// The first item text has a line feed, which becomes a break inside its cell, and the second row
// has no amount, which leaves its cell empty.
Record LetterRecord() {
  const Table items{.Columns = {{.Name = "pos", .Label = "Pos.", .Kind = ValueKind::kNumber},
                                {.Name = "text", .Label = "Leistung", .Kind = ValueKind::kText},
                                {.Name = "amount", .Label = "Betrag", .Kind = ValueKind::kMoney}},
                    .Rows = {{Number{.Units = 1}, Text{"Mauerwerk\nEG"}, Money{1250000}},
                             {Number{.Units = 2}, Text{"Verputz"}, Value()}}};
  // Has only a literal span, so it passes the content check when the slot "notes" brings it in. A
  // binding here would make the whole letter fail.
  const Content notes{.Nodes = {TPara{.Base = {.ID = "n1"}, .Style = "muted", .Spans = {L("Preise netto.")}}}};
  // The organisation's name contains an ampersand and angle brackets, so the stored JSON also
  // shows how such characters are written.
  return Rec({
      {"org", Rec({{"name", Text{"Bau & Co <GmbH>"}}, {"logo", Image{.SHA = std::string(64, 'a')}}})},
      {"doc", Rec({{"number", Text{"A-2026-7"}}, {"subject", Text{"Zubau"}}, {"items", items}, {"notes", notes},
                   {"total", Money{1250000}}})},
  });
}

// Compares two complete layouts with stored JSON. A deliberate change to the expansion, to the
// JSON or to the built-in themes therefore shows up here as a difference to be looked at.
TEST(Expand, ReviewedLayouts) {
  // The card sets its own width and height instead of a named paper. Its bound tag contains a
  // blank line, which gives two breaks within one paragraph, since only literals are split into
  // paragraphs.
  struct Case {
    const char* golden;
    Template tpl;
    Theme theme;
    Record rec;
  } cases[] = {
      {"letter_default", Letter(), builtins::DefaultTheme(), LetterRecord()},
      {"card", Template{.Page = {.Width = 120, .Height = 63}, .Body = {
           TPara{.Base = {.ID = "mark"}, .Style = "wordmark", .Spans = {L("daze")}},
           TDivider{.Base = {.ID = "bar", .Place = {.Width = {.Unit = "mm", .Value = 20}}}},
           TPara{.Base = {.ID = "tag"}, .Style = "tagline", .Spans = {B("tag")}}}},
       builtins::CardTheme(), Rec({{"tag", Text{"Baustelle\n\nBüro"}}})},
  };
  for (const auto& c : cases) {
    Result<Layout> l = Expand(c.tpl, c.theme, c.rec);
    // Stops the test at once on failure, because the next line reads the layout from the result.
    ASSERT_TRUE(l.ok()) << c.golden << ": " << l.error().message();
    const std::string json = Json(*l);
    golden::ExpectJSON(testpaths::Source("tests/print/render/testdata"), c.golden, json);
    // The same inputs give the same bytes.
    Result<Layout> again = Expand(c.tpl, c.theme, c.rec);
    ASSERT_TRUE(again.ok());
    // The second run starts from the same template, theme and record, so a difference can only
    // come from the expansion or the JSON writer, for instance from an order that is not fixed.
    EXPECT_EQ(Json(*again), json) << c.golden;
  }
}

}  // namespace
}  // namespace daze::render
