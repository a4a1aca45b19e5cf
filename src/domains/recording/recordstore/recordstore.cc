// The statements of time days and their entries, one each, and the JSON
// documents of rows that the set-based inserts and lookups take.
#include "domains/recording/recordstore/recordstore.h"

#include <chrono>
#include <optional>
#include <set>
#include <string_view>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/json/writer.h"
#include "data/tally/tally.h"

namespace daze::recordstore {

namespace {

// Runs the statements on time days and entries against the connection or transaction the caller
// hands in, and returns their errors unchanged. Most functions pass their arguments straight to
// one generated query; CountTimeDays may answer from kept totals instead, and PreviousDayEntries
// and EntriesOfDays combine several lookups. For set-based statements, encodeRows writes the rows
// through the writeBulkRow overload of their type into one JSON text, which the caller then passes
// to the matching insert or lookup. The member names in those overloads are a contract with the
// SQL that reads them and must change together with it.
void nullableText(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  if (v) {
    w.Field(key, *v);
  } else {
    w.Key(key).Null();
  }
}

// Absent is written as an explicit null and a present 0 as 0, so "not corrected" and "corrected to
// zero minutes" stay distinct, and objects of one kind have the same members.
void nullableInt(json::Writer& w, std::string_view key, const std::optional<int64_t>& v) {
  if (v) {
    w.Field(key, *v);
  } else {
    w.Key(key).Null();
  }
}

// A day row in the snake-case members of the set-based insert.
void writeBulkRow(json::Writer& w, const sql::CreateTimeDayParams& r) {
  // The day goes in as a plain date without a time, so no time zone can shift it.
  w.BeginObject().Field("id", r.ID).Field("employee_id", r.EmployeeID).Field("day", FormatDate(r.Day));
  w.Field("kind", r.Kind).Field("approval", r.Approval);
  nullableText(w, "absence_start_time", r.AbsenceStartTime);
  nullableText(w, "absence_end_time", r.AbsenceEndTime);
  nullableText(w, "travel_note", r.TravelNote);
  nullableText(w, "note", r.Note);
  nullableInt(w, "overtime_carry_minutes", r.OvertimeCarryMinutes);
  // Written with the fraction of a second: updated_at is the version token that later updates
  // compare, and a value cut to whole seconds would lose part of it.
  w.Field("created_at", FormatRFC3339Nano(r.CreatedAt)).Field("updated_at", FormatRFC3339Nano(r.UpdatedAt));
  nullableText(w, "updated_by_id", r.UpdatedByID);
  w.EndObject();
}

// An entry row likewise.
void writeBulkRow(json::Writer& w, const sql::InsertTimeEntryParams& r) {
  // The entry names its day by an id already set in the row, so the documents of days and entries
  // can both be built before either is inserted.
  w.BeginObject().Field("id", r.ID).Field("time_day_id", r.TimeDayID);
  nullableText(w, "project_id", r.ProjectID);
  nullableText(w, "sub_project_id", r.SubProjectID);
  nullableText(w, "activity_id", r.ActivityID);
  nullableText(w, "start_time", r.StartTime);
  nullableText(w, "end_time", r.EndTime);
  // These two are plain integers and are always written as numbers; the optional minutes below may
  // be null.
  w.Field("sort_order", r.SortOrder).Field("minutes", r.Minutes);
  nullableInt(w, "corrected_minutes", r.CorrectedMinutes);
  nullableInt(w, "overtime_minutes", r.OvertimeMinutes);
  nullableText(w, "note", r.Note);
  w.EndObject();
}

// The day is written as it stands, without the FormatDate used for a day row, so the caller has to
// supply it in the form the lookup compares.
void writeBulkRow(json::Writer& w, const DayKey& k) {
  w.BeginObject().Field("employee_id", k.EmployeeID).Field("day", k.Day).EndObject();
}

// The rows as one JSON array of objects.
template <class Row>
Result<std::string> encodeRows(const std::vector<Row>& rows) {
  // Declared before the writer, which keeps a pointer to it.
  std::string out;
  json::Writer w(&out);
  w.BeginArray();
  // The overload is chosen by the row type, so a new kind of row needs only its own writeBulkRow.
  // No rows give an empty array.
  for (const Row& r : rows) writeBulkRow(w, r);
  w.EndArray();
  // The writer is asked for its error once, after the last row; on failure the partial text is
  // dropped and not returned.
  if (w.error()) return w.error();
  return out;
}

}  // namespace

// The text InsertTimeDays takes.
Result<std::string> DaysDocument(const std::vector<sql::CreateTimeDayParams>& days) { return encodeRows(days); }

Result<std::string> EntriesDocument(const std::vector<sql::InsertTimeEntryParams>& entries) {
  return encodeRows(entries);
}

// The text ListOpenTimeDaysByEmployeeDays takes.
Result<std::string> PairsDocument(const std::vector<DayKey>& pairs) { return encodeRows(pairs); }

Result<TimeDay> CreateTimeDay(const Context& ctx, dbx::DBTX& db, const sql::CreateTimeDayParams& arg) {
  return sql::Queries(db).CreateTimeDay(ctx, arg);
}

// Gives no rows back, unlike CreateTimeDay, so a batch caller has to know its ids beforehand.
Error InsertTimeDays(const Context& ctx, dbx::DBTX& db, const std::string& days) {
  return sql::Queries(db).InsertTimeDays(ctx, days);
}

Result<TimeDay> GetTimeDay(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetTimeDay(ctx, id);
}

// A date without a day comes back as ErrNoRows. Days::AddEntry and PreviousDayEntries rely on
// telling that apart from a real failure.
Result<TimeDay> GetTimeDayByEmployeeDay(const Context& ctx, dbx::DBTX& db,
                                        const sql::GetTimeDayByEmployeeDayParams& arg) {
  return sql::Queries(db).GetTimeDayByEmployeeDay(ctx, arg);
}

// The parameters carry the expected token next to the new stamp; Days::Update reads ErrNoRows from
// here as a day that changed meanwhile.
Result<TimeDay> UpdateTimeDay(const Context& ctx, dbx::DBTX& db, const sql::UpdateTimeDayParams& arg) {
  return sql::Queries(db).UpdateTimeDay(ctx, arg);
}

// Takes no expected token: it serves the adding of an entry, where the caller has not loaded a
// version of the day.
Result<TimeDay> BumpOpenTimeDay(const Context& ctx, dbx::DBTX& db, const sql::BumpOpenTimeDayParams& arg) {
  return sql::Queries(db).BumpOpenTimeDay(ctx, arg);
}

// The variant for a caller that has loaded the day: it also passes the token it saw, and
// Days::ChangeEntry reads ErrNoRows as a changed day.
Result<TimeDay> BumpOpenTimeDayExpected(const Context& ctx, dbx::DBTX& db,
                                        const sql::BumpOpenTimeDayExpectedParams& arg) {
  return sql::Queries(db).BumpOpenTimeDayExpected(ctx, arg);
}

// The returned rows carry employee and kind, from which Days::Approve works out whose leave
// statement to mark.
Result<std::vector<sql::ApproveTimeDaysRow>> ApproveTimeDays(const Context& ctx, dbx::DBTX& db,
                                                             const sql::ApproveTimeDaysParams& arg) {
  return sql::Queries(db).ApproveTimeDays(ctx, arg);
}

Error SoftDeleteTimeDays(const Context& ctx, dbx::DBTX& db, const sql::SoftDeleteTimeDaysParams& arg) {
  return sql::Queries(db).SoftDeleteTimeDays(ctx, arg);
}

Error DeleteTimeDay(const Context& ctx, dbx::DBTX& db, const sql::DeleteTimeDayParams& arg) {
  return sql::Queries(db).DeleteTimeDay(ctx, arg);
}

Result<int64_t> CanViewTimeDay(const Context& ctx, dbx::DBTX& db, const sql::CanViewTimeDayParams& arg) {
  return sql::Queries(db).CanViewTimeDay(ctx, arg);
}

// A single bound is enough to rule out the kept totals, since they are not split by date.
Result<int64_t> CountTimeDays(const Context& ctx, dbx::DBTX& db, const sql::CountTimeDaysParams& arg) {
  // Without a period the kept totals answer: all days, or one employee's
  // (the viewer's own, or the one asked for when the viewer sees all).
  if (!arg.FromDay && !arg.ToDay) {
    if (arg.ViewerSeesAll == 1) {
      if (!arg.EmployeeID) return tally::Count(ctx, db, tally::kTimeDay);
      return tally::CountGroup(ctx, db, tally::kTimeDay, *arg.EmployeeID);
    }
    // A viewer with limited sight gets their own total when asking for themselves or for nobody in
    // particular. If viewer "a" asks for "b", the test fails and the query below decides, given
    // both ids and the flag.
    if (!arg.EmployeeID || *arg.EmployeeID == arg.ViewerEmployeeID) {
      return tally::CountGroup(ctx, db, tally::kTimeDay, arg.ViewerEmployeeID);
    }
  }
  // Takes the same viewer, employee and period filters as ListTimeDays. A filter added to only one
  // of them would make the total disagree with the pages.
  return sql::Queries(db).CountTimeDaysOnKey(ctx, {.ViewerSeesAll = arg.ViewerSeesAll,
                                                    .ViewerEmployeeID = arg.ViewerEmployeeID,
                                                    .EmployeeID = arg.EmployeeID,
                                                    .FromDay = arg.FromDay,
                                                    .ToDay = arg.ToDay});
}

// The fields are copied one by one because the query has a parameter type of its own; a new filter
// has to be added here too, or it is silently ignored.
Result<std::vector<TimeDay>> ListTimeDays(const Context& ctx, dbx::DBTX& db, const sql::ListTimeDaysParams& arg) {
  return sql::Queries(db).ListTimeDaysOnKey(ctx, {.Limit = arg.Limit,
                                                   .Offset = arg.Offset,
                                                   .ViewerSeesAll = arg.ViewerSeesAll,
                                                   .ViewerEmployeeID = arg.ViewerEmployeeID,
                                                   .EmployeeID = arg.EmployeeID,
                                                   .FromDay = arg.FromDay,
                                                   .ToDay = arg.ToDay});
}

Result<std::vector<TimeDay>> ListOpenTimeDaysByEmployeeDays(const Context& ctx, dbx::DBTX& db,
                                                            const std::string& pairs) {
  return sql::Queries(db).ListOpenTimeDaysByEmployeeDays(ctx, pairs);
}

Result<std::vector<sql::ListRequestedTimeDaysRow>> ListRequestedTimeDays(const Context& ctx, dbx::DBTX& db) {
  return sql::Queries(db).ListRequestedTimeDays(ctx);
}

Result<std::vector<sql::ListRequestedTimeDaysInRow>> ListRequestedTimeDaysIn(
    const Context& ctx, dbx::DBTX& db, const sql::ListRequestedTimeDaysInParams& arg) {
  return sql::Queries(db).ListRequestedTimeDaysIn(ctx, arg);
}

Result<int64_t> CountRequestedQuotaDaysByEmployee(const Context& ctx, dbx::DBTX& db,
                                                  const sql::CountRequestedQuotaDaysByEmployeeParams& arg) {
  return sql::Queries(db).CountRequestedQuotaDaysByEmployee(ctx, arg);
}

Result<std::vector<sql::ListAbsenceDaysRow>> ListAbsenceDays(const Context& ctx, dbx::DBTX& db,
                                                             const sql::ListAbsenceDaysParams& arg) {
  return sql::Queries(db).ListAbsenceDays(ctx, arg);
}

Result<int64_t> ExistsActivity(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).ExistsActivity(ctx, id);
}

