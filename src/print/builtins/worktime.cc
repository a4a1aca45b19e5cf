// The built-in work-time statement: header, the table of the month's days,
// the month figures, the overtime account with flextime, leave, the contract
// data of the month, the note and the notes on the statement's state.
#include "print/builtins/nodes.h"
#include "print/builtins/templates.h"

namespace daze::builtins {

using namespace nodes;  // NOLINT: the builders read as node lists

namespace {

// The spans only when `path` is present.
TSpan When(const std::string& path, Seq<TSpan> spans) { return IfSpan(Present(path), std::move(spans)); }

// A day can take more than one row. On a row where `day.isContinuation` is present, these spans
// are left out, so date, mark and figures aren't repeated. The clock times and `day.absenceKind`
// are not wrapped in this and still print there.
TSpan NotContinued(Seq<TSpan> spans) {
  return render::IfSpan{.Cond = render::Not{.Cond = Present("day.isContinuation")}, .Then = std::move(spans)};
}

// A section box: heading and content, kept together on one page.
TNode Section(const std::string& id, Seq<TSpan> heading, TNode content) {
  // The ids follow from `id`: "month" gives the box "month" and the heading "monthHeading". The
  // content keeps its own ids, which is why the tables inside are called "monthFigures" or
  // "overtimeFigures" and not after the section.
  return Box(Id(id, {.SpaceBefore = 4, .Keep = true}), "", 0,
             {Para(Id(id + "Heading"), "sectionHeading", std::move(heading)), std::move(content)});
}

// One column of the day table, described in one place so that its heading, day cell and sum cell
// can't drift apart. dayTable reads these entries to build the column list and its three rows.
struct DayColumn {
  std::string head;
  double width;
  std::string align;
  std::string suffix;  // of the day cell's paragraph id
  Seq<TSpan> day;
  std::string sumSuffix;  // empty: an empty sum cell
  Seq<TSpan> sum;
};

// The order of the entries is the order in print and also fixes the letter in the heading's id:
// "Datum" is 'A', "Pause" is 'F', "Fehlzeit" is 'J'. Inserting a column shifts the letters of the
// columns behind it.
std::vector<DayColumn> dayColumns() {
  // A clock time can't be added up, so these columns leave `sumSuffix` and `sum` empty. Each time
  // is tested by itself: a row with `from1` but no `to1` prints the one and leaves the other cell
  // empty.
  auto clock = [](const std::string& suffix, const std::string& head, const std::string& field) {
    return DayColumn{head, 1.1, "right", suffix, {When("day." + field, {Bind("day." + field)})}, "", {}};
  };
  // One suffix serves two ids: "Break" gives "daysBreak" for the day cell and "daysSumBreak" for
  // the sum cell. The day cell asks for "blankZero" and the sum doesn't, so that a zero total is
  // still stated while zeros in the daily rows don't clutter the table.
  auto figure = [](const std::string& head, double width, const std::string& suffix, const std::string& field) {
    return DayColumn{head,
                     width,
                     "right",
                     suffix,
                     {NotContinued({Bind("day." + field, "", "hours,blankZero")})},
                     "Sum" + suffix,
                     {Bind("sums." + field, "", "hours")}};
  };
  // The headings "keine NAZ" and "Fehlzeit" are more than text: dayTable compares them to decide
  // which columns to drop. Change one here and the comparison there must change too, or the column
  // prints in every variant.
  return {
      {"Datum",
       2.6,
       "",
       "Date",
       {NotContinued({Bind("day.mark"), Bind("day.date", "", "weekday")})},
       "SumLabel",
       {Lit("Summe")}},
      clock("From1", "von 1", "from1"),
      clock("To1", "bis 1", "to1"),
      clock("From2", "von 2", "from2"),
      clock("To2", "bis 2", "to2"),
      figure("Pause", 1.1, "Break", "break"),
      figure("Erfasst", 1.2, "Recorded", "recorded"),
      figure("keine NAZ", 1.3, "Excluded", "excluded"),
      figure("Soll", 1.2, "Target", "target"),
      {"Fehlzeit",
       2.0,
       "right",
       "Absence",
       {NotContinued({Bind("day.absence", "", "hours,blankZero")}),
        When("day.absenceKind", {Lit(" "), Bind("day.absenceKind")})},
       "SumAbsence",
       {Bind("sums.absence", "", "hours")}},
  };
}

// For amounts whose direction the label already tells, such as "Auszahlung" or "Zeitschuld".
TSpan Hours(const std::string& path) { return Bind(path, "", "hours"); }
// For balances and differences, which can fall on either side of zero. The added "signed" format
// is what sets them apart from plain amounts in the same column.
TSpan Signed(const std::string& path) { return Bind(path, "", "hours,signed"); }

// Takes the row by value and hands it back, so that a row fresh from figureRow can be given a
// style in the middle of an initializer list.
render::Row Styled(render::Row r, std::string style) {
  r.Style = std::move(style);
  return r;
}

// Both branches are built here and now, as no record is known yet; the condition picks one when
// the template is expanded. That is why the two branches may hold tables with the same ids.
TNode IfElse(std::string id, render::Cond c, TNode then, TNode otherwise) {
  return render::If{
      .Base = Id(std::move(id)), .Cond = std::move(c), .Then = {std::move(then)}, .Else = {std::move(otherwise)}};
}

// The row counterpart without an else branch. Where an alternative is needed, as for the flextime
// balance, render::IfRow is filled in directly.
render::TRow IfRow(std::string id, render::Cond c, Seq<render::TRow> then) {
  return render::IfRow{.ID = std::move(id), .Cond = std::move(c), .Then = std::move(then)};
}

}  // namespace

// The employee's side stands left, the organisation's right. The organisation lines are guarded
// one by one, so a missing street leaves no gap. The city line prints when postal code or city is
// present, and the space between them needs both: "1010" and "Wien" give "1010 Wien", while "Wien"
// alone gets no leading space.
render::TNode worktimeHeader() {
  return Box(
      Id("header"), "row", 0,
      {
          Box(Id("headerLeft", {.Width = Fr(2)}), "", 1.2,
              {
                  Para(Id("title"), "title", {Lit("Monatsnachweis")}),
                  Para(Id("employee"), "subtitle", {Bind("employee")}),
                  Para(Id("month"), "muted", {Bind("month", "", "month")}),
                  Para(Id("period"), "muted",
                       {Lit("Abrechnungszeitraum "), Bind("startsOn"), Lit(" – "), Bind("endsOn")}),
              }),
          Box(Id("headerRight", {.Width = Fr(1)}), "", 1.2,
              {
                  If("orgNameIf", Present("org.name"),
                     {Para(Id("orgName", {.Align = "right"}), "orgName", {Bind("org.name")})}),
                  If("orgStreetIf", Present("org.street"),
                     {Para(Id("orgStreet", {.Align = "right"}), "orgLine", {Bind("org.street")})}),
                  If("orgCityIf", render::Or{.Conds = {Present("org.postalCode"), Present("org.city")}},
                     {Para(Id("orgCity", {.Align = "right"}), "orgLine",
                           {Bind("org.postalCode"),
                            IfSpan(render::And{.Conds = {Present("org.postalCode"), Present("org.city")}}, {Lit(" ")}),
                            Bind("org.city")})}),
              }),
      });
}

// A grid's columns are fixed when the template is built, so the two optional columns are chosen by
// arguments, not by conditions in the cells. The calls from dayTables yield four tables with the
// same ids, of which one is printed.
render::TNode dayTable(bool excluded, bool absence) {
  // `Head` has to be set here already, because the loop below reaches through it to add the
  // heading cells.
  render::TGrid grid{.Base = Id("days", {.SpaceBefore = 6}), .Style = "table", .Head = render::Row{.ID = "daysHead"}};
  render::Row day{.ID = "daysDay", .StyleIf = {{.If = Present("day.isSubdued"), .Style = "muted"}}};
  render::Row sum{.ID = "daysSum", .Style = "sum"};
  const std::vector<DayColumn> columns = dayColumns();
  // A column that is kept adds one entry to `Columns`, the heading, the day row and the sum row.
  // This keeps the four equally long; a step that skips one of them would push later cells under
  // the wrong heading.
  for (size_t i = 0; i < columns.size(); ++i) {
    const DayColumn& c = columns[i];
    if ((c.head == "keine NAZ" && !excluded) || (c.head == "Fehlzeit" && !absence)) continue;
    grid.Columns.push_back({.Width = Fr(c.width), .Align = c.align});
    // The letter comes from the index in the full column list, not from the position in print.
    // "Soll" has index 8 and is "daysHeadI" whether or not "keine NAZ" stands before it, so ids
    // are the same in all four variants. A single letter suffices up to 26 columns.
    grid.Head->Cells.push_back(Cell("daysHead" + std::string(1, static_cast<char>('A' + i)), {Lit(c.head)}));
    day.Cells.push_back(Cell("days" + c.suffix, c.day));
    // A column without a sum still needs its cell: the empty one holds the place, so that "Summe"
    // and the totals stay under their own columns.
    sum.Cells.push_back(c.sumSuffix.empty() ? render::TCell{} : Cell("days" + c.sumSuffix, c.sum));
  }
  // The sum row stands beside the loop, not inside it, so it is printed once, after the last day.
  // Within the loop a day is reached as `day`, the name the paths in dayColumns start with.
  grid.Rows = {render::EachRow{.ID = "daysRows", .Over = "days", .As = "day", .Rows = {std::move(day)}},
               std::move(sum)};
  return grid;
}

// Two yes-or-no questions give four tables. The outer condition asks for "keine NAZ", the inner
// one for "Fehlzeit"; the arguments of dayTable follow the same order. A record with `hasAbsence`
// but no `hasExcluded` gets dayTable(false, true).
render::TNode dayTables() {
  return IfElse("daysIf", Present("hasExcluded"),
                IfElse("daysAbsenceIf", Present("hasAbsence"), dayTable(true, true), dayTable(true, false)),
                IfElse("daysPlainAbsenceIf", Present("hasAbsence"), dayTable(false, true), dayTable(false, false)));
}

// The frame shared by the month, overtime and vacation tables: label, hours, days and note. Rows
// passed in must bring four cells in this order, as those from figureRow do; rows written out by
// hand pad with empty cells.
render::TNode figureTable(const std::string& id, Seq<render::TRow> rows) {
  return render::TGrid{
      .Base = Id(id, {.SpaceBefore = 1.5}),
      .Style = "table",
      .Columns = {{.Width = Fr(4)},
                  {.Width = Fr(1.4), .Align = "right"},
                  {.Width = Fr(1.4), .Align = "right"},
                  {.Width = Fr(3)}},
      .Head = render::Row{.ID = id + "Head",
                          .Cells = {Cell(id + "HeadLabel", {Lit("")}), Cell(id + "HeadHours", {Lit("Stunden")}),
                                    Cell(id + "HeadDays", {Lit("Tage")}), Cell(id + "HeadNote", {Lit("")})}},
      .Rows = std::move(rows),
  };
}

// Fills the four columns of figureTable. An empty list of spans still makes a cell with an id, so
// the row keeps its width: "target" gives "targetLabel", "targetFigure", "targetDays" and
// "targetNote", the last two without text.
render::Row figureRow(const std::string& id, const std::string& label, Seq<TSpan> figure, Seq<TSpan> days,
                      Seq<TSpan> note) {
  return render::Row{.ID = id,
                     .Cells = {Cell(id + "Label", {Lit(label)}), Cell(id + "Figure", std::move(figure)),
                               Cell(id + "Days", std::move(days)), Cell(id + "Note", std::move(note))}};
}

// The flextime part of the overtime table, folded into one conditional row so that figureSections
// can append it like an ordinary row. Without `flextime` in the record nothing of it prints.
render::TRow flextimeRows() {
  // One row per finding, and none when the list is empty. The limit goes into the label and the
  // time into the hours column; the two empty cells stand for days and note, which a finding
  // doesn't have.
  render::TRow finding = render::EachRow{
      .ID = "findingRows",
      .Over = "flextime.findings",
      .As = "finding",
      .Rows = {render::Row{.ID = "finding",
                           .Cells = {Cell("findingLabel", {Lit("Wochenarbeitszeit über "),
                                                           Bind("finding.limit", "", "hours"), Lit(" Stunden")}),
                                     Cell("findingFigure", {Hours("finding.minutes")}),
                                     {},
                                     {}}}},
  };
  // The end-of-period balance comes in two forms. If `flextime.balanceNotStated` is present, the
  // closing balance and the excess are withheld and a remark takes their place, while a payout
  // proposal and a debit over the limit still print. Otherwise the signed closing balance is
  // shown, followed by excess and debit where present. A new row has to be placed in the right
  // branch, or it could disclose a balance that is meant to be left out.
  render::TRow balance = render::IfRow{
      .ID = "balanceIf",
      .Cond = Present("flextime.balanceNotStated"),
      .Then = {figureRow("balanceHidden", "Saldo am Periodenende", {}, {},
                         {Lit("in dieser Fassung nicht ausgewiesen")}),
               IfRow("convertedIf", Present("flextime.converted"),
                     {figureRow("converted", "Auszahlungsvorschlag über Übertragsgrenze", {Hours("flextime.converted")},
                                {}, {})}),
               IfRow("hiddenOverDebitIf", Present("flextime.overDebit"),
                     {figureRow("hiddenOverDebit", "Zeitschuld über vereinbarter Grenze", {Hours("flextime.overDebit")},
                                {}, {})})},
      .Else = {figureRow("closing", "Saldo am Periodenende", {Signed("flextime.closing")}, {}, {}),
               IfRow("excessIf", Present("flextime.excess"),
                     {figureRow("excess", "Guthaben über der Übertragsgrenze", {Hours("flextime.excess")}, {}, {})}),
               IfRow("overDebitIf", Present("flextime.overDebit"),
                     {figureRow("overDebit", "Zeitschuld über vereinbarter Grenze", {Hours("flextime.overDebit")}, {},
                                {})})},
  };
  // The balance sits inside the `flextime.settledOn` condition: while a period is still running,
  // the statement shows the period, excluded time and findings, but no closing balance, not even
  // the remark that it is withheld.
  return IfRow(
      "flextimeIf", Present("flextime"),
      {
          figureRow("flextimePeriod", "Durchrechnungszeitraum", {}, {},
                    {Bind("flextime.periodStartsOn"), Lit(" – "), Bind("flextime.periodEndsOn")}),
          IfRow("monthExcludedIf", Present("flextime.monthExcluded"),
                {figureRow("monthExcluded", "Keine Normalarbeitszeit nach der Gleitzeitvereinbarung",
                           {Hours("flextime.monthExcluded")}, {}, {})}),
          std::move(finding),
          IfRow("settledIf", Present("flextime.settledOn"),
                {figureRow("settledOn", "Periodenende", {}, {}, {Bind("flextime.settledOn")}), std::move(balance)}),
      });
}

Seq<render::TNode> figureSections() {
  // One row per kind of absence, placed beneath the month's difference. The days cell is filled
  // when `absence.days` is present and is otherwise empty; the last cell pads the note column.
  render::TRow absences = render::EachRow{
      .ID = "absenceRows",
      .Over = "absences",
      .As = "absence",
      .Rows = {render::Row{.ID = "absence",
                           .Cells = {Cell("absenceLabel", {Lit("Fehlzeit "), Bind("absence.kind")}),
                                     Cell("absenceFigure", {Hours("absence.minutes")}),
                                     Cell("absenceDays", {When("absence.days", {Bind("absence.days")})}),
                                     {}}}},
  };
  // The "sum" style marks the result rows: "Differenz" in the month table and "Zeitkonto" in the
  // overtime table. The vacation section is guarded twice: the outer condition keeps a heading
  // from standing over an empty table, the inner ones drop the row whose value is missing.
  // `vacationBalance` may carry hours, days or both, so the two cells are tested separately.
  return {
      Section("month", {Lit("Monatssummen und Fehlzeiten")},
              figureTable("monthFigures",
                          {figureRow("target", "Soll", {Hours("target")}, {}, {}),
                           figureRow("recorded", "Erfasst", {Hours("recorded")}, {}, {}),
                           Styled(figureRow("difference", "Differenz", {Signed("difference")}, {}, {}), "sum"),
                           std::move(absences)})),
      Section(
          "overtime", {Lit("Zeitkonto ("), Bind("overtime.source"), Lit(")")},
          figureTable("overtimeFigures",
                      {figureRow("opening", "Übertrag", {Signed("overtime.opening")}, {}, {}),
                       figureRow("earned", "Differenz", {Signed("overtime.difference")}, {}, {}),
                       IfRow("correctionIf", Present("overtime.correction"),
                             {figureRow("correction", "Korrektur", {Signed("overtime.correction")}, {},
                                        {Bind("overtime.correctionNote")})}),
                       figureRow("payout", "Auszahlung", {Hours("overtime.payout")}, {}, {}),
                       figureRow("lieu", "Zeitausgleich", {Hours("overtime.lieu")}, {}, {}),
                       Styled(figureRow("closingOvertime", "Zeitkonto", {Signed("overtime.closing")}, {}, {}), "sum"),
                       flextimeRows()})),
      If("vacationIf", render::Or{.Conds = {Present("vacationTaken"), Present("vacationBalance")}},
         {Section(
             "vacation", {Lit("Urlaub")},
             figureTable("vacationFigures",
                         {IfRow("vacationTakenIf", Present("vacationTaken"),
                                {figureRow("vacationTaken", "Urlaub im Monat",
                                           {Bind("vacationTaken", "", "hours,blankZero")}, {}, {})}),
                          IfRow("balanceIf", Present("vacationBalance"),
                                {figureRow("vacationBalance", "Resturlaub",
                                           {When("vacationBalance.hours", {Bind("vacationBalance.hours")})},
                                           {When("vacationBalance.days", {Bind("vacationBalance.days")})}, {})})}))}),
  };
}

// Works like dayTable: the arguments fix the columns when the template is built. Period and weekly
// hours are in every variant; workload and terms are appended in that order.
render::TNode contractTable(bool workload, bool terms) {
  render::TGrid grid{.Base = Id("contractTable", {.SpaceBefore = 1.5}),
                     .Style = "table",
                     .Columns = {{.Width = Fr(3.2)}, {.Width = Fr(1.5), .Align = "right"}},
                     .Head = render::Row{.ID = "contractTableHead",
                                         .Cells = {Cell("contractTableHeadPeriod", {Lit("Zeitraum")}),
                                                   Cell("contractTableHeadHours", {Lit("Std./Woche")})}}};
  render::Row row{
      .ID = "contractTableRow",
      .Cells = {Cell("contractTablePeriod", {Bind("contract.startsOn"), Lit(" – "), Bind("contract.endsOn")}),
                Cell("contractTableHours", {Hours("contract.weekHours")})}};
  // Column, heading cell and row cell are added together so that their counts stay equal. The
  // column is there for the whole table, so a contract without a workload of its own shows a dash
  // rather than an unexplained blank.
  if (workload) {
    grid.Columns.push_back({.Width = Fr(1.5), .Align = "right"});
    grid.Head->Cells.push_back(Cell("contractTableHeadWorkload", {Lit("Beschäftigung")}));
    row.Cells.push_back(Cell("contractTableWorkload", {render::IfSpan{.Cond = Present("contract.workload"),
                                                                      .Then = {Bind("contract.workload")},
                                                                      .Else = {Lit("—")}}}));
  }
  if (terms) {
    grid.Columns.push_back({.Width = Fr(6)});
    grid.Head->Cells.push_back(Cell("contractTableHeadTerms", {Lit("Vereinbart")}));
    row.Cells.push_back(Cell("contractTableTerms", {Bind("contract.terms")}));
  }
  // Stands in when there are no contracts. It starts with one cell and is padded to the number of
  // columns: one empty cell in the two-column variant, three with workload and terms. It therefore
  // has to come after both optional columns were added.
  render::Row none{
      .ID = "contractTableNone",
      .Cells = {{Para(Id("contractTableNoneLabel"), "muted", {Lit("kein Arbeitsvertrag im Monat hinterlegt")})}}};
  while (none.Cells.size() < grid.Columns.size()) none.Cells.push_back({});
  grid.Rows = {render::EachRow{.ID = "contractTableRows",
                               .Over = "contracts",
                               .As = "contract",
                               .Else = {std::move(none)},
                               .Rows = {std::move(row)}}};
  return grid;
}

// `contractWorkload` and `contractTerms` belong to the record and choose the variant;
// `contract.workload` and `contract.terms` belong to the single contract and fill its row.
render::TNode contractTables() {
  return IfElse(
      "contractWorkloadIf", Present("contractWorkload"),
      IfElse("contractTermsWorkloadIf", Present("contractTerms"), contractTable(true, true),
             contractTable(true, false)),
      IfElse("contractTermsIf", Present("contractTerms"), contractTable(false, true), contractTable(false, false)));
}

render::TNode contractBlock() {
  // Continues the agreement's sentence, hence the leading comma in both branches. The frame needs
  // a start and an end; with one of them missing the remark is printed instead. The daily maximum
  // hangs on the same condition and is not shown without a frame.
  const TSpan frame = render::IfSpan{
      .Cond = render::And{.Conds = {Present("agreement.frameStart"), Present("agreement.frameEnd")}},
      .Then = {Lit(", Gleitzeitrahmen "), Bind("agreement.frameStart"), Lit("–"), Bind("agreement.frameEnd"),
               Lit(", Normalarbeitszeit täglich höchstens "), Hours("agreement.dailyMax"), Lit(" Stunden")},
      .Else = {Lit(", Gleitzeitrahmen in dieser Fassung nicht ausgewiesen")},
  };
  // The body for one entry of `agreements`; its paths resolve through the name "agreement" given
  // to the loop below. Plus and minus before the two caps are literal text, so the caps are bound
  // with Hours: Signed could add a second sign.
  const TNode agreement = Para(
      Id("agreement"), "muted",
      {Bind("agreement.startsOn"), Lit(" – "), Bind("agreement.endsOn"), Lit(": Gleitzeit, Durchrechnung "),
       Bind("agreement.period"), Lit(", Übertrag höchstens +"), Hours("agreement.creditCap"), Lit(" / −"),
       Hours("agreement.debitCap"), Lit(" Stunden, fiktive Normalarbeitszeit "), Bind("agreement.pattern"), frame});
  // Not built with Section, because a third child follows heading and table. `agreementsUnknown`
  // takes precedence: if it is present, the list stays out even when the record holds agreements.
  // With neither present, nothing follows the contract table.
  return Box(Id("contracts", {.SpaceBefore = 4, .Keep = true}), "", 0,
             {
                 Para(Id("contractsHeading"), "sectionHeading", {Lit("Vertragsdaten im Monat")}),
                 contractTables(),
                 render::If{
                     .Base = Id("agreementsIf"),
                     .Cond = Present("agreementsUnknown"),
                     .Then = {Box(Id("agreementsUnknown", {.SpaceBefore = 2}), "", 1,
                                  {Para(Id("agreementsHidden"), "muted",
                                        {Lit("Gleitzeitdaten in dieser Fassung nicht ausgewiesen")})})},
                     .Else = {If("agreementListIf", Present("agreements"),
                                 {Box(Id("agreements", {.SpaceBefore = 2}), "", 1,
                                      {render::Each{.Base = Id("agreementEach"),
                                                    .Over = "agreements",
                                                    .As = "agreement",
                                                    .Body = {agreement}}})})},
                 },
             });
}

render::TNode flagBlock() {
  // `path` is the record path whose presence prints the line; `id` names its paragraph and, with
  // "If" added, its condition: "released" and "releasedIf".
  struct Flag {
    std::string path, id;
    Seq<TSpan> spans;
  };
  // The lines print in this order. Two of the texts depend on the day table: the marks „!“ and „*“
  // are explained for the date column, which prints `day.mark`, and „keine NAZ“ quotes a heading
  // from dayColumns. Rename the heading and this text must follow.
  const std::vector<Flag> flags = {
      {"draft", "draft", {Lit("Monat nicht abgeschlossen.")}},
      {"releasedOn", "released", {Lit("Abgeschlossen am "), Bind("releasedOn"), Lit(".")}},
      {"holidaysUnknown",
       "holidays",
       {Lit("Feiertage für diesen Monat sind nicht hinterlegt; Sollzeiten können abweichen.")}},
      {"hasGap", "gap", {Lit("Für Teile des Monats besteht kein hinterlegter Arbeitsvertrag.")}},
      {"azgViolationDays",
       "azg",
       {Lit("An "), Bind("azgViolationDays"),
        Lit(" könnten Grenzen des AZG (Höchstarbeitszeit pro Tag oder Woche, Ruhepause oder Ruhezeit) über- oder "
            "unterschritten worden sein; diese Tage sind mit „!“ gekennzeichnet. Ausnahmen nach Kollektivvertrag oder "
            "Betriebsvereinbarung sind nicht berücksichtigt.")}},
      {"flextimeFlaggedDays",
       "flextimeDays",
       {Lit("An "), Bind("flextimeFlaggedDays"),
        Lit(" weist die Gleitzeitvereinbarung Zeiten nicht als Normalarbeitszeit aus — außerhalb des Gleitzeitrahmens, "
            "über der täglichen Normalarbeitszeit oder ohne erfasste Lage; diese Tage sind mit „*“ gekennzeichnet, die "
            "Minuten stehen in der Spalte „keine NAZ“. Die Zeiten bleiben erfasst und im Zeitkonto.")}},
      {"error", "error", {Lit("Berechnungsfehler: "), Bind("error")}},
      {"releaseChanged", "changed", {Lit("Seit dem Abschluss wurde der Monat geändert.")}},
  };
  // Gathers the same paths that guard the single lines, so the box and the space before it vanish
  // when no line would print. A new entry in `flags` is picked up here without further change.
  render::Or any;
  Seq<TNode> children;
  for (const Flag& f : flags) {
    any.Conds.push_back(Present(f.path));
    children.push_back(If(f.id + "If", Present(f.path), {Para(Id(f.id), "muted", f.spans)}));
  }
  return If("flagsIf", std::move(any),
            {Box(Id("flags", {.SpaceBefore = 4, .Keep = true}), "", 0.6, std::move(children))});
}

// The sections are put together in print order. Nothing here depends on a particular statement:
// values are bound by path, so one template serves any month and employee.
render::Template worktimeTemplate() {
  render::Template t;
  t.Theme = "worktime";
  t.Meta.Title = {Lit("Monatsnachweis "), Bind("month", "", "month"), Lit(" — "), Bind("employee")};
  t.Meta.Author = {Bind("org.name")};
  t.Page = {.Paper = "a4", .MarginTop = 16, .MarginBottom = 20, .MarginLeft = 18, .MarginRight = 16};
  // Page number and page count are placeholders, since neither is known before the layout is set:
  // "Seite 2 / 3" on the second of three pages.
  t.Footer = {
      render::TDivider{.Base = Id("footerRule")},
      Para(Id("footerLine", {.SpaceBefore = 1.5}), "",
           {Lit("Arbeitszeit- und Vertragsnachweis für die Lohnabrechnung — enthält keine Berechnung von "
                "Sozialversicherung, Steuern oder Entgelt.")}),
      Para(Id("footerPage", {.Align = "right"}), "",
           {Lit("Seite "), render::PageNo{}, Lit(" / "), render::PageCount{}}),
  };
  t.Body = {worktimeHeader(), dayTables()};
  // The list is a temporary that lives until the loop ends and has no other owner, so its nodes
  // can be moved out instead of copied.
  for (TNode& n : figureSections()) t.Body.push_back(std::move(n));
  t.Body.push_back(contractBlock());
  // Heading and text share one condition, so a statement without a note shows no empty "Anmerkung"
  // box.
  t.Body.push_back(If("noteIf", Present("note"),
                      {Box(Id("note", {.SpaceBefore = 4, .Keep = true}), "", 0,
                           {Para(Id("noteHeading"), "sectionHeading", {Lit("Anmerkung")}),
                            Para(Id("noteText", {.SpaceBefore = 1.5}), "", {Bind("note")})})}));
  t.Body.push_back(flagBlock());
  return t;
}

}  // namespace daze::builtins
