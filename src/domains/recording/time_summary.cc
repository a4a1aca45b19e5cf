// Time summaries: the minutes booked to projects over a date range, grouped
// by project, employee or month, for everybody, one employee or one project.
#include <algorithm>
#include <map>

#include "domains/projects/projectaccess/financials.h"
#include "domains/recording/recording.h"
#include "domains/recording/recordstore/recordstore.h"
#include "domains/recording/time_days.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::recording {

namespace {

constexpr std::string_view kBadRange = "from and to must be local dates in YYYY-MM-DD form with from <= to";

// The two dates of a range; none unless both are dates in YYYY-MM-DD form
// and from is not after to.
std::optional<std::pair<Date, Date>> parseDateRange(std::string_view from, std::string_view to) {
  if (!frame::parseTimeString(from, frame::kLocalDateLayout) ||
      !frame::parseTimeString(to, frame::kLocalDateLayout))
    return std::nullopt;
  const auto first = ParseDate(from), last = ParseDate(to);
  if (!first || !last || Date(*first) > Date(*last)) return std::nullopt;
  return std::pair{Date(*first), Date(*last)};
}

apigen::TimeSummary summaryItem(std::string_view group_by, std::string key, int64_t minutes, int64_t overtime) {
  return {.GroupBy = std::string(group_by), .Key = std::move(key), .Minutes = minutes, .OvertimeMinutes = overtime};
}

// The employee filter the caller may apply: the given one (none for
// everybody) with worktime:read or, for a project, its financials; else
// only the caller's own hours. An unknown project is not found.
problem::OrProblem<std::optional<std::string>> resolveTimeEmployeeScope(frame::Frame& s, const Context& ctx,
                                                                        const std::optional<std::string>& employee_id,
                                                                        const std::optional<std::string>& project_id) {
  if (frame::can(ctx, "worktime", "read")) return employee_id;
  if (project_id) {
    auto allowed = projectaccess::canViewProjectFinancials(ctx, s.Q.db(), *project_id);
    if (!allowed.ok()) {
      if (auto missing = problem::NoRows(allowed.error(), "project not found")) return *missing;
      return problem::Internal(allowed.error());
    }
    if (*allowed) return employee_id;
  }
  const std::string own = frame::currentEmployeeID(ctx);
  if (employee_id && *employee_id != own) {
    return problem::Forbidden("employees may only view their own work time");
  }
  return std::optional<std::string>(own);
}

// The items of one grouping over the range, for the employee and the
// project when given, as far as the caller may see them.
problem::OrProblem<std::vector<apigen::TimeSummary>> timeSummary(frame::Frame& s, const Context& ctx,
                                                                 std::string_view from, std::string_view to,
                                                                 std::string_view group_by,
                                                                 const std::optional<std::string>& employee_id,
                                                                 const std::optional<std::string>& project_id) {
  auto range = parseDateRange(from, to);
  if (!range) return problem::Validation(std::string(kBadRange));
  auto scope = resolveTimeEmployeeScope(s, ctx, employee_id, project_id);
  if (!scope.ok()) return scope.problem();
  const auto [first, last] = *range;

  dbx::DBTX& db = *s.DB;
  std::vector<apigen::TimeSummary> out;
  if (group_by == "project") {
    auto rows = recordstore::TimeSummaryByProject(
        ctx, db, {.Day = first, .Day_2 = last, .EmployeeID = *scope, .ProjectID = project_id});
    if (!rows.ok()) return problem::Internal(rows.error());
    out.reserve(rows->size());
    for (recordstore::sql::TimeSummaryByProjectRow& r : *rows) {
      apigen::TimeSummary item = summaryItem(group_by, r.Code + " " + r.Name, r.Minutes, r.OvertimeMinutes);
      item.Id = std::move(r.ID);
      item.Code = std::move(r.Code);
      item.Name = std::move(r.Name);
      out.push_back(std::move(item));
    }
    return out;
  }
  if (group_by == "employee") {
    auto rows = recordstore::TimeSummaryByEmployee(
        ctx, db, {.Day = first, .Day_2 = last, .EmployeeID = *scope, .ProjectID = project_id});
    if (!rows.ok()) return problem::Internal(rows.error());
    out.reserve(rows->size());
    for (recordstore::sql::TimeSummaryByEmployeeRow& r : *rows) {
      apigen::TimeSummary item = summaryItem(group_by, r.Name.empty() ? r.ID : r.Name, r.Minutes, r.OvertimeMinutes);
      item.Id = std::move(r.ID);
      item.Name = std::move(r.Name);
      out.push_back(std::move(item));
    }
    return out;
  }
  auto rows = recordstore::TimeSummaryByMonth(
      ctx, db, {.Day = first, .Day_2 = last, .EmployeeID = *scope, .ProjectID = project_id});
  if (!rows.ok()) return problem::Internal(rows.error());
  std::map<std::string, std::pair<int64_t, int64_t>> months;  // ordered by "YYYY-MM"
  for (const recordstore::sql::TimeSummaryByMonthRow& r : *rows) {
    if (r.Month.empty()) continue;
    auto& [minutes, overtime] = months[r.Month];
    minutes += r.Minutes;
    overtime += r.OvertimeMinutes;
  }
  out.reserve(months.size());
  for (const auto& [month, totals] : months) out.push_back(summaryItem(group_by, month, totals.first, totals.second));
  return out;
}

}  // namespace

apigen::Reply Recording::GetTimeSummary(const Context& ctx, apigen::GetTimeSummaryRequestObject& request) {
  const apigen::GetTimeSummaryParams& params = request.Params;
  if (problem::Refusal p = frame::validateOptionalUUID(params.EmployeeId, "employeeId"))
    return frame::answer(std::move(*p));
  auto items = timeSummary(srv_, ctx, params.From, params.To, params.GroupBy, params.EmployeeId, std::nullopt);
  if (!items.ok()) return frame::answer(items.problem());
  return frame::reply<apigen::GetTimeSummary200JSONResponse>(std::optional(*items));
}

apigen::Reply ProjectHours(frame::Frame& srv, const Context& ctx, apigen::GetProjectHoursRequestObject& request) {
  if (problem::Refusal p = frame::validateUUID(request.Id, "id")) return frame::answer(std::move(*p));
  const apigen::GetProjectHoursParams& params = request.Params;
  auto items = timeSummary(srv, ctx, params.From, params.To, params.GroupBy, std::nullopt, request.Id);
  if (!items.ok()) return frame::answer(items.problem());
  return frame::reply<apigen::GetProjectHours200JSONResponse>(std::optional(*items));
}

}  // namespace daze::recording
