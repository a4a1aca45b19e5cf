// Tests of the template codec: lower-camel keys, kind first and zero values left out,
// canonical round trips of every kind, read failures with their path, limits, embedding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "base/json/json.h"
#include "base/json/writer.h"
#include "print/render/codec.h"
#include "print/render/layout.h"
#include "print/render/template.h"
#include "print/render/theme.h"

namespace daze::render {
namespace {

template <class T>
std::string Write(const T& v) {
  // A failed write is recorded without ending the test, and the empty text then differs from any
  // expected document. The case tables below call this while they are being built, before their
  // loops run.
  Result<std::string> out = Marshal(v);
  EXPECT_TRUE(out.ok()) << out.error().message();
  return out.ok() ? *out : "";
}

// Reads `in` as a T and writes it back; on a read failure returns "error: "
// and the message.
template <class T>
std::string Reread(std::string_view in) {
  T v;
  // Turning a read failure into text lets one table hold documents that are accepted and documents
  // that are refused, with a single comparison for both.
  if (Error err = Unmarshal(in, &v)) return "error: " + err.message();
  return Write(v);
}

TEST(Codec, LowerCamel) {
  // Just the run of capitals at the start changes. A run that fills the name or ends at a digit
  // goes down whole, as in IBAN to iban and ID2 to id2. Where a lower-case word follows, the last
  // capital of the run belongs to that word and stays: HTMLText becomes htmlText. Capitals further
  // in are kept, so VatID becomes vatID.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"FirstHeader", "firstHeader"}, {"ID", "id"},         {"SHA", "sha"},     {"StyleIf", "styleIf"},
      {"X", "x"},                     {"HTMLText", "htmlText"}, {"VatID", "vatID"}, {"IBAN", "iban"},
      {"IsFemale", "isFemale"},       {"ID2", "id2"},       {"already", "already"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LowerCamel(c.in), c.want) << c.in;
}

// The cases pin the exact bytes, since callers compare and store these texts. A field at its zero
// value is dropped, and a nested record goes with it when all its fields are zero. The common part
// held in Base has no key of its own: its id, name and place stand directly after the kind.
TEST(Codec, WritesKindFirstFieldsInOrderAndLeavesZeroOut) {
  struct Case {
    const char* name;
    // Lists tell absent from empty: a default Seq is left out, while Seq::Empty() is written as
    // []. An empty member inside a list becomes null, so the members after it keep their
    // positions. Cells are the exception, since both forms come out as [] there. The same
    // distinction holds for maps, where Map::Empty() gives {}.
    std::string got;
    const char* want;
  } cases[] = {
      {"empty template", Write(Template{}), "{}"},
      {"node with only its kind", Write(Seq<TNode>{TPara{}}), R"([{"k":"para"}])"},
      {"common part first and flattened",
       Write(Seq<TNode>{TPara{.Base = {.ID = "p1", .Name = "Intro", .Place = {.SpaceBefore = 2, .Keep = true}},
                               .Style = "muted",
                               .Spans = {Lit{.Text = "a<b", .Bold = true}}}}),
       R"([{"k":"para","id":"p1","name":"Intro","place":{"spaceBefore":2,"keep":true},"style":"muted",)"
       R"("spans":[{"k":"lit","text":"a\u003cb","bold":true}]}])"},
      {"nested record of zero fields left out", Write(Place{.Width = {}, .Align = "right"}), R"({"align":"right"})"},
      {"numbers in shortest form",
       Write(Page{.MarginTop = 2.5, .MarginBottom = 10, .MarginLeft = 0.0000001, .Width = 1e21, .Height = -3}),
       R"({"marginTop":2.5,"marginBottom":10,"marginLeft":1e-7,"width":1e+21,"height":-3})"},
      {"absent list left out, empty list kept",
       Write(Seq<TNode>{TBox{}, TBox{.Children = Seq<TNode>::Empty()}}),
       R"([{"k":"box"},{"k":"box","children":[]}])"},
      {"empty member in a list is null", Write(Seq<TNode>{TNode{}, TDivider{}}), R"([null,{"k":"divider"}])"},
      {"cells: absent and empty cells both []",
       Write(Row{.Cells = {TCell{}, TCell::Empty(), TCell{TDivider{}}}}),
       R"({"cells":[[],[],[{"k":"divider"}]]})"},
      {"grid head written without k",
       Write(Seq<TNode>{TGrid{.Head = Row{.Style = "head"}, .Rows = {Row{.ID = "r"}}}}),
       R"([{"k":"grid","head":{"style":"head"},"rows":[{"k":"row","id":"r"}]}])"},
      {"present empty grid head", Write(Seq<TNode>{TGrid{.Head = Row{}}}), R"([{"k":"grid","head":{}}])"},
      {"conditions nest",
       Write(Seq<TNode>{If{.Cond = And{.Conds = {Present{.Path = "a.b"}, Not{.Cond = First{.As = "x"}}, Cond{}}},
                            .Then = {TDivider{}}}}),
       R"([{"k":"if","cond":{"k":"and","conds":[{"k":"present","path":"a.b"},{"k":"not","cond":{"k":"first",)"
       R"("as":"x"}},null]},"then":[{"k":"divider"}]}])"},
      {"style maps in key order",
       Write(Theme{.Text = {{"title", {.Size = 17}}, {"muted", {}}, {"Z", {.Italic = true}}}}),
       R"({"text":{"Z":{"italic":true},"muted":{},"title":{"size":17}}})"},
      {"present empty map", Write(Theme{.Row = Map<RowStyleDef>::Empty()}), R"({"row":{}})"},
      {"layout writes its page even when zero", Write(Layout{}), R"({"page":{}})"},
      {"layout regions absent",
       Write(Layout{.Meta = {.Epoch = 1700000000}, .Page = {.Paper = "a4"}}),
       R"({"meta":{"epoch":1700000000},"page":{"paper":"a4"}})"},
      {"run without text and style", Write(Seq<LSpan>{render::Run{}, LBreak{}}), R"([{"k":"run"},{"k":"break"}])"},
      {"layout grid row with an empty cell",
       Write(Seq<LNode>{Grid{.Rows = {GridRow{.Cells = {LCell{}, LCell{Divider{}}}}}}}),
       R"([{"k":"grid","rows":[{"cells":[[],[{"k":"divider"}]]}]}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Codec, WriteFailuresNameTheDeclaredFields) {
  // JSON has no notation for NaN or infinity, so the writer must refuse them instead of producing
  // a text that no reader accepts.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Template t{.Page = {.MarginTop = nan}};
  Result<std::string> out = Marshal(t);
  ASSERT_FALSE(out.ok());
  // Write failures name the fields as declared in C++, "Page: MarginTop", unlike read failures,
  // which use the keys of the document. The cause stays reachable through Is beneath these
  // prefixes.
  EXPECT_EQ(out.error().message(), "Page: MarginTop: json: unsupported value");
  EXPECT_TRUE(Is(out.error(), json::ErrUnsupportedValue));

  Template inf{.Body = {TBox{.Children = {TPicture{.Width = std::numeric_limits<double>::infinity()}}}}};
  out = Marshal(inf);
  ASSERT_FALSE(out.ok());
  // The path of a write failure carries neither list positions nor kinds: the picture inside the
  // box is reported as Body, Children, Width.
  EXPECT_EQ(out.error().message(), "Body: Children: Width: json: unsupported value");
}

TEST(Codec, WritingARecordOutsideTheFieldsFamilyFails) {
  // The typed members cannot hold a record of another family; the generic
  // writer still refuses one.
  static_assert(std::is_constructible_v<TSpan, Lit>);
  // Template and layout records are separate families even where their names look alike: a layout
  // span takes a Run but no Lit, and a template node takes a TPara but no Para.
  static_assert(!std::is_constructible_v<LSpan, Lit>);
  static_assert(!std::is_constructible_v<TNode, Para>);
  static_assert(!std::is_constructible_v<TRow, TPara>);

  // AnyRecord accepts a record of either family, and WriteValue gets it through an untyped pointer
  // beside the shape of a layout span. The family therefore has to be checked at run time, against
  // the shape.
  AnyRecord held = Lit{.Text = "x"};
  std::string out;
  json::Writer w(&out);
  Error err = WriteValue(w, ShapeOf<LSpan>(), &held);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "render: render.Lit is not a layout span");

  Layout l{.Body = {Para{.Spans = {render::Run{}}}}};
  // Assigning through the base class goes around the typed constructors and plants a template span
  // in a layout. Marshal must find it deep in the tree and report the fields that lead to it.
  static_cast<AnyRecord&>(l.Body[0].As<Para>()->Spans[0]) = held;
  Result<std::string> doc = Marshal(l);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().message(), "Body: Spans: render: render.Lit is not a layout span");
}

// Reading is more lenient than writing: order, white space, repeated members and nulls are
// accepted, and the output is the single canonical form. A document already in that form comes
// back as it was.
TEST(Codec, ReadsAndWritesBackCanonically) {
  struct Case {
    const char* name;
    // A repeated member replaces the earlier one completely, and this includes "k": a box that is
    // then called a divider is a divider. Null leaves a field at its zero value. In a list of
    // nodes null stays as an empty member, but as a cell it turns into an empty one. A node whose
    // kind is null is not empty; it fails as a node of kind "".
    const char* in;
    // A grid head may say "k":"row" on the way in, but it is written without it. The number 2.50
    // becomes 2.5 and 1E1 becomes 10, while -0.0 counts as zero, so its field disappears.
    const char* want;
  } cases[] = {
      {"members in any order", R"({"body":[{"spans":[],"style":"s","k":"para","id":"x"}],"theme":"t"})",
       R"({"theme":"t","body":[{"k":"para","id":"x","style":"s","spans":[]}]})"},
      {"white space around the document", " \n{\"theme\": \"t\"}\t\n ", R"({"theme":"t"})"},
      {"last of duplicates counts", R"({"theme":"a","body":[{"k":"divider"}],"theme":"b","body":[]})",
       R"({"theme":"b","body":[]})"},
      {"duplicate kinds", R"({"body":[{"k":"box","k":"divider"}]})", R"({"body":[{"k":"divider"}]})"},
      {"null leaves zero", R"({"theme":null,"meta":null,"body":null,"page":{"width":null,"fill":null}})", "{}"},
      {"null node in a list", R"({"body":[null,{"k":"divider"}]})", R"({"body":[null,{"k":"divider"}]})"},
      {"node with null kind is unknown", R"({"body":[{"k":null}]})", R"(error: body: [0]: render: unknown node kind "")"},
      {"cells keep empty and null cells",
       R"({"body":[{"k":"grid","rows":[{"k":"row","cells":[[],null,[{"k":"divider"}]]}]}]})",
       R"({"body":[{"k":"grid","rows":[{"k":"row","cells":[[],[],[{"k":"divider"}]]}]}]})"},
      {"grid head may carry the kind row",
       R"({"body":[{"k":"grid","head":{"k":"row","style":"h"},"rows":[{"style":"b","k":"row"}]}]})",
       R"({"body":[{"k":"grid","head":{"style":"h"},"rows":[{"k":"row","style":"b"}]}]})"},
      {"grid head null is absent", R"({"body":[{"k":"grid","head":null}]})", R"({"body":[{"k":"grid"}]})"},
      {"picture without source", R"({"body":[{"k":"picture"}]})", R"({"body":[{"k":"picture"}]})"},
      {"switch with only a default", R"({"body":[{"k":"switch","default":[{"k":"divider"}]}]})",
       R"({"body":[{"k":"switch","default":[{"k":"divider"}]}]})"},
      {"missing condition", R"({"body":[{"k":"if","cond":null,"then":[]}]})", R"({"body":[{"k":"if","then":[]}]})"},
      {"numbers", R"({"page":{"marginTop":2.50,"marginBottom":1E1,"marginLeft":0.0000001,"width":-0.0}})",
       R"({"page":{"marginTop":2.5,"marginBottom":10,"marginLeft":1e-7}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Reread<Template>(c.in), c.want) << c.name;
}

// A message is the path from the root followed by the cause. Keys appear as written in the
// document, list positions in brackets from zero, and the kind of a record after its position.
// "body: [0]: para: spans: [1]:" thus leads to the second span of the first node, which is a para.
// Faults in the JSON syntax have no path, since they belong to the text as a whole.
TEST(Codec, ReadFailuresCarryThePathDownTheDocument) {
  struct Case {
    // Names are matched with their case, so neither "Para" nor "Style" is known. Each list accepts
    // its own family of kinds: "run" is a layout span and "if" a node, and both are refused
    // elsewhere. A member "k" is an unknown field wherever the type is already fixed, as in a
    // page, a picture's source or a grid head that says anything but "row".
    const char* in;
    // The common part is flattened, so "base" is no field of a paragraph. Type mismatches name
    // what was found and what was wanted, without converting: the string "2" is no number and 1 is
    // no boolean. The number 1e400 is valid JSON but lies beyond the range of a double, so it is
    // refused instead of turning into infinity.
    const char* want;
  } cases[] = {
      {R"({"body":[{"id":"x"}]})", R"(body: [0]: render: unknown node kind "")"},
      {R"({"body":[{"k":"Para"}]})", R"(body: [0]: render: unknown node kind "Para")"},
      {R"({"body":[{"k":"para","spans":[{"k":"lit"},{"k":"run"}]}]})",
       R"(body: [0]: para: spans: [1]: render: unknown span kind "run")"},
      {R"({"header":[{"k":"grid","rows":[{"k":"grid"}]}]})", R"(header: [0]: grid: rows: [0]: render: unknown row kind "grid")"},
      {R"({"body":[{"k":"if","cond":{"k":"if"}}]})", R"(body: [0]: if: cond: render: unknown cond kind "if")"},
      {R"({"page":{"k":"page"}})", R"(page: render: unknown field "k" in render.Page)"},
      {R"({"body":[{"k":"para","base":{}}]})", R"(body: [0]: para: render: unknown field "base" in render.TPara)"},
      {R"({"body":[{"k":"para","Style":"x"}]})", R"(body: [0]: para: render: unknown field "Style" in render.TPara)"},
      {R"({"body":[{"k":"picture","src":{"k":"x"}}]})", R"(body: [0]: picture: src: render: unknown field "k" in render.ImageSource)"},
      {R"({"body":[{"k":"grid","head":{"k":"para"}}]})", R"(body: [0]: grid: head: render: unknown field "k" in render.Row)"},
      {R"({"body":[{"k":"grid","head":{"k":1}}]})", R"(body: [0]: grid: head: render: unknown field "k" in render.Row)"},
      {R"({"body":[{"k":1}]})", R"(body: [0]: render: node: cannot read number as string)"},
      {R"({"body":["para"]})", R"(body: [0]: render: node: cannot read string as object)"},
      {R"({"body":[{"k":"para","spans":[{"k":"bind","path":7}]}]})",
       R"(body: [0]: para: spans: [0]: bind: path: cannot read number as string)"},
      {R"({"meta":{"title":"x"}})", R"(meta: title: cannot read string as array)"},
      {R"({"body":{}})", R"(body: cannot read object as array)"},
      {R"({"body":[{"k":"box","gap":"2"}]})", R"(body: [0]: box: gap: cannot read string as number)"},
      {R"({"body":[{"k":"box","place":{"keep":1}}]})", R"(body: [0]: box: place: keep: cannot read number as boolean)"},
      {R"({"page":{"width":1e400}})", R"(page: width: number 1e400 out of range)"},
      {R"({"page":[]})", R"(page: cannot read array as object)"},
      {R"([])", R"(cannot read array as object)"},
      {R"({"theme":"t"} {})", R"(invalid character '{' after top-level value)"},
      {R"({"theme":"t")", R"(unexpected end of JSON input)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Reread<Template>(c.in), std::string("error: ") + c.want) << c.in;
}

// Integers are judged by how they are written: 1e3 is refused although its value is whole. The
// largest int64, 9223372036854775807, must survive exactly while the number after it fails.
// Reading through a double could not tell these two apart, since both round to the same one.
TEST(Codec, IntegersRefuseFractionsAndOutOfRangeValues) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"meta":{"epoch":-5}})", R"({"meta":{"epoch":-5},"page":{}})"},
      {R"({"meta":{"epoch":9223372036854775807}})", R"({"meta":{"epoch":9223372036854775807},"page":{}})"},
      {R"({"meta":{"epoch":1.5}})", "error: meta: epoch: cannot read number 1.5 as integer"},
      {R"({"meta":{"epoch":1e3}})", "error: meta: epoch: cannot read number 1e3 as integer"},
      {R"({"meta":{"epoch":9223372036854775808}})",
       "error: meta: epoch: number 9223372036854775808 out of range for int64"},
      {R"({"meta":{"epoch":"1"}})", "error: meta: epoch: cannot read string as integer"},
  };
  // The accepted cases end in "page":{} because a layout writes its page even when it is empty.
  for (const auto& c : cases) EXPECT_EQ(Reread<Layout>(c.in), c.want) << c.in;

  // Narrower integer fields check their own range.
  struct Narrow {
    const char* in;
    // The shape alone decides the range. The limits are probed at their edges: 127 and -128 fit
    // into int8 and 128 does not, -32769 is one below the smallest int16, and 2147483648 is one
    // above the largest int32.
    const Shape& shape;
    const char* want;
  } narrow[] = {
      {"127", ShapeOf<int8_t>(), ""},
      {"-128", ShapeOf<int8_t>(), ""},
      {"128", ShapeOf<int8_t>(), "number 128 out of range for int8"},
      {"-32769", ShapeOf<int16_t>(), "number -32769 out of range for int16"},
      {"2147483648", ShapeOf<int32_t>(), "number 2147483648 out of range for int32"},
  };
  for (const auto& c : narrow) {
    // Eight bytes give room for each of the widths tried. The test looks at the error and not at
    // the number stored, so how a narrow value fills the slot is left open.
    int64_t slot = 0;
    Error err = UnmarshalShape(c.in, c.shape, &slot);
    EXPECT_EQ(err ? err.message() : "", c.want) << c.in;
  }
}

TEST(Codec, DeepNestingIsRefusedByTheReader) {
  // Each box adds two levels of JSON nesting, an array and the object in it; the outer object and
  // the innermost empty array add two more. A depth of 2000 gives 2 * 2000 + 2 = 4002 levels.
  auto nested = [](int depth) {
    std::string s = R"({"body":)";
    for (int i = 0; i < depth; ++i) s += R"([{"k":"box","children":)";
    s += "[]";
    for (int i = 0; i < depth; ++i) s += "}]";
    return s + "}";
  };
  Template t;
  Error err = Unmarshal(nested(2000), &t);
  ASSERT_TRUE(err);
  // The rest of the message is the JSON reader's own wording, so just the telling part is searched
  // for.
  EXPECT_NE(err.message().find("exceeded max depth"), std::string::npos) << err.message();

  // Just within the limit the same shape reads and writes back unchanged.
  std::string ok = nested(498);
  EXPECT_EQ(Reread<Template>(ok), ok);
}

TEST(Codec, ThemeDetails) {
  // Optional records and plain ones treat an empty object differently. A frame is optional, so {}
  // is a present frame and is written back, while null removes it. An inset or a palette is a
  // plain value, so one with all fields zero is left out, whether it was given as null or as
  // zeros.
  struct Case {
    const char* name;
    // A repeated style name replaces the whole style: the second "a" has a weight but no size,
    // since nothing is merged from the first. Style names are free, but the members of a style are
    // checked, and a failure names the style in its path, as in "text: title:". A style has no
    // kind, so "k" is unknown in it.
    const char* in;
    // A map that is present but empty is kept as {}, while a null map is absent. Styles come out
    // sorted by name, whatever order they were read in.
    const char* want;
  } cases[] = {
      {"text styles in key order", R"({"text":{"title":{"size":17},"muted":{"color":"muted"},"subject":{}}})",
       R"({"text":{"muted":{"color":"muted"},"subject":{},"title":{"size":17}}})"},
      {"frame null is no frame", R"({"grid":{"g":{"frame":null,"head":"h"}}})", R"({"grid":{"g":{"head":"h"}}})"},
      {"frame {} takes the divider", R"({"grid":{"g":{"frame":{}}}})", R"({"grid":{"g":{"frame":{}}}})"},
      {"inset null is zero", R"({"row":{"r":{"inset":null,"text":"t"}}})", R"({"row":{"r":{"text":"t"}}})"},
      {"all-zero inset and palette left out", R"({"row":{"r":{"inset":{"top":0}}},"palette":{"ink":""}})",
       R"({"row":{"r":{}}})"},
      {"present empty maps", R"({"text":{},"row":{},"grid":null})", R"({"text":{},"row":{}})"},
      {"last of duplicate style names", R"({"text":{"a":{"size":1},"a":{"weight":"bold"}}})",
       R"({"text":{"a":{"weight":"bold"}}})"},
      {"unknown theme member", R"({"fonts":"x"})", R"(error: render: unknown field "fonts" in render.Theme)"},
      {"unknown text style member", R"({"text":{"title":{"size":1,"bold":true}}})",
       R"(error: text: title: render: unknown field "bold" in render.TextStyleDef)"},
      {"style holding a kind", R"({"row":{"r":{"k":"row"}}})",
       R"(error: row: r: render: unknown field "k" in render.RowStyleDef)"},
      {"style map that is a list", R"({"grid":[]})", R"(error: grid: cannot read array as object)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Reread<Theme>(c.in), c.want) << c.name;
}

// Documents that set every field of every kind, in the canonical form: read
// and written back, each must come out byte for byte as it went in.
TEST(Codec, EveryKindRoundTripsByteIdentically) {
  const char* templ =
      R"({"theme":"default","meta":{"title":[{"k":"lit","text":"Rechnung "},{"k":"bind","path":"doc.no"}],)"
      R"("author":[{"k":"bind","path":"org.name","style":"s","format":"f"}]},)"
      R"("page":{"paper":"a4","marginTop":20,"marginBottom":15.5,"marginLeft":25,"marginRight":20,)"
      R"("firstMarginTop":45,"width":210,"height":297,"fill":"#ffffff","bodyAlign":"middle"},)"
      R"("firstHeader":[{"k":"picture","id":"logo","name":"Logo","place":{"spaceBefore":1,)"
      R"("width":{"unit":"mm","value":40},"align":"right top","keep":true,"breakBefore":true},)"
      R"("src":{"sha":"ab12","path":"org.logo"},"width":40,"height":12.5,"fit":"cover"}],)"
      R"("firstFooter":[{"k":"divider","id":"d"}],)"
      R"("header":[{"k":"box","dir":"row","gap":2,"children":[{"k":"para","style":"muted","spans":[)"
      R"({"k":"lit","text":"Seite ","style":"s","bold":true,"italic":true,"href":"https://x.example/?a=1\u0026b"},)"
      R"({"k":"pageNo","style":"n"},{"k":"lit","text":" von "},{"k":"pageCount","style":"c"},{"k":"break"},)"
      R"({"k":"ifSpan","cond":{"k":"present","path":"a"},"then":[{"k":"lit","text":"ja"}],"else":[]},)"
      R"({"k":"switchSpan","cases":[{"cond":{"k":"last","as":"i"},"spans":[{"k":"break"}]},{}],)"
      R"("default":[{"k":"lit","text":"-"}]},)"
      R"({"k":"eachSpan","over":"tags","as":"t","sep":[{"k":"lit","text":", "}],"spans":[{"k":"bind","path":"t"}]}]}]}],)"
      R"("footer":[{"k":"slot","id":"s","path":"doc.content","style":"table"}],)"
      R"("body":[{"k":"grid","id":"lines","style":"table","columns":[{"width":{"unit":"fr","value":1},)"
      R"("align":"left","style":"s"},{}],"head":{"id":"h","style":"head","styleIf":[{"if":{"k":"first","as":"x"},)"
      R"("style":"y"}],"cells":[[{"k":"para","spans":[{"k":"lit","text":"Pos"}]}],[]]},)"
      R"("rows":[{"k":"row","id":"r","style":"body","styleIf":[{"style":"z"}],"cells":[[],[{"k":"divider"}]]},)"
      R"({"k":"eachRow","id":"er","over":"lines","as":"l","else":[{"k":"row"}],"rows":[null]},)"
      R"({"k":"ifRow","id":"ir","cond":{"k":"or","conds":[]},"then":[{"k":"row"}],"else":[]},)"
      R"({"k":"tableRows","id":"tr","path":"doc.table","as":"t","style":"b","styleIf":[{"if":)"
      R"({"k":"not","cond":{"k":"and","conds":[{"k":"present","path":"t.x"},null]}},"style":"q"}]}]},)"
      R"({"k":"each","id":"e","over":"items","as":"it","sep":[{"k":"divider"}],"else":[],"body":[null]},)"
      R"({"k":"if","id":"i","cond":{"k":"present","path":"x"},"then":[{"k":"divider"}],"else":[{"k":"divider"}]},)"
      R"({"k":"switch","id":"sw","cases":[{"cond":{"k":"first","as":"it"},"body":[{"k":"divider"}]},{"body":[]}],)"
      R"("default":[]}]})";
  EXPECT_EQ(Reread<Template>(templ), templ);

  // Here "ruleBelow":{} checks that an optional stroke stays present with no fields set. The names
  // in each map stand alone, so key order plays no part in this text.
  const char* theme =
      R"({"font":"Liberation Sans","size":9.5,"leading":0.58,"justify":true,"parSpacing":2,)"
      R"("palette":{"ink":"#111","muted":"#4b5563","faint":"#e5e7eb","rule":"#9ca3af"},"header":"head",)"
      R"("footer":"footer","text":{"a":{"size":7,"leading":0.45,"weight":"bold","color":"muted","italic":true,)"
      R"("underline":true}},"row":{"r":{"text":"a","ruleAbove":{"width":0.45,"color":"rule"},"ruleBelow":{},)"
      R"("inset":{"top":1.4,"bottom":1.4,"x":2.4}}},"grid":{"g":{"head":"r","body":"r","first":"r","last":"r",)"
      R"("columnGap":5,"rowGap":3,"frame":{"width":0.5},"bodyRule":{"color":"ink"}}},)"
      R"("divider":{"width":0.4,"color":"rule"}})";
  EXPECT_EQ(Reread<Theme>(theme), theme);

  // The layout forms differ from the template ones: the title is a plain string instead of spans,
  // a picture has its "sha" directly instead of a "src", and runs carry full styles instead of
  // style names. The empty footer must stay, since an absent region and an empty one are different
  // values.
  const char* layout =
      R"({"meta":{"title":"T","author":"A","epoch":1700000000},"page":{"paper":"a4","firstMarginTop":20},)"
      R"("firstHeader":[{"k":"picture","id":"logo","place":{"width":{"unit":"mm","value":40}},)"
      R"("sha":"0123","width":40,"height":10,"fit":"contain"}],"firstFooter":[{"k":"divider","id":"d",)"
      R"("stroke":{"width":0.4,"color":"#9ca3af"}}],"header":[{"k":"box","id":"b","dir":"row","gap":2,)"
      R"("children":[{"k":"para","justify":true,"leading":0.58,"spans":[{"k":"run","text":"x","style":{)"
      R"("font":"Liberation Sans","size":9.5,"leading":0.58,"weight":"bold","color":"#111","italic":true,)"
      R"("underline":true},"href":"mailto:a@b"},{"k":"pageNo","style":{"size":7}},{"k":"pageCount"},)"
      R"({"k":"break"}]}]}],"footer":[],"body":[{"k":"grid","id":"g","columns":[{"width":{"unit":"fr",)"
      R"("value":1},"align":"right"}],"columnGap":5,"rowGap":3,"frame":{"width":0.5,"color":"#9ca3af"},)"
      R"("head":{"style":{"ruleBelow":{"width":1}},"cells":[[]]},"rows":[{"style":{"ruleAbove":{},)"
      R"("inset":{"top":2}},"cells":[[{"k":"para"}]]}]}]})";
  EXPECT_EQ(Reread<Layout>(layout), layout);

  // Writing the same value twice gives the same bytes.
  Template t;
  ASSERT_FALSE(Unmarshal(templ, &t));
  // Both calls write the same object, so this also requires that writing leaves the value
  // unchanged.
  EXPECT_EQ(Write(t), Write(t));
}

TEST(Codec, EmbedsInOtherDocuments) {
  // A template standing inside a request body is read from the parsed value
  // and written at the writer's position.
  Result<json::Value> body = json::Parse(R"({"name":"x","template":{"body":[{"k":"divider"}]},"n":1})");
  ASSERT_TRUE(body.ok());
  Template t;
  // Decode starts from a value that is already parsed, so the surrounding document need not be cut
  // into text and parsed again.
  ASSERT_FALSE(Decode(body->Get("template"), &t));
  // The size is asserted before the member is touched, so a short list ends the test here instead
  // of being indexed.
  ASSERT_EQ(t.Body.size(), 1u);
  EXPECT_TRUE(t.Body[0].Is<TDivider>());

  std::string out;
  json::Writer w(&out);
  // Key leaves the writer waiting for a value, and Encode must supply exactly one. After that the
  // surrounding object goes on as usual, with the comma before "n" in its place.
  w.BeginObject().Field("name", "x").Key("template");
  ASSERT_FALSE(Encode(w, t));
  w.Field("n", 1).EndObject();
  EXPECT_EQ(out, R"({"name":"x","template":{"body":[{"k":"divider"}]},"n":1})");

  // A failed read stores nothing: the target keeps what it held.
  Result<json::Value> bad = json::Parse(R"({"theme":"new","body":[{"k":"nope"}]})");
  ASSERT_TRUE(bad.ok());
  Error err = Decode(*bad, &t);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), R"(body: [0]: render: unknown node kind "nope")");
  EXPECT_EQ(Write(t), R"({"body":[{"k":"divider"}]})");
  // Reading from text must keep the same promise as reading from a parsed value.
  err = Unmarshal(R"({"theme":"new","body":[{"k":"nope"}]})", &t);
  ASSERT_TRUE(err);
  EXPECT_EQ(Write(t), R"({"body":[{"k":"divider"}]})");
}

TEST(Codec, MembersAreDeepCopiedValues) {
  TNode a = TBox{.Base = {.ID = "outer"}, .Children = {TPara{.Spans = {Lit{.Text = "one"}}}}};
  // Copying a member copies the record it holds and everything below it. The edits that follow
  // reach the copy three levels down and at the top, and neither may show in the original.
  TNode b = a;
  // As gives a pointer into the record that is held, so a change through it alters the member
  // itself. It is null when the member holds another type, as the paragraph check below shows.
  b.As<TBox>()->Children[0].As<TPara>()->Spans[0].As<Lit>()->Text = "two";
  b.As<TBox>()->Base.ID = "copy";
  EXPECT_EQ(Write(Seq<TNode>{a}), R"([{"k":"box","id":"outer","children":[{"k":"para","spans":[{"k":"lit","text":"one"}]}]}])");
  EXPECT_EQ(Write(Seq<TNode>{b}), R"([{"k":"box","id":"copy","children":[{"k":"para","spans":[{"k":"lit","text":"two"}]}]}])");

  EXPECT_EQ(a.As<TPara>(), nullptr);
  EXPECT_EQ(TypeName(a), "render.TBox");
  // An empty member has no record to name, so TypeName answers with a fixed text instead of
  // failing.
  EXPECT_EQ(TypeName(TNode{}), "<nil>");
  // The record passes to the new member and leaves the source empty. This is a promise of the
  // member type: the language alone says little about the state of an object after a move.
  TNode moved = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT: a moved-from member is empty
  EXPECT_TRUE(moved.Is<TBox>());
}

}  // namespace
}  // namespace daze::render