Result<int64_t> ExistsSubProjectInProject(const Context& ctx, dbx::DBTX& db,
                                          const sql::ExistsSubProjectInProjectParams& arg) {
  return sql::Queries(db).ExistsSubProjectInProject(ctx, arg);
}

Result<TimeEntry> InsertTimeEntry(const Context& ctx, dbx::DBTX& db, const sql::InsertTimeEntryParams& arg) {
  return sql::Queries(db).InsertTimeEntry(ctx, arg);
}

Error InsertTimeEntries(const Context& ctx, dbx::DBTX& db, const std::string& entries) {
  return sql::Queries(db).InsertTimeEntries(ctx, entries);
}

Result<TimeEntry> GetTimeEntry(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetTimeEntry(ctx, id);
}

Result<TimeEntry> UpdateTimeEntry(const Context& ctx, dbx::DBTX& db, const sql::UpdateTimeEntryParams& arg) {
  return sql::Queries(db).UpdateTimeEntry(ctx, arg);
}

// Takes only an id and no deletion stamp, unlike DeleteTimeDay.
Error DeleteTimeEntry(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).DeleteTimeEntry(ctx, id);
}

Error DeleteEntriesByDay(const Context& ctx, dbx::DBTX& db, const std::string& time_day_id) {
  return sql::Queries(db).DeleteEntriesByDay(ctx, time_day_id);
}

