// The sample records: an engineering office in Vienna, its invoice to a
// developer in Linz, a site meeting in Linz, a June work-time statement and
// the office's share card. Fixed dates in June 2026.
#include "base/doctype/doctype.h"
#include "print/block/block.h"
#include "print/builtins/builtin.h"

namespace daze::builtins {

namespace {

// Takes the parts as given, with no check that the day exists.
Date D(int y, int m, int d) { return {.Year = y, .Month = m, .Day = d}; }
Text T(std::string s) { return {std::move(s)}; }
Bool B(bool v) { return {v}; }
// A phrase is a list of parts that may mix types; this covers the case of a single piece of text.
Phrase Words(std::string s) { return {.Parts = {Text{std::move(s)}}}; }

// These strings are built during static initialization, so Sample must not be called from a static
// initializer in another source file, which may run earlier.
const std::string kFirm = "Statik Berger ZT GmbH";  // 21 characters
const std::string kSupervisor = "DI Anna Leitner";
const std::string kProjectNumber = "2026-017";
const std::string kProjectName = "Bürohaus Hafenstraße";

// Shared by the invoice, protocol and work-time records; the card takes only kFirm. The phone
// number is stored twice and both forms must agree: 01 532 14 80 loses its leading zero and gains
// +43.
Org sampleOrg() {
  return Org{.Name = T(kFirm),
             .Street = T("Schottenring 14"),
             .PostalCode = T("1010"),
             .City = T("Wien"),
             .Country = T("Österreich"),
             .Phone = {.Display = "01 532 14 80", .E164 = "+4315321480"},
             .Email = {"office@statik-berger.at"},
             .Web = {"https://statik-berger.at"},
             .VatID = T("ATU12345678"),
             .IBAN = T("AT61 1904 3002 3457 3201"),
             .BIC = T("BKAUATWW")};
}

// All amounts are typed in, none is computed. Changing an item means adjusting the subtotal, net,
// tax and gross figures by hand.
Invoice sampleInvoice() {
  Invoice inv;
  inv.Org = sampleOrg();
  inv.Recipient = {.Name = T("Donaupark Wohnbau GmbH"),
                   .Attention = T("z. Hd. Frau DI Maria Huber"),
                   .Street = T("Landstraße 22"),
                   .PostalCode = T("4020"),
                   .City = T("Linz"),
                   .Country = T("Österreich"),
                   .VatID = T("ATU87654321"),
                   .IsFemale = B(true),
                   .IsMale = B(false),
                   .Title = T("DI"),
                   .LastName = T("Huber")};
  inv.Doc = {.Title = T(doctype::For("invoice").first.Title),
             .Number = T("HN-2026-0042"),
             .Date = D(2026, 6, 15),
             .Subject = T("Tragwerksplanung – Teilrechnung 2"),
             .SubjectExtra = T("Baustelle: Linz, Hafenstraße 31"),
             .ProjectNumber = T(kProjectNumber),
             .ProjectName = T(kProjectName)};
  // The period is stored as a phrase for display and again as two dates below; keep the three
  // lines in step.
  inv.ServicePeriod = {.Parts = {D(2026, 5, 1), Text{" – "}, D(2026, 5, 31)}};
  inv.ServiceStartsOn = D(2026, 5, 1);
  inv.ServiceEndsOn = D(2026, 5, 31);
  // Fourteen days after the document date of 15 June.
  inv.DueDate = D(2026, 6, 29);
  inv.Content = prose({"Wir erlauben uns, folgende Leistungen in Rechnung zu stellen."});
  // The last row is no further service but the sum of the three above, 1240000 + 875000 + 420000 =
  // 2535000. It is flagged as a subtotal and has no position, so adding up all rows would count
  // everything twice.
  inv.Items = {
      {.Position = T("1"), .Body = T("Grundleistungen Tragwerksplanung gemäß ÖNORM"), .Amount = Money{1240000}},
      {.Position = T("2"), .Body = T("Statische Berechnung und Bewehrungspläne"), .Amount = Money{875000}},
      {.Position = T("3"), .Body = T("Örtliche Bauaufsicht (Pauschale)"), .Amount = Money{420000}},
      {.Body = T("Zwischensumme"), .Amount = Money{2535000}, .IsSubtotal = B(true)},
  };
  // Percentages are held in hundredths, so 2000 is 20 %. The tax is 2535000 × 0.20 = 507000, and
  // net plus tax give the gross sum of 3042000.
  inv.Totals.Steps = {{
      .Lines = {{.Label = Words("Honorar netto"), .Amount = {2535000}},
                {.Label = {.Parts = {Percent{.V = 2000}, Text{" USt"}}}, .Amount = {507000}}},
      .Sum = TotalLine{.Label = Words("Rechnungsbetrag brutto"), .Amount = {3042000}},
  }};
  inv.VatNotes = {T("Übergang der Steuerschuld gemäß § 19 Abs. 1a UStG (Bauleistung).")};
  return inv;
}

// The record is filled so that the template's conditions are met in some places and not in others.
// Removing an optional value can leave a branch without a sample.
Protocol sampleProtocol() {
  Protocol p;
  p.Org = sampleOrg();
  p.Doc = {.Title = T("Protokoll"),
           .Date = D(2026, 6, 15),
           .Subject = T("Baubesprechung"),
           .ProjectNumber = T(kProjectNumber),
           .ProjectName = T(kProjectName)};
  p.Series = T("Baubesprechung");
  p.SequenceNo = {.Units = 4};
  p.Category = T("Baustelle");
  p.CategoryCode = T("c");
  p.Location = T("Baustelle Linz");
  p.StartTime = Time{.Hour = 13};
  p.EndTime = Time{.Hour = 14, .Minute = 45};
  p.Employee = T(kSupervisor);
  // One person attends and the other is on the distribution list, so each mark column has one row
  // with the flag and one without.
  p.Recipients = {
      {.Name = T(kSupervisor), .Role = T("ÖBA"), .Email = {"a.leitner@statik-berger.at"}, .IsAttendee = B(true)},
      {.Name = T("Bmst. Karl Gruber"),
       .Role = T("Baumeister"),
       .Email = {"k.gruber@gruber-bau.at"},
       .IsDistributor = B(true)},
  };
  // Has two entries of which only the later is current, so just that one is printed strong. The
  // item's due date repeats the one in the current entry.
  ProtocolItem c1{
      .ItemNo = T("c1"),
      .Title = T("Fassadendetail"),
      .Status = T("offen"),
      .Responsible = T("Bauleitung, " + kSupervisor),
      .DueDate = D(2026, 6, 26),
      .Body = prose({"Fassadendetail ist abzustimmen."}),
      .Entries =
          {
              {.EntryNo = T("001"),
               .MeetingDate = D(2026, 6, 9),
               .Responsibles = {{.Name = T("Alle Projektpartner"), .AllPartners = B(true)},
                                {.Name = T("Bauleitung"), .IsAction = B(true), .DueDate = D(2026, 6, 12)}}},
              {.EntryNo = T("002"),
               .MeetingDate = D(2026, 6, 15),
               .IsCurrent = B(true),
               .Responsibles = {{.Name = T(kSupervisor), .IsAction = B(true), .DueDate = D(2026, 6, 26)}}},
          },
  };
  // Overdue is a stored flag, not worked out here from the dates. It is set on the item and on the
  // responsible because the template tests them separately, one for the number, the other for name
  // and date. The body is one string with a blank line inside, which prose keeps as one block.
  ProtocolItem c2{
      .ItemNo = T("c2"),
      .Title = T("Polierplan"),
      .Status = T("zu prüfen"),
      .Responsible = T("ÖBA"),
      .DueDate = D(2026, 6, 12),
      .IsOverdue = B(true),
      .Body = prose({"Prüfung Polierplan.\n\nFreigabe folgt nach Prüfung."}),
      .Entries = {{.EntryNo = T("001"),
                   .MeetingDate = D(2026, 6, 15),
                   .IsCurrent = B(true),
                   .Responsibles = {{.Name = T("ÖBA"),
                                     .IsAction = B(true),
                                     .DueDate = D(2026, 6, 12),
                                     .IsOverdue = B(true)}}}},
  };
  // With no body and no entries, this item shows only its head row and the completion line.
  ProtocolItem c3{.ItemNo = T("c3"),
                  .Title = T("Baustelleneinrichtung"),
                  .Status = T("erledigt"),
                  .IsDone = B(true),
                  .CompletedOn = D(2026, 6, 10)};
  // The first item is moved and must not be read afterwards; the other two are copied.
  p.Sections = {
      {.Items = {std::move(c1)}},
      {.Code = T("201"), .RoleName = T("Baumeister"), .Party = T("Fa. Gruber Bau GmbH"), .Items = {c2, c3}},
  };
  p.Next = ProtocolNext{.SequenceNo = {.Units = 5},
                        .Subject = T("Baubesprechung"),
                        .Date = D(2026, 6, 29),
                        .StartTime = Time{.Hour = 13},
                        .Location = T("Baustelle Linz")};
  return p;
}

// The figures depend on each other. Day one runs 8:00 to 12:00 and 12:30 to 17:00, so 240 + 270 =
// 510 minutes against a target of 480. Day two is leave for its whole target. Day three is a
// Saturday without a target.
Worktime sampleWorktime() {
  Worktime w;
  w.Org = sampleOrg();
  w.Employee = T("Lukas Wagner");
  w.Month = D(2026, 6, 1);
  w.StartsOn = D(2026, 6, 1);
  w.EndsOn = D(2026, 6, 30);
  w.Days = {
      {.Date = D(2026, 6, 1),
       .From1 = Time{.Hour = 8},
       .To1 = Time{.Hour = 12},
       .From2 = Time{.Hour = 12, .Minute = 30},
       .To2 = Time{.Hour = 17},
       .Break = {30},
       .Recorded = {510},
       .Target = {480}},
      {.Date = D(2026, 6, 2), .Target = {480}, .Absence = {480}, .AbsenceKind = T("Urlaub")},
      {.Date = D(2026, 6, 6), .IsSubdued = B(true)},
  };
  // The totals of the days above: the target is 480 + 480 = 960.
  w.Sums = {.Break = {30}, .Recorded = {510}, .Target = {960}, .Absence = {480}};
  w.Target = {960};
  w.Recorded = {510};
  // Reads the two fields set just before, so it must come after them: 510 - 960 = -450.
  w.Difference = {w.Recorded.V - w.Target.V};
  w.Absences = {{.Kind = T("Urlaub"), .Minutes = {480}, .Days = Number{.Units = 100, .Scale = 2}}};
  // Counting the leave as well gives 510 + 480 - 960 = 30 minutes earned, and 120 + 30 = 150 at
  // the close.
  w.Overtime = {.Source = T("vorläufig, nicht abgerechnet"), .Opening = {120}, .Earned = {30}, .Closing = {150}};
  w.VacationTaken = Duration{480};
  // Units are divided by ten to the power of the scale, so these are 92.40 hours and 12.00 days,
  // or 7.7 hours a day. That fits the contract below: 2310 minutes are 38.5 hours for a week of
  // five days.
  w.VacationBalance =
      WorktimeBalance{.Hours = Number{.Units = 9240, .Scale = 2}, .Days = Number{.Units = 1200, .Scale = 2}};
  w.Contracts = {{.StartsOn = D(2026, 1, 1),
                  .EndsOn = D(2026, 12, 31),
                  .WeekHours = {2310},
                  .Workload = Percent{.V = 10000},
                  .Supplement = T("—"),
                  .Reduction = T("—"),
                  .Deduction = T("Tagen")}};
  w.Draft = B(true);
  return w;
}

}  // namespace

render::Content prose(const std::vector<std::string>& paragraphs) {
  std::vector<block::Block> blocks;
  // Each list element becomes one text block, in order. Strings are not split at line breaks, and
  // an empty list passes on no blocks.
  for (const std::string& p : paragraphs) blocks.push_back({.Kind = "text", .Text = {{.Text = p}}});
  return block::Content(blocks);
}

// Builds a new record on each call. The kind must match exactly, including case; anything else
// gives an empty optional, which the caller has to check before passing the value to ToRecord.
std::optional<SampleRecord> Sample(std::string_view kind) {
  if (kind == "invoice") return sampleInvoice();
  if (kind == "protocol") return sampleProtocol();
  if (kind == "worktime") return sampleWorktime();
  if (kind == "card") return CardFor(kFirm, "statikberger.nuv.app");
  return std::nullopt;
}

Result<render::Record> ToRecord(const SampleRecord& r) {
  // The generic lambda is compiled for every type the variant can hold, so a new sample type needs
  // a matching schema::ToRecord or the build fails. All of those must return the same type, as
  // std::visit requires.
  return std::visit([](const auto& v) { return schema::ToRecord(v); }, r);
}

}  // namespace daze::builtins
