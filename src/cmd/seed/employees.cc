// The staff plan (the first administrator and the generated employees with their
// employment periods), its creation or take-over of stored ones, and each one's schedule and rhythm.
#include "cmd/seed/employees.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/seed/companies.h"
#include "cmd/seed/data.h"
#include "cmd/seed/parallel.h"
#include "cmd/seed/seed.h"

namespace daze::seed {
namespace {

using namespace std::chrono;

// How far back the first administrator employee joined.

json::Value Day(const std::optional<Date>& d) { return d ? json::Value(DayText(*d)) : json::Value(); }

json::Value Week(const WeekMinutes& w) {
  json::Array a;
  for (int64_t m : w) a.emplace_back(m);
  return a;
}

// The week's total spread evenly over Monday to Thursday, Monday taking the
// remainder.
WeekMinutes FourDaySpread(const WeekMinutes& w) {
  int64_t total = 0;
  for (int64_t m : w) total += m;
  WeekMinutes out{};
  for (int d = 0; d < 4; ++d) out[d] = total / 4;
  out[0] += total % 4;
  return out;
}

// The employment periods of an input as the server lists them.
std::vector<std::string> PeriodsOf(const EmployeeInput& in) {
  std::vector<std::string> out;
  for (const EmploymentPeriod& p : in.periods) {
    out.push_back(DayText(p.starts_on) + ".." + (p.ends_on ? DayText(*p.ends_on) : std::string()));
  }
  return out;
}

// "from 2019-08-18 to 2026-02-15, from 2026-02-16".
std::string PeriodsText(const std::vector<std::string>& periods) {
  std::vector<std::string> parts;
  for (const std::string& p : periods) {
    const size_t dots = p.find("..");
    const std::string from = p.substr(0, dots), to = dots == std::string::npos ? "" : p.substr(dots + 2);
    parts.push_back(to.empty() ? "from " + from : "from " + from + " to " + to);
  }
  return parts.empty() ? "without employment periods" : fmt::format("{}", fmt::join(parts, ", "));
}

// The employees an earlier run of the same seed stored, each taken over by
// at most one planned employee.
class StoredEmployees {
 public:
  explicit StoredEmployees(std::vector<Employee> stored) : stored_(std::move(stored)), taken_(stored_.size()) {}

  // The stored employee of the same name, e-mail address and employment
  // periods; none when there is none. A stored employee of the same name
  // and address but other employment (made on another day) is an error
  // naming it: taking it over would contradict the plan, creating another
  // would make the person twice.
  Result<std::optional<Employee>> Take(const EmployeeInput& in) {
    const std::vector<std::string> want = PeriodsOf(in);
    const Employee* other = nullptr;
    for (size_t i = 0; i < stored_.size(); ++i) {
      const Employee& e = stored_[i];
      if (taken_[i] || !EqualFoldASCII(e.email, in.email) || e.first_name != in.first_name ||
          e.last_name != in.last_name) {
        continue;
      }
      if (e.periods == want) {
        taken_[i] = true;
        return std::optional<Employee>(e);
      }
      if (!other) other = &e;
    }
    if (!other) return std::optional<Employee>();
    return Errorf(
        "the target holds employee {} {} <{}> of an earlier run, employed {}, where this run plans {} (a run on "
        "another day plans other dates); seed an empty target instead",
        other->first_name, other->last_name, other->email, PeriodsText(other->periods), PeriodsText(want));
  }

