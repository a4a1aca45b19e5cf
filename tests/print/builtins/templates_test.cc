// The built-in templates: validated against their schemas, expanded with the
// samples into reviewed layout goldens, and the letter frame and protocol
// checked on the layouts of changed records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "print/render/codec.h"
#include "print/render/validate.h"
#include "templates_support.h"
#include "testlib/golden.h"
#include "testlib/testpaths.h"

namespace daze::builtins {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Templates, ValidAgainstTheirSchemas) {
  Result<std::vector<render::SchemaField>> inv = schema::Of<Invoice>(), card = schema::Of<Card>(),
                                     prot = schema::Of<Protocol>(), work = schema::Of<Worktime>();
  // The schemas are dereferenced below, so a failed one has to end the test here.
  ASSERT_TRUE(inv.ok() && card.ok() && prot.ok() && work.ok());
  // Template and theme are validated as a pair, the same pairs the layout helpers use: the
  // worktime and card templates have their own themes, the other two share the default one. On
  // failure the message spells out the first problem.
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
  // The name goes into the golden's name, "layout_invoice" for example, so renaming a case also
  // means renaming its golden.
  struct Case {
    const char* name;
    render::Template tpl;
    render::Theme theme;
    render::Record rec;
  } cases[] = {{"invoice", invoiceTemplate(), DefaultTheme(), Rec(SampleInvoice())},
               {"protocol", protocolTemplate(), DefaultTheme(), Rec(SampleProtocol())},
               {"worktime", worktimeTemplate(), WorktimeTheme(), Rec(SampleWorktime())},
               {"card", cardTemplate(), CardTheme(), Rec(SampleCard())}};
  for (const Case& c : cases) {
    Result<Layout> l = render::Expand(c.tpl, c.theme, c.rec);
    // A failed expansion ends the whole test, so the goldens of later cases are then not compared.
    ASSERT_TRUE(l.ok()) << c.name << ": " << l.error().message();
    Result<std::string> json = render::Marshal(*l);
    ASSERT_TRUE(json.ok());
    golden::ExpectJSON(testpaths::Source("tests/print/builtins/testdata"), "layout_" + std::string(c.name), *json);
  }
}

TEST(LetterFrame, PageFooterAndLetterhead) {
  const render::Template t = invoiceTemplate();
  EXPECT_EQ(t.Page.Paper, "a4");
  // Only the sum is pinned: moving a millimetre from the left margin to the right one would still
  // pass.
  EXPECT_EQ(t.Page.MarginLeft + t.Page.MarginRight, 47);
  // With these regions empty in the template, the letterhead checked below does not come from a
  // page header.
  EXPECT_TRUE(t.FirstHeader.empty() && t.FirstFooter.empty() && t.Header.empty());

  Invoice inv = SampleInvoice();
  Laid full = Invoiced(inv);
  EXPECT_EQ(full.l.Meta.Title, "Honorarnote HN-2026-0042");
  EXPECT_EQ(full.l.Meta.Author, inv.Org.Name.V);
  // No logo: the letterhead row holds the office block alone.
  const auto* head = full.get<render::Box>("letterhead");
  // The pointer leads into the layout held by full and stays valid as long as full does.
  ASSERT_NE(head, nullptr);
  ASSERT_EQ(head->Children.size(), 1u);
  EXPECT_EQ(IdOf(head->Children[0]), "org");
  // A non-empty SHA is enough to bring the logo into the letterhead; the sample has none, hence
  // one child before and two after.
  inv.Org.Logo.SHA = std::string(64, 'a');
  // The temporary Laid lives until the end of this statement. Keeping the pointer from get in a
  // variable would leave it dangling.
  EXPECT_EQ(Invoiced(inv).get<render::Box>("letterhead")->Children.size(), 2u);

  // The footer keeps its labels and breaks with empty values.
  Invoice bare;
  // The default invoice has no office data, so what remains in the footer is the fixed text of the
  // template.
  Laid empty = Invoiced(bare);
  EXPECT_EQ(empty.text("footerBank"), "UID: \nIBAN: \nBIC: \nSeite # / ##");
  // Two breaks and a space are fixed parts of the paragraph and remain when the values around them
  // are empty.
  EXPECT_EQ(empty.text("footerOrg"), "\n\n ");
  EXPECT_EQ(empty.text("footerContact"), "\n\n");
  EXPECT_NE(empty.find("footerRule"), nullptr);
  EXPECT_EQ(full.text("footerBank"), "UID: ATU12345678\nIBAN: AT61 1904 3002 3457 3201\nBIC: BKAUATWW\nSeite # / ##");
}

