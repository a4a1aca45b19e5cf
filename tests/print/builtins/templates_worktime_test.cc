// The built-in work-time statement template checked on the layouts of
// changed records: the day table, sums, header, figure sections, contracts
// and flags.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "templates_support.h"

namespace daze::builtins {
namespace {

using ::testing::ElementsAre;

// Checks the work-time statement by changing fields of the sample record and laying it out again
// through Stated. Single figures and lines are looked up by id, while tables are also reduced to a
// GridShape, their head texts, head ids and cell counts, so that a column missing from one row
// shows up. Minutes in the record print as hours with a decimal comma, so 45 becomes "0,75".
// Several tests build on one record step by step, so the order of their changes matters: a later
// layout still contains the earlier ones.
struct GridShape {
  std::vector<std::string> head, headIds;
  std::vector<size_t> cells;
};

// Returns an empty shape when the id is unknown or is not a grid. The first entry of cells is the
// head if there is one, followed by the rows from top to bottom, including a sum row.
GridShape ShapeOf(const Laid& l, const std::string& id) {
  GridShape out;
  const auto* g = l.get<render::Grid>(id);
  if (!g) return out;
  // A scratch layout: putting one head cell in as its body lets ids() and text() work on that cell
  // alone.
  Laid cells;
  if (g->Head) {
    for (const auto& c : g->Head->Cells) {
      cells.l.Body = c;
      const auto ids = cells.ids();
      // The first node stands for the whole cell. A cell without nodes adds "" to both lists,
      // which keeps them aligned with the columns.
      out.headIds.push_back(ids.empty() ? "" : ids[0]);
      out.head.push_back(ids.empty() ? "" : cells.text(ids[0]));
    }
    out.cells.push_back(g->Head->Cells.size());
  }
  for (const auto& r : g->Rows) out.cells.push_back(r.Cells.size());
  return out;
}

TEST(Worktime, DayTableVariants) {
  struct Case {
    // The two flags switch columns independently of the day data, which stays the same in all four
    // cases.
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
    w.HasExcluded.V = c.excluded;
    w.HasAbsence.V = c.absence;
    Laid l = Stated(w);
    const GridShape shape = ShapeOf(l, "days");
    EXPECT_EQ(shape.head, c.head);
    // The letter belongs to the column, not to its position: without "keine NAZ" the eighth and
    // last column is still I, so a letter is skipped and not reassigned.
    EXPECT_EQ(shape.headIds.back(), c.lastHeadId);
    EXPECT_EQ(shape.headIds.front(), "daysHeadA");
    // Head, three days and the sum row: as many cells as columns.
    EXPECT_EQ(shape.cells, std::vector<size_t>(5, c.head.size())) << c.head.size();
    // The column definitions are a separate list and have to follow the same flags as the cells.
    EXPECT_EQ(l.get<render::Grid>("days")->Columns.size(), c.head.size());
  }
  const render::Template t = worktimeTemplate();
  EXPECT_EQ(t.Theme, "worktime");
  // Only the total of the four margins is pinned.
  EXPECT_EQ(t.Page.MarginTop + t.Page.MarginBottom + t.Page.MarginLeft + t.Page.MarginRight, 70);
}

TEST(Worktime, DayRowsAndSums) {
  Worktime w = SampleWorktime();
  w.HasAbsence.V = true;
  w.HasExcluded.V = true;
  // The mark brings its own space, since it is printed directly in front of the weekday.
  w.Days[0].Mark = {"! "};
  w.Days[0].Excluded = {0};
  // Inserting at index 1 moves the later sample days down by one: the second day becomes "#3" and
  // the third "#4". Recorded and Target are filled on purpose, so that their empty cells below
  // prove the row suppresses them.
  w.Days.insert(w.Days.begin() + 1, WorktimeDay{.Date = w.Days[0].Date,
                                                .From1 = render::Time{.Hour = 18},
                                                .To1 = render::Time{.Hour = 19},
                                                .Recorded = {60},
                                                .Target = {60},
                                                .IsContinuation = {true}});
  Laid l = Stated(w);
  EXPECT_EQ(l.text("daysDate#1"), "! Mo 01.06.2026");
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
  // The sum prints a zero that the day cell above leaves out.
  EXPECT_EQ(l.text("daysSumExcluded"), "0,00");
  EXPECT_EQ(l.text("daysSumLabel"), "Summe");
  // The subdued Saturday in the muted colour, the working Monday not.
  EXPECT_EQ(FirstRunStyle(l, "daysDate#4").Color, "#4b5563");
  EXPECT_EQ(FirstRunStyle(l, "daysDate#1").Color, "#111827");

  w.Days.clear();
  const GridShape empty = ShapeOf(Stated(w), "days");
  // Both flags are still set, so the head and the sum row have ten cells each even without days.
  EXPECT_EQ(empty.cells, std::vector<size_t>(2, 10));  // head and sum
}

TEST(Worktime, HeaderNoteAndTitle) {
  struct Case {
    const char *street, *postal, *city;
    // The space appears only between two given values: "1010" and "Wien" give "1010 Wien", either
    // one alone has no stray space, and with neither the line is gone.
    const char* cityLine;  // nullptr: no line
  } cases[] = {{"Gasse 1", "1010", "Wien", "1010 Wien"},
               {"", "1010", "", "1010"},
               {"", "", "Wien", "Wien"},
               {"", "", "", nullptr}};
  for (const Case& c : cases) {
    Worktime w = SampleWorktime();
    w.Org.Street = {c.street};
    w.Org.PostalCode = {c.postal};
    w.Org.City = {c.city};
    Laid l = Stated(w);
    // The first character is zero exactly for the empty string, so this expects the street line
    // only when a street is given.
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
  // ids() returns its own vector, so the list outlives the temporary layout.
  const std::vector<std::string> ids = Stated(w).ids();
  // Gives the position in document order; an id that is not found gives the size of the list,
  // which is beyond every real position.
  const auto at = [&ids](const std::string& id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  EXPECT_LT(at("contracts"), at("note"));
  EXPECT_LT(at("noteText"), at("draft"));
  EXPECT_EQ(Stated(w).text("noteText"), "Zeiten nachgetragen.");
}

TEST(Worktime, FigureSections) {
  Worktime w = SampleWorktime();
  Laid l = Stated(w);
  for (const char* t : {"monthFigures", "overtimeFigures", "vacationFigures"}) {
    // The outer two of the four columns have no heading text.
    EXPECT_EQ(ShapeOf(l, t).head, (std::vector<std::string>{"", "Stunden", "Tage", ""})) << t;
  }
  // The figures use the typographic minus sign, not a hyphen, so expected strings have to contain
  // the same character.
  EXPECT_EQ(l.text("differenceFigure"), "−7,50");
  EXPECT_EQ(l.text("openingFigure"), "+2,00");
  EXPECT_EQ(l.text("earnedFigure"), "0,00");  // zero: no sign
  EXPECT_EQ(l.text("closingOvertimeFigure"), "+2,50");
  EXPECT_EQ(l.text("payoutFigure"), "0,00");
  EXPECT_EQ(l.text("absenceLabel#1"), "Fehlzeit Urlaub");
  EXPECT_EQ(l.text("absenceDays#1"), "1,00");
  const auto* month = l.get<render::Grid>("monthFigures");
  // The rows are read by index below: 2 is the difference, which has a rule above it, and 1 is the
  // row before it.
  ASSERT_EQ(month->Rows.size(), 4u);
  EXPECT_TRUE(month->Rows[2].Style.RuleAbove.has_value());  // difference: "sum"
  EXPECT_FALSE(month->Rows[1].Style.RuleAbove.has_value());
  EXPECT_EQ(l.find("correction"), nullptr);
  EXPECT_EQ(l.find("flextimePeriod"), nullptr);

  // Minus 30 minutes print as "−0,50".
  w.Overtime.Correction = render::Duration{-30};
  w.Overtime.CorrectionNote = {"Nachtrag"};
  // Without a number of days the row stays and its days cell is empty.
  w.Absences[0].Days.reset();
  // The limit of 3000 minutes is 50,00 hours and the 3120 worked are 52,00. Closing and OverDebit
  // are already filled here although the period has not been settled.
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

  // Setting the settlement date brings out the values stored earlier: −90 minutes as "−1,50" and
  // 15 as "0,25".
  w.Flextime->SettledOn = {2026, 6, 30};
  w.Flextime->MonthExcluded = render::Duration{45};
  Laid settled = Stated(w);
  EXPECT_EQ(settled.text("settledOnNote"), "30.06.2026");
  EXPECT_EQ(settled.text("closingFigure"), "−1,50");
  EXPECT_EQ(settled.text("overDebitFigure"), "0,25");
  EXPECT_EQ(settled.text("monthExcludedFigure"), "0,75");
  EXPECT_EQ(settled.find("excessLabel"), nullptr);
  EXPECT_EQ(settled.find("balanceHiddenLabel"), nullptr);

  // The closing value is still in the record, but the flag replaces its line with a note. The
  // over-debit moves to a row with another id and keeps its value.
  w.Flextime->BalanceNotStated.V = true;
  Laid hidden = Stated(w);
  EXPECT_EQ(hidden.text("balanceHiddenNote"), "in dieser Fassung nicht ausgewiesen");
  EXPECT_EQ(hidden.text("balanceHiddenFigure"), "");
  EXPECT_EQ(hidden.find("closingLabel"), nullptr);
  EXPECT_EQ(hidden.text("hiddenOverDebitFigure"), "0,25");

  // Leave: absent without data; a given zero prints its row with an empty figure.
  w.VacationBalance.reset();
  // A present zero and an absent value are different inputs: the zero keeps the row, while the
  // reset below leaves nothing to show and removes the whole section.
  w.VacationTaken = render::Duration{0};
  Laid zero = Stated(w);
  EXPECT_EQ(zero.text("vacationTakenLabel"), "Urlaub im Monat");
  EXPECT_EQ(zero.text("vacationTakenFigure"), "");
  EXPECT_EQ(zero.find("vacationBalanceLabel"), nullptr);
  w.VacationTaken.reset();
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
    // The added contract has no end and no workload, so its period ends after the dash and its
    // workload prints as "—".
    w.Contracts.push_back(WorktimeContract{.StartsOn = {2027, 1, 1}, .WeekHours = {1200}});
    GridShape shape = ShapeOf(Stated(w), "contractTable");
    EXPECT_EQ(shape.head, c.head);
    // Three rows: the head, the contract of the sample and the one added above.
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
    // The head and one row for the message, which still needs as many cells as there are columns.
    EXPECT_EQ(ShapeOf(none, "contractTable").cells, std::vector<size_t>(2, c.head.size()));
  }

  Worktime w = SampleWorktime();
  // The sample has no agreements, and then not even an empty box may remain.
  EXPECT_EQ(Stated(w).find("agreements"), nullptr);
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
  // The caps and limits are given in minutes: 1200 and 600 become +20,00 and −10,00, the 480 in
  // the pattern 8,00, and the daily maximum of 600 becomes 10,00.
  EXPECT_EQ(l.text("agreement#1"),
            "01.01.2026 – 31.12.2026: Gleitzeit, Durchrechnung 6 Monate, Übertrag höchstens +20,00 / −10,00 Stunden, "
            "fiktive Normalarbeitszeit Mo 8,00, Gleitzeitrahmen 07:00–19:00, Normalarbeitszeit täglich höchstens "
            "10,00 Stunden");
  // Without a frame the sentence ends with the notice. Matching the end shows that the daily
  // maximum of 720 minutes does not follow it.
  EXPECT_THAT(l.text("agreement#2"), ::testing::EndsWith("keine, Gleitzeitrahmen in dieser Fassung nicht ausgewiesen"));
  // The flag wins over the list: both agreements are still in the record, yet only the notice
  // appears.
  w.AgreementsUnknown.V = true;
  Laid unknown = Stated(w);
  EXPECT_EQ(unknown.text("agreementsHidden"), "Gleitzeitdaten in dieser Fassung nicht ausgewiesen");
  EXPECT_EQ(unknown.find("agreement#1"), nullptr);
}

TEST(Worktime, Flags) {
  Worktime w = SampleWorktime();
  // With the draft flag off no flag is left, and the box itself has to disappear.
  w.Draft.V = false;
  EXPECT_EQ(Stated(w).find("flags"), nullptr);
  w.ReleasedOn = {2026, 6, 30};
  // The fields are set in a different order from the one expected below, so the order must come
  // from the template.
  w.ReleaseChanged.V = true;
  w.AzgViolationDays = {.Parts = {render::Number{.Units = 3}, render::Text{" Tagen"}}};
  w.Error = {"Division"};
  w.HasGap.V = true;
  Laid l = Stated(w);
  // ids() covers the whole document, so this can only ask for a superset. The exact set and order
  // are checked on the children of the box.
  EXPECT_THAT(l.ids(), ::testing::IsSupersetOf({"flags", "released", "gap", "azg", "error", "changed"}));
  std::vector<std::string> order;
  // The layout needs a name here: a temporary inside the range expression could be destroyed
  // before the loop runs.
  for (const LNode& n : l.get<render::Box>("flags")->Children) order.push_back(IdOf(n));
  EXPECT_THAT(order, ElementsAre("released", "gap", "azg", "error", "changed"));
  EXPECT_EQ(l.text("released"), "Abgeschlossen am 30.06.2026.");
  EXPECT_EQ(l.text("error"), "Berechnungsfehler: Division");
  // The day count is made of parts, the number 3 and the text " Tagen", which have to join without
  // an extra space.
  EXPECT_THAT(l.text("azg"), ::testing::StartsWith("An 3 Tagen könnten Grenzen des AZG "));
  EXPECT_THAT(l.text("azg"), ::testing::HasSubstr("mit „!“ gekennzeichnet"));
  EXPECT_EQ(FirstRunStyle(l, "gap").Color, "#4b5563");
}

}  // namespace
}  // namespace daze::builtins
