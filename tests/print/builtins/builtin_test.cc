// The registry, phone values, the mark, the record schemas and the samples.
#include "print/builtins/builtin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "print/render/codec.h"
#include "print/render/layout.h"
#include "print/typst/job.h"
#include "testlib/golden.h"
#include "testlib/testpaths.h"

namespace daze::builtins {
namespace {

using ::testing::ElementsAre;

// Kind names match exactly, without trimming or case folding: "card " with a trailing blank and
// "Invoice" with a capital both fail.
TEST(Builtin, KindsThemesAndUnknownNames) {
  struct Case {
    const char* kind;
    const char* theme;  // nullptr: unknown
  } cases[] = {
      {"invoice", "default"}, {"card", "card"},        {"Invoice", nullptr}, {"", nullptr},
      {"letter", nullptr},    {"protocol", "default"}, {"worktime", "worktime"}, {"card ", nullptr},
  };
  for (const Case& c : cases) {
    Result<render::Template> t = Builtin(c.kind);
    if (c.theme) {
      ASSERT_TRUE(t.ok()) << c.kind << ": " << t.error().message();
      EXPECT_EQ(t->Theme, c.theme) << c.kind;
    } else {
      ASSERT_FALSE(t.ok()) << c.kind;
      // The message quotes the name as it was passed in, so the stray blank in "card " stays
      // visible.
      EXPECT_EQ(t.error().message(), "producer: unknown kind \"" + std::string(c.kind) + "\"");
    }
  }
  // ElementsAre pins order and count as well as names, so a kind added to either list fails here
  // first. The index checks below rely on that order.
  std::vector<std::string> docs, others;
  for (const BuiltinKind& k : DocumentKinds()) docs.push_back(k.Kind);
  for (const BuiltinKind& k : OtherKinds()) others.push_back(k.Kind);
  EXPECT_THAT(docs, ElementsAre("invoice", "protocol"));
  EXPECT_THAT(others, ElementsAre("worktime", "card"));
  // Records are compared by address. TypeOf has to hand out the same object for a type on each
  // call; an equal copy would fail.
  EXPECT_EQ(DocumentKinds()[0].Record, &schema::TypeOf<Invoice>());
  EXPECT_EQ(DocumentKinds()[1].Record, &schema::TypeOf<Protocol>());
  EXPECT_EQ(OtherKinds()[0].Record, &schema::TypeOf<Worktime>());
  EXPECT_EQ(OtherKinds()[1].Record, &schema::TypeOf<Card>());
}

// Two kinds of sharing are ruled out by comparing marshalled text: between two templates already
// built, and between a changed template and one built later.
TEST(Builtin, EveryCallBuildsAnIndependentTemplate) {
  for (const char* kind : {"invoice", "protocol", "worktime", "card"}) {
    Result<render::Template> a = Builtin(kind), b = Builtin(kind);
    ASSERT_TRUE(a.ok() && b.ok());
    // The snapshot comes from b before a is touched, so it still holds the untouched state when
    // the edits below are done.
    const std::string before = *render::Marshal(*b);
    EXPECT_EQ(*render::Marshal(*a), before) << kind;
    // The edits reach a plain member, a member of a nested struct and two vectors, so storage
    // shared at any of these places would show up in b.
    a->Theme = "changed";
    a->Page.Fill = "#000000";
    a->Meta.Title.push_back(render::Lit{.Text = "x"});
    a->Body.push_back(render::TDivider{});
    EXPECT_EQ(*render::Marshal(*b), before) << kind;
    // A third template built after the edits shows that they did not leak into whatever later
    // calls build from.
    EXPECT_EQ(*render::Marshal(*Builtin(kind)), before) << kind;
  }
}

// Display only loses its outer blanks and keeps the inner spacing. E164 drops the national leading
// zero and adds the country prefix: "01 234 56 78" in Austria becomes +43 and 12345678. Without a
// valid number E164 is empty while Display still shows the input, as for "123" and "keine".
TEST(Phone, DisplayAsTypedAndE164WhenValid) {
  struct Case {
    const char* number;
    const char* country;
    const char* display;
    const char* e164;
  } cases[] = {
      {"   ", "DE", "", ""},
      {"", "", "", ""},
      {" 01 234 56 78 ", "", "01 234 56 78", "+4312345678"},  // Austria by default
      {"030 1234567", " de ", "030 1234567", "+49301234567"},
      {"030 1234567", "Deutschland", "030 1234567", "+49301234567"},
      {"030 1234567", "DEUTSCHLAND", "030 1234567", "+49301234567"},
      {"030 1234567", "germany", "030 1234567", "+49301234567"},
      {"044 668 18 00", "Schweiz", "044 668 18 00", "+41446681800"},
      {"01 234 56 78", "ÖSTERREICH", "01 234 56 78", "+4312345678"},
      {"01 234 56 78", "Atlantis", "01 234 56 78", "+4312345678"},  // unknown name: Austria
      {"123", "", "123", ""},
      {"+49 30 1234567", "AT", "+49 30 1234567", "+49301234567"},
      {"keine", "AT", "keine", ""},
      {"01 234 56 78", "zz", "01 234 56 78", ""},  // a code that names no region
  };
  for (const Case& c : cases) {
    // The country may be a code or a name, in any case and with outer blanks. An international
    // prefix in the number wins over it: "+49 30 1234567" with "AT" stays German. An unknown name
    // falls back to Austria, but an unknown two-letter code such as "zz" gives no E164.
    render::Phone p = Phone(c.number, c.country);
    EXPECT_EQ(p.Display, c.display) << c.number << " / " << c.country;
    EXPECT_EQ(p.E164, c.e164) << c.number << " / " << c.country;
  }
}

TEST(Mark, SizeDigestAndPreCheck) {
  const std::string_view svg = MarkSVG();
  // The size counts bytes, including the final line break checked next, so any edit that changes
  // the length of the mark has to update this number.
  EXPECT_EQ(svg.size(), 565u);
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
  for (const char* part : {R"(viewBox="0 0 48 48")", R"(width="48")", R"(height="48")", R"(role="img")",
                           R"(aria-label="nuv mark")"}) {
    EXPECT_NE(svg.find(part), std::string_view::npos) << part;
  }
  // The digest is the key under which the picture below finds its bytes, so it has to be taken
  // over exactly the text MarkSVG returns. SHA-256 has 32 bytes, hence 64 hex digits.
  EXPECT_EQ(MarkSHA(), typst::SHA256(svg));
  EXPECT_EQ(MarkSHA().size(), 64u);

  render::Layout l;
  l.Body.push_back(render::Picture{.ID = "m", .SHA = MarkSHA(), .Width = 20});
  // CheckLayout gets the layout and the assets by digest, and returns a file extension for each
  // digest. This shows that the mark is accepted as a picture and recognised as SVG.
  Result<std::map<std::string, std::string>> ext =
      typst::CheckLayout(l, {{MarkSHA(), std::string(svg)}});
  ASSERT_TRUE(ext.ok()) << ext.error().message();
  EXPECT_EQ(ext->at(MarkSHA()), ".svg");
}

// Searches one level only, so nested fields need a call per level. The pointer refers into the
// vector passed in and is valid only while that vector lives unchanged; an absent name gives
// nullptr.
const render::SchemaField* FieldOf(const std::vector<render::SchemaField>& fields, const std::string& name) {
  for (const render::SchemaField& f : fields) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

TEST(Records, SchemasMatchTheReviewedGoldens) {
  struct Case {
    const char* name;
    Result<std::vector<render::SchemaField>> fields;
  } cases[] = {{"invoice", schema::Of<Invoice>()},
               {"protocol", schema::Of<Protocol>()},
               {"worktime", schema::Of<Worktime>()},
               {"card", schema::Of<Card>()}};
  for (auto& c : cases) {
    // The result has to be checked before it is dereferenced for Marshal; the assertion also names
    // the record whose schema could not be built.
    ASSERT_TRUE(c.fields.ok()) << c.name << ": " << c.fields.error().message();
    Result<std::string> json = schema::Marshal(*c.fields);
    ASSERT_TRUE(json.ok());
    // Each kind has its own golden, named after it, such as "schema_invoice". A change to a
    // record's fields therefore shows up as a difference in one golden.
    golden::ExpectJSON(testpaths::Source("tests/print/builtins/testdata"), "schema_" + std::string(c.name), *json);
  }
}

TEST(Records, ProtocolTablesListsAndExplicitNames) {
  Result<std::vector<render::SchemaField>> p = schema::Of<Protocol>();
  ASSERT_TRUE(p.ok()) << p.error().message();
  const render::SchemaField* rec = FieldOf(*p, "recipients");
  ASSERT_NE(rec, nullptr);
  // Recipients become a table, whose members are described in Columns. Sections and their items
  // become lists of records, described by Elem and Fields, which can nest further lists.
  EXPECT_EQ(rec->Kind, render::ValueKind::kTable);
  std::vector<std::pair<std::string, render::ValueKind>> cols;
  for (const render::SchemaField& c : rec->Columns) cols.emplace_back(c.Name, c.Kind);
  using K = render::ValueKind;
  // The order of the columns counts too, because table cells are addressed by position, as the
  // next test does with column 2.
  EXPECT_THAT(cols, ElementsAre(std::pair{"name", K::kText}, std::pair{"role", K::kText},
                                std::pair{"email", K::kEmail}, std::pair{"isAttendee", K::kBool},
                                std::pair{"isDistributor", K::kBool}));
  const render::SchemaField* sections = FieldOf(*p, "sections");
  ASSERT_NE(sections, nullptr);
  EXPECT_EQ(sections->Kind, K::kList);
  EXPECT_EQ(sections->Elem, K::kRecord);
  const render::SchemaField* items = FieldOf(sections->Fields, "items");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->Kind, K::kList);
  EXPECT_EQ(items->Elem, K::kRecord);
  EXPECT_NE(FieldOf(items->Fields, "entries"), nullptr);
  const render::SchemaField* next = FieldOf(*p, "next");
  ASSERT_NE(next, nullptr);
  // Being optional here goes with the record leaving the key out when the part is not set, which
  // the next test checks.
  EXPECT_TRUE(next->Optional);

  const render::SchemaField* org = FieldOf(*p, "org");
  ASSERT_NE(org, nullptr);
  // FieldOf compares whole names, so these spellings are fixed to the letter, capitals included.
  for (const char* name : {"vatId", "iban", "bic"}) EXPECT_NE(FieldOf(org->Fields, name), nullptr) << name;
  Result<std::vector<render::SchemaField>> inv = schema::Of<Invoice>();
  ASSERT_TRUE(inv.ok());
  EXPECT_NE(FieldOf(FieldOf(*inv, "recipient")->Fields, "vatId"), nullptr);
}

TEST(Records, OptionalPartsAndEmptyValuesInTheRecord) {
  Invoice inv;
  // The first item has an amount and the second has none, so one table shows both a filled and an
  // absent cell.
  inv.Items = {{.Position = {"1"}, .Body = {"Planung"}, .Amount = render::Money{100}}, {.Body = {"Hinweis"}}};
  // This step has one line and no sum, to see how an unset part of a nested record is treated.
  inv.Totals.Steps = {{.Lines = {{.Amount = {5}}}}};
  Result<render::Record> r = schema::ToRecord(inv);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const render::Table* items = r->Get("items").As<render::Table>();
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->Rows.size(), 2u);
  // The cell checks below use index 2, so the column at that position is confirmed first.
  ASSERT_EQ(items->Columns[2].Name, "amount");
  EXPECT_EQ(items->Rows[0][2].As<render::Money>()->Cents, 100);
  // A table row keeps a cell for each column, so a missing amount is an absent cell in its place.
  // A record instead leaves the key out altogether, as "sum" shows below.
  EXPECT_TRUE(items->Rows[1][2].absent());
  const render::Record* step =
      r->Get("totals").As<render::Record>()->Get("steps").As<render::List>()->Items[0].As<render::Record>();
  ASSERT_NE(step, nullptr);
  EXPECT_FALSE(step->Fields.contains("sum"));
  EXPECT_TRUE(step->Fields.contains("lines"));