TEST(LetterFrame, AddressAndReturnLine) {
  // The postal code and city share one line with a fixed space: a city alone gives " Linz", a
  // postal code alone "4020 ". When both are empty the line goes together with its break, as in
  // "name only", and so do the attention, street and country lines.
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
  for (const Case& c : cases) {
    // A fresh invoice per case keeps the address free of sample values and of the previous case.
    Invoice inv;
    inv.Recipient = c.to;
    EXPECT_EQ(Invoiced(inv).text("address"), c.address) << c.name;
  }
  Invoice inv;
  inv.Org = {.Name = {"Büro"}, .PostalCode = {"1010"}, .City = {"Wien"}};
  // Unlike the address, the return line does not close up: nothing stands between the two
  // separators here, yet both print with their spaces.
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
  ASSERT_NE(full.get<render::Box>("meta"), nullptr);
  // Clearing the project number below takes one of these six lines away. Clearing the date does
  // not, because its label line stays, so five remain.
  EXPECT_EQ(full.get<render::Box>("meta")->Children.size(), 6u);

  // The project name keeps its sample value, which shows that the number decides whether the line
  // appears.
  inv.Doc.ProjectNumber = {};
  inv.Doc.Subject = {};
  inv.Doc.Date = {};
  Laid cut = Invoiced(inv);
  EXPECT_EQ(cut.find("project"), nullptr);  // a name alone shows no line
  EXPECT_EQ(cut.find("subject"), nullptr);
  // The extra subject line does not depend on the subject above it.
  EXPECT_EQ(cut.text("subjectExtra"), inv.Doc.SubjectExtra.V);
  EXPECT_EQ(cut.text("date"), "Datum ");
  EXPECT_EQ(cut.get<render::Box>("meta")->Children.size(), 5u);

  // Note blocks: the caption, then one line each with its position. A term
  // line is a meta line without alignment.
  render::Template t;
  t.Body = {noteBlock("n", "Hinweis", {}), noteBlock("m", "Zahlung", {"eins", "zwei"}),
            termLineIf("place", "Ort", "where", {}), metaLineIf("gone", "Ort", "nowhere", {})};
  render::Record r;
  r.Set("where", render::Text{"Linz"});
  // The key is present with an empty text, so the line "gone" is dropped for its empty value and
  // not for a missing key.
  r.Set("nowhere", render::Text{""});
  Laid notes = LayOut(t, DefaultTheme(), r);
  // ids() lists boxes and their contents in document order, so the exact match also proves that no
  // other node was made. Caption and line ids are built from the block id, with lines counted from
  // 1.
  EXPECT_THAT(notes.ids(), ElementsAre("n", "nCaption", "m", "mCaption", "mLine1", "mLine2", "place"));
  // The block is kept together even though it has a caption and no lines.
  EXPECT_TRUE(notes.get<render::Box>("n")->Place.Keep);
  EXPECT_EQ(notes.text("mLine2"), "zwei");
  EXPECT_EQ(notes.text("place"), "Ort Linz");
  // The empty alignment is what tells a term line from a meta line.
  EXPECT_EQ(notes.get<render::Para>("place")->Place.Align, "");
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
  // The expected name is read from the sample, so the sample person can change without touching
  // this test.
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
    // An empty optional and a default Time (00:00) are different inputs, but both must count as no
    // start. The start decides: without it the line is dropped even when an end is given.
    std::optional<render::Time> start, end;
    const char* time;  // nullptr: no line
  } cases[] = {
      {"start only", render::Time{.Hour = 13}, std::nullopt, "Zeit 13:00"},
      {"midnight start", render::Time{}, render::Time{.Hour = 14, .Minute = 45}, nullptr},
      {"end only", std::nullopt, render::Time{.Hour = 14}, nullptr},
      {"neither", std::nullopt, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    // Each case starts from a new sample, so the times of one cannot leak into the next.
    Protocol q = SampleProtocol();
    q.StartTime = c.start;
    q.EndTime = c.end;
    Laid l = Minuted(q);
    if (c.time) {
      EXPECT_EQ(l.text("time"), c.time) << c.name;
    } else {
      EXPECT_EQ(l.find("time"), nullptr) << c.name;
      // Looking for "time" alone would not notice an empty node left under this second id.
      EXPECT_EQ(l.find("timeIf"), nullptr) << c.name;
    }
  }

  // Without subject, place, minute taker and project: the heading and the
  // date line stay.
  Protocol bare;
  Laid cut = Minuted(bare);
  EXPECT_EQ(cut.find("subject"), nullptr);
  // The title joins subject and number with fixed text: an empty subject leaves the leading space,
  // and the default number prints as 0.
  EXPECT_EQ(cut.text("title"), " Nr. 0");
  EXPECT_EQ(cut.text("date"), "Datum ");
  ASSERT_NE(cut.get<render::Box>("meta"), nullptr);
  // The count is asserted before Children[0] is read, and it proves that the other fact lines are
  // gone.
  ASSERT_EQ(cut.get<render::Box>("meta")->Children.size(), 1u);
  EXPECT_EQ(IdOf(cut.get<render::Box>("meta")->Children[0]), "date");
}

