// Arranging an invoice's totals for print: the ladder of sums or the cascade's
// steps, the tax notes, the skonto's date, the invoice title and the subject below it.
#include "domains/documents/doccore/totals_block.h"

#include <algorithm>
#include <chrono>

#include "base/core/unicode.h"
#include "base/doctype/doctype.h"
#include "base/money/money.h"
#include "domains/documents/docbase/terms.h"

namespace daze::doccore {

namespace {

using builtins::TotalLine;
using builtins::TotalStep;
using render::Money;
using render::Percent;
using render::Phrase;
using render::Text;

Phrase words(std::string s) { return Phrase{.Parts = {Text{.V = std::move(s)}}}; }
// Rates come in basis points, so 2000 is 20 percent; the cast narrows to 32 bits, which the rate
// must fit.
Percent percent(int64_t bp) { return Percent{.V = static_cast<int32_t>(bp)}; }
Money money(int64_t cents) { return Money{.Cents = cents}; }

// The note printed below the ladder for a tax category; empty for the
// categories that carry none.
std::string_view vatNote(std::string_view category) {
  if (category == "E") return "Steuerbefreit gemäß § 6 Abs. 1 Z 27 UStG (Kleinunternehmer).";
  if (category == "O") return "Nicht steuerbarer Umsatz (außerhalb des Anwendungsbereichs der USt).";
  if (category == "Z") return "Steuerfreie Leistung mit Steuersatz 0 % (echt steuerbefreit).";
  if (category == "AE") return "Übergang der Steuerschuld gemäß § 19 Abs. 1a UStG (Bauleistung).";
  return {};
}

// Keeps notes in the order their categories first appear. Duplicates are found by text, so two
// groups of one category at different rates print a single note, and a category without a note
// adds nothing.
void addNote(std::vector<Text>* notes, std::string_view category) {
  const std::string_view note = vatNote(category);
  if (note.empty()) return;
  for (const Text& t : *notes) {
    if (t.V == note) return;
  }
  notes->push_back(Text{.V = std::string(note)});
}

// The lines added since the last sum, closed by the sum line.
class ladder {
 public:
  // Order of calls is print order: a line belongs to the step that the next close() ends.
  void line(Phrase label, int64_t cents) { open_.push_back(TotalLine{.Label = std::move(label), .Amount = money(cents)}); }
  std::vector<TotalLine>* open() { return &open_; }
  void close(std::string label, int64_t cents) {
    steps_.push_back(TotalStep{.Lines = std::move(open_), .Sum = TotalLine{.Label = words(std::move(label)),
                                                                             .Amount = money(cents)}});
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before the next
    // step collects lines.
    open_.clear();
  }
  // Ends the ladder by moving its steps out. Lines added after the last close() are not part of
  // any step and would be lost, so close() has to come last.
  std::vector<TotalStep> steps() && { return std::move(steps_); }

