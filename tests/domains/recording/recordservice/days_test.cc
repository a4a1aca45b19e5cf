// The writes of recorded days on a migrated database: their refusals as
// errors with their identity, entries that make and extend their day, and
// the batch that replaces the live days at its dates. No followers: the
// writes alone, no statement recomputed or marked.
#include <fmt/format.h>

#include <functional>
#include <map>

#include "../../login/fixture.h"
#include "domains/recording/recordservice/days.h"

namespace daze::querytest {
namespace {

using recordservice::EntryInput;

// Turns a calendar day into the instant at which it begins, the form in which the writes take
// their day.
SysTime Midnight(Date d) { return SysTime(d); }

class DaysTest : public QueriesTest {
 protected:
  // A failed ASSERT in the base SetUp returns from that function alone. Without the check below,
  // this one would go on to insert rows on a fixture that is not ready.
  void SetUp() override {
    QueriesTest::SetUp();
    if (HasFatalFailure()) return;
    emp_ = NewEmployee("Huber", "Anna");
    // January 2026 lies in a closed settlement.
    const std::string settlement = ids::New();
    Exec("INSERT INTO time_settlement (id, employee_id, period_start, period_end, status, opening_balance_minutes,"
         " earned_minutes, payout_minutes, lieu_minutes, closing_balance_minutes, created_at, updated_at) VALUES ('" +
         settlement + "', '" + emp_ + "', '2026-01-01', '2026-01-31', 'draft', 0, 0, 0, 0, 0, now(), now())");
    // The row goes in as a draft and is closed by this second statement, which also fills the JSON
    // columns, the closing time and the closer. Tests that expect SettledDay depend on it, and
    // they use days from 5 to 20 January.
    Exec("UPDATE time_settlement SET status = 'closed', proposed_json = '{\"days\":[]}',"
         " settled_json = '{\"facts\":{\"differenceMinutes\":0}}', closed_at = now(), closed_by_id = '" +
         emp_ + "' WHERE id = '" + settlement + "'");
  }

  // Builds an approved write without an actor for the fixture's employee. By default it is a
  // working day with no entries. The date is not part of the input but travels beside it as a
  // midnight, so a test can change the employee and keep the day.
  recordservice::DayWrite Write(Date day, std::string kind = "arbeitszeit", std::vector<EntryInput> entries = {}) {
    return {.in = {.EmployeeID = emp_, .Kind = std::move(kind), .Entries = std::move(entries)},
            .approval = "approved",
            .actor = std::nullopt,
            .day = Midnight(day)};
  }

  // The minutes are not worked out from the two times, so the caller must keep them in step: 08:00
  // to 10:00 goes with 120.
  static EntryInput Clocked(std::string start, std::string end, int64_t minutes) {
    return {.StartTime = std::move(start), .EndTime = std::move(end), .Minutes = minutes};
  }

  // Joins the ids of all live days at the date. Two live days would give "a,b", so comparing the
  // result with one id also proves that there is no second.
  std::string LiveDayAt(Date day) {
    return Scalar("SELECT string_agg(id::text, ',') FROM time_day WHERE deleted_at IS NULL AND employee_id = '" +
                  emp_ + "' AND day = '" + DateText(day) + "'");
  }
  // Pads to the ISO form, such as 2026-03-02, for use in SQL text and as the day of a batch pair.
  static std::string DateText(Date d) {
    const std::chrono::year_month_day ymd{d};
    return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  }

