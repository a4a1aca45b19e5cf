// The totals block of printed invoices: the standard ladder, deductions of
// earlier partial invoices, skonto, the adjustment cascade, the tax notes,
// invoice titles and the subject under the title.
#include "domains/documents/doccore/totals_block.h"

#include <gtest/gtest.h>

#include "domains/documents/doccore/printable.h"
#include "print_text.h"

namespace daze::doccore {
namespace {

// Gross is derived here, so a prior invoice is consistent by construction: 100000 net and 20000
// VAT give 120000, the amount its deduction line then shows.
priorInvoice Prior(const char* number, Date issued, int64_t net, int64_t vat) {
  return {.Number = number, .IssueDate = issued, .NetCents = net, .VatCents = vat, .GrossCents = net + vat};
}

// Goes through sys_days, which does not reject a day past the month's end but rolls it over:
// 2025-02-30 would silently become 2025-03-02. Pass real calendar days.
Date TotalsDay(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

// Ends every note with a newline, so one string comparison covers number, order and wording of the
// notes, and an empty result means there are none.
std::string Notes(const totalsBlock& b) {
  std::string out;
  for (const render::Text& t : b.VatNotes) out += t.V + "\n";
  return out;
}

// Runs buildTotals without adjustment steps. For partial and final invoices the prior gross
// decides what is deducted: with 150000 billed before and one listed invoice of 120000, a
// balancing line takes the other 30000, leaving 360000 - 150000 = 210000 to pay. With a prior
// gross of 0 the listed invoice is ignored altogether.
TEST(TotalsBlock, StandardLadder) {
  // The skonto deadline counts from this day: 14 days after 25 January is 8 February, so the
  // expected text crosses a month end.
  const render::Date jan25{.Year = 2025, .Month = 1, .Day = 25};
  struct Case {
    const char* name;
    // Positional order is category code, rate in basis points, net cents, VAT cents: 2000 bp on
    // 10000 is 2000.
    std::vector<vatGroupView> groups;
    // Facts a case leaves out keep their defaults. The cents are supplied as inputs, so they must
    // agree with the groups by hand, as 9500 net and 1900 VAT do with a gross of 11400.
    totalsFacts facts;
    // One entry per totals line, with sums marked by a leading "==". Deductions of listed invoices
    // have labels that contain line breaks themselves, so such an entry spans three text lines.
    std::string ladder;
    // Notes follow the first appearance of a category and are not repeated: groups Z, E, Z give
    // two notes, Z before E.
    std::string notes;
  } cases[] = {
      {"one group: no base line",
       {{"S", 2000, 10000, 2000}},
       {.NetCents = 10000, .GrossCents = 12000},
       "Honorar netto = 10000\n<2000bp> USt = 2000\n== Rechnungsbetrag brutto = 12000\n",
       ""},
      {"two groups: a base line before each VAT line",
       {{"S", 2000, 60000, 12000}, {"S", 1000, 40000, 4000}},
       {.NetCents = 100000, .GrossCents = 116000},
       "Honorar netto = 100000\nEntgelt <2000bp> USt = 60000\n<2000bp> USt = 12000\nEntgelt <1000bp> USt = 40000\n"
       "<1000bp> USt = 4000\n== Rechnungsbetrag brutto = 116000\n",
       ""},
      {"reverse charge: base line, no VAT line, the note",
       {{"AE", 0, 50000, 0}},
       {.NetCents = 50000, .GrossCents = 50000},
       "Honorar netto = 50000\nEntgelt Übergang der Steuerschuld = 50000\n== Rechnungsbetrag brutto = 50000\n",
       "Übergang der Steuerschuld gemäß § 19 Abs. 1a UStG (Bauleistung).\n"},
      {"no groups: zero VAT",
       {},
       {.NetCents = 0, .GrossCents = 0},
       "Honorar netto = 0\n<0bp> USt = 0\n== Rechnungsbetrag brutto = 0\n",
       ""},
      {"two zero-rate groups: one note",
       {{"Z", 0, 100, 0}, {"E", 0, 50, 0}, {"Z", 0, 200, 0}},
       {.NetCents = 350, .GrossCents = 350},
       "Honorar netto = 350\nEntgelt <0bp> USt = 100\n<0bp> USt = 0\nEntgelt <0bp> USt = 50\n<0bp> USt = 0\n"
       "Entgelt <0bp> USt = 200\n<0bp> USt = 0\n== Rechnungsbetrag brutto = 350\n",
       "Steuerfreie Leistung mit Steuersatz 0 % (echt steuerbefreit).\n"
       "Steuerbefreit gemäß § 6 Abs. 1 Z 27 UStG (Kleinunternehmer).\n"},
      {"discount",
       {{"S", 2000, 9500, 1900}},
       {.ItemsTotalCents = 10000, .DiscountBp = 500, .DiscountCents = 500, .NetCents = 9500, .GrossCents = 11400},
       "Honorar = 10000\n<500bp> Nachlass = -500\nHonorar netto = 9500\n<2000bp> USt = 1900\n"
       "== Rechnungsbetrag brutto = 11400\n",
       ""},
      {"final after two partials",
       {{"S", 2000, 300000, 60000}},
       {.NetCents = 300000,
        .GrossCents = 360000,
        .BillingKind = "final",
        .PriorGrossCents = 300000,
        .PredecessorNumber = "2025-0002",
        .Prior = {Prior("2025-0001", TotalsDay(2025, 3, 1), 100000, 20000), Prior("2025-0002", TotalsDay(2025, 4, 1), 150000, 30000)}},
       "Honorar netto = 300000\n<2000bp> USt = 60000\n== Rechnungsbetrag brutto = 360000\n"
       "abzgl. 1. Teilrechnung\n2025-0001 vom 2025-03-01\n(netto 100000, USt 20000) = -120000\n"
       "abzgl. 2. Teilrechnung\n2025-0002 vom 2025-04-01\n(netto 150000, USt 30000) = -180000\n"
       "== Zahlbetrag = 60000\n",
       ""},
      {"a prior gross beyond the listed invoices is balanced",
       {{"S", 2000, 300000, 60000}},
       {.NetCents = 300000,
        .GrossCents = 360000,
        .BillingKind = "partial",
        .PriorGrossCents = 150000,
        .PredecessorNumber = "2025-0002",
        .Prior = {Prior("2025-0001", TotalsDay(2025, 3, 1), 100000, 20000)}},
       "Honorar netto = 300000\n<2000bp> USt = 60000\n== Rechnungsbetrag brutto = 360000\n"
       "abzgl. 1. Teilrechnung\n2025-0001 vom 2025-03-01\n(netto 100000, USt 20000) = -120000\n"
       "abzgl. bisher verrechnet (2025-0002) = -30000\n== Zahlbetrag = 210000\n",
       ""},
      {"balance without predecessor number",
       {{"S", 2000, 100, 20}},
       {.NetCents = 100, .GrossCents = 120, .BillingKind = "final", .PriorGrossCents = 60},
       "Honorar netto = 100\n<2000bp> USt = 20\n== Rechnungsbetrag brutto = 120\n"
       "abzgl. bisher verrechnet = -60\n== Zahlbetrag = 60\n",
       ""},
      {"partial with prior gross 0: no deduction step",
       {{"S", 2000, 100, 20}},
       {.NetCents = 100, .GrossCents = 120, .BillingKind = "partial", .PriorGrossCents = 0,
        .Prior = {Prior("2025-0001", TotalsDay(2025, 3, 1), 100, 20)}},
       "Honorar netto = 100\n<2000bp> USt = 20\n== Rechnungsbetrag brutto = 120\n",
       ""},
      {"standalone ignores a prior gross",
       {{"S", 2000, 100, 20}},
       {.NetCents = 100, .GrossCents = 120, .BillingKind = "standalone", .PriorGrossCents = 50},
       "Honorar netto = 100\n<2000bp> USt = 20\n== Rechnungsbetrag brutto = 120\n",
       ""},
      {"skonto 300 for 14 days from 2025-01-25",
       {{"S", 2000, 10000, 2000}},
       {.NetCents = 10000, .GrossCents = 12000, .SkontoBp = 300, .SkontoDays = 14, .SkontoCents = 360,
        .PayableCents = 11640},
       "Honorar netto = 10000\n<2000bp> USt = 2000\n== Rechnungsbetrag brutto = 12000\n"
       "<300bp> Skonto bei Zahlung bis 2025-02-08 = -360\n== Zahlbar mit Skonto = 11640\n",
       ""},
  };
  for (const Case& c : cases) {
    const totalsBlock b = buildTotals(c.groups, jan25, c.facts);
    EXPECT_EQ(LadderText(b.Totals), c.ladder) << c.name;
    EXPECT_EQ(Notes(b), c.notes) << c.name;
    // No case here sets Adjustments, so the block must not be flagged as a cascade.
    EXPECT_FALSE(b.Totals.Cascade.V) << c.name;
  }
}

// Whatever the listed invoices add up to, the deduction lines must sum to exactly the prior gross,
// otherwise the amount to pay would be off.
TEST(TotalsBlock, PriorLinesAddUpToThePriorGross) {
  // The two listed invoices total 300000, so the values cover nothing billed, less than listed, an
  // exact match, and 100000 more than listed.
  for (int64_t prior_gross : {0, 120000, 300000, 400000}) {
    // BillingKind stays unset because priorLines is called directly, without the choice
    // buildTotals makes by kind.
    totalsFacts f{.PriorGrossCents = prior_gross,
                  .Prior = {Prior("A", TotalsDay(2025, 1, 1), 100000, 20000), Prior("B", TotalsDay(2025, 2, 1), 150000, 30000)}};
    std::vector<builtins::TotalLine> lines;
    priorLines(&lines, f);
    int64_t sum = 0;
    // Deductions are negative amounts, hence the comparison with the negated prior gross.
    for (const builtins::TotalLine& l : lines) sum += l.Amount.Cents;
    EXPECT_EQ(sum, -prior_gross) << prior_gross;
  }
}

// With adjustment steps the ladder starts at the items total and applies them in order. The
// opening sum counts as number 1, subtotals and unknown kinds take no number, and the VAT lines of
// one step share theirs. In the second case the bases differ: 333 bp of net 90000 is 2997, 150 bp
// of items 100000 is 1500, and 50 bp of the running 106000 is 530.
TEST(TotalsBlock, Cascade) {
  // Nets add up to 90000 and VAT to 16000, matching the net and gross facts set below. The
  // zero-rate group is there to produce the tax note.
  const std::vector<vatGroupView> groups = {{"S", 2000, 80000, 16000}, {"Z", 0, 10000, 0}};
  struct Case {
    const char* name;
    // Amounts are given as positive numbers; the kind sets the sign. A surcharge of 1000 adds, a
    // payment of 2000 subtracts.
    std::vector<adjustmentView> steps;
    std::string ladder;
  } cases[] = {
      {"numbering over subtotals and unknown kinds; the stored gross after vat",
       {{.Kind = "discount", .Mode = "percent", .RateBp = 1000},
        {.Kind = "subtotal"},
        {.Kind = "bonus", .Mode = "absolute", .AmountCents = 999},
        {.Kind = "discount", .Label = "Extra", .Mode = "absolute", .AmountCents = 500},
        {.Kind = "vat"},
        {.Kind = "surcharge", .Mode = "absolute", .AmountCents = 1000},
        {.Kind = "payment", .Mode = "absolute", .AmountCents = 2000},
        {.Kind = "retention", .Label = "Haftrücklass", .Mode = "percent", .RateBp = 250, .BaseRef = "gross"}},
       "== 1. korrigierte Rechnungssumme = 100000\n"
       "2. <1000bp> Nachlass = -10000\n"
       "== Zwischensumme = 90000\n"
       "3. Extra = -500\n"
       "4. <2000bp> Mehrwertsteuer = 16000\n"
       "4. <0bp> Mehrwertsteuer = 0\n"
       "== Zwischensumme inkl. MWST = 106000\n"
       "5. Nachlass = 1000\n"
       "6. Rücklass = -2000\n"
       "7. <250bp> Haftrücklass = -2650\n"
       "== Endbetrag = 102350\n"},
      {"bases and labels",
       {{.Kind = "skonto", .Mode = "percent", .RateBp = 333, .BaseRef = "net"},
        {.Kind = "discount", .Mode = "percent", .RateBp = 150, .BaseRef = "items"},
        {.Kind = "subtotal", .Label = "Zwischenstand"},
        {.Kind = "vat", .Label = "USt laut Aufstellung"},
        {.Kind = "surcharge", .Mode = "percent", .RateBp = 50, .BaseRef = "running"}},
       "== 1. korrigierte Rechnungssumme = 100000\n"
       "2. <333bp> Skonto = -2997\n"
       "3. <150bp> Nachlass = -1500\n"
       "== Zwischenstand = 95503\n"
       "4. USt laut Aufstellung = 16000\n"
       "4. USt laut Aufstellung = 0\n"
       "== Zwischensumme inkl. MWST = 106000\n"
       "5. <50bp> Nachlass = 530\n"
       "== Endbetrag = 106530\n"},
  };
  for (const Case& c : cases) {
    // After the VAT step the running sum is the stored gross, not the computed one: the first case
    // reaches 89500 + 16000 = 105500 but continues from 106000. SkontoBp and PriorGrossCents are
    // set on purpose although no expected ladder shows them, which proves that a cascade leaves
    // out the standard skonto and prior deduction lines.
    totalsFacts f{.ItemsTotalCents = 100000, .NetCents = 90000, .GrossCents = 106000, .SkontoBp = 300,
                  .BillingKind = "final", .PriorGrossCents = 5000, .Adjustments = c.steps};
    const totalsBlock b = buildTotals(groups, render::Date{.Year = 2025, .Month = 1, .Day = 1}, f);
    EXPECT_EQ(LadderText(b.Totals), c.ladder) << c.name;
    EXPECT_TRUE(b.Totals.Cascade.V) << c.name;
    // Tax notes come from the groups, so they appear in a cascade too.
    EXPECT_EQ(Notes(b), "Steuerfreie Leistung mit Steuersatz 0 % (echt steuerbefreit).\n") << c.name;
  }
}

// A partial invoice is numbered one above the count of earlier ones, so 2 gives "3. Teilrechnung".
// Final and standalone titles ignore the count, and a letter gets no title.
TEST(TotalsBlock, Titles) {
  struct Case {
    const char* doc_type;
    const char* billing;
    size_t prior;
    const char* want;
  } cases[] = {
      {"invoice", "final", 2, "Schlussrechnung"},  {"invoice", "partial", 0, "1. Teilrechnung"},
      {"invoice", "partial", 2, "3. Teilrechnung"}, {"invoice", "standalone", 4, "Honorarnote"},
      {"protocol", "", 0, "Protokoll"},            {"letter", "", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InvoiceTitle(c.doc_type, c.billing, c.prior), c.want) << c.doc_type << " " << c.billing;
  }
}

// The title is removed only from the start of the subject, ignoring case, and only where a
// separator or the end follows. "Schlussrechnungen" therefore stays whole, while a run such as
// tab, middle dot, hyphen and comma is dropped completely. Blanks around the title do not prevent
// a match, and an empty title changes nothing.
TEST(TotalsBlock, SubjectBelowTitle) {
  struct Case {
    const char* title;
    const char* subject;
    const char* want;
  } cases[] = {
      {"Schlussrechnung", "Schlussrechnung – Halle 3", "Halle 3"},
      {"Schlussrechnung", "Schlussrechnungen Halle 3", "Schlussrechnungen Halle 3"},
      {"Schlussrechnung", "SCHLUSSRECHNUNG: Halle 3", "Halle 3"},
      {"Protokoll", "Protokoll", ""},
      {"Protokoll", "Protokoll\t· -, Nr. 3", "Nr. 3"},
      {" Honorarnote ", "Honorarnote, Mai", "Mai"},
      {"Honorarnote", "Hono", "Hono"},
      {"Honorarnote", "Rechnung Honorarnote", "Rechnung Honorarnote"},
      {"", "Halle 3", "Halle 3"},
      {"3. Teilrechnung", "3. Teilrechnung-Dach", "Dach"},
  };
  // Failures are labelled with the subject, since several cases share a title.
  for (const Case& c : cases) EXPECT_EQ(subjectBelowTitle(c.title, c.subject), c.want) << c.subject;
}

// A missing end or two equal days collapse to a single date; two different days give a range.
TEST(TotalsBlock, ServicePeriod) {
  // A default-constructed date stands for a missing one.
  const render::Date none{}, jan1{2025, 1, 1}, jan31{2025, 1, 31};
  struct Case {
    render::Date start, end;
    const char* want;
    // Checked besides the text, because the same text could be split differently: a range must
    // consist of three parts, a single date of one, and no dates of none.
    size_t parts;
  } cases[] = {
      {none, none, "", 0},
      {none, jan31, "2025-01-31", 1},
      {jan1, none, "2025-01-01", 1},
      {jan1, jan1, "2025-01-01", 1},
      {jan1, jan31, "2025-01-01 – 2025-01-31", 3},
  };
  for (const Case& c : cases) {
    const render::Phrase p = servicePeriod(c.start, c.end);
    EXPECT_EQ(PhraseText(p), c.want);
    EXPECT_EQ(p.Parts.size(), c.parts) << c.want;
  }
}

}  // namespace
}  // namespace daze::doccore
