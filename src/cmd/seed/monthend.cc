// Closing past months per employee, flextime excess decided where a close asks,
// one released month changed afterwards, the vacation requests and the days left open.
#include "cmd/seed/monthend.h"

#include <fmt/format.h>

#include "cmd/seed/parallel.h"
#include "cmd/seed/seed.h"

namespace daze::seed {
namespace {

using namespace std::chrono;

// The members of a closed month that decide a second close.
struct MonthEndRow {
  static constexpr std::string_view kTypeName = "seed::MonthEndRow";
  bool undecided_excess = false;
  Error Read(const json::Value& v) {
    if (Error err = WantObject(v, kTypeName)) return err;
    MonthEndRow next;
    const json::Value* period = v.Find("period");
    const json::Value* check = period && period->is_object() ? period->Find("check") : nullptr;
    if (check && check->is_object()) {
      const json::Value* disposition = check->Find("disposition");
      const bool decided = disposition && !disposition->is_null();
      int64_t excess = 0, over_debit = 0;
      if (const json::Value* obs = check->Find("observation"); obs && obs->is_object()) {
        if (Error err = ReadInt(*obs, "excessMinutes", &excess)) return err;
        if (Error err = ReadInt(*obs, "overDebitMinutes", &over_debit)) return err;
      }
      next.undecided_excess = !decided && (excess != 0 || over_debit != 0);
    }
    *this = next;
    return {};
  }
};

json::Value CloseInput(const std::string& employee_id, const std::string& month, const json::Value& disposition) {
  return json::Object{{"employeeId", employee_id},
                      {"month", month},
                      {"excessDisposition", disposition},
                      {"excessReason", nullptr}};
}

Error CloseMonths(const Context& ctx, const ApiClient& client, std::ostream* progress, std::mutex* progress_mu,
                  Date w, Date p, const Employee& e) {
  Date m = w;
  if (e.entered_on && *e.entered_on > w) m = FirstOfMonth(*e.entered_on);
  for (; m < p; m = AddMonths(m, 1)) {
    if (e.left_on && m > *e.left_on) return {};
    const std::string month = DayText(m);
    const json::Value body = CloseInput(e.id, month, nullptr);
    Result<ApiClient::Answer> got = client.Send(ctx, "POST", "/v1/month-end/close", &body);
    if (!got.ok()) return got.error();
    if (got->status == 409) {
      std::lock_guard<std::mutex> l(*progress_mu);
      *progress << fmt::format("month-end: {} {} stays open: {}\n", e.id, month, got->body);
      progress->flush();
      return {};
    }
    if (got->status != 200) return Errorf("close {} {}: status {}: {}", e.id, month, got->status, got->body);
    MonthEndRow row;
    if (Error err = Decode(got->body, &row)) return err;
    if (row.undecided_excess) {
      if (Error err = client.Post(ctx, "/v1/month-end/close", CloseInput(e.id, month, "carried_by_agreement"), 200)) {
        return err;
      }
    }
  }
  return {};
}

// The members of a listed day that a change repeats.
struct ListedDay {
  static constexpr std::string_view kTypeName = "seed::ListedDay";
  json::Value raw;
  Error Read(const json::Value& v) {
    if (Error err = WantObject(v, kTypeName)) return err;
    raw = v;
    return {};
  }
};

json::Value Member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m ? *m : json::Value();
}

Error ReleaseThenChange(Generator& g, const Context& ctx, Date p) {
  const std::string& e = g.state.month_end.changed;
  if (e.empty()) return {};
  const std::string month = DayText(p);
  const json::Value ref = json::Object{{"employeeId", e}, {"month", month}};
  if (Error err = g.client.Post(ctx, "/v1/month-end/close", CloseInput(e, month, nullptr), 200)) return err;
  if (Error err = g.client.Post(ctx, "/v1/month-end/reopen", ref, 200)) return err;
  const std::string last = DayText(AddMonths(p, 1) - days(1));
  ListResponse<ListedDay> listed;
  if (Error err = g.client.Get(ctx, fmt::format("/v1/time/days?employeeId={}&from={}&to={}", e, month, last), &listed)) {
    return err;
  }
  for (const ListedDay& d : listed.items) {
    const json::Value& v = d.raw;
    const json::Value* kind = v.Find("kind");
    const json::Value* id = v.Find("id");
    const json::Value* entries = v.Find("entries");
    if (!kind || !kind->is_string() || *kind->as_string() != "arbeitszeit") continue;
    if (!id || !id->is_string() || id->as_string()->empty()) continue;
    if (!entries || !entries->is_array() || entries->as_array()->empty()) continue;
    json::Array sent;
    for (const json::Value& x : *entries->as_array()) {
      json::Object o;
      for (const char* k : {"activityId", "correctedMinutes", "startTime", "endTime", "minutes", "note",
                            "overtimeMinutes", "projectId", "subProjectId"}) {
        o.emplace_back(k, Member(x, k));
      }
      sent.push_back(std::move(o));
    }
    sent.push_back(json::Object{{"activityId", nullptr},
                                {"correctedMinutes", nullptr},
                                {"startTime", nullptr},
                                {"endTime", nullptr},
                                {"minutes", 45},
                                {"note", "Nachgetragen nach der Freigabe"},
                                {"overtimeMinutes", nullptr},
                                {"projectId", nullptr},
                                {"subProjectId", nullptr}});
    json::Value updated_at;
    if (const json::Value* audit = v.Find("audit"); audit && audit->is_object()) updated_at = Member(*audit, "updatedAt");
    json::Object input;
    for (const char* k : {"day", "employeeId", "kind", "note", "overtimeCarryMinutes", "travelNote",
                          "absenceStartTime", "absenceEndTime"}) {
      input.emplace_back(k, Member(v, k));
    }
    input.emplace_back("expectedUpdatedAt", std::move(updated_at));
    input.emplace_back("entries", std::move(sent));
    if (Error err = g.client.Put(ctx, "/v1/time/days/" + *id->as_string(), input, 200)) return err;
    ++g.state.counts.time_entries;
    return {};
  }
  return Errorf("no recorded day in {} to change after the release", month);
}

Error RequestVacation(Generator& g, const Context& ctx) {
  State& st = g.state;
  for (const std::string& d : st.month_end.requested) {
    const json::Value body = json::Object{{"employeeId", st.dev_employee.id},
                                          {"day", d},
                                          {"kind", "urlaub"},
                                          {"entries", json::Array{}},
                                          {"note", nullptr},
                                          {"absenceStartTime", nullptr},
                                          {"absenceEndTime", nullptr},
                                          {"overtimeCarryMinutes", nullptr},
                                          {"expectedUpdatedAt", nullptr},
                                          {"travelNote", nullptr}};
    if (Error err = g.client.PostAs(ctx, "projects:read", "/v1/time/days", body, 201)) return err;
    ++st.counts.time_days;
    st.keys.time_days_by_emp_code.push_back(st.dev_employee.id + "|" + d);
  }
  return {};
}

}  // namespace