  const recordservice::Days days_{nullptr};
  std::string emp_;
};

TEST_F(DaysTest, RefusalsCarryTheirIdentity) {
  // Written outside the transactions of the cases below, so their rollbacks leave it in place and
  // each case meets the same stored day, with its block from 08:00 to 10:00.
  auto stored = days_.Create(ctx_, q(), Write(Day(2026, 3, 2), "arbeitszeit", {Clocked("08:00", "10:00", 120)}));
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  ASSERT_EQ(stored->entries.size(), 1u);
  const recordstore::TimeDay& day = stored->day;
  // One second before the stored UpdatedAt, so as a token it cannot match the row.
  const SysTime moved = day.UpdatedAt - std::chrono::seconds(1);

  // Pairs a write, run on the handle it is given, with a predicate on the error it returns. The
  // predicates look at error types and values, not at message text, so messages can be reworded
  // freely.
  struct Case {
    std::string what;
    std::function<Error(const dbx::Handle&)> write;
    std::function<bool(const Error&)> is;
  };
  const std::vector<Case> cases = {
      {"a day in a closed settlement",
       [&](const dbx::Handle& h) { return days_.Create(ctx_, h, Write(Day(2026, 1, 15))).error(); },
       [](const Error& err) {
         // The error must also name the settlement's period, not just say that some settlement is
         // closed.
         const auto* s = As<recordservice::SettledDay>(err);
         return s && s->period.String() == "2026-01-01 to 2026-01-31";
       }},
      {"a day moved into a closed settlement",
       [&](const dbx::Handle& h) { return days_.Update(ctx_, h, day, Write(Day(2026, 1, 20)), day.UpdatedAt).error(); },
       [](const Error& err) { return As<recordservice::SettledDay>(err) != nullptr; }},
      {"a replaced day under a moved token",
       [&](const dbx::Handle& h) { return days_.Update(ctx_, h, day, Write(day.Day), moved).error(); },
       [](const Error& err) { return Is(err, recordservice::ErrDayChanged); }},
      {"a day of an unknown employee",
       [&](const dbx::Handle& h) {
         // The fresh id belongs to no employee, and 3 March is free and unsettled, which leaves
         // the employee as the reason for the refusal. A second day at a taken date gives the same
         // ErrDayRefused, so callers can't tell the two apart by identity.
         recordservice::DayWrite w = Write(Day(2026, 3, 3));
         w.in.EmployeeID = ids::New();
         return days_.Create(ctx_, h, w).error();
       },
       [](const Error& err) { return Is(err, recordservice::ErrDayRefused); }},
      {"a second live day at a date",
       [&](const dbx::Handle& h) { return days_.Create(ctx_, h, Write(day.Day)).error(); },
       [](const Error& err) { return Is(err, recordservice::ErrDayRefused); }},
      {"a block over a stored block",
       [&](const dbx::Handle& h) {
         // Shares 09:30 to 10:00 with the stored block. The clash must carry both sides, the new
         // block and the stored one.
         return days_.AddEntry(ctx_, h, emp_, Midnight(day.Day), Clocked("09:30", "11:00", 90), std::nullopt).error();
       },
       [](const Error& err) {
         const auto* c = As<recordservice::BlockClash>(err);
         // Compares just the beginning of the stored times, so a longer form such as 08:00:00
         // passes too.
         return c && c->block.Start == "09:30" && c->stored.Start.starts_with("08:00") &&
                c->stored.End.starts_with("10:00");
       }},
      {"an entry of an unknown project",
       [&](const dbx::Handle& h) {
         // A block with minutes but no clock times, so it can't clash with another block. The date
         // has no day yet either, which means the final counts also show that no empty day is left
         // behind.
         EntryInput block{.ProjectID = ids::New(), .ActivityID = ids::New(), .Minutes = 60};
         return days_.AddEntry(ctx_, h, emp_, Midnight(Day(2026, 3, 4)), block, std::nullopt).error();
       },
       [](const Error& err) { return Is(err, recordservice::ErrEntriesRefused); }},
      {"an entry in a closed settlement",
       [&](const dbx::Handle& h) {
         return days_.AddEntry(ctx_, h, emp_, Midnight(Day(2026, 1, 5)), Clocked("08:00", "09:00", 60), std::nullopt)
             .error();
       },
       [](const Error& err) { return As<recordservice::SettledDay>(err) != nullptr; }},
      {"an entry changed under a moved token",
       [&](const dbx::Handle& h) {
         // The new times lie within the entry's own old ones and the day is not settled, so the
         // stale token is what gets this write refused.
         return days_
             .ChangeEntry(ctx_, h, stored->entries[0], day, Clocked("08:00", "09:00", 60), moved, std::nullopt)
             .error();
       },
       [](const Error& err) { return Is(err, recordservice::ErrDayChanged); }},
      {"a batch whose second day is settled",
       [&](const dbx::Handle& h) {
         recordservice::Batch batch;
         // The good day comes first on purpose: the error then has to point at index 1, counted
         // from zero, and not merely at the start of the batch.
         for (Date d : {Day(2026, 3, 9), Day(2026, 1, 12)}) {
           const recordservice::DayWrite w = Write(d);
           // Day rows and pairs are filled in the same order, so one index means the same day in
           // both.
           batch.dayRows.push_back(recordservice::CreateDayRow(ids::New(), "approved", std::nullopt, w.in, d, At(0)));
           batch.pairs.push_back({.employeeId = emp_, .day = DateText(d), .at = w.day});
         }
         return recordservice::Days::StoreBatch(ctx_, h, batch, false, At(0)).error();
       },
       [](const Error& err) {
         // Receives the error at which BatchDay was found. Its first cause holds the actual
         // reason, so a caller learns both which day failed and why.
         Error at;
         const auto* b = As<recordservice::BatchDay>(err, &at);
         return b && b->index == 1 && !at.causes().empty() &&
                As<recordservice::SettledDay>(at.causes().front()) != nullptr;
       }},
  };
  for (const Case& c : cases) {
    // Each case gets its own transaction, because PostgreSQL refuses further statements in one
    // after an error. Rolling back also keeps a write that wrongly succeeded from disturbing the
    // next case.
    auto tx = Begin();
    ASSERT_NE(tx, nullptr);
    const Error err = c.write(q().WithTx(*tx));
    EXPECT_TRUE(err) << c.what;
    // An Error converts to true when it holds a failure. The predicate is skipped for a write that
    // went through, as there is no error to examine.
    if (err) {
      EXPECT_TRUE(c.is(err)) << c.what << ": " << err.message();
    }
    ASSERT_FALSE(tx->Rollback(ctx_));
  }
  // Nothing of the refused writes stayed.
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_day"), "1");
  // The one entry is the block stored at the start, so the refused additions left none behind.
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_entry"), "1");
}

TEST_F(DaysTest, EntriesMakeAndExtendTheirDay) {
  const Date date = Day(2026, 3, 10);
  // No day exists at this date, so adding the entry has to create one. The last argument is the
  // actor, which comes back as UpdatedByID below.
  auto first = days_.AddEntry(ctx_, q(), emp_, Midnight(date), Clocked("07:00", "11:00", 240), emp_);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->day.Kind, "arbeitszeit");
  EXPECT_EQ(first->day.Approval, "approved");
  EXPECT_EQ(first->day.UpdatedByID, emp_);
  ASSERT_EQ(first->entries.size(), 1u);

