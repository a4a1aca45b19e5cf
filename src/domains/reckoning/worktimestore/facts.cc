// Loading an employee's facts over a range of days, the month selections on
// them, and the public holidays of the organisation's region.
#include <algorithm>
#include <chrono>
#include <memory>

#include "base/core/errors.h"
#include "base/json/json.h"
#include "base/rational/ratcol/ratcol.h"
#include "data/dbx/dbx.h"
#include "data/dbx/null.h"
#include "domains/leave/vacationstore/vacationstore.h"
#include "domains/reckoning/worktimelaw/weeks.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/staff/staffstore/staffstore.h"

namespace daze::worktimestore {

namespace ws = worktimestatement;
using namespace std::chrono;

// Returned by holidayList when the service has no Region callback; holidaysFor turns it, like
// every other failure, into "holidays not known".
const Error ErrNoRegion = Error::New("no holiday region is configured");

namespace {

std::string dayText(Date d) { return FormatDate(d); }

ratcol::NullInt64 nullInt(const std::optional<int64_t>& v) { return v ? ratcol::Int(*v) : ratcol::Null(); }

// The date `n` days before a "YYYY-MM-DD" text; text that is no date comes
// back unchanged.
std::string daysBefore(std::string_view day, int n) {
  auto d = ParseDate(day);
  if (!d) return std::string(day);
  return FormatDate(sys_days(*d) - days(n));
}

ws::Contract contractOf(const staffstore::EmploymentPeriod& p) {
  ws::Contract c;
  c.StartsOn = dayText(p.StartsOn);
  c.EndsOn = dbx::DateString(p.EndsOn);
  c.EmploymentPeriodID = p.ID;
  c.WeekdayMinutes = {p.MinutesMon, p.MinutesTue, p.MinutesWed, p.MinutesThu,
                      p.MinutesFri, p.MinutesSat, p.MinutesSun};
  c.ReferenceMinutesPerWeek = p.ReferenceMinutesPerWeek;
  c.WorkloadPercent = p.WorkloadPercent;
  // The agreed weeks are stored as numerator and denominator, each of which may be null, and are
  // joined into one exact ratio here.
  c.AgreedWeeks = vacation::Weeks(ratcol::Rat(nullInt(p.AgreedWeeksNum), nullInt(p.AgreedWeeksDen)));
  c.HoursDeductionAgreed = p.HoursDeductionAgreed;
  c.WeeklyWageCents = p.WeeklyWageCents;
  // Tests whether either answer was recorded, not whether it is yes. A stored "no" therefore gives
  // a supplement with false in it, and only two missing answers leave the supplement unset.
  if (p.SupplementStatedInContract || p.SupplementStatedOnEveryPayslip) {
    c.Supplement = vacation::Supplement{p.SupplementStatedInContract.value_or(false),
                                        p.SupplementStatedOnEveryPayslip.value_or(false)};
  }
  c.Reduction = p.Reduction;
  return c;
}

ws::Agreement agreementOf(const staffstore::FlextimeAgreement& a) {
  ws::Agreement g;
  g.StartsOn = dayText(a.StartsOn);
  g.EndsOn = dbx::DateString(a.EndsOn);
  g.FlextimeAgreementID = a.ID;
  g.PeriodMonths = a.PeriodMonths;
  g.CreditCapMinutes = a.CreditCapMinutes;
  g.DebitCapMinutes = a.DebitCapMinutes;
  g.FictitiousMinutes = {a.FictitiousMinutesMon, a.FictitiousMinutesTue, a.FictitiousMinutesWed,
                         a.FictitiousMinutesThu, a.FictitiousMinutesFri, a.FictitiousMinutesSat,
                         a.FictitiousMinutesSun};
  g.FrameStartsMinutes = a.FrameStartsMinutes;
  g.FrameEndsMinutes = a.FrameEndsMinutes;
  g.WholeDayConsumption = a.WholeDayConsumption;
  return g;
}

// The integer member `key` of a JSON object: none when the member is
// missing; false when it is there but no integer.
bool intMember(const json::Value& obj, std::string_view key, std::optional<int64_t>* out) {
  const json::Value* v = obj.Find(key);
  // A JSON null counts as missing: the call succeeds and leaves *out as it was, so callers pass in
  // an empty optional.
  if (!v || v->is_null()) return true;
  *out = v->as_int64();
  return out->has_value();
}

}  // namespace

// The correction is what the settlement's earned minutes hold beyond the difference in its JSON:
// 300 earned with a difference of 270 gives 30. A closed settlement reads the difference from
// "facts" in the settled JSON, a draft from the top level of the proposed JSON. Text that is
// absent, unparsable or of another shape gives 0 and no error.
int64_t correctionOf(bool closed, const sql::TimeSettlement& row) {
  const std::optional<std::string>& text = closed ? row.SettledJson : row.ProposedJson;
  if (!text) return 0;
  auto doc = json::Parse(*text);
  if (!doc.ok() || !doc->is_object()) return 0;
  if (closed) {
    const json::Value* facts = doc->Find("facts");
    if (!facts || !facts->is_object()) return 0;
    std::optional<int64_t> diff;
    if (!intMember(*facts, "differenceMinutes", &diff)) return 0;
    return row.EarnedMinutes - diff.value_or(0);
  }
  std::optional<int64_t> diff;
  // Unlike the closed case, where a missing difference counts as 0 and all earned minutes become
  // the correction, a draft without a difference has no correction.
  if (!intMember(*doc, "differenceMinutes", &diff) || !diff) return 0;
  return row.EarnedMinutes - *diff;
}

// With a closing balance of 200 and 50 minutes disposed of, the result is -50; with a closing
// balance of -120 and 60 minutes, it is +60. A closing balance of exactly 0 takes the credit side.
ws::Forfeiture forfeitureOf(const sql::ListWorktimeFlextimeForfeituresRow& row) {
  // Lapsed credit lowers the balance; forgiven debit raises it.
  int64_t minutes = row.ClosingBalanceMinutes < 0 ? row.DispositionMinutes : -row.DispositionMinutes;
  return ws::Forfeiture{dayText(row.PeriodEndsOn), minutes};
}

// Reads contracts, flextime agreements and entries, and builds from them the part of the facts
// that loadFacts then completes. The first failed read ends the load, so no partly filled facts
// are returned.
Result<dayFacts> loadDayFacts(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, Date from,
                              Date to) {
  dayFacts f;
  const sql::Queries own(q.db());
  auto periods = own.ListWorktimeEmploymentPeriods(ctx, {.EmployeeID = employee_id, .ToDay = to, .FromDay = from});
  if (!periods.ok()) return periods.error();
  auto agreements = own.ListWorktimeFlextimeAgreements(ctx, {.EmployeeID = employee_id, .ToDay = to, .FromDay = from});
  if (!agreements.ok()) return agreements.error();
  auto entries = own.ListWorktimeRecordedEntries(ctx, {.EmployeeID = employee_id, .FromDay = from, .ToDay = to});
  if (!entries.ok()) return entries.error();

  std::vector<ws::Contract> contracts;
  for (const auto& p : *periods) contracts.push_back(contractOf(p));
  f.contracts = ws::OrderedContracts(contracts);
  std::vector<ws::Agreement> list;
  for (const auto& a : *agreements) list.push_back(agreementOf(a));
  f.agreements = ws::OrderedAgreements(list);
  for (const auto& e : *entries) {
    // Several rows of one day fold into one record. The first row sets the kind, absence times,
    // note and carry; later rows add only their minutes. The key is YYYY-MM-DD text, whose order
    // is date order, which covers and recordedIn need for their lookups.
    auto [it, first] = f.recorded.try_emplace(dayText(e.Day));
    ws::Recorded& r = it->second;
    if (first) {
      r.Kind = e.Kind;
      r.AbsenceStartTime = e.AbsenceStartTime.value_or("");
      r.AbsenceEndTime = e.AbsenceEndTime.value_or("");
      r.Note = e.Note.value_or("");
      r.OvertimeCarryMinutes = e.OvertimeCarryMinutes;
    }
    // A row without minutes, such as one holding only a kind or a note, still creates its day but
    // adds no entry. A stored 0 is a value and does add one.
    if (!e.Minutes) continue;
    r.Minutes += *e.Minutes;
    r.Entries.push_back(ws::Entry{e.StartTime.value_or(""), e.EndTime.value_or(""), *e.Minutes});
  }
  return f;
}

// Completes the day facts with settlements, forfeitures, leave balance and notes. The holidays and
// the limits flag are not set here; attachHolidays fills them in a separate step.
Result<inputs> Service::loadFacts(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                                  Date from, Date to) const {
  auto day_facts = loadDayFacts(ctx, q, employee_id, from, to);
  if (!day_facts.ok()) return day_facts.error();
  inputs in;
  // Moves the loaded part into the dayFacts base of inputs, leaving the members of inputs itself
  // at their defaults until they are read below.
  static_cast<dayFacts&>(in) = std::move(*day_facts);

  const sql::Queries own(q.db());
  auto settlements = own.ListWorktimeSettlements(ctx, {.EmployeeID = employee_id, .ToDay = to, .FromDay = from});
  if (!settlements.ok()) return settlements.error();
  for (const auto& row : *settlements) {
    bool closed = row.Status == "closed";
    // A draft that supersedes a closed settlement leaves that one in force.
    if (!closed && row.SupersedesID) continue;
    ws::Settlement s;
    s.StartsOn = dayText(row.PeriodStart);
    s.EndsOn = dayText(row.PeriodEnd);
    s.ID = row.ID;
    s.Closed = closed;
    s.OpeningMinutes = row.OpeningBalanceMinutes;
    s.EarnedMinutes = row.EarnedMinutes;
    s.PayoutMinutes = row.PayoutMinutes;
    s.LieuMinutes = row.LieuMinutes;
    s.CorrectionMinutes = correctionOf(closed, row);
    s.Note = row.Note.value_or("");
    in.settlements.push_back(std::move(s));
  }

  auto lapsed = own.ListWorktimeFlextimeForfeitures(ctx, {.EmployeeID = employee_id, .FromDay = from, .ToDay = to});
  if (!lapsed.ok()) return lapsed.error();
  for (const auto& r : *lapsed) in.forfeitures.push_back(forfeitureOf(r));

  // An employee without a leave statement is an ordinary case: ErrNoRows leaves balanceAsOf empty,
  // and balanceFor then returns an empty amount. Any other error ends the load.
  auto leave = vacationstore::StatementOf(ctx, q.db(), employee_id);
  if (leave.ok()) {
    in.balance = vacationstore::amountValue({leave->BalanceWeeksNum, leave->BalanceWeeksDen},
                                            {leave->BalanceDaysNum, leave->BalanceDaysDen},
                                            {leave->BalanceMinutesNum, leave->BalanceMinutesDen});
    in.balanceAsOf = dayText(leave->AsOf);
  } else if (!Is(leave.error(), ErrNoRows)) {
    return leave.error();
  }

  // This query takes no range, so the notes are not limited to from and to; they are looked up by
  // the date text of their month.
  auto notes = sql::Queries(q.db()).ListWorktimeNotesForEmployee(ctx, employee_id);
  if (!notes.ok()) return notes.error();
  for (const auto& n : *notes) in.notes[dayText(n.Month)] = n.Note;
  return in;
}

// True when a contract overlaps the range or at least one day in it is recorded, so time recorded
// outside any contract still counts. The dates are compared as YYYY-MM-DD text, and an empty
// EndsOn is an open end.
bool inputs::covers(std::string_view first, std::string_view last) const {
  for (const auto& c : contracts) {
    if (c.StartsOn <= last && (c.EndsOn.empty() || c.EndsOn >= first)) return true;
  }
  auto it = recorded.lower_bound(std::string(first));
  return it != recorded.end() && it->first <= last;
}

// The recorded days a range needs: back far enough for the 17-week average of its first week and
// forward to the end of its last week. For 2024-05-01 to 2024-05-31 the Monday is 2024-04-29, 112
// days earlier is 2024-01-08, and the closing Sunday is 2024-06-02.
std::pair<std::string, std::string> recordedWindow(std::string_view first, std::string_view last) {
  auto monday_of = worktimelaw::WeekBounds(first);
  auto sunday_of = worktimelaw::WeekBounds(last);
  std::string monday = monday_of ? monday_of->Monday : std::string(first);
  std::string sunday = sunday_of ? sunday_of->Sunday : std::string(last);
  return {std::min(daysBefore(first, 1), daysBefore(monday, 112)), sunday};
}

// Returns copies from what was loaded and reads nothing itself, so the facts have to be loaded
// over at least the recordedWindow of the range or the earlier weeks will be missing.
std::map<std::string, ws::Recorded> inputs::recordedIn(std::string_view first, std::string_view last) const {
  auto [lower, sunday] = recordedWindow(first, last);
  std::map<std::string, ws::Recorded> out;
  for (auto it = recorded.lower_bound(lower); it != recorded.end() && it->first <= sunday; ++it) out.insert(*it);
  return out;
}

// A closed settlement applies to every range lying wholly inside it: one for January to March
// answers for February as well. If several fit, the first in loaded order is taken.
std::optional<ws::Settlement> inputs::settlementFor(std::string_view first, std::string_view last) const {
  for (const auto& s : settlements) {
    if (s.Closed && s.StartsOn <= first && s.EndsOn >= last) return s;
  }
  return std::nullopt;
}

// A draft has to match the range exactly, unlike a closed settlement: a draft for January to March
// is not found when asked for March alone.
std::optional<ws::Settlement> inputs::draftFor(std::string_view first, std::string_view last) const {
  for (const auto& s : settlements) {
    if (!s.Closed && s.StartsOn == first && s.EndsOn == last) return s;
  }
  return std::nullopt;
}

// The balance is true for one date only, so it is given only to the range containing that date. A
// balance as of 2024-05-20 appears for May, while April and June get an empty amount.
vacation::Amount inputs::balanceFor(std::string_view first, std::string_view last) const {
  if (balanceAsOf.empty() || balanceAsOf < first || balanceAsOf > last) return {};
  return balance;
}

// Splits the range into two-year windows that start on 1 January of an even year, so different
// ranges ask for the same windows. From 2023-12-30 to 2024-02-10 gives 2022-01-01 to 2023-12-31
// and 2024-01-01 to 2024-12-31, the last one cut at the end of the year of `to`.
std::vector<std::pair<Date, Date>> holidayWindows(Date from, Date to) {
  std::vector<std::pair<Date, Date>> out;
  if (to < from) return out;
  int y = static_cast<int>(year_month_day(from).year());
  // The remainder of a negative odd number is -1 in C++; adding 2 and taking it again gives 1, so
  // the start is rounded down to an even year in that case too.
  int mod = ((y % 2) + 2) % 2;
  year_month_day start{year(y - mod), January, day(1)};
  Date limit = sys_days(year_month_day(to).year() / December / 31);
  while (sys_days(start) <= limit) {
    Date end = std::min(Date(sys_days(start + years(2)) - days(1)), limit);
    out.emplace_back(sys_days(start), end);
    start += years(2);
  }
  return out;
}

// All windows must succeed: one failed list fails the whole call, because a partial set would look
// like a complete one. The set can hold dates outside from and to, as the windows cover whole
// years.
Result<std::set<std::string>> Service::holidayList(const Context& ctx, const dbx::Handle& q, Date from,
                                                   Date to) const {
  if (!Region) return ErrNoRegion;
  auto region = Region(ctx, q);
  if (!region.ok()) return region.error();
  std::set<std::string> out;
  for (const auto& [start, end] : holidayWindows(from, to)) {
    auto list = Holidays.List(ctx, *region, instantOf(start), instantOf(end));
    if (!list.ok()) return list.error();
    for (const auto& h : *list) out.insert(h.Date);
  }
  return out;
}

std::pair<std::optional<std::map<std::string, bool>>, bool> Service::holidaysFor(const Context& ctx,
                                                                                 const dbx::Handle& q, Date from,
                                                                                 Date to) const {
  auto list = holidayList(ctx, q, from, to);
  // An unknown list is kept apart from an empty one: failure gives no map and false, while a range
  // without holidays gives an empty map and true. The error itself goes no further.
  if (!list.ok()) return {std::nullopt, false};
  std::map<std::string, bool> set;
  for (const auto& d : *list) set.emplace(d, true);
  return {std::move(set), true};
}

// Without a Country callback, or when it returns no country, the limits do not apply; only "AT"
// switches them on. Violations and attachHolidays both rest on this answer.
bool Service::limitsApply(const Context& ctx, const dbx::Handle& q) const {
  if (!Country) return false;
  auto country = Country(ctx, q);
  return country && *country == "AT";
}

void Service::attachHolidays(const Context& ctx, const dbx::Handle& q, inputs& facts, Date from, Date to) const {
  auto [set, known] = holidaysFor(ctx, q, from, to);
  facts.holidays = std::move(set);
  facts.holidaysKnown = known;
  facts.limits = limitsApply(ctx, q);
}

// Returns a copy whose Region and Country callbacks ask once and then repeat the first answer,
// whatever context or handle later calls pass. A failed region lookup is remembered like a
// success. This service keeps its own callbacks and still asks each time.
Service Service::SettingsReadOnce() const {
  Service once = *this;
  if (Region) {
    // Held by shared pointer because a std::function can be copied; copies of the returned service
    // then share one remembered answer instead of each asking again.
    auto seen = std::make_shared<std::optional<Result<holiday::Region>>>();
    once.Region = [ask = Region, seen](const Context& ctx, const dbx::Handle& q) {
      if (!*seen) seen->emplace(ask(ctx, q));
      return **seen;
    };
  }
  if (Country) {
    // The outer optional says whether the question was asked, the inner one whether there is a
    // country. "No country" is thus remembered as an answer as well.
    auto seen = std::make_shared<std::optional<std::optional<std::string>>>();
    once.Country = [ask = Country, seen](const Context& ctx, const dbx::Handle& q) {
      if (!*seen) seen->emplace(ask(ctx, q));
      return **seen;
    };
  }
  return once;
}

// Runs the same lookup as attachHolidays and discards the result, so a failure is not reported to
// the caller. Without a database it does nothing.
void Service::WarmHolidays(const Context& ctx, Date from, Date to) const {
  if (!DB) return;
  dbx::Handle q = dbx::Handle(*DB);
  (void)holidaysFor(ctx, q, from, to);
}

}  // namespace daze::worktimestore