Date FirstOfMonth(Date d) {
  const year_month_day ymd(d);
  return sys_days(ymd.year() / ymd.month() / 1);
}

std::set<std::string> MonthEndGaps(State& st, const std::vector<Date>& days, Date p, const LeaveCalendar& leave,
                                   const Employee& employee) {
  int skip;
  bool dev = false;
  if (!st.month_end.missing.empty() && employee.id == st.month_end.missing) {
    skip = 1;
  } else if (!st.dev_employee.id.empty() && employee.id == st.dev_employee.id) {
    skip = 0;
    dev = true;
  } else {
    return {};
  }
  std::vector<std::string> candidates;
  for (Date d : days) {
    if (FirstOfMonth(d) != p) continue;
    if (employee.entered_on && d < *employee.entered_on) continue;
    const std::string text = DayText(d);
    if (leave.full.contains(text) || leave.half.contains(text)) continue;
    if (dev && static_cast<unsigned>(year_month_day(d).day()) < 8) continue;
    candidates.push_back(text);
  }
  if (candidates.size() < static_cast<size_t>(skip + 2)) return {};
  const std::string& a = candidates[static_cast<size_t>(skip)];
  const std::string& b = candidates[static_cast<size_t>(skip + 1)];
  if (dev) st.month_end.requested = {a, b};
  return {a, b};
}

Error SeedMonthEnd(Generator& g, const Context& ctx) {
  const Date w = FirstOfMonth(AddMonths(g.anchor, -static_cast<int>(g.state.cfg.time_months)));
  const Date p = MonthDayBefore(g.anchor, 1, 1);
  const ApiClient& client = g.client;
  std::ostream* progress = g.progress;
  std::mutex progress_mu;
  std::vector<Nothing> done;
  if (Error err = InParallel(
          ctx, g.state.employees,
          [&](const Context& c, const Employee& e) -> Result<Nothing> {
            if (Error err = CloseMonths(c, client, progress, &progress_mu, w, p, e)) return err;
            return Nothing{};
          },
          &done)) {
    return err;
  }
  if (Error err = ReleaseThenChange(g, ctx, p)) return err;
  return RequestVacation(g, ctx);
}

}  // namespace daze::seed