  // A block that only touches the stored one joins the day behind it.
  auto second = days_.AddEntry(ctx_, q(), emp_, Midnight(date), Clocked("11:00", "12:30", 90), std::nullopt);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->day.ID, first->day.ID);
  // UpdatedAt serves as the change token, so adding an entry must move it even though the day
  // keeps its id. Otherwise a client holding the older day could overwrite the new entry
  // unnoticed.
  EXPECT_GT(second->day.UpdatedAt, first->day.UpdatedAt);
  ASSERT_EQ(second->entries.size(), 2u);
  EXPECT_EQ(second->entries[1].ID, second->entry.ID);
  // Sort orders count from zero, so the second block gets 1.
  EXPECT_EQ(second->entries[1].SortOrder, 1);

  // A changed entry is not checked against its own stored block.
  auto changed = days_.ChangeEntry(ctx_, q(), first->entry, second->day, Clocked("06:30", "11:00", 270),
                                   second->day.UpdatedAt, std::nullopt);
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  // The new 06:30 to 11:00 covers the entry's old 07:00 to 11:00 and touches the second block at
  // 11:00; neither counts as a clash. The call passes second->day, since the token in first->day
  // went stale with the second addition.
  EXPECT_EQ(changed->entry.Minutes, 270);
  EXPECT_GT(changed->day.UpdatedAt, second->day.UpdatedAt);
  EXPECT_EQ(LiveDayAt(date), first->day.ID);
}

TEST_F(DaysTest, ABatchReplacesTheLiveDaysAtItsDates) {
  const Date date = Day(2026, 3, 16);
  auto leave = days_.Create(ctx_, q(), Write(date, "urlaub"));
  ASSERT_TRUE(leave.ok()) << leave.error().message();

  // PostgreSQL keeps timestamps to the microsecond. Cutting finer digits off first means that the
  // value in memory and the stored one are equal.
  const SysTime now = std::chrono::floor<std::chrono::microseconds>(Now());
  recordservice::Batch batch;
  const recordservice::DayWrite w = Write(date, "arbeitszeit", {Clocked("08:00", "12:00", 240)});
  batch.dayRows.push_back(recordservice::CreateDayRow(ids::New(), "approved", std::nullopt, w.in, date, now));
  // The entry is tied to its day by the day row's id, so the day row has to be built first.
  batch.entryRows.push_back(recordservice::EntryRow(ids::New(), batch.dayRows[0].ID, 0, w.in.Entries[0]));
  batch.pairs.push_back({.employeeId = emp_, .day = DateText(date), .at = w.day});
  // Working time is not leave, so nothing is noted. The map being empty here proves that the
  // "urlaub" found later was put there by StoreBatch.
  batch.noteLeaveKind(emp_, "arbeitszeit");
  EXPECT_TRUE(batch.leaveKinds.empty());

  auto tx = Begin();
  ASSERT_NE(tx, nullptr);
  const dbx::Handle h = q().WithTx(*tx);
  // With true, live days at the batch's dates give way to the new ones, and the result counts the
  // days replaced. The batch itself is changed too: the leave kinds are added to it.
  auto replaced = recordservice::Days::StoreBatch(ctx_, h, batch, true, now);
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  EXPECT_EQ(*replaced, 1);
  // The replaced day's leave kind is noted for the follow-ups.
  EXPECT_EQ(batch.leaveKinds, (std::map<std::string, std::string>{{emp_, "urlaub"}}));
  // Runs after StoreBatch, which fills the leave kinds, and before the commit, on the same handle,
  // so its work stands or falls with the stored days.
  ASSERT_FALSE(days_.FollowUpBatch(ctx_, h, batch, now));
  ASSERT_FALSE(tx->Commit(ctx_));

  EXPECT_EQ(LiveDayAt(date), batch.dayRows[0].ID);
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_entry WHERE time_day_id = '" + batch.dayRows[0].ID + "'"), "1");
  // The replaced day is gone at the instant its successor was made.
  EXPECT_EQ(Scalar("SELECT (SELECT deleted_at FROM time_day WHERE id = '" + leave->day.ID +
                   "') = (SELECT created_at FROM time_day WHERE id = '" + batch.dayRows[0].ID + "')"),
            "t");
}

}  // namespace
}  // namespace daze::querytest