Result<std::vector<TimeEntry>> ListEntriesByDay(const Context& ctx, dbx::DBTX& db, const std::string& time_day_id) {
  return sql::Queries(db).ListEntriesByDay(ctx, time_day_id);
}

Result<int64_t> NextTimeEntrySortOrder(const Context& ctx, dbx::DBTX& db, const std::string& time_day_id) {
  return sql::Queries(db).NextTimeEntrySortOrder(ctx, time_day_id);
}

Result<sql::GetMostBookedActivityForEmployeeRow> GetMostBookedActivityForEmployee(const Context& ctx, dbx::DBTX& db,
                                                                                  const std::string& employee_id) {
  return sql::Queries(db).GetMostBookedActivityForEmployee(ctx, employee_id);
}

Result<std::vector<sql::ListLastActivityPerProjectForEmployeeRow>> ListLastActivityPerProjectForEmployee(
    const Context& ctx, dbx::DBTX& db, const sql::ListLastActivityPerProjectForEmployeeParams& arg) {
  return sql::Queries(db).ListLastActivityPerProjectForEmployee(ctx, arg);
}

// Looks at the calendar day before, not the last day worked: for a Monday it reads Sunday.
Result<std::vector<TimeEntry>> PreviousDayEntries(const Context& ctx, dbx::DBTX& db, const std::string& employee_id,
                                                  SysTime day) {
  // The time of day is cut off before the step back: 2024-03-01 10:00 gives 2024-02-29.
  const Date previous = std::chrono::floor<std::chrono::days>(day) - std::chrono::days(1);
  auto row = GetTimeDayByEmployeeDay(ctx, db, {.EmployeeID = employee_id, .Day = previous});
  if (!row.ok()) {
    // No day before is an ordinary case and gives an empty list, so the caller cannot tell it from
    // a day without entries.
    if (Is(row.error(), ErrNoRows)) return std::vector<TimeEntry>{};
    return row.error();
  }
  return ListEntriesByDay(ctx, db, row->ID);
}