TEST(Protocol, ParticipantsAndClosingTerms) {
  Protocol p = SampleProtocol();
  Laid full = Minuted(p);
  const auto* grid = full.get<render::Grid>("recipientTable");
  // The following checks dereference the grid and its head, so each has to exist before the test
  // goes on.
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(grid->Head.has_value());
  EXPECT_EQ(grid->Head->Cells.size(), 4u);
  ASSERT_EQ(grid->Rows.size(), 2u);
  EXPECT_EQ(full.text("recipientName#2"), "Bmst. Karl Gruber");
  EXPECT_EQ(full.text("recipientEmail#2"), "k.gruber@gruber-bau.at");
  EXPECT_EQ(full.text("recipientRole#1"), "ÖBA");
  // The mark itself is not pinned, only that it prints something; the distributor column is
  // compared with it further down.
  EXPECT_NE(full.text("recipientAttendee#1"), "");
  // The cell keeps its paragraph with no text. The e-mail below behaves differently: without a
  // value its paragraph is gone.
  EXPECT_EQ(full.text("recipientAttendee#2"), "");
  EXPECT_EQ(full.text("recipientDistributor#2"), full.text("recipientAttendee#1"));
  EXPECT_EQ(full.text("termsCaption"), "Einwendungen und Verteilung");
  EXPECT_EQ(full.text("termsDistribution"),
            "Die Verteilung erfolgt an die in der Teilnehmerliste als Verteiler gekennzeichneten Empfänger.");

  p.Recipients[1].Email = {};
  EXPECT_EQ(Minuted(p).find("recipientEmail#2"), nullptr);

  // The distribution sentence refers to the participant list, so it has to disappear with the
  // list, while the objection term stays.
  p.Recipients.clear();
  Laid none = Minuted(p);
  for (const char* gone : {"recipients", "recipientsCaption", "recipientTable", "termsDistribution"}) {
    EXPECT_EQ(none.find(gone), nullptr) << gone;
  }
  EXPECT_NE(none.find("termsCaption"), nullptr);
  EXPECT_NE(none.find("termsObjection"), nullptr);
  EXPECT_TRUE(none.get<render::Box>("terms")->Place.Keep);
}

TEST(Protocol, SectionsItemsEntriesAndResponsibles) {
  Protocol p = SampleProtocol();
  Laid full = Minuted(p);
  EXPECT_EQ(full.text("itemHeaderResponsible"), "Verantwortlich");
  // The section of items without trade: no heading, no section rule; its
  // item keeps its own rule.
  EXPECT_EQ(full.find("sectionHeading#1"), nullptr);
  EXPECT_EQ(full.find("sectionRule#1"), nullptr);
  // The suffixes run from the outside in: section, then item. Entries add a third number and
  // responsibles a fourth, so "responsibleName#1#1#1#2" is the second responsible of the first
  // entry of the first item in section 1.
  EXPECT_NE(full.find("itemRule#1#1"), nullptr);
  EXPECT_NE(full.find("sectionRule#2"), nullptr);
  EXPECT_EQ(full.text("sectionCode#2"), "201");
  EXPECT_EQ(full.text("sectionName#2"), "Baumeister – Fa. Gruber Bau GmbH");

  // Items: number style, body, completion.
  EXPECT_EQ(full.text("itemNo#1#1"), "c1");
  EXPECT_EQ(full.text("itemTitle#2#1"), "Polierplan");
  EXPECT_EQ(full.text("itemStatus#2#1"), "zu prüfen");
  // Both number styles are bold; the underline is what sets the overdue one apart.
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
  // A responsible without a due date keeps an empty paragraph in the date's place.
  EXPECT_EQ(full.text("responsibleDue#1#1#1#1"), "");
  EXPECT_EQ(full.text("responsibleName#1#1#1#2"), "➡ Bauleitung");
  EXPECT_EQ(full.text("responsibleDue#1#1#1#2"), "12.06.2026");
  // The name after the arrow is the second span. FirstRunStyle would stop at the first run and
  // miss the underline.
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
  for (const char* gone : {"sections", "sectionsCaption", "itemHeader", "itemHeaderNo"}) {
    EXPECT_EQ(none.find(gone), nullptr) << gone;
  }
}

TEST(Protocol, NextMeeting) {
  // One-sided times have their own wording here, "ab" or "bis", whereas the time line of the
  // meeting itself needs a start.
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
    // Writing through Next requires the sample to contain a next meeting.
    p.Next->StartTime = c.start;
    p.Next->EndTime = c.end;
    Laid l = Minuted(p);
    // The number line must not depend on the times, so it is checked in every case.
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
  // Exactly one child proves that subject, date, time and place left no empty lines behind.
  EXPECT_THAT(bare.get<render::Box>("nextTerms")->Children, ::testing::SizeIs(1));
  // An empty next meeting and an absent one differ: the first still prints its number, the second
  // removes the block with its caption.
  p.Next.reset();
  EXPECT_EQ(Minuted(p).find("next"), nullptr);
  EXPECT_EQ(Minuted(p).find("nextCaption"), nullptr);
}

// The texts of a grid's head cells and the cell count of every row.
}  // namespace
}  // namespace daze::builtins