  // A recipient without contact: the salutation fields are all there.
  const render::Record* to = r->Get("recipient").As<render::Record>();
  ASSERT_NE(to, nullptr);
  // Plain values that were never set arrive as false or empty text, not as absent fields. That
  // differs from the optional parts around them.
  EXPECT_EQ(to->Get("isFemale").As<render::Bool>()->V, false);
  EXPECT_EQ(to->Get("isMale").As<render::Bool>()->V, false);
  EXPECT_EQ(to->Get("title").As<render::Text>()->V, "");
  EXPECT_EQ(to->Get("lastName").As<render::Text>()->V, "");

  Protocol p;
  // Only the sequence number is set, so "next" exists while its own unset start time is left out.
  p.Next = ProtocolNext{.SequenceNo = {.Units = 2}};
  Result<render::Record> with_next = schema::ToRecord(p);
  ASSERT_TRUE(with_next.ok());
  const render::Record* next = with_next->Get("next").As<render::Record>();
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(next->Fields.contains("startTime"));
  p.Next.reset();
  Result<render::Record> without = schema::ToRecord(p);
  ASSERT_TRUE(without.ok());
  // After the reset the whole key is gone, not present with empty content.
  EXPECT_FALSE(without->Fields.contains("next"));
  EXPECT_FALSE(without->Fields.contains("startTime"));
}

// Up to 14 characters count as short, 15 to 24 as medium and 25 to 36 as long; from 37 on no
// length flag is set. Length is counted in characters: the "Ö" takes two bytes, so a byte count
// would push the 24-character name into the long band. An empty name counts as short and
// unbranded.
TEST(Records, CardFlagsFollowTheNameLength) {
  struct Case {
    std::string name;
    bool branded, short_name, medium, long_name;
  } cases[] = {
      {"", false, true, false, false},
      {"NUV", false, true, false, false},
      {std::string(10, 'a'), true, true, false, false},
      {std::string(14, 'a'), true, true, false, false},
      {std::string(15, 'a'), true, false, true, false},
      {"Österreichische Bau GmbH", true, false, true, false},  // 24 characters, 26 bytes
      {std::string(25, 'a'), true, false, false, true},
      {std::string(36, 'a'), true, false, false, true},
      {std::string(37, 'a'), true, false, false, false},
      {std::string(40, 'a'), true, false, false, false},
  };
  for (const Case& c : cases) {
    Result<render::Record> r = schema::ToRecord(CardFor(c.name, ""));
    ASSERT_TRUE(r.ok());
    // Captures the record by reference, so it may only be used within this round of the loop.
    auto flag = [&r](const char* f) { return r->Get(f).As<render::Bool>()->V; };
    EXPECT_EQ(flag("branded"), c.branded) << c.name;
    EXPECT_EQ(flag("shortName"), c.short_name) << c.name;
    EXPECT_EQ(flag("mediumName"), c.medium) << c.name;
    EXPECT_EQ(flag("longName"), c.long_name) << c.name;
  }
}

TEST(Samples, UnknownNamesGiveNothing) {
  for (const char* kind : {"Invoice", "", "letter", "cards"}) EXPECT_FALSE(Sample(kind).has_value()) << kind;
  for (const char* kind : {"invoice", "protocol", "worktime", "card"}) {
    std::optional<SampleRecord> s = Sample(kind);
    ASSERT_TRUE(s.has_value()) << kind;
    // The sample is a variant over the record types, so this also runs the conversion for each
    // alternative.
    Result<render::Record> r = ToRecord(*s);
    EXPECT_TRUE(r.ok()) << kind << ": " << r.error().message();
  }
}

TEST(Samples, FiguresAddUp) {
  // std::get throws if the sample holds another type. The record is copied out of the temporary,
  // so it stays valid for the rest of the test.
  const Invoice inv = std::get<Invoice>(*Sample("invoice"));
  EXPECT_EQ(inv.Doc.Title.V, "Honorarnote");
  EXPECT_EQ(inv.Doc.Number.V, "HN-2026-0042");
  EXPECT_EQ(inv.Org.Name.V.size(), 21u);
  ASSERT_EQ(inv.Items.size(), 4u);
  int64_t lines = 0;
  // Only the first three items are added. The fourth is the subtotal, which repeats their sum and
  // would count it twice.
  for (size_t i = 0; i < 3; ++i) lines += inv.Items[i].Amount->Cents;
  EXPECT_EQ(lines, 2535000);
  EXPECT_TRUE(inv.Items[3].IsSubtotal.V);
  EXPECT_EQ(inv.Items[3].Amount->Cents, lines);
  ASSERT_EQ(inv.Totals.Steps.size(), 1u);
  const TotalStep& step = inv.Totals.Steps[0];
  ASSERT_EQ(step.Lines.size(), 2u);
  EXPECT_EQ(step.Lines[0].Amount.Cents, lines);
  // Percent values are in hundredths of a percent, so 2000 means 20 %. Dividing by 10000 gives the
  // tax: 2535000 * 2000 / 10000 = 507000 cents, and with the net amount 3042000.
  EXPECT_EQ(step.Lines[1].Label.Parts[0].As<render::Percent>()->V, 2000);
  EXPECT_EQ(step.Lines[1].Amount.Cents, lines * 2000 / 10000);
  EXPECT_EQ(step.Sum->Amount.Cents, step.Lines[0].Amount.Cents + step.Lines[1].Amount.Cents);
  EXPECT_EQ(step.Sum->Amount.Cents, 3042000);
  EXPECT_FALSE(inv.Totals.Cascade.V);

  const Worktime w = std::get<Worktime>(*Sample("worktime"));
  // The sign follows from recorded minus target, so a shortfall is negative.
  EXPECT_EQ(w.Difference.V, w.Recorded.V - w.Target.V);
  EXPECT_EQ(w.Difference.V, -450);
  EXPECT_FALSE(w.Flextime.has_value());

  const Protocol p = std::get<Protocol>(*Sample("protocol"));
  ASSERT_EQ(p.Sections.size(), 2u);
  std::vector<std::string> items;
  for (const ProtocolSection& s : p.Sections) {
    // Items are collected across sections, which shows that their numbering runs on from one
    // section to the next.
    for (const ProtocolItem& i : s.Items) items.push_back(i.ItemNo.V);
  }
  EXPECT_THAT(items, ElementsAre("c1", "c2", "c3"));
  EXPECT_EQ(p.Sections[0].Code.V, "");
  EXPECT_EQ(p.Sections[1].Code.V, "201");
  ASSERT_TRUE(p.Next.has_value());
  EXPECT_EQ(p.Next->Date.String(), "2026-06-29");
  EXPECT_EQ(p.Next->StartTime->String(), "13:00");
  // A start without an end is kept on purpose: the protocol print test expects the open form "Zeit
  // ab 13:00" for it.
  EXPECT_FALSE(p.Next->EndTime.has_value());

  const Card card = std::get<Card>(*Sample("card"));
  EXPECT_EQ(card.Name.V.size(), 21u);
  EXPECT_EQ(card.Name.V, inv.Org.Name.V);
  EXPECT_TRUE(card.Branded.V);
  // The 21-byte name falls into the medium band of 15 to 24 characters, so exactly one length flag
  // is set.
  EXPECT_TRUE(card.MediumName.V);
  EXPECT_FALSE(card.ShortName.V);
  EXPECT_FALSE(card.LongName.V);
}

TEST(Samples, ProseIsOneTextBlockPerString) {
  // No strings give no nodes at all, not an empty box.
  EXPECT_TRUE(prose({}).Nodes.empty());
  render::Content c = prose({"Eins.", "Zwei\n\nDrei"});
  ASSERT_EQ(c.Nodes.size(), 1u);
  const render::TBox* box = c.Nodes[0].As<render::TBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Gap, 2);
  ASSERT_EQ(box->Children.size(), 2u);
  const render::TPara* second = box->Children[1].As<render::TPara>();
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->Spans.size(), 1u);
  // The blank line inside a string stays in a single literal: one string is one paragraph block,
  // and line breaks do not split it further.
  EXPECT_EQ(second->Spans[0].As<render::Lit>()->Text, "Zwei\n\nDrei");
}

}  // namespace
}  // namespace daze::builtins