// Collects, for a page of days, their own entries and those of the day before, both keyed by the
// page day's id. Two queries serve the whole page, however many days it has.
Result<DayEntries> EntriesOfDays(const Context& ctx, dbx::DBTX& db, const std::vector<TimeDay>& days) {
  DayEntries out;
  if (days.empty()) return out;
  // Parallel lists: employees[i] and before[i] together name one day to look up, so both must grow
  // in step.
  std::vector<std::string> employees, before;
  employees.reserve(days.size());
  before.reserve(days.size());
  for (const TimeDay& d : days) {
    employees.push_back(d.EmployeeID);
    before.push_back(FormatDate(d.Day - std::chrono::days(1)));
  }
  auto earlier = sql::Queries(db).ListTimeDaysByEmployeeDays(ctx, {.EmployeeIds = employees, .Days = before});
  if (!earlier.ok()) return earlier.error();
  std::map<std::string, std::vector<std::string>> followers;  // day before's id -> page days
  std::vector<std::string> ids;
  ids.reserve(days.size() + earlier->size());
  // With 4 and 5 March of one employee on the page, 4 March is listed here and again as the day
  // before 5 March. The grouping below counts on its entries coming back once all the same.
  for (const TimeDay& d : days) ids.push_back(d.ID);
  for (const TimeDay& e : *earlier) {
    ids.push_back(e.ID);
    for (const TimeDay& d : days) {
      // Both employee and date must match, since `earlier` mixes the employees of the page. The
      // scan compares each earlier day with each page day, which suits a page but not a long list.
      if (d.EmployeeID == e.EmployeeID && d.Day - std::chrono::days(1) == e.Day) followers[e.ID].push_back(d.ID);
    }
  }
  auto entries = sql::Queries(db).ListEntriesByDays(ctx, ids);
  if (!entries.ok()) return entries.error();
  std::set<std::string> on_page;
  for (const TimeDay& d : days) on_page.insert(d.ID);
  for (TimeEntry& e : *entries) {
    if (auto f = followers.find(e.TimeDayID); f != followers.end()) {
      // Copied, not moved, because the same entry may be needed for another page day and for its
      // own day below.
      for (const std::string& id : f->second) out.previous[id].push_back(e);
    }
    // The move comes last, after the copies are made. Entries of days fetched only as a day before
    // are kept out of `own`. A page day without entries gets no key at all, so readers have to
    // allow for a missing one.
    if (on_page.contains(e.TimeDayID)) out.own[e.TimeDayID].push_back(std::move(e));
  }
  return out;
}

}  // namespace daze::recordstore
