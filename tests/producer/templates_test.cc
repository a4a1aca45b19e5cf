// The built-in templates: validated against their schemas, expanded with the
// samples into reviewed layout goldens, and the letter frame, invoice and
// card checked on the layouts of changed records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "producer/builtin.h"
#include "producer/templates.h"
#include "producer/themes.h"
#include "render/codec.h"
#include "render/expand.h"
#include "render/validate.h"
#include "testlib/golden.h"
#include "testlib/testpaths.h"

namespace daze::producer {
namespace {

using render::Layout;
using render::LNode;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The laid-out nodes in document order (header and footer regions, body;
// inside boxes and grid cells).
void Walk(const render::Seq<LNode>& nodes, const std::function<void(const LNode&)>& f) {
  // Visits a node before its children, depth first, so the ids come out in reading order. Boxes
  // and grids are the two kinds descended into; other nodes are leaves here.
  for (const LNode& n : nodes) {
    f(n);
    if (const auto* b = n.As<render::Box>()) Walk(b->Children, f);
    if (const auto* g = n.As<render::Grid>()) {
      // The head row is optional. Its cells come before those of the rows, and each cell is itself
      // a list of nodes.
      if (g->Head) {
        for (const auto& c : g->Head->Cells) Walk(c, f);
      }
      for (const auto& r : g->Rows) {
        for (const auto& c : r.Cells) Walk(c, f);
      }
    }
  }
}

// Asks each node kind that carries an ID in turn. A node of another kind gives "", the same as a
// node whose ID was left empty, so "" is no use as a search key.
std::string IdOf(const LNode& n) {
  if (const auto* b = n.As<render::Box>()) return b->ID;
  if (const auto* p = n.As<render::Para>()) return p->ID;
  if (const auto* p = n.As<render::Picture>()) return p->ID;
  if (const auto* d = n.As<render::Divider>()) return d->ID;
  if (const auto* g = n.As<render::Grid>()) return g->ID;
  return "";
}

// Owns an expanded layout and looks nodes up by ID. The pointers from find and get lead into l, so
// they hold only as long as this object lives and its layout is not replaced.
struct Laid {
  Layout l;
  void each(const std::function<void(const LNode&)>& f) const {
    // The regions are walked in this fixed order, which settles both the order of ids() and which
    // node find returns when an ID occurs twice. Pointers in the list avoid copying whole regions.
    for (const auto* r : {&l.FirstHeader, &l.Header, &l.Body, &l.FirstFooter, &l.Footer}) Walk(*r, f);
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    each([&out](const LNode& n) { out.push_back(IdOf(n)); });
    return out;
  }
  const LNode* find(const std::string& id) const {
    const LNode* hit = nullptr;
    each([&](const LNode& n) {
      // The walk can't be stopped early, so the first hit is protected from later nodes with the
      // same ID.
      if (!hit && IdOf(n) == id) hit = &n;
    });
    return hit;
  }
  // Gives nullptr both when the ID is missing and when the node is of another kind than T. Use
  // find to check that a node is really absent.
  template <class T>
  const T* get(const std::string& id) const {
    const LNode* n = find(id);
    return n ? n->As<T>() : nullptr;
  }
  // A paragraph's text: runs as they are, "\n" for a break, "#" for the page
  // number and "##" for the page count.
  std::string text(const std::string& id) const {
    const auto* p = get<render::Para>(id);
    if (!p) return "<none>";
    std::string out;
    for (const auto& s : p->Spans) {
      if (const auto* r = s.As<render::Run>()) out += r->Text;
      if (s.Is<render::LBreak>()) out += "\n";
      if (s.Is<render::LPageNo>()) out += "#";
      if (s.Is<render::LPageCount>()) out += "##";
    }
    return out;
  }
};

// Expands a template and wraps the result. It returns a value, where gtest's ASSERT macros can't
// be used, so a failure is recorded and the caller goes on with an empty layout in which every
// lookup misses.
Laid LayOut(const render::Template& t, const render::Theme& theme, const render::Record& r) {
  Result<Layout> l = render::Expand(t, theme, r);
  EXPECT_TRUE(l.ok()) << l.error().message();
  return Laid{l.ok() ? *l : Layout{}};
}

// Turns a producer struct into the record that Expand takes. As in LayOut, a failure is recorded
// and an empty record returned.
template <class R>
render::Record Rec(const R& v) {
  Result<render::Record> r = schema::ToRecord(v);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : render::Record{};
}

// Each call returns its own copy, so a test can change fields without touching what other tests
// get. The name and the type must belong together, or std::get throws.
Invoice SampleInvoice() { return std::get<Invoice>(*Sample("invoice")); }
Card SampleCard() { return std::get<Card>(*Sample("card")); }
Protocol SampleProtocol() { return std::get<Protocol>(*Sample("protocol")); }
Worktime SampleWorktime() { return std::get<Worktime>(*Sample("worktime")); }

// These four fix which theme goes with which template: invoice and protocol share the default
// theme, card and work time have their own. The validation and golden tests repeat the same pairs.
Laid Invoiced(const Invoice& inv) { return LayOut(invoiceTemplate(), DefaultTheme(), Rec(inv)); }
Laid Carded(const Card& c) { return LayOut(cardTemplate(), CardTheme(), Rec(c)); }
Laid Minuted(const Protocol& p) { return LayOut(protocolTemplate(), DefaultTheme(), Rec(p)); }
Laid Stated(const Worktime& w) { return LayOut(worktimeTemplate(), WorktimeTheme(), Rec(w)); }

// The style of a paragraph's first run.
render::TextStyle FirstRunStyle(const Laid& l, const std::string& id) {
  // Both failures are reported through the Font field, with different markers for a missing
  // paragraph and for one that has no run, such as a lone line break.
  const auto* p = l.get<render::Para>(id);
  if (!p) return {.Font = "<none>"};
  for (const auto& s : p->Spans) {
    if (const auto* r = s.As<render::Run>()) return r->Style;
  }
  return {.Font = "<no run>"};
}

TEST(Templates, ValidAgainstTheirSchemas) {
  Result<std::vector<render::SchemaField>> inv = schema::Of<Invoice>(), card = schema::Of<Card>(),
                                     prot = schema::Of<Protocol>(), work = schema::Of<Worktime>();
  // All four schemas are dereferenced below, so one that can't be built ends the test here.
  ASSERT_TRUE(inv.ok() && card.ok() && prot.ok() && work.ok());
  // Validation needs the theme as well as the schema. On failure only the first problem is
  // printed, which is usually enough to find the place.
  std::vector<render::Problem> p = render::Validate(*inv, invoiceTemplate(), DefaultTheme());
  EXPECT_THAT(p, IsEmpty()) << (p.empty() ? "" : p[0].String());
  p = render::Validate(*prot, protocolTemplate(), DefaultTheme());
  EXPECT_THAT(p, IsEmpty()) << (p.empty() ? "" : p[0].String());
  p = render::Validate(*work, worktimeTemplate(), WorktimeTheme());
  EXPECT_THAT(p, IsEmpty()) << (p.empty() ? "" : p[0].String());
  p = render::Validate(*card, cardTemplate(), CardTheme());
  EXPECT_THAT(p, IsEmpty()) << (p.empty() ? "" : p[0].String());
}

TEST(Templates, SampleLayoutsMatchTheReviewedGoldens) {
  struct Case {
    const char* name;
    render::Template tpl;
    render::Theme theme;
    render::Record rec;
  } cases[] = {{"invoice", invoiceTemplate(), DefaultTheme(), Rec(SampleInvoice())},
               {"protocol", protocolTemplate(), DefaultTheme(), Rec(SampleProtocol())},
               {"worktime", worktimeTemplate(), WorktimeTheme(), Rec(SampleWorktime())},
               {"card", cardTemplate(), CardTheme(), Rec(SampleCard())}};
  // Calls Expand directly rather than through LayOut, so that a failure stops the test and names
  // its case.
  for (const Case& c : cases) {
    Result<Layout> l = render::Expand(c.tpl, c.theme, c.rec);
    ASSERT_TRUE(l.ok()) << c.name << ": " << l.error().message();
    Result<std::string> json = render::Marshal(*l);
    ASSERT_TRUE(json.ok());
    // The golden's name is built from the case name, "card" giving layout_card. A new case
    // therefore needs its own golden under that pattern, and renaming a case moves it to another
    // one.
    golden::ExpectJSON(testpaths::Source("tests/producer/testdata"), "layout_" + std::string(c.name), *json);
  }
}

TEST(LetterFrame, PageFooterAndLetterhead) {
  const render::Template t = invoiceTemplate();
  EXPECT_EQ(t.Page.Paper, "a4");
  // Only the sum is fixed: the text width stays the same as long as the left and right margins
  // shift against each other.
  EXPECT_EQ(t.Page.MarginLeft + t.Page.MarginRight, 47);
  // With both header regions empty, no page header repeats the letterhead; the footer comes from
  // the one Footer region on the first page as on the others.
  EXPECT_TRUE(t.FirstHeader.empty() && t.FirstFooter.empty() && t.Header.empty());

  Invoice inv = SampleInvoice();
  Laid full = Invoiced(inv);
  EXPECT_EQ(full.l.Meta.Title, "Honorarnote HN-2026-0042");
  EXPECT_EQ(full.l.Meta.Author, inv.Org.Name.V);
  // No logo: the letterhead row holds the office block alone.
  const auto* head = full.get<render::Box>("letterhead");
  // The pointer and then the count are asserted, because the next lines read through the pointer
  // and index the first child.
  ASSERT_NE(head, nullptr);
  ASSERT_EQ(head->Children.size(), 1u);
  EXPECT_EQ(IdOf(head->Children[0]), "org");
  // The logo counts as present by its SHA alone. The value only has the length of a SHA-256 in
  // hex, 64 digits; no picture data is supplied here.
  inv.Org.Logo.SHA = std::string(64, 'a');
  // The temporary layout lives until the end of the statement, so reading through the pointer
  // within it is fine. Storing the pointer would not be.
  EXPECT_EQ(Invoiced(inv).get<render::Box>("letterhead")->Children.size(), 2u);

  // The footer keeps its labels and breaks with empty values.
  Invoice bare;
  // A default invoice has every value empty, which leaves just the fixed text of the template.
  Laid empty = Invoiced(bare);
  EXPECT_EQ(empty.text("footerBank"), "UID: \nIBAN: \nBIC: \nSeite # / ##");
  // Two breaks and one blank remain: the blank stands between the two empty values of the last
  // line.
  EXPECT_EQ(empty.text("footerOrg"), "\n\n ");
  EXPECT_EQ(empty.text("footerContact"), "\n\n");
  EXPECT_NE(empty.find("footerRule"), nullptr);
  EXPECT_EQ(full.text("footerBank"), "UID: ATU12345678\nIBAN: AT61 1904 3002 3457 3201\nBIC: BKAUATWW\nSeite # / ##");
}

TEST(LetterFrame, AddressAndReturnLine) {
  struct Case {
    const char* name;
    Recipient to;
    const char* address;
  } cases[] = {
      {"name and city", {.Name = {"Huber KG"}, .City = {"Linz"}}, "Huber KG\n Linz"},
      {"postal code alone", {.Name = {"Huber KG"}, .PostalCode = {"4020"}}, "Huber KG\n4020 "},
      {"full",
       {.Name = {"Huber KG"},
        .Attention = {"z. Hd. Frau Huber"},
        .Street = {"Hauptplatz 1"},
        .PostalCode = {"4020"},
        .City = {"Linz"},
        .Country = {"Österreich"}},
       "Huber KG\nz. Hd. Frau Huber\nHauptplatz 1\n4020 Linz\nÖsterreich"},
      {"name only", {.Name = {"Huber KG"}}, "Huber KG"},
  };
  // The blank belongs to the town line, not to the postal code: a city alone gives " Linz" and a
  // code alone "4020 ". With neither, as in "name only", the line goes together with its break,
  // and so do empty attention, street and country lines.
  for (const Case& c : cases) {
    Invoice inv;
    inv.Recipient = c.to;
    EXPECT_EQ(Invoiced(inv).text("address"), c.address) << c.name;
  }
  Invoice inv;
  inv.Org = {.Name = {"Büro"}, .PostalCode = {"1010"}, .City = {"Wien"}};
  // The return line treats gaps differently from the address: the missing street leaves both dots
  // standing, with two blanks between them.
  EXPECT_EQ(Invoiced(inv).text("returnLine"), "Büro ·  · 1010 Wien");
}

TEST(LetterFrame, MetaLinesProjectNotesAndSubjects) {
  Invoice inv = SampleInvoice();
  Laid full = Invoiced(inv);
  EXPECT_EQ(full.text("number"), "Nr. HN-2026-0042");
  EXPECT_EQ(full.text("project"), "Projekt 2026-017 Bürohaus Hafenstraße");
  EXPECT_EQ(full.text("dueDate"), "Zahlbar bis 29.06.2026");
  EXPECT_EQ(full.text("servicePeriod"), "Leistungszeitraum 01.05.2026 – 31.05.2026");
  EXPECT_EQ(full.text("date"), "Datum 15.06.2026");
  EXPECT_EQ(full.find("replaces"), nullptr);  // empty: no node, not an empty line
  // The box is asserted first, since the count is read through the pointer.
  ASSERT_NE(full.get<render::Box>("meta"), nullptr);
  EXPECT_EQ(full.get<render::Box>("meta")->Children.size(), 6u);

  // Only the number is cleared here; the project name stays set in the record.
  inv.Doc.ProjectNumber = {};
  inv.Doc.Subject = {};
  inv.Doc.Date = {};
  Laid cut = Invoiced(inv);
  EXPECT_EQ(cut.find("project"), nullptr);  // a name alone shows no line
  EXPECT_EQ(cut.find("subject"), nullptr);
  // The second subject line does not depend on the first and stays when that one is empty.
  EXPECT_EQ(cut.text("subjectExtra"), inv.Doc.SubjectExtra.V);
  EXPECT_EQ(cut.text("date"), "Datum ");
  // Three values were cleared but the box goes from six lines to five: the project line is
  // dropped, the date line keeps its bare label, and the subject is not one of the box's lines.
  EXPECT_EQ(cut.get<render::Box>("meta")->Children.size(), 5u);

  // Note blocks: the caption, then one line each with its position. A term
  // line is a meta line without alignment.
  render::Template t;
  // A small template of its own tests the helpers without the rest of the letter. "n" gets no
  // lines and "gone" points to an empty value, so one has to print its caption alone and the other
  // nothing.
  t.Body = {noteBlock("n", "Hinweis", {}), noteBlock("m", "Zahlung", {"eins", "zwei"}),
            termLineIf("place", "Ort", "where", {}), metaLineIf("gone", "Ort", "nowhere", {})};
  render::Record r;
  // The field names must match the third argument of the line helpers above, which is how each
  // line finds its value.
  r.Set("where", render::Text{"Linz"});
  r.Set("nowhere", render::Text{""});
  Laid notes = LayOut(t, DefaultTheme(), r);
  // The full list also proves that "gone" left no node behind. The inner ids are built from the
  // block's own: "m" gives mCaption, then mLine1 and mLine2, counted from 1.
  EXPECT_THAT(notes.ids(), ElementsAre("n", "nCaption", "m", "mCaption", "mLine1", "mLine2", "place"));
  EXPECT_TRUE(notes.get<render::Box>("n")->Place.Keep);
  EXPECT_EQ(notes.text("mLine2"), "zwei");
  EXPECT_EQ(notes.text("place"), "Ort Linz");
  EXPECT_EQ(notes.get<render::Para>("place")->Place.Align, "");
}

TEST(Invoice, ItemTable) {
  Invoice inv = SampleInvoice();
  // Index 1 in the data is "#2" in the ids, which count rows from 1.
  inv.Items[1].Amount.reset();
  Laid l = Invoiced(inv);
  const auto* grid = l.get<render::Grid>("items");
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(grid->Head.has_value());
  // Three items and the subtotal, which is the last row at index 3.
  ASSERT_EQ(grid->Rows.size(), 4u);
  EXPECT_EQ(l.text("itemAmount#1"), "12.400,00 €");
  EXPECT_EQ(l.text("itemAmount#2"), "");  // no amount: an empty cell
  EXPECT_EQ(l.text("itemBody#2"), "Statische Berechnung und Bewehrungspläne");
  // The subtotal row has the "sum" style: a rule above and the inset.
  EXPECT_FALSE(grid->Rows[2].Style.RuleAbove.has_value());
  // Asserted because the width is read through the optional on the next line.
  ASSERT_TRUE(grid->Rows[3].Style.RuleAbove.has_value());
  EXPECT_EQ(grid->Rows[3].Style.RuleAbove->Width, 0.45);
  EXPECT_EQ(grid->Rows[3].Style.Inset.Top, 2);

  // Without items the whole grid goes, its heading cells included; no empty table with a head
  // remains.
  inv.Items.clear();
  inv.Doc.Number = {};
  Laid none = Invoiced(inv);
  EXPECT_EQ(none.find("items"), nullptr);
  EXPECT_EQ(none.find("itemsHeadBody"), nullptr);
  EXPECT_EQ(none.text("title"), "Honorarnote ");  // without number the title ends in the blank
  EXPECT_EQ(none.find("number"), nullptr);
  EXPECT_NE(none.find("termsLine2"), nullptr);  // the payment terms always print
}

TEST(Invoice, TotalsLadderCascade) {
  // One step with a single line and, if asked, a sum. The amounts serve only to fill the rows: the
  // test looks at row styles, not at figures.
  auto step = [](int64_t cents, bool sum) {
    TotalStep s{.Lines = {{.Label = {.Parts = {render::Text{"Zeile"}}}, .Amount = {cents}}}};
    if (sum) s.Sum = TotalLine{.Label = {.Parts = {render::Text{"Summe"}}}, .Amount = {cents}};
    return s;
  };
  for (bool cascade : {false, true}) {
    Invoice inv;
    // The second step has no sum, so the four steps give seven rows: line, sum, line, line, sum,
    // line, sum. The sums stand at indexes 1, 4 and 6, which is where the lists below expect a
    // difference.
    inv.Totals = {.Steps = {step(100, true), step(200, false), step(300, true), step(400, true)},
                  .Cascade = {cascade}};
    Laid l = Invoiced(inv);
    const auto* grid = l.get<render::Grid>("totals");
    ASSERT_NE(grid, nullptr);
    // Lines and sums in order: a step without sum prints its lines alone.
    std::vector<bool> ruled;
    for (const render::GridRow& r : grid->Rows) ruled.push_back(r.Style.RuleAbove.has_value());
    std::vector<double> inset;
    for (const render::GridRow& r : grid->Rows) inset.push_back(r.Style.Inset.Top);
    // The extra space above a sum is there in both modes; cascading changes only the rules.
    EXPECT_THAT(inset, ElementsAre(0, 2, 0, 0, 2, 0, 2)) << cascade;
    if (cascade) {
      // When cascading, the sums at indexes 4 and 6 get a rule above, the first sum at index 1
      // does not.
      EXPECT_THAT(ruled, ElementsAre(false, false, false, false, true, false, true));
    } else {
      EXPECT_THAT(ruled, ElementsAre(false, false, false, false, false, false, false));
    }
  }
  // No steps at all: the totals grid and the VAT notes go, while the terms still print.
  Invoice none;
  Laid l = Invoiced(none);
  EXPECT_EQ(l.find("totals"), nullptr);
  EXPECT_EQ(l.find("vatNotes"), nullptr);
  EXPECT_NE(l.find("terms"), nullptr);
}

TEST(Protocol, HeadingAndMeetingFacts) {
  Protocol p = SampleProtocol();
  Laid full = Minuted(p);
  EXPECT_EQ(full.l.Meta.Title, "Baubesprechung Nr. 4");
  EXPECT_EQ(full.l.Meta.Author, p.Org.Name.V);
  EXPECT_EQ(full.text("title"), "Baubesprechung Nr. 4");
  EXPECT_EQ(full.text("date"), "Datum 15.06.2026");
  EXPECT_EQ(full.text("time"), "Zeit 13:00 – 14:45");
  EXPECT_EQ(full.text("location"), "Ort Baustelle Linz");
  // The expected text is taken from the sample, so a new name there needs no change here.
  EXPECT_EQ(full.text("employee"), "Protokoll " + p.Employee.V);
  EXPECT_EQ(full.text("project"), "Projekt 2026-017 " + p.Doc.ProjectName.V);
  EXPECT_EQ(full.text("subject"), "Baubesprechung");
  const render::Template t = protocolTemplate();
  EXPECT_EQ(t.Page.Paper, "a4");
  EXPECT_EQ(t.Page.MarginTop, 20);
  EXPECT_EQ(t.Page.MarginBottom, 25);
  EXPECT_EQ(t.Footer.size(), 2u);

  // Midnight counts as no time; a start without end prints no dash.
  struct Case {
    const char* name;
    std::optional<render::Time> start, end;
    const char* time;  // nullptr: no line
  } cases[] = {
      {"start only", render::Time{.Hour = 13}, std::nullopt, "Zeit 13:00"},
      {"midnight start", render::Time{}, render::Time{.Hour = 14, .Minute = 45}, nullptr},
      {"end only", std::nullopt, render::Time{.Hour = 14}, nullptr},
      {"neither", std::nullopt, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh sample, so no time is carried over from the one before.
    Protocol q = SampleProtocol();
    q.StartTime = c.start;
    q.EndTime = c.end;
    Laid l = Minuted(q);
    if (c.time) {
      EXPECT_EQ(l.text("time"), c.time) << c.name;
    } else {
      EXPECT_EQ(l.find("time"), nullptr) << c.name;
      // The condition around the line must not leave a node of its own either.
      EXPECT_EQ(l.find("timeIf"), nullptr) << c.name;
    }
  }

  // Without subject, place, minute taker and project: the heading and the
  // date line stay.
  Protocol bare;
  Laid cut = Minuted(bare);
  EXPECT_EQ(cut.find("subject"), nullptr);
  // The title is put together even from empty values: no subject, then the label, then the number
  // zero.
  EXPECT_EQ(cut.text("title"), " Nr. 0");
  EXPECT_EQ(cut.text("date"), "Datum ");
  ASSERT_NE(cut.get<render::Box>("meta"), nullptr);
  // Of the facts in the box only the date line is unconditional, so it is the one child left.
  ASSERT_EQ(cut.get<render::Box>("meta")->Children.size(), 1u);
  EXPECT_EQ(IdOf(cut.get<render::Box>("meta")->Children[0]), "date");
}

TEST(Protocol, ParticipantsAndClosingTerms) {
  Protocol p = SampleProtocol();
  Laid full = Minuted(p);
  const auto* grid = full.get<render::Grid>("recipientTable");
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(grid->Head.has_value());
  EXPECT_EQ(grid->Head->Cells.size(), 4u);
  ASSERT_EQ(grid->Rows.size(), 2u);
  // The ids count from 1, so "#2" is Recipients[1], the entry changed further down.
  EXPECT_EQ(full.text("recipientName#2"), "Bmst. Karl Gruber");
  EXPECT_EQ(full.text("recipientEmail#2"), "k.gruber@gruber-bau.at");
  EXPECT_EQ(full.text("recipientRole#1"), "ÖBA");
  // The mark itself is not spelled out: it only has to be non-empty for who attended and empty for
  // who did not.
  EXPECT_NE(full.text("recipientAttendee#1"), "");
  EXPECT_EQ(full.text("recipientAttendee#2"), "");
  // Ties the distributor column to the same mark as the attendee column, whatever that mark is.
  EXPECT_EQ(full.text("recipientDistributor#2"), full.text("recipientAttendee#1"));
  EXPECT_EQ(full.text("termsCaption"), "Einwendungen und Verteilung");
  EXPECT_EQ(full.text("termsDistribution"),
            "Die Verteilung erfolgt an die in der Teilnehmerliste als Verteiler gekennzeichneten Empfänger.");

  p.Recipients[1].Email = {};
  // An empty address leaves no paragraph in the cell, hence find rather than a comparison with "".
  // An invoice item without amount, by contrast, keeps an empty paragraph.
  EXPECT_EQ(Minuted(p).find("recipientEmail#2"), nullptr);

  p.Recipients.clear();
  Laid none = Minuted(p);
  // The distribution sentence refers to the list of participants, so it has to go with the table.
  // The caption and the objection paragraph don't depend on it and stay.
  for (const char* gone : {"recipients", "recipientsCaption", "recipientTable", "termsDistribution"}) {
    EXPECT_EQ(none.find(gone), nullptr) << gone;
  }
  EXPECT_NE(none.find("termsCaption"), nullptr);
  EXPECT_NE(none.find("termsObjection"), nullptr);
  EXPECT_TRUE(none.get<render::Box>("terms")->Place.Keep);
}

TEST(Protocol, SectionsItemsEntriesAndResponsibles) {
  Protocol p = SampleProtocol();
  // Numbers in the ids run from the outside in, each from 1: section, item, entry, responsible. So
  // responsibleName#1#1#1#2 is the second responsible of the first entry of the first item in
  // section 1.
  Laid full = Minuted(p);
  EXPECT_EQ(full.text("itemHeaderResponsible"), "Verantwortlich");
  // The section of items without trade: no heading, no section rule; its
  // item keeps its own rule.
  EXPECT_EQ(full.find("sectionHeading#1"), nullptr);
  EXPECT_EQ(full.find("sectionRule#1"), nullptr);
  EXPECT_NE(full.find("itemRule#1#1"), nullptr);
  EXPECT_NE(full.find("sectionRule#2"), nullptr);
  EXPECT_EQ(full.text("sectionCode#2"), "201");
  EXPECT_EQ(full.text("sectionName#2"), "Baumeister – Fa. Gruber Bau GmbH");

  // Items: number style, body, completion.
  EXPECT_EQ(full.text("itemNo#1#1"), "c1");
  EXPECT_EQ(full.text("itemTitle#2#1"), "Polierplan");
  EXPECT_EQ(full.text("itemStatus#2#1"), "zu prüfen");
  // Both styles are bold; the underline is all that tells "overdue" from "strong", which is why
  // both are checked for it.
  const render::TextStyle overdue = FirstRunStyle(full, "itemNo#2#1"), strong = FirstRunStyle(full, "itemNo#1#1");
  EXPECT_EQ(overdue.Weight, "bold");
  EXPECT_TRUE(overdue.Underline);
  EXPECT_EQ(strong.Weight, "bold");
  EXPECT_FALSE(strong.Underline);
  EXPECT_NE(full.find("itemBody#1#1"), nullptr);
  EXPECT_EQ(full.find("itemBody#2#2"), nullptr);  // c3 has no text
  EXPECT_EQ(full.text("completedOn#2#2"), "erledigt am 10.06.2026");
  EXPECT_EQ(full.find("completed#1#1"), nullptr);
  EXPECT_EQ(full.find("completed#2#1"), nullptr);
  EXPECT_EQ(full.find("entry#2#2#1"), nullptr);  // c3 has no entries

  // Entries: this meeting's number and date in "strong", earlier ones plain.
  EXPECT_EQ(full.text("entryNo#1#1#1"), "001");
  EXPECT_EQ(full.text("entryDate#1#1#2"), "15.06.2026");
  for (const char* id : {"entryNo#1#1#2", "entryDate#1#1#2"}) {
    EXPECT_EQ(FirstRunStyle(full, id).Weight, "bold") << id;
  }
  for (const char* id : {"entryNo#1#1#1", "entryDate#1#1#1"}) {
    EXPECT_NE(FirstRunStyle(full, id).Weight, "bold") << id;
  }

  // Responsibles: the arrow for who has to act, "overdue" on name and date.
  EXPECT_EQ(full.text("responsibleName#1#1#1#1"), "Alle Projektpartner");
  EXPECT_EQ(full.text("responsibleDue#1#1#1#1"), "");
  // The arrow comes before the name as a run of its own, so the name is the second span.
  EXPECT_EQ(full.text("responsibleName#1#1#1#2"), "➡ Bauleitung");
  EXPECT_EQ(full.text("responsibleDue#1#1#1#2"), "12.06.2026");
  // Spans[1] is the name after the arrow. The due date has no arrow in front, so its style can be
  // read from the first run.
  EXPECT_FALSE(full.get<render::Para>("responsibleName#1#1#1#2")->Spans[1].As<render::Run>()->Style.Underline);
  EXPECT_FALSE(FirstRunStyle(full, "responsibleDue#1#1#1#2").Underline);
  EXPECT_EQ(full.text("responsibleName#2#1#1#1"), "➡ ÖBA");
  EXPECT_TRUE(full.get<render::Para>("responsibleName#2#1#1#1")->Spans[1].As<render::Run>()->Style.Underline);
  EXPECT_TRUE(FirstRunStyle(full, "responsibleDue#2#1#1#1").Underline);

  // A trade section without party names the trade alone.
  p.Sections[1].Party = {};
  EXPECT_EQ(Minuted(p).text("sectionName#2"), "Baumeister");

  p.Sections.clear();
  Laid none = Minuted(p);
  // The column headings for the items go with the sections, not just the sections' own caption.
  for (const char* gone : {"sections", "sectionsCaption", "itemHeader", "itemHeaderNo"}) {
    EXPECT_EQ(none.find(gone), nullptr) << gone;
  }
}

TEST(Protocol, NextMeeting) {
  struct Case {
    const char* name;
    std::optional<render::Time> start, end;
    const char* time;  // nullptr: no line
  } cases[] = {
      {"start and end", render::Time{.Hour = 13}, render::Time{.Hour = 14}, "Zeit von 13:00 bis 14:00"},
      {"start only", render::Time{.Hour = 13}, std::nullopt, "Zeit ab 13:00"},
      {"end only", std::nullopt, render::Time{.Hour = 14}, "Zeit bis 14:00"},
      {"neither", std::nullopt, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    Protocol p = SampleProtocol();
    // Next is optional. The sample has it set, and its times are replaced in place, leaving
    // number, place and subject as they are.
    p.Next->StartTime = c.start;
    p.Next->EndTime = c.end;
    Laid l = Minuted(p);
    EXPECT_EQ(l.text("nextNumber"), "Nummer 5") << c.name;
    if (c.time) {
      EXPECT_EQ(l.text("nextTime"), c.time) << c.name;
    } else {
      EXPECT_EQ(l.find("nextTime"), nullptr) << c.name;
    }
  }

  Protocol p = SampleProtocol();
  Laid full = Minuted(p);
  EXPECT_EQ(full.text("nextSubject"), "Thema Baubesprechung");
  EXPECT_EQ(full.text("nextDate"), "Datum 29.06.2026");
  EXPECT_EQ(full.text("nextLocation"), "Ort Baustelle Linz");
  EXPECT_TRUE(full.get<render::Box>("next")->Place.Keep);

  // A present next meeting always shows its number, its other lines only
  // with their values.
  p.Next = ProtocolNext{};
  Laid bare = Minuted(p);
  EXPECT_EQ(bare.text("nextNumber"), "Nummer 0");
  // One child: the number line.
  EXPECT_THAT(bare.get<render::Box>("nextTerms")->Children, ::testing::SizeIs(1));
  p.Next.reset();
  // Without a next meeting the whole block goes, caption included.
  EXPECT_EQ(Minuted(p).find("next"), nullptr);
  EXPECT_EQ(Minuted(p).find("nextCaption"), nullptr);
}

// The texts of a grid's head cells and the cell count of every row.
struct GridShape {
  std::vector<std::string> head, headIds;
  std::vector<size_t> cells;
};

// Reduces a grid to what the column tests compare. A missing grid gives an empty shape, so
// comparing it with the expected headings fails.
GridShape ShapeOf(const Laid& l, const std::string& id) {
  GridShape out;
  const auto* g = l.get<render::Grid>(id);
  if (!g) return out;
  // A scratch layout whose Body is replaced by one head cell after the other, so that ids() and
  // text() can be used on a single cell.
  Laid cells;
  if (g->Head) {
    for (const auto& c : g->Head->Cells) {
      cells.l.Body = c;
      const auto ids = cells.ids();
      // Only the first node of a cell counts. A cell without nodes still adds an empty entry,
      // which keeps the headings aligned with the columns.
      out.headIds.push_back(ids.empty() ? "" : ids[0]);
      out.head.push_back(ids.empty() ? "" : cells.text(ids[0]));
    }
    // The head's count comes first, when there is a head, and the rows' counts follow in order.
    out.cells.push_back(g->Head->Cells.size());
  }
  for (const auto& r : g->Rows) out.cells.push_back(r.Cells.size());
  return out;
}

TEST(Worktime, DayTableVariants) {
  struct Case {
    bool excluded, absence;
    std::vector<std::string> head;
    const char* lastHeadId;
  } cases[] = {
      {false, false, {"Datum", "von 1", "bis 1", "von 2", "bis 2", "Pause", "Erfasst", "Soll"}, "daysHeadI"},
      {true,
       false,
       {"Datum", "von 1", "bis 1", "von 2", "bis 2", "Pause", "Erfasst", "keine NAZ", "Soll"},
       "daysHeadI"},
      {false, true, {"Datum", "von 1", "bis 1", "von 2", "bis 2", "Pause", "Erfasst", "Soll", "Fehlzeit"}, "daysHeadJ"},
      {true, true,
       {"Datum", "von 1", "bis 1", "von 2", "bis 2", "Pause", "Erfasst", "keine NAZ", "Soll", "Fehlzeit"},
       "daysHeadJ"},
  };
  for (const Case& c : cases) {
    Worktime w = SampleWorktime();
    // The two flags switch one column each, independently: the excluded time goes in before
    // "Soll", the absence after it.
    w.HasExcluded.V = c.excluded;
    w.HasAbsence.V = c.absence;
    Laid l = Stated(w);
    const GridShape shape = ShapeOf(l, "days");
    EXPECT_EQ(shape.head, c.head);
    EXPECT_EQ(shape.headIds.back(), c.lastHeadId);
    EXPECT_EQ(shape.headIds.front(), "daysHeadA");
    // Head, three days and the sum row: as many cells as columns.
    EXPECT_EQ(shape.cells, std::vector<size_t>(5, c.head.size())) << c.head.size();
    // The column definitions must follow the flags too, or the cells would be laid out against the
    // wrong widths.
    EXPECT_EQ(l.get<render::Grid>("days")->Columns.size(), c.head.size());
  }
  const render::Template t = worktimeTemplate();
  EXPECT_EQ(t.Theme, "worktime");
  // Only the total of the four margins is fixed, not how it is shared out.
  EXPECT_EQ(t.Page.MarginTop + t.Page.MarginBottom + t.Page.MarginLeft + t.Page.MarginRight, 70);
}

TEST(Worktime, DayRowsAndSums) {
  Worktime w = SampleWorktime();
  // Both optional columns are switched on, so every cell looked up below exists.
  w.HasAbsence.V = true;
  w.HasExcluded.V = true;
  w.Days[0].Mark = {"! "};
  w.Days[0].Excluded = {0};
  // The new row becomes "#2" and moves the sample's second and third day to "#3" and "#4". It has
  // recorded and target minutes on purpose, to show that a continuation keeps them off the page.
  w.Days.insert(w.Days.begin() + 1, WorktimeDay{.Date = w.Days[0].Date,
                                                .From1 = render::Time{.Hour = 18},
                                                .To1 = render::Time{.Hour = 19},
                                                .Recorded = {60},
                                                .Target = {60},
                                                .IsContinuation = {true}});
  Laid l = Stated(w);
  // The mark is printed right before the weekday and brings its own blank.
  EXPECT_EQ(l.text("daysDate#1"), "! Mo 01.06.2026");
  // Durations are held in minutes and printed as decimal hours: 30 minutes give 0,50.
  EXPECT_EQ(l.text("daysBreak#1"), "0,50");
  EXPECT_EQ(l.text("daysExcluded#1"), "");  // zero prints nothing
  // A continuation row prints its clock times only.
  EXPECT_EQ(l.text("daysFrom1#2"), "18:00");
  EXPECT_EQ(l.text("daysTo1#2"), "19:00");
  for (const char* id : {"daysDate#2", "daysRecorded#2", "daysTarget#2", "daysAbsence#2", "daysFrom2#2"}) {
    EXPECT_EQ(l.text(id), "") << id;
  }
  EXPECT_EQ(l.text("daysAbsence#3"), "8,00 Urlaub");
  EXPECT_EQ(l.text("daysAbsence#1"), "");
  EXPECT_EQ(l.text("daysSumAbsence"), "8,00");
  // The sum prints its zero, unlike the day cell, which stays empty for the same value.
  EXPECT_EQ(l.text("daysSumExcluded"), "0,00");
  EXPECT_EQ(l.text("daysSumLabel"), "Summe");
  // The subdued Saturday in the muted colour, the working Monday not.
  EXPECT_EQ(FirstRunStyle(l, "daysDate#4").Color, "#4b5563");
  EXPECT_EQ(FirstRunStyle(l, "daysDate#1").Color, "#111827");

  w.Days.clear();
  const GridShape empty = ShapeOf(Stated(w), "days");
  // Both flags are still on, so each of the two remaining rows has all ten cells.
  EXPECT_EQ(empty.cells, std::vector<size_t>(2, 10));  // head and sum
}

TEST(Worktime, HeaderNoteAndTitle) {
  struct Case {
    const char *street, *postal, *city;
    const char* cityLine;  // nullptr: no line
  } cases[] = {{"Gasse 1", "1010", "Wien", "1010 Wien"},
               {"", "1010", "", "1010"},
               {"", "", "Wien", "Wien"},
               {"", "", "", nullptr}};
  // The town line joins code and city without a stray blank: with one of them empty the other
  // stands alone, and with both empty the line is gone. The letter address above keeps its blank.
  for (const Case& c : cases) {
    Worktime w = SampleWorktime();
    w.Org.Street = {c.street};
    w.Org.PostalCode = {c.postal};
    w.Org.City = {c.city};
    Laid l = Stated(w);
    // The first character of the C string is zero exactly when the street is empty, so both sides
    // say whether a street line is due.
    EXPECT_EQ(l.find("orgStreet") != nullptr, *c.street != 0) << c.street;
    if (c.cityLine) {
      EXPECT_EQ(l.text("orgCity"), c.cityLine);
    } else {
      EXPECT_EQ(l.find("orgCity"), nullptr);
    }
  }
  Worktime w = SampleWorktime();
  Laid plain = Stated(w);
  EXPECT_EQ(plain.l.Meta.Title, "Monatsnachweis Juni 2026 — Lukas Wagner");
  EXPECT_EQ(plain.l.Meta.Author, w.Org.Name.V);
  EXPECT_EQ(plain.text("period"), "Abrechnungszeitraum 01.06.2026 – 30.06.2026");
  EXPECT_EQ(plain.text("footerPage"), "Seite # / ##");
  EXPECT_EQ(plain.find("note"), nullptr);
  w.Note = {"Zeiten nachgetragen."};
  const std::vector<std::string> ids = Stated(w).ids();
  // Gives the position of an ID in document order. One that is not found yields the length of the
  // list, which is past every real position.
  const auto at = [&ids](const std::string& id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // The note belongs between the contracts and the draft flag.
  EXPECT_LT(at("contracts"), at("note"));
  EXPECT_LT(at("noteText"), at("draft"));
  EXPECT_EQ(Stated(w).text("noteText"), "Zeiten nachgetragen.");
}

TEST(Worktime, FigureSections) {
  Worktime w = SampleWorktime();
  Laid l = Stated(w);
  for (const char* t : {"monthFigures", "overtimeFigures", "vacationFigures"}) {
    // The three sections share a four-column layout in which the label and note columns have no
    // heading; ShapeOf reports those as "".
    EXPECT_EQ(ShapeOf(l, t).head, (std::vector<std::string>{"", "Stunden", "Tage", ""})) << t;
  }
  // The minus is the typographic sign, not a hyphen, so expected texts must use the same
  // character.
  EXPECT_EQ(l.text("differenceFigure"), "−7,50");
  // Balances show a plus when positive; only zero goes without a sign.
  EXPECT_EQ(l.text("openingFigure"), "+2,00");
  EXPECT_EQ(l.text("earnedFigure"), "0,00");  // zero: no sign
  EXPECT_EQ(l.text("closingOvertimeFigure"), "+2,50");
  EXPECT_EQ(l.text("payoutFigure"), "0,00");
  EXPECT_EQ(l.text("absenceLabel#1"), "Fehlzeit Urlaub");
  EXPECT_EQ(l.text("absenceDays#1"), "1,00");
  const auto* month = l.get<render::Grid>("monthFigures");
  ASSERT_EQ(month->Rows.size(), 4u);
  EXPECT_TRUE(month->Rows[2].Style.RuleAbove.has_value());  // difference: "sum"
  EXPECT_FALSE(month->Rows[1].Style.RuleAbove.has_value());
  EXPECT_EQ(l.find("correction"), nullptr);
  EXPECT_EQ(l.find("flextimePeriod"), nullptr);

  // Minus 30 minutes, printed as −0,50. In the plain sample the correction is unset and its row is
  // absent.
  w.Overtime.Correction = render::Duration{-30};
  w.Overtime.CorrectionNote = {"Nachtrag"};
  // An absence without days keeps its row and leaves the days cell empty.
  w.Absences[0].Days.reset();
  // The limit of 3000 minutes is 50 hours and the 3120 worked are 52. Closing and OverDebit are
  // filled in already but SettledOn is not, to show that the date governs their rows.
  w.Flextime = WorktimeFlextime{.PeriodStartsOn = {2026, 1, 1},
                                .PeriodEndsOn = {2026, 12, 31},
                                .Findings = {{.Limit = {3000}, .Minutes = {3120}}},
                                .Closing = {-90},
                                .OverDebit = render::Duration{15}};
  Laid running = Stated(w);
  EXPECT_EQ(running.text("correctionFigure"), "−0,50");
  EXPECT_EQ(running.text("correctionNote"), "Nachtrag");
  EXPECT_EQ(running.text("absenceDays#1"), "");
  EXPECT_EQ(running.text("flextimePeriodNote"), "01.01.2026 – 31.12.2026");
  EXPECT_EQ(running.text("findingLabel#1"), "Wochenarbeitszeit über 50,00 Stunden");
  EXPECT_EQ(running.text("findingFigure#1"), "52,00");
  for (const char* gone : {"monthExcluded", "settledOn", "closing", "balanceHidden", "overDebit"}) {
    EXPECT_EQ(running.find(std::string(gone) + "Label"), nullptr) << gone;  // the period runs on
  }

  // With a settlement date the balance appears: −90 minutes as −1,50 and the 15 over the limit as
  // 0,25.
  w.Flextime->SettledOn = {2026, 6, 30};
  // 45 minutes, printed as 0,75.
  w.Flextime->MonthExcluded = render::Duration{45};
  Laid settled = Stated(w);
  EXPECT_EQ(settled.text("settledOnNote"), "30.06.2026");
  EXPECT_EQ(settled.text("closingFigure"), "−1,50");
  EXPECT_EQ(settled.text("overDebitFigure"), "0,25");
  EXPECT_EQ(settled.text("monthExcludedFigure"), "0,75");
  // The excess was not set, so settling alone does not bring up its row.
  EXPECT_EQ(settled.find("excessLabel"), nullptr);
  EXPECT_EQ(settled.find("balanceHiddenLabel"), nullptr);

  // The closing balance is withheld though its value is still set. A row with a note and an empty
  // figure takes its place, and the over-debit moves to a row with its own ID.
  w.Flextime->BalanceNotStated.V = true;
  Laid hidden = Stated(w);
  EXPECT_EQ(hidden.text("balanceHiddenNote"), "in dieser Fassung nicht ausgewiesen");
  EXPECT_EQ(hidden.text("balanceHiddenFigure"), "");
  EXPECT_EQ(hidden.find("closingLabel"), nullptr);
  EXPECT_EQ(hidden.text("hiddenOverDebitFigure"), "0,25");

  // Leave: absent without data; a given zero prints its row with an empty figure.
  w.VacationBalance.reset();
  // An unset value and a given zero are different: zero keeps the row, unset drops it.
  w.VacationTaken = render::Duration{0};
  Laid zero = Stated(w);
  EXPECT_EQ(zero.text("vacationTakenLabel"), "Urlaub im Monat");
  EXPECT_EQ(zero.text("vacationTakenFigure"), "");
  EXPECT_EQ(zero.find("vacationBalanceLabel"), nullptr);
  w.VacationTaken.reset();
  // With neither a balance nor leave taken, the section goes as a whole, caption and all.
  EXPECT_EQ(Stated(w).find("vacation"), nullptr);
}

TEST(Worktime, ContractsAndAgreements) {
  struct Case {
    bool workload, terms;
    std::vector<std::string> head;
  } cases[] = {{false, false, {"Zeitraum", "Std./Woche"}},
               {true, false, {"Zeitraum", "Std./Woche", "Beschäftigung"}},
               {false, true, {"Zeitraum", "Std./Woche", "Vereinbart"}},
               {true, true, {"Zeitraum", "Std./Woche", "Beschäftigung", "Vereinbart"}}};
  for (const Case& c : cases) {
    Worktime w = SampleWorktime();
    w.ContractWorkload.V = c.workload;
    w.ContractTerms.V = c.terms;
    // The second contract has no end date and no workload, the two gaps the cells below have to
    // cope with: an open period "01.01.2027 – " and a dash for the workload.
    w.Contracts.push_back(WorktimeContract{.StartsOn = {2027, 1, 1}, .WeekHours = {1200}});
    GridShape shape = ShapeOf(Stated(w), "contractTable");
    EXPECT_EQ(shape.head, c.head);
    // The head and two contracts, each with as many cells as there are headings.
    EXPECT_EQ(shape.cells, std::vector<size_t>(3, c.head.size()));
    if (c.workload) {
      Laid l = Stated(w);
      EXPECT_EQ(l.text("contractTableWorkload#1"), "100 %");
      EXPECT_EQ(l.text("contractTableWorkload#2"), "—");
      EXPECT_EQ(l.text("contractTablePeriod#2"), "01.01.2027 – ");
    }
    w.Contracts.clear();
    Laid none = Stated(w);
    EXPECT_EQ(none.text("contractTableNoneLabel"), "kein Arbeitsvertrag im Monat hinterlegt");
    // One row with the notice stands in for the contracts. It is filled up to the full number of
    // columns, so the grid stays regular in all four variants.
    EXPECT_EQ(ShapeOf(none, "contractTable").cells, std::vector<size_t>(2, c.head.size()));
  }

  Worktime w = SampleWorktime();
  EXPECT_EQ(Stated(w).find("agreements"), nullptr);
  // The first agreement has every part, the second leaves out the end, the period, the caps and
  // the frame.
  w.Agreements = {
      {.StartsOn = {2026, 1, 1},
       .EndsOn = {2026, 12, 31},
       .Period = {.Parts = {render::Number{.Units = 6}, render::Text{" Monate"}}},
       .CreditCap = {1200},
       .DebitCap = {600},
       .Pattern = {.Parts = {render::Text{"Mo "}, render::Duration{480}}},
       .FrameStart = render::Time{.Hour = 7},
       .FrameEnd = render::Time{.Hour = 19},
       .DailyMax = {600}},
      {.StartsOn = {2027, 1, 1}, .Pattern = {.Parts = {render::Text{"keine"}}}, .DailyMax = {720}},
  };
  Laid l = Stated(w);
  // The minutes come out as hours: caps of 1200 and 600 as +20,00 and −10,00, a pattern of 480 as
  // 8,00 and a daily maximum of 600 as 10,00. The debit cap is given as a positive number; the
  // minus comes from the text.
  EXPECT_EQ(l.text("agreement#1"),
            "01.01.2026 – 31.12.2026: Gleitzeit, Durchrechnung 6 Monate, Übertrag höchstens +20,00 / −10,00 Stunden, "
            "fiktive Normalarbeitszeit Mo 8,00, Gleitzeitrahmen 07:00–19:00, Normalarbeitszeit täglich höchstens "
            "10,00 Stunden");
  // Without a frame the text ends in the notice. The daily maximum of 720 is set but not printed,
  // as the match on the end shows.
  EXPECT_THAT(l.text("agreement#2"), ::testing::EndsWith("keine, Gleitzeitrahmen in dieser Fassung nicht ausgewiesen"));
  // The flag wins over the list: both agreements are still in the data but only the notice is
  // printed.
  w.AgreementsUnknown.V = true;
  Laid unknown = Stated(w);
  EXPECT_EQ(unknown.text("agreementsHidden"), "Gleitzeitdaten in dieser Fassung nicht ausgewiesen");
  EXPECT_EQ(unknown.find("agreement#1"), nullptr);
}

TEST(Worktime, Flags) {
  Worktime w = SampleWorktime();
  // The draft flag is the only one the sample raises, so switching it off takes the whole box
  // away.
  w.Draft.V = false;
  EXPECT_EQ(Stated(w).find("flags"), nullptr);
  w.ReleasedOn = {2026, 6, 30};
  w.ReleaseChanged.V = true;
  w.AzgViolationDays = {.Parts = {render::Number{.Units = 3}, render::Text{" Tagen"}}};
  w.Error = {"Division"};
  w.HasGap.V = true;
  Laid l = Stated(w);
  // This checks presence alone, in any order. The order inside the box is checked separately
  // below.
  EXPECT_THAT(l.ids(), ::testing::IsSupersetOf({"flags", "released", "gap", "azg", "error", "changed"}));
  std::vector<std::string> order;
  for (const LNode& n : l.get<render::Box>("flags")->Children) order.push_back(IdOf(n));
  // The order is set by the template: the fields above were filled in another order, with the gap
  // last.
  EXPECT_THAT(order, ElementsAre("released", "gap", "azg", "error", "changed"));
  EXPECT_EQ(l.text("released"), "Abgeschlossen am 30.06.2026.");
  EXPECT_EQ(l.text("error"), "Berechnungsfehler: Division");
  // The count comes in as ready-made parts, number and " Tagen", and is placed inside the
  // sentence.
  EXPECT_THAT(l.text("azg"), ::testing::StartsWith("An 3 Tagen könnten Grenzen des AZG "));
  EXPECT_THAT(l.text("azg"), ::testing::HasSubstr("mit „!“ gekennzeichnet"));
  EXPECT_EQ(FirstRunStyle(l, "gap").Color, "#4b5563");
}

TEST(Card, TitleSizesBrandingAndTagline) {
  struct Case {
    size_t chars;
    const char* style;
    double size;
  } cases[] = {{10, "titleXL", 104}, {20, "titleL", 84}, {30, "titleM", 64}, {40, "titleS", 50}};
  // The longer the title, the smaller its size. The four lengths are samples from each size class
  // and do not fix where one class ends and the next begins; the style name only labels a failure.
  for (const Case& c : cases) {
    Laid l = Carded(CardFor(std::string(c.chars, 'B'), "x"));
    const auto* title = l.get<render::Para>("title");
    ASSERT_NE(title, nullptr) << c.chars;
    EXPECT_EQ(title->Spans[0].As<render::Run>()->Style.Size, c.size) << c.style;
    EXPECT_THAT(l.ids(), ElementsAre("lockup", "lockupMark", "lockupWord", "accent", "title", "tagline"));
  }

  // This title gives the large form: the lockup stands in for the title, so there is neither an
  // accent nor a title paragraph.
  Card plain = CardFor("nuv", "Büro in der Tasche");
  Laid hero = Carded(plain);
  EXPECT_THAT(hero.ids(), ElementsAre("lockup", "lockupMark", "lockupWord", "tagline"));
  const auto* mark = hero.get<render::Picture>("lockupMark");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->SHA, MarkSHA());
  // Font sizes are in points, widths and distances in millimetres, hence 25.4 / 72. The mark is as
  // wide as the word's font size: 176 points are about 62.09 mm. The tolerance allows for
  // floating-point rounding.
  EXPECT_NEAR(mark->Width, 176 * 25.4 / 72, 1e-9);
  EXPECT_EQ(hero.get<render::Para>("lockupWord")->Spans[0].As<render::Run>()->Style.Size, 176);
  // 48 points, about 16.93 mm.
  EXPECT_NEAR(hero.get<render::Para>("tagline")->Place.SpaceBefore, 48 * 25.4 / 72, 1e-9);

  // An empty tagline leaves no paragraph, in the large form and in the ordinary one alike.
  plain.Tagline = {};
  EXPECT_THAT(Carded(plain).ids(), ElementsAre("lockup", "lockupMark", "lockupWord"));
  Card branded = SampleCard();
  branded.Tagline = {};
  EXPECT_THAT(Carded(branded).ids(), ElementsAre("lockup", "lockupMark", "lockupWord", "accent", "title"));
}

}  // namespace
}  // namespace daze::producer