 private:
  std::vector<Employee> stored_;
  std::vector<bool> taken_;
};

}  // namespace

json::Value EmployeeInput::ToJSON() const {
  json::Array claim_list, period_list;
  for (const std::string& c : claims) claim_list.emplace_back(c);
  for (const EmploymentPeriod& p : periods) {
    json::Object o{{"startsOn", DayText(p.starts_on)},
                   {"endsOn", Day(p.ends_on)},
                   {"weekdayMinutes", Week(p.weekday_minutes)},
                   {"referenceMinutesPerWeek", p.reference_minutes_per_week}};
    if (p.hours_deduction_agreed) o.emplace_back("hoursDeductionAgreed", *p.hours_deduction_agreed);
    period_list.push_back(std::move(o));
  }
  json::Value flextime;
  if (!agreements.empty()) {
    json::Array list;
    for (const FlextimeAgreement& a : agreements) {
      list.push_back(json::Object{{"startsOn", DayText(a.starts_on)},
                                  {"endsOn", Day(a.ends_on)},
                                  {"periodMonths", a.period_months},
                                  {"creditCapMinutes", a.credit_cap_minutes},
                                  {"debitCapMinutes", a.debit_cap_minutes},
                                  {"frameStartsMinutes", a.frame_starts_minutes},
                                  {"frameEndsMinutes", a.frame_ends_minutes},
                                  {"fictitiousNormalMinutes", Week(a.fictitious_normal_minutes)},
                                  {"wholeDayConsumption", a.whole_day_consumption}});
    }
    flextime = std::move(list);
  }
  return json::Object{
      {"title", title},
      {"firstName", first_name},
      {"lastName", last_name},
      {"middleName", nullptr},
      {"pronouns", pronouns},
      {"note", nullptr},
      {"address", nullptr},
      {"contactDetails", json::Object{{"email", email}, {"phone", phone}}},
      {"hourlyRateCents", hourly_rate_cents},
      {"claims", std::move(claim_list)},
      {"employmentPeriods", std::move(period_list)},
      {"flextimeAgreements", std::move(flextime)},
      {"leaveProfile", json::Object{{"country", "at"}}},
  };
}

EmployeeInput DevEmployeeInput(Date anchor) {
  EmployeeInput in;
  in.title = "DI";
  in.first_name = kDevFirstName;
  in.last_name = kDevLastName;
  in.pronouns = "sie/ihr";
  in.email = kDevEmployeeEmail;
  in.phone = kFirmPhone;
  in.hourly_rate_cents = 11200;
  in.claims = {"backup:write", "finance:write", "people:write", "projects:write", "settings:write", "worktime:write"};
  const Date part_time = MonthDayBefore(anchor, 1, 16);
  in.periods = {
      {.starts_on = AddMonths(anchor, -kDevMonthsBack),
       .ends_on = part_time - days(1),
       .weekday_minutes = kFullTimeWeek,
       .hours_deduction_agreed = true},
      {.starts_on = part_time, .weekday_minutes = kPartTimeWeek, .hours_deduction_agreed = true},
  };
  return in;
}

std::vector<EmployeePlan> PlanEmployees(Rng& rng, Date anchor, int64_t count) {
  std::vector<EmployeePlan> plans;
  for (int64_t i = 0; i < count; ++i) {
    const uint64_t u = static_cast<uint64_t>(i);
    const FirstName& person = kFirstNames[(rng.Below(20) + 3 * u) % 20];
    const std::string_view last = kLastNames[(rng.Below(16) + 5 * u) % 16];
    const std::string_view title = kTitles[rng.Below(4)];
    uint64_t phone[3];
    for (uint64_t& p : phone) p = rng.Below(90) + 10;
    const int64_t rate = static_cast<int64_t>(rng.Below(58) + 78) * 100;
    const int j = static_cast<int>(rng.Below(9));
    const int k = static_cast<int>(rng.Below(12));

    EmployeePlan plan;
    plan.index = i;
    plan.entry = i == 0 ? MonthDayBefore(anchor, 1, 12) : AddMonths(anchor, -(12 * (j + 1) + k));
    if (i == 1) {
      plan.left_on = MonthDayBefore(anchor, 1, 20);
    } else if (i % 6 == 4) {
      const Date back = AddMonths(anchor, -static_cast<int>(i % 13 + 1));
      plan.left_on = back > plan.entry ? back : AddMonths(plan.entry, 6);
    }

    EmployeeInput& in = plan.input;
    in.title = title;
    in.first_name = person.name;
    in.last_name = last;
    in.pronouns = person.pronouns;
    in.email = fmt::format("{}.{}@{}", Slug(person.name), Slug(last), kFirmMailDomain);
    in.phone = fmt::format("+43 316 {:02d} {:02d} {:02d}", phone[0], phone[1], phone[2]);
    in.hourly_rate_cents = rate;
    for (std::string_view c : kClaimPresets[u % 12]) {
      if (!c.empty()) in.claims.emplace_back(c);
    }
    const WeekMinutes& week = i % 7 == 3 ? kShortWeek : kFullTimeWeek;
    in.periods.push_back({.starts_on = plan.entry,
                          .ends_on = plan.left_on,
                          .weekday_minutes = week,
                          .hours_deduction_agreed = i % 3 == 1});
    if (i % 2 == 0) {
      FlextimeAgreement a{.starts_on = plan.entry,
                          .ends_on = plan.left_on,
                          .period_months = 3 * (i % 3) + 3,
                          .credit_cap_minutes = 60 * (i % 5) + 600,
                          .debit_cap_minutes = 60 * (i % 3) + 300,
                          .fictitious_normal_minutes = i % 4 == 2 ? week : FourDaySpread(week),
                          .whole_day_consumption = i % 4 == 0};
      if (i == 2) {
        const Date quarter = MonthDayBefore(anchor, 3, 1);
        if (quarter > plan.entry) {
          a.starts_on = quarter;
          a.period_months = 3;
          a.credit_cap_minutes = 240;
        }
      }
      in.agreements.push_back(a);
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

int64_t Schedule::Minutes(Date day) const {
  const std::string text = DayText(day);
  const size_t wd = weekday(day).iso_encoding() - 1;
  auto covering = [&](const std::vector<WorkWeek>& weeks) -> const WorkWeek* {
    for (const WorkWeek& w : weeks) {
      if (w.Covers(text)) return &w;
    }
    return nullptr;
  };
  const WorkWeek* contract = covering(contracts);
  if (!contract) return 0;
  if (const WorkWeek* agreement = covering(agreements)) return agreement->minutes[wd];
  return contract->minutes[wd];
}

Schedule ScheduleOf(const EmployeeInput& input) {
  Schedule s;
  auto to = [](const std::optional<Date>& d) { return d ? DayText(*d) : std::string(); };
  for (const EmploymentPeriod& p : input.periods) {
    s.contracts.push_back({DayText(p.starts_on), to(p.ends_on), p.weekday_minutes});
  }
  for (const FlextimeAgreement& a : input.agreements) {
    s.agreements.push_back({DayText(a.starts_on), to(a.ends_on), a.fictitious_normal_minutes});
  }
  return s;
}

Rhythm RhythmOf(Date anchor, const HolidayMap& holidays, int64_t index, Date entry, std::optional<Date> exit,
                int64_t goal_hours, const EmployeeInput& input) {
  Rhythm r;
  r.week = ScheduleOf(input);
  const Schedule& week = r.week;
  r.leave = LeaveDaysFor(
      anchor, index, entry,
      [&](Date d) { return !holidays.contains(DayText(d)) && week.Minutes(d) > 0; }, exit);
  r.hours_deduction =
      !input.periods.empty() && std::all_of(input.periods.begin(), input.periods.end(), [](const EmploymentPeriod& p) {
        return p.hours_deduction_agreed.value_or(false);
      });
  r.goal_minutes = goal_hours * 60;
  return r;
}

Error SeedEmployees(Generator& g, const Context& ctx) {
  State& st = g.state;
  StoredEmployees stored({});
  if (g.reuse) {
    Result<std::vector<Employee>> got = ListAll<Employee>(ctx, g.client, "/v1/employees");
    if (!got.ok()) return got.error();
    stored = StoredEmployees(std::move(*got));
  }
  int64_t reused = 0;
  const EmployeeInput dev_input = DevEmployeeInput(g.anchor);
  const Date dev_entry = AddMonths(g.anchor, -kDevMonthsBack);
  Result<std::optional<Employee>> dev_stored = stored.Take(dev_input);
  if (!dev_stored.ok()) return dev_stored.error();
  Employee dev;
  if (*dev_stored) {
    dev = **dev_stored;
    ++reused;
  } else if (Error err = g.client.Post(ctx, "/v1/employees", dev_input.ToJSON(), 201, &dev)) {
    return err;
  }
  dev.entered_on = dev_entry;
  st.dev_employee = dev;
  st.employees.push_back(dev);
  ++st.counts.employees;

  const std::vector<EmployeePlan> plans = PlanEmployees(g.rng, g.anchor, std::max<int64_t>(st.cfg.employees - 1, 0));
  Date earliest = dev_entry;
  for (const EmployeePlan& p : plans) earliest = std::min(earliest, p.entry);
  Result<HolidayMap> holidays = g.Holidays(ctx, earliest, g.anchor);
  if (!holidays.ok()) return holidays.error();
  st.holidays = std::move(*holidays);

  st.rhythm_by_emp[dev.id] = RhythmOf(g.anchor, *st.holidays, 1, dev_entry, std::nullopt, -6, dev_input);

  struct Job {
    const EmployeePlan* plan;
    std::optional<Employee> stored;
  };
  std::vector<Job> jobs;
  for (const EmployeePlan& p : plans) {
    Result<std::optional<Employee>> got = stored.Take(p.input);
    if (!got.ok()) return got.error();
    reused += got->has_value();
    jobs.push_back({&p, std::move(*got)});
  }

  const ApiClient& client = g.client;
  std::vector<Employee> created;
  if (Error err = InParallel(
          ctx, jobs,
          [&client](const Context& c, const Job& j) -> Result<Employee> {
            if (j.stored) return *j.stored;
            Employee e;
            if (Error err = client.Post(c, "/v1/employees", j.plan->input.ToJSON(), 201, &e)) return err;
            return e;
          },
          &created)) {
    return err;
  }
  if (reused > 0) g.Note("employees", fmt::format("reused {} employees of an earlier run", reused));
  for (size_t n = 0; n < plans.size(); ++n) {
    const EmployeePlan& p = plans[n];
    Employee& e = created[n];
    e.entered_on = p.entry;
    e.left_on = p.left_on;
    if (p.index == 0) st.month_end.missing = e.id;
    if (p.index == 1) st.month_end.changed = e.id;
    if (p.index == 2) st.month_end.period = e.id;
    st.employees.push_back(e);
    st.rhythm_by_emp[e.id] = RhythmOf(g.anchor, *st.holidays, p.index, p.entry, p.left_on,
                                      kGoalHours[static_cast<size_t>(p.index) % 12], p.input);
    ++st.counts.employees;
  }
  return {};
}

}  // namespace daze::seed