 private:
  std::vector<TotalLine> open_;
  std::vector<TotalStep> steps_;
};

render::Date skontoDeadline(render::Date issued, int64_t days) {
  return printDate(docbase::SkontoDeadline(issued.Time(), days));
}

// Reports the separator's length in bytes because the dash and the middle dot take more than one
// in UTF-8; advancing by 1 would cut them apart. Requires i <= s.size(), since substr throws
// beyond that.
bool separatorAt(std::string_view s, size_t i, size_t* len) {
  static constexpr std::string_view kSeparators[] = {" ", "\t", ":", "–", "-", "·", ","};
  for (std::string_view sep : kSeparators) {
    if (s.substr(i, sep.size()) == sep) {
      *len = sep.size();
      return true;
    }
  }
  return false;
}

}  // namespace

render::Date printDate(Date d) {
  const std::chrono::year_month_day ymd(d);
  // Chrono's month and day convert explicitly to unsigned only, hence the double cast.
  return render::Date{.Year = static_cast<int>(ymd.year()),
                      .Month = static_cast<int>(static_cast<unsigned>(ymd.month())),
                      .Day = static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// The lines added here sum to -f.PriorGrossCents whatever the list holds, so the sum the caller
// closes with agrees with them.
void priorLines(std::vector<TotalLine>* lines, const totalsFacts& f) {
  int64_t listed = 0;
  int n = 0;
  for (const priorInvoice& p : f.Prior) {
    ++n;
    lines->push_back(TotalLine{
        .Label = Phrase{.Parts = {Text{.V = "abzgl. " + std::to_string(n) + ". Teilrechnung\n" + p.Number + " vom "},
                                  printDate(p.IssueDate), Text{.V = "\n(netto "}, money(p.NetCents),
                                  Text{.V = ", USt "}, money(p.VatCents), Text{.V = ")"}}},
        .Amount = money(-p.GrossCents)});
    listed += p.GrossCents;
  }
  // The remainder covers what the listed invoices do not explain: with 30000 listed and 50000
  // billed before, the extra line is 30000 - 50000 = -20000 cents.
  if (listed != f.PriorGrossCents) {
    std::string label = "abzgl. bisher verrechnet";
    if (!f.PredecessorNumber.empty()) label += " (" + f.PredecessorNumber + ")";
    lines->push_back(TotalLine{.Label = words(std::move(label)), .Amount = money(listed - f.PriorGrossCents)});
  }
}

totalsBlock cascadeTotals(const std::vector<vatGroupView>& groups, const totalsFacts& f) {
  totalsBlock out;
  ladder l;
  int64_t running = f.ItemsTotalCents;
  // The opening sum is already numbered 1, so the first adjustment gets 2. A VAT step uses one
  // number for all its groups; subtotals and unknown kinds use none.
  int k = 1;
  l.close("1. korrigierte Rechnungssumme", f.ItemsTotalCents);
  for (const adjustmentView& a : f.Adjustments) {
    const std::string& kind = a.Kind;
    if (kind == "vat") {
      ++k;
      for (const vatGroupView& g : groups) {
        Phrase label{.Parts = {Text{.V = std::to_string(k) + ". "}}};
        if (!a.Label.empty()) {
          label.Parts.push_back(Text{.V = a.Label});
        } else {
          label.Parts.push_back(percent(g.VatBp));
          label.Parts.push_back(Text{.V = " Mehrwertsteuer"});
        }
        l.line(std::move(label), g.VatCents);
        addNote(&out.VatNotes, g.TaxCategory);
      }
      // The running sum is replaced by the gross from the facts, not increased by the printed VAT
      // lines, so later steps continue from exactly that amount.
      running = f.GrossCents;
      l.close("Zwischensumme inkl. MWST", running);
    } else if (kind == "skonto" || kind == "retention" || kind == "payment" || kind == "discount" ||
               kind == "surcharge") {
      ++k;
      // Without a recognised BaseRef the rate applies to the sum reached so far, which makes the
      // order of adjustments matter. After 120000 less 3 percent (3600), a 10 percent retention
      // takes 11640 from 116400; with BaseRef "gross" and a gross of 120000 it takes 12000.
      int64_t base = running;
      if (a.BaseRef == "net") {
        base = f.NetCents;
      } else if (a.BaseRef == "gross") {
        base = f.GrossCents;
      } else if (a.BaseRef == "items") {
        base = f.ItemsTotalCents;
      }
      // Only "absolute" uses the given cents; every other mode, an empty one included, computes
      // from the rate. Dividing by 10000 turns basis points into a fraction: 120000 * 300 / 10000
      // = 3600.
      const int64_t amount = a.Mode == "absolute" ? a.AmountCents : money::RoundRatio(base, a.RateBp, 10000);
      std::string name = a.Label;
      if (name.empty()) {
        name = kind == "skonto" ? "Skonto" : (kind == "retention" || kind == "payment") ? "Rücklass" : "Nachlass";
      }
      Phrase label;
      if (a.Mode == "percent") {
        label.Parts = {Text{.V = std::to_string(k) + ". "}, percent(a.RateBp), Text{.V = " " + name}};
      } else {
        label = words(std::to_string(k) + ". " + name);
      }
      // The sign comes from the kind: a surcharge adds its amount, the other kinds subtract
      // theirs.
      const int64_t signed_amount = kind == "surcharge" ? amount : -amount;
      l.line(std::move(label), signed_amount);
      running += signed_amount;
    } else if (kind == "subtotal") {
      l.close(a.Label.empty() ? "Zwischensumme" : a.Label, running);
    }
  }
  l.close("Endbetrag", running);
  out.Totals = builtins::Totals{.Steps = std::move(l).steps(), .Cascade = render::Bool{.V = true}};
  return out;
}

totalsBlock buildTotals(const std::vector<vatGroupView>& groups, render::Date date, const totalsFacts& f) {
  // A single adjustment switches to the cascade, which ignores the discount, prior-invoice and
  // skonto fields of the facts as well as the date.
  if (!f.Adjustments.empty()) return cascadeTotals(groups, f);
  totalsBlock out;
  ladder l;
  // These lines share a step with the net line below, which restates their result. Lines of a step
  // are therefore not all addends; each sum is taken from the facts.
  if (f.DiscountBp > 0) {
    l.line(words("Honorar"), f.ItemsTotalCents);
    l.line(Phrase{.Parts = {percent(f.DiscountBp), Text{.V = " Nachlass"}}}, -f.DiscountCents);
  }
  l.line(words("Honorar netto"), f.NetCents);
  // With no VAT groups an explicit 0 percent line still appears between net and gross.
  if (groups.empty()) l.line(Phrase{.Parts = {percent(0), Text{.V = " USt"}}}, 0);
  for (const vatGroupView& g : groups) {
    const bool reverse = g.TaxCategory == "AE";
    // The base is printed only where the net line does not already tell it: with several groups,
    // or under reverse charge, where the base line stands in place of a VAT line.
    if (groups.size() > 1 || reverse) {
      l.line(reverse ? words("Entgelt Übergang der Steuerschuld")
                     : Phrase{.Parts = {Text{.V = "Entgelt "}, percent(g.VatBp), Text{.V = " USt"}}},
             g.BaseCents);
    }
    if (!reverse) l.line(Phrase{.Parts = {percent(g.VatBp), Text{.V = " USt"}}}, g.VatCents);
    addNote(&out.VatNotes, g.TaxCategory);
  }
  l.close("Rechnungsbetrag brutto", f.GrossCents);
  if ((f.BillingKind == "partial" || f.BillingKind == "final") && f.PriorGrossCents != 0) {
    // Writes straight into the open step, so the close that follows takes these lines as its own.
    priorLines(l.open(), f);
    l.close("Zahlbetrag", f.GrossCents - f.PriorGrossCents);
  }
  if (f.SkontoBp > 0) {
    l.line(Phrase{.Parts = {percent(f.SkontoBp), Text{.V = " Skonto bei Zahlung bis "},
                            skontoDeadline(date, f.SkontoDays)}},
           -f.SkontoCents);
    // The amount comes from the facts and is not recomputed from the lines above, so PayableCents
    // must already have the skonto and any prior invoices deducted.
    l.close("Zahlbar mit Skonto", f.PayableCents);
  }
  out.Totals = builtins::Totals{.Steps = std::move(l).steps(), .Cascade = render::Bool{.V = false}};
  return out;
}

// The billing kind outranks the document type. A partial invoice counts itself after its
// predecessors: a prior_count of 2 gives "3. Teilrechnung".
std::string InvoiceTitle(std::string_view doc_type, std::string_view billing_kind, size_t prior_count) {
  if (billing_kind == "final") return "Schlussrechnung";
  if (billing_kind == "partial") return std::to_string(prior_count + 1) + ". Teilrechnung";
  return doctype::For(doc_type).first.Title;
}

std::string subjectBelowTitle(std::string_view title, std::string_view subject) {
  const std::string_view t = TrimUnicodeSpace(title);
  // An empty title would match every subject and strip its leading separators, so it returns
  // early; the length check keeps the prefix comparison within the subject.
  if (t.empty() || subject.size() < t.size()) return std::string(subject);
  if (ToLowerSimple(subject.substr(0, t.size())) != ToLowerSimple(t)) return std::string(subject);
  size_t i = t.size(), len = 0;
  // The title must end at a separator or at the subject's end. With the title "Rechnung",
  // "Rechnung: Haus A" becomes "Haus A", "Rechnungswesen" stays whole, and "Rechnung" alone leaves
  // an empty text.
  if (i < subject.size() && !separatorAt(subject, i, &len)) return std::string(subject);
  while (i < subject.size() && separatorAt(subject, i, &len)) i += len;
  return std::string(subject.substr(i));
}

}  // namespace daze::doccore
