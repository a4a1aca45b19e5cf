// The invoice sample and share cards printed through real one-shot workers
// in the sandbox (this binary in worker mode).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "print/builtins/builtin.h"
#include "print/builtins/themes.h"
#include "print/printer/printer.h"
#include "testlib/typsttest.h"

namespace daze::builtins {
namespace {

using ::testing::HasSubstr;
using typsttest::RunProgram;

// Prints with a printer that has no asset store, only the mark as static asset.
std::string PrintKind(const std::string& kind, const render::Theme& theme, const SampleRecord& rec,
                      typst::Format format) {
  // The static assets are keyed by digest, the same value by which the card template refers to its
  // picture. Without this entry the card would have no source for the mark, as there is no store
  // to ask.
  const printer::Printer p(nullptr, {{MarkSHA(), std::string(MarkSVG())}});
  printer::Job job;
  Result<render::Template> t = Builtin(kind);
  EXPECT_TRUE(t.ok());
  job.Template = *t;
  job.Theme = theme;
  Result<render::Record> r = ToRecord(rec);
  EXPECT_TRUE(r.ok());
  job.Record = *r;
  job.Epoch = 1781481600;  // 2026-06-15
  job.Format = format;
  Result<printer::Print> out = p.Print(Context::Background(), job);
  EXPECT_TRUE(out.ok()) << out.error().message();
  // The ASSERT macros return without a value and so cannot be used in a function that returns a
  // string. Failures are recorded with EXPECT, and a failed print gives back empty bytes.
  return out.ok() ? out->Bytes : "";
}

TEST(Print, InvoiceSampleReadsInOrderAndIsArchival) {
  typsttest::WorkDir w;
  const std::string pdf = w / "invoice.pdf";
  typsttest::WriteFile(pdf, PrintKind("invoice", DefaultTheme(), *Sample("invoice"), typst::Format::PDF));

  // With -layout the text keeps its columns, so an amount stays on the line of its label; "-"
  // sends the text to standard output.
  const std::string text = RunProgram({"/usr/bin/pdftotext", "-layout", pdf, "-"}).out;
  size_t at = 0;
  for (const char* want : {"Honorarnote HN-2026-0042", "12.400,00 €", "25.350,00 €", "Honorar netto", "20 % USt",
                           "5.070,00 €", "Rechnungsbetrag brutto", "30.420,00 €",
                           "Übergang der Steuerschuld gemäß § 19 Abs. 1a UStG (Bauleistung).", "Zahlung",
                           "Seite 1 / 1"}) {
    // Each search starts where the last hit ended, so the strings have to appear in this order. An
    // amount that occurs twice, such as the subtotal that returns as the net total, is taken at
    // its first place after the previous hit.
    const size_t hit = text.find(want, at);
    ASSERT_NE(hit, std::string::npos) << want << " after offset " << at << " in\n" << text;
    // Both find and size count bytes, so umlauts and the euro sign do not shift the offset.
    at = hit + std::string_view(want).size();
  }

  // qpdf exits with 0 only if it found neither errors nor warnings.
  EXPECT_EQ(RunProgram({"/usr/bin/qpdf", "--check", pdf}).status, 0);
  const std::string meta = RunProgram({"/usr/bin/pdfinfo", "-meta", pdf}).out;
  // Part 2 with conformance B marks the file as PDF/A-2b. The pattern accepts the value as element
  // text or as an attribute, since XMP allows both forms.
  EXPECT_TRUE(std::regex_search(meta, std::regex(R"(pdfaid:part(>|=")2)"))) << meta;
  EXPECT_TRUE(std::regex_search(meta, std::regex(R"(pdfaid:conformance(>|=")B)"))) << meta;
  const std::string js = RunProgram({"/usr/bin/qpdf", "--json", pdf}).out;
  // PDF/A names its output intent this way for part 2 as well, so the 1 does not contradict the
  // part checked above.
  EXPECT_THAT(js, HasSubstr("/GTS_PDFA1"));
  EXPECT_THAT(js, HasSubstr("/OutputIntents"));
  const std::string info = RunProgram({"/usr/bin/pdfinfo", pdf}).out;
  EXPECT_THAT(info, HasSubstr("Title:           Honorarnote HN-2026-0042"));
  // The line break is part of the match, so that 10 or more pages do not pass as 1.
  EXPECT_THAT(info, HasSubstr("Pages:           1\n"));
  for (const std::string& line : typsttest::PdfFonts(pdf)) {
    // Each font line has to name LiberationSans and show two neighbouring "yes" columns, so a
    // fallback to another font fails the test.
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(LiberationSans\S*\s.*\syes\s+yes\s)"))) << line;
  }
}

TEST(Print, ProtocolSampleReadsInOrder) {
  typsttest::WorkDir w;
  const std::string pdf = w / "protocol.pdf";
  typsttest::WriteFile(pdf, PrintKind("protocol", DefaultTheme(), *Sample("protocol"), typst::Format::PDF));

  // Without -layout the text comes in reading order, not by position on the page, which suits the
  // search for consecutive strings below.
  const std::string text = RunProgram({"/usr/bin/pdftotext", pdf, "-"}).out;
  size_t at = 0;
  for (const char* want :
       {"Baubesprechung Nr. 4", "Datum 15.06.2026", "Zeit 13:00 – 14:45", "Ort Baustelle Linz",
        "Teilnehmer / Verteiler", "Protokollpunkte", "c1", "Fassadendetail", "➡", "201", "Baumeister – Fa. ", "c2",
        "Polierplan", "c3", "erledigt am 10.06.2026", "Nächste Besprechung", "Nummer 5", "Zeit ab 13:00",
        "Einwendungen und Verteilung",
        "Die Verteilung erfolgt an die in der Teilnehmerliste als Verteiler gekennzeichneten Empfänger."}) {
    const size_t hit = text.find(want, at);
    ASSERT_NE(hit, std::string::npos) << want << " after offset " << at << " in\n" << text;
    at = hit + std::string_view(want).size();
  }
  const std::string info = RunProgram({"/usr/bin/pdfinfo", pdf}).out;
  EXPECT_THAT(info, HasSubstr("Title:           Baubesprechung Nr. 4"));
  std::smatch pages;
  // The match refers into info, which therefore has to outlive it. Reading the total from the file
  // keeps the test independent of the page count: with two pages the footer must say "Seite 1 /
  // 2".
  ASSERT_TRUE(std::regex_search(info, pages, std::regex(R"(Pages:\s+(\d+))")));
  EXPECT_THAT(text, HasSubstr("Seite 1 / " + pages[1].str()));
}

TEST(Print, WorktimeSampleAndALongMonth) {
  typsttest::WorkDir w;
  const std::string pdf = w / "worktime.pdf";
  typsttest::WriteFile(pdf, PrintKind("worktime", WorktimeTheme(), *Sample("worktime"), typst::Format::PDF));
  const std::string text = RunProgram({"/usr/bin/pdftotext", pdf, "-"}).out;
  // These strings are only checked for presence, not for order. The amount "−7,50" uses a real
  // minus sign, not a hyphen, and fits the sample's difference of -450 read as minutes: -450 / 60
  // = -7.5.
  for (const char* want :
       {"Monatsnachweis", "Abrechnungszeitraum 01.06.2026 – 30.06.2026", "Mo 01.06.2026", "Urlaub", "Summe", "−7,50",
        "Zeitkonto (vorläufig, nicht abgerechnet)", "Monat nicht abgeschlossen."}) {
    EXPECT_THAT(text, HasSubstr(want));
  }

  // Every day of July with a second pair of spans: the table runs over two
  // pages and repeats its head on each.
  Worktime month = std::get<Worktime>(*Sample("worktime"));
  // The rest of the sample stays, so only the length of the table differs from the first print.
  month.Days.clear();
  for (int d = 1; d <= 31; ++d) {
    const render::Date date{2026, 7, d};
    month.Days.push_back({.Date = date,
                          .From1 = render::Time{.Hour = 7},
                          .To1 = render::Time{.Hour = 9},
                          .From2 = render::Time{.Hour = 9, .Minute = 30},
                          .To2 = render::Time{.Hour = 12},
                          .Recorded = {510},
                          .Target = {480}});
    // The second row of a day repeats the date, is flagged as a continuation and leaves the
    // recorded and target times unset. July thus gives 62 rows.
    month.Days.push_back({.Date = date,
                          .From1 = render::Time{.Hour = 13},
                          .To1 = render::Time{.Hour = 15},
                          .From2 = render::Time{.Hour = 15, .Minute = 15},
                          .To2 = render::Time{.Hour = 17},
                          .IsContinuation = {true}});
  }
  const std::string longPdf = w / "long.pdf";
  typsttest::WriteFile(longPdf, PrintKind("worktime", WorktimeTheme(), month, typst::Format::PDF));
  const std::string info = RunProgram({"/usr/bin/pdfinfo", longPdf}).out;
  std::smatch pages;
  ASSERT_TRUE(std::regex_search(info, pages, std::regex(R"(Pages:\s+(\d+))")));
  const int count = std::stoi(pages[1].str());
  // On a single page the repeated head could not be seen, so fewer than two pages end the test.
  ASSERT_GE(count, 2);
  for (int page = 1; page <= count; ++page) {
    const std::string p = std::to_string(page);
    // Setting first and last page to the same number extracts that page alone.
    const std::string one = RunProgram({"/usr/bin/pdftotext", "-f", p, "-l", p, longPdf, "-"}).out;
    if (one.find("Mo ") == std::string::npos && one.find("Fr ") == std::string::npos) continue;  // no day rows
    EXPECT_THAT(one, HasSubstr("Datum")) << "page " << page;
  }
  // The last day has to be printed too, which shows that no rows were lost at the page break.
  EXPECT_THAT(RunProgram({"/usr/bin/pdftotext", longPdf, "-"}).out, HasSubstr("Fr 31.07.2026"));
}

TEST(Print, CardIsAFixedSheetWithTheMarkFromStaticAssets) {
  typsttest::WorkDir w;
  const std::string png = w / "card.png";
  typsttest::WriteFile(png, PrintKind("card", CardTheme(), *Sample("card"), typst::Format::PNG));
  // The image has one pixel per point: the PDF below reports the same 1200 x 630 as points.
  EXPECT_EQ(typsttest::PngSize(png), std::make_pair(1200, 630));
  // A point just inside the corner lies on the bare background, so its colour is the fill of the
  // sheet.
  const typsttest::Rgba corner = typsttest::Pixel(png, 2, 2);
  EXPECT_EQ(corner.r, 0xf6);
  EXPECT_EQ(corner.g, 0xf3);
  EXPECT_EQ(corner.b, 0xec);

  // A long name wraps inside the page instead of enlarging it.
  const std::string name = "Ingenieurbüro für Tragwerksplanung und Bauphysik Dr. Leopold Winkelhofer";
  const std::string pdf = w / "long.pdf";
  typsttest::WriteFile(pdf, PrintKind("card", CardTheme(), CardFor(name, ""), typst::Format::PDF));
  const std::string info = RunProgram({"/usr/bin/pdfinfo", pdf}).out;
  EXPECT_THAT(info, HasSubstr("Pages:           1\n"));
  EXPECT_THAT(info, HasSubstr("Page size:       1200 x 630 pts"));
  const std::string text = RunProgram({"/usr/bin/pdftotext", pdf, "-"}).out;
  EXPECT_THAT(text, HasSubstr("Ingenieurbüro"));
  EXPECT_THAT(text, HasSubstr("Winkelhofer"));
  // The first and last word are both in the text, yet the name as a whole is not found, because a
  // line break interrupts it.
  EXPECT_EQ(text.find(name), std::string::npos) << text;  // not on one line
}

}  // namespace
}  // namespace daze::builtins
