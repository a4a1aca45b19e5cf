// Tests of record schemas on small record types: fields derived from member tables, bad
// annotations and types refused, records converted, the cache, concurrent callers.
#include "print/schema/schema.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "print/render/template.h"

// Small record types with their member tables, named "test.*" in messages.
namespace daze::schematest {

using schema::Internal;
using schema::Member;
using schema::RecordType;
using schema::Type;

// The simplest record type, used alone, nested, optional and in lists by the tests below.
struct Address {
  render::Text Street;
  render::Text City;
};
// The parameter has no name because only its type matters: it selects the overload for the record
// type, and no Address object is needed.
const Type& SchemaType(const Address*) {
  // A local static is built on the first call, and C++ makes that initialization safe when several
  // threads arrive together. It also lives on after the call, so a reference to it may be
  // returned.
  static const Type t =
      RecordType("test.Address", {Member<&Address::Street>("Street"), Member<&Address::City>("City")});
  return t;
}

// Serves both as the row of a table and as the element of a list of records, so the two
// conversions can be compared on the same data.
struct Item {
  render::Text Name;
  render::Money Amount;
  // When empty, this leaves a null cell in a table row, since a row must keep its width, but no
  // member at all in a record.
  std::optional<render::Number> Qty;
  render::Phrase Note;
};
const Type& SchemaType(const Item*) {
  // In an annotation, the text before the first comma is the field name and the rest are options.
  // An empty name, as in ",label=Betrag", keeps the one derived from the member: Amount becomes
  // amount.
  static const Type t = RecordType(
      "test.Item", {Member<&Item::Name>("Name", ",label=Bezeichnung"), Member<&Item::Amount>("Amount", ",label=Betrag"),
                    Member<&Item::Qty>("Qty"), Member<&Item::Note>("Note")});
  return t;
}

struct Doc {
  // An int has no value kind. Listing it through Internal names the member in the table without
  // making a schema field of it.
  int cache = 0;  // internal
  render::Money Total;
  render::Text VatID;
  std::vector<Item> Items;
  // Same type as Items, but without the table option: Items becomes a table with columns, Lines a
  // list of records with fields.
  std::vector<Item> Lines;
  render::Text Secret;
  std::optional<render::Money> Discount;
  // Marked optional by annotation, in contrast to Discount, whose type is optional. Both have the
  // same flag in the schema, but converting differs: a Fee of 0 is left out, while a Discount
  // holding 0 is kept.
  render::Money Fee;
  std::optional<Address> Next;
  Address Billing;
  // A second member of the type of Billing. Repeating a type side by side is allowed and both get
  // their full fields; only a type that contains itself is refused.
  Address Shipping;
  std::vector<render::Text> Tags;
  render::Table Extra;
  render::Content Body;
  render::Date Due;
  // Checks the derived name for a leading run of capitals: URL is lowered as one word and the P
  // starts the next, giving urlPath and not uRLPath.
  render::URL URLPath;
  render::Bool IsSubtotal;
};
const Type& SchemaType(const Doc*) {
  // The order of this table is the order of the schema's fields. The annotation "-" leaves Secret
  // out, and where a label is given twice, as for Next, the last one counts.
  static const Type t = RecordType("test.Doc", {
                                                   Internal("cache"),
                                                   Member<&Doc::Total>("Total", ",label=Betrag"),
                                                   Member<&Doc::VatID>("VatID", "vatId,label=UID-Nummer"),
                                                   Member<&Doc::Items>("Items", ",table,label=Positionen"),
                                                   Member<&Doc::Lines>("Lines"),
                                                   Member<&Doc::Secret>("Secret", "-"),
                                                   Member<&Doc::Discount>("Discount"),
                                                   Member<&Doc::Fee>("Fee", ",optional"),
                                                   Member<&Doc::Next>("Next", "next,label=a,label=Nächster Termin"),
                                                   Member<&Doc::Billing>("Billing"),
                                                   Member<&Doc::Shipping>("Shipping"),
                                                   Member<&Doc::Tags>("Tags"),
                                                   Member<&Doc::Extra>("Extra"),
                                                   Member<&Doc::Body>("Body"),
                                                   Member<&Doc::Due>("Due"),
                                                   Member<&Doc::URLPath>("URLPath"),
                                                   Member<&Doc::IsSubtotal>("IsSubtotal"),
                                               });
  return t;
}

// Record types of one member A with the given type and annotation.
#define ONE_MEMBER(T, V, annotation)                                                \
  struct T {                                                                        \
    V A;                                                                            \
  };                                                                                \
  const Type& SchemaType(const T*) {                                                \
    static const Type t = RecordType("test." #T, {Member<&T::A>("A", annotation)}); \
    return t;                                                                       \
  }

// The macro puts the type's own name into "test.T" and calls the member A, so refusals start with
// "schema: test.LabelWithComma.A" and the like. A type used as a member must come before its user,
// as Inner does before Outer. Commas separate options and cannot be escaped, so ",label=a,b" is
// the label "a" followed by an unknown option "b".
ONE_MEMBER(LabelWithComma, render::Text, ",label=a,b")
ONE_MEMBER(BlankOption, render::Text, ", optional")
ONE_MEMBER(UpperOption, render::Text, ",Optional")
ONE_MEMBER(TrailingComma, render::Text, "a,")
ONE_MEMBER(TableOnText, render::Text, ",table")
ONE_MEMBER(TableOnRecord, Address, ",table")
ONE_MEMBER(TableOnTexts, std::vector<render::Text>, ",table")
ONE_MEMBER(RefToList, std::optional<std::vector<render::Text>>, "")
ONE_MEMBER(RefToRef, std::optional<std::optional<render::Money>>, "")
ONE_MEMBER(ListOfPhrases, std::vector<render::Phrase>, "")
ONE_MEMBER(ListOfLists, std::vector<std::vector<render::Text>>, "")
ONE_MEMBER(ListOfRefs, std::vector<std::optional<render::Text>>, "")
ONE_MEMBER(ListValue, render::List, "")
ONE_MEMBER(RecordValue, render::Record, "")
ONE_MEMBER(Inner, render::Text, ",bogus")
ONE_MEMBER(Outer, Inner, "")
ONE_MEMBER(OuterList, std::vector<Inner>, ",table")
ONE_MEMBER(Counted, render::Text, "")

struct WithRecord {
  render::Text Name;
  // Fine as a member of a record, but a table column cannot hold a record, so WithRecord is valid
  // by itself and refused as a table row.
  Address Where;
};
const Type& SchemaType(const WithRecord*) {
  static const Type t =
      RecordType("test.WithRecord", {Member<&WithRecord::Name>("Name"), Member<&WithRecord::Where>("Where")});
  return t;
}
ONE_MEMBER(TableOfRecords, std::vector<WithRecord>, ",table")

struct Dup {
  render::Text X;
  render::Text Y;
};
const Type& SchemaType(const Dup*) {
  // X derives the name "x" and Y asks for it outright. The clash exists only between the final
  // names, not between the members.
  static const Type t = RecordType("test.Dup", {Member<&Dup::X>("X"), Member<&Dup::Y>("Y", "x")});
  return t;
}

struct Node {
  render::Text Name;
  // A vector of a type that is still incomplete is allowed as a member since C++17. The schema
  // would have no end, so deriving it has to stop with an error.
  std::vector<Node> Children;
};
const Type& SchemaType(const Node*) {
  // Children is described while the Type of Node is still being built. Asking for that Type here
  // would enter the initialization of `t` a second time, which is undefined behaviour in C++.
  static const Type t = RecordType("test.Node", {Member<&Node::Name>("Name"), Member<&Node::Children>("Children")});
  return t;
}

}  // namespace daze::schematest

namespace daze::schema {
namespace {

using namespace schematest;
using render::SchemaField;

// No error gives an empty string, so success can be compared like a message.
std::string Msg(const Error& err) { return err ? err.message() : ""; }

// Turns a schema or its failure into one comparable string. The overload below does the same for
// converted records, so the tests can use one name for both.
std::string Json(const Result<std::vector<SchemaField>>& fields) {
  if (!fields.ok()) return "error: " + fields.error().message();
  Result<std::string> s = Marshal(*fields);
  return s.ok() ? *s : "error: " + s.error().message();
}

std::string Json(const Result<render::Record>& rec) {
  if (!rec.ok()) return "error: " + rec.error().message();
  Result<std::string> s = render::MarshalValue(*rec);
  return s.ok() ? *s : "error: " + s.error().message();
}

// The expected text is built from adjacent raw strings that the compiler joins, so commas at the
// line ends belong to the JSON. Neither cache nor secret may appear in it. An empty label and a
// false optional flag are not written. Extra is a table without columns, as its type says nothing
// about them.
TEST(Schema, DerivesFieldsFromTheMemberTable) {
  EXPECT_EQ(
      Json(Of<Doc>()),
      R"([{"name":"total","label":"Betrag","kind":"money"},{"name":"vatId","label":"UID-Nummer","kind":"text"},)"
      R"({"name":"items","label":"Positionen","kind":"table","columns":[{"name":"name","label":"Bezeichnung","kind":"text"},)"
      R"({"name":"amount","label":"Betrag","kind":"money"},{"name":"qty","kind":"number","optional":true},)"
      R"({"name":"note","kind":"phrase"}]},)"
      R"({"name":"lines","kind":"list","elem":"record","fields":[{"name":"name","label":"Bezeichnung","kind":"text"},)"
      R"({"name":"amount","label":"Betrag","kind":"money"},{"name":"qty","kind":"number","optional":true},)"
      R"({"name":"note","kind":"phrase"}]},)"
      R"({"name":"discount","kind":"money","optional":true},{"name":"fee","kind":"money","optional":true},)"
      R"({"name":"next","label":"Nächster Termin","kind":"record","optional":true,"fields":[{"name":"street","kind":"text"},)"
      R"({"name":"city","kind":"text"}]},)"
      R"({"name":"billing","kind":"record","fields":[{"name":"street","kind":"text"},{"name":"city","kind":"text"}]},)"
      R"({"name":"shipping","kind":"record","fields":[{"name":"street","kind":"text"},{"name":"city","kind":"text"}]},)"
      R"({"name":"tags","kind":"list","elem":"text"},{"name":"extra","kind":"table"},{"name":"body","kind":"content"},)"
      R"({"name":"due","kind":"date"},{"name":"urlPath","kind":"url"},{"name":"isSubtotal","kind":"bool"}])");
  // An optional of a record type is followed once.
  EXPECT_EQ(Json(Of<std::optional<Address>>()), R"([{"name":"street","kind":"text"},{"name":"city","kind":"text"}])");
}

TEST(Schema, RefusesBadAnnotationsAndTypes) {
  struct Case {
    const char* name;
    const Type& type;
    // Types are spelled with * for an optional and [] for a list, so an optional list of texts
    // reads *[]render.Text. With nested records the inner message follows the outer path, so
    // "schema: " can occur twice.
    const char* want;
  } cases[] = {
      {"label cannot hold a comma", TypeOf<LabelWithComma>(), R"(schema: test.LabelWithComma.A: unknown option "b")"},
      {"option with a blank", TypeOf<BlankOption>(), R"(schema: test.BlankOption.A: unknown option " optional")"},
      {"option in other case", TypeOf<UpperOption>(), R"(schema: test.UpperOption.A: unknown option "Optional")"},
      {"trailing comma", TypeOf<TrailingComma>(), R"(schema: test.TrailingComma.A: unknown option "")"},
      {"duplicate name", TypeOf<Dup>(), R"(schema: test.Dup: duplicate field name "x")"},
      {"list of itself", TypeOf<Node>(), "schema: test.Node.Children: schema: test.Node refers to itself"},
      {"table column of a record", TypeOf<TableOfRecords>(),
       R"(schema: test.TableOfRecords.A: table column "where" has kind record)"},
      {"table on text", TypeOf<TableOnText>(), "schema: test.TableOnText.A: table option on text"},
      {"table on a record", TypeOf<TableOnRecord>(), "schema: test.TableOnRecord.A: table option on a record"},
      {"table on a list of texts", TypeOf<TableOnTexts>(),
       "schema: test.TableOnTexts.A: unsupported type []render.Text"},
      {"reference to a list", TypeOf<RefToList>(), "schema: test.RefToList.A: unsupported type *[]render.Text"},
      {"reference to a reference", TypeOf<RefToRef>(), "schema: test.RefToRef.A: unsupported type **render.Money"},
      {"list of phrases", TypeOf<ListOfPhrases>(), "schema: test.ListOfPhrases.A: unsupported type []render.Phrase"},
      {"list of lists", TypeOf<ListOfLists>(), "schema: test.ListOfLists.A: unsupported type [][]render.Text"},
      {"list of references", TypeOf<ListOfRefs>(), "schema: test.ListOfRefs.A: unsupported type []*render.Text"},
      {"list value", TypeOf<ListValue>(), "schema: test.ListValue.A: unsupported type render.List"},
      {"record value", TypeOf<RecordValue>(), "schema: test.RecordValue.A: unsupported type render.Record"},
      {"nested record refused", TypeOf<Outer>(),
       R"(schema: test.Outer.A: schema: test.Inner.A: unknown option "bogus")"},
      {"nested table item refused", TypeOf<OuterList>(),
       R"(schema: test.OuterList.A: schema: test.Inner.A: unknown option "bogus")"},
      {"value type", TypeOf<render::Text>(), "schema: render.Text is not a struct"},
      {"optional followed once only", TypeOf<std::optional<std::optional<Address>>>(),
       "schema: *test.Address is not a struct"},
      {"list", TypeOf<std::vector<Address>>(), "schema: []test.Address is not a struct"},
  };
  // Goes through the Of that takes a Type at run time, since the types come from a table. A list
  // of texts with the table option is reported as an unsupported type, not as a misplaced option.
  for (const auto& c : cases) EXPECT_EQ(Json(Of(c.type)), std::string("error: ") + c.want) << c.name;
  // A refused type is derived again on the next call: nothing was stored.
  EXPECT_EQ(Json(Of<Dup>()), R"(error: schema: test.Dup: duplicate field name "x")");
}

TEST(Schema, ToRecordConvertsByTheSchema) {
  Item a{.Name = {"A"}, .Amount = {150}, .Qty = render::Number{.Units = 15, .Scale = 1}};
  // Amount and Qty are not set. In the table row they come out differently: Amount as money 0, Qty
  // as null.
  Item b{.Name = {"B"}, .Note = {{render::Text{"n"}}}};
  // Secret has a text so that it would show up in the output if it were converted. Discount and
  // Fee stay unset and must be missing, while the empty second tag must remain in its list.
  Doc d{.Total = {1000},
        .VatID = {"ATU1"},
        .Items = {a, b},
        .Lines = {b},
        .Secret = {"s"},
        .Next = Address{.City = {"Wien"}},
        .Billing = {.Street = {"Gasse 1"}},
        .Tags = {{"x"}, {""}},
        .Due = {2024, 5, 1}};
  // Members are sorted by name here, unlike the fields of the schema. The columns of items carry
  // no optional flag, although the schema's columns do: the qty column has only name and kind.
  EXPECT_EQ(
      Json(ToRecord(d)),
      R"({"t":"record","v":{"billing":{"t":"record","v":{"city":{"t":"text","v":""},"street":{"t":"text","v":"Gasse 1"}}},)"
      R"("body":{"t":"content","v":[]},"due":{"t":"date","v":"2024-05-01"},"extra":{"t":"table","v":{"columns":[],"rows":[]}},)"
      R"("isSubtotal":{"t":"bool","v":false},)"
      R"("items":{"t":"table","v":{"columns":[{"name":"name","label":"Bezeichnung","kind":"text"},)"
      R"({"name":"amount","label":"Betrag","kind":"money"},{"name":"qty","kind":"number"},{"name":"note","kind":"phrase"}],)"
      R"("rows":[[{"t":"text","v":"A"},{"t":"money","v":150},{"t":"number","v":{"units":15,"scale":1}},{"t":"phrase","v":[]}],)"
      R"([{"t":"text","v":"B"},{"t":"money","v":0},null,{"t":"phrase","v":[{"t":"text","v":"n"}]}]]}},)"
      R"("lines":{"t":"list","v":[{"t":"record","v":{"amount":{"t":"money","v":0},"name":{"t":"text","v":"B"},)"
      R"("note":{"t":"phrase","v":[{"t":"text","v":"n"}]}}}]},)"
      R"("next":{"t":"record","v":{"city":{"t":"text","v":"Wien"},"street":{"t":"text","v":""}}},)"
      R"("shipping":{"t":"record","v":{"city":{"t":"text","v":""},"street":{"t":"text","v":""}}},)"
      R"("tags":{"t":"list","v":[{"t":"text","v":"x"},{"t":"text","v":""}]},"total":{"t":"money","v":1000},)"
      R"("urlPath":{"t":"url","v":""},"vatId":{"t":"text","v":"ATU1"}}})");

  // Empty optionals and zero optional-annotated members are left out; empty
  // lists stay; a declared table without items keeps its columns.
  Result<render::Record> empty = ToRecord(Doc{.Discount = render::Money{0}, .Fee = {0}});
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_FALSE(empty->Fields.contains("next"));
  // Fee holds 0, which for a member with the optional option counts as empty.
  EXPECT_FALSE(empty->Fields.contains("fee"));
  EXPECT_TRUE(empty->Get("discount").Is<render::Money>());  // a reference holding zero is present
  // Picks two members into a small record, so the comparison is not buried in the rest of an empty
  // Doc.
  EXPECT_EQ(Json(render::Record{.Fields = {{"lines", empty->Get("lines")}, {"items", empty->Get("items")}}}),
            R"({"t":"record","v":{"items":{"t":"table","v":{"columns":[{"name":"name","label":"Bezeichnung",)"
            R"("kind":"text"},{"name":"amount","label":"Betrag","kind":"money"},{"name":"qty","kind":"number"},)"
            R"({"name":"note","kind":"phrase"}],"rows":[]}},"lines":{"t":"list","v":[]}}})");
  // Any amount other than the zero above brings the member back: with 5 cents the field exists.
  Result<render::Record> fee = ToRecord(Doc{.Fee = {5}});
  ASSERT_TRUE(fee.ok());
  EXPECT_EQ(fee->Get("fee").As<render::Money>()->Cents, 5);
  // The converted table passes the value check.
  EXPECT_EQ(Msg(render::checkTable(ToRecord(d)->Get("items").As<render::Table>()->Columns,
                                   ToRecord(d)->Get("items").As<render::Table>()->Rows)),
            "");
}

TEST(Schema, ToRecordRefusals) {
  std::optional<Doc> none;
  std::optional<Address> some = Address{.City = {"Graz"}};
  // An empty optional has no record to convert, and the message names the type as a nil reference.
  // The filled one next to it converts just like the Address inside.
  EXPECT_EQ(Json(ToRecord(none)), "error: schema: nil *test.Doc");
  EXPECT_EQ(Json(ToRecord(some)),
            R"({"t":"record","v":{"city":{"t":"text","v":"Graz"},"street":{"t":"text","v":""}}})");
  EXPECT_EQ(Json(ToRecord(render::Money{1})), "error: schema: render.Money is not a struct");
  // A list is not a record even if its elements are, and this is refused by type: the vector is
  // empty.
  EXPECT_EQ(Json(ToRecord(std::vector<Address>{})), "error: schema: []test.Address is not a struct");
  // Converting derives the schema first, so a bad annotation surfaces here with the same text that
  // Of gives.
  EXPECT_EQ(Json(ToRecord(Outer{})), R"(error: schema: test.Outer.A: schema: test.Inner.A: unknown option "bogus")");
}

TEST(Schema, SecondOfReusesTheCache) {
  // The counter covers more than this test, so only differences from this start value mean
  // something. Counted is used nowhere else in these tests; another use that ran earlier would
  // fill the cache and break the count of one.
  const uint64_t before = derivations();
  Result<std::vector<SchemaField>> first = Of<Counted>();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(derivations(), before + 1);
  Result<std::vector<SchemaField>> second = Of<Counted>();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  // Converting must take the schema from the same cache as Of, or the count below would rise to
  // two.
  EXPECT_TRUE(ToRecord(Counted{.A = {"x"}}).ok());
  EXPECT_EQ(derivations(), before + 1);
}

TEST(Schema, ConcurrentCallersGetEqualSchemas) {
  // Sized before the threads start, so no element moves while they run. Each thread writes just
  // its own string, which needs no lock.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value, because the loop changes i while threads are already
    // running. Everything else is by reference and has to outlive them.
    threads.emplace_back([&, i] { got[i] = Json(Of<WithRecord>()) + Json(ToRecord(Doc{})); });
  }
  // Results may be read only after all joins; before that, reading would race with the writes.
  for (std::thread& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, got[0]);
  // Equal results alone would also pass if all threads failed in the same way, so the common text
  // must be free of errors too.
  EXPECT_EQ(got[0].find("error"), std::string::npos) << got[0];
}

}  // namespace
}  // namespace daze::schema
