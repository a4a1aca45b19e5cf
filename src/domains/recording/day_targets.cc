// The minutes an employee owes per day, as the work-time figures of the
// stores reckon them.
#include <fmt/format.h>

#include "domains/recording/recording.h"
#include "domains/recording/refusal.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::recording {

namespace {

// The longest range one request may ask for, both ends included.
constexpr int64_t kMaxDayTargetSpan = 500;

}  // namespace

// Each check answers with its own refusal at once, so their order decides which mistake a caller
// with several of them sees. The figures are asked only after every check has passed, and their
// rows are copied one to one in the order they come.
apigen::Reply Recording::ListWorktimeDayTargets(const Context& ctx,
                                             apigen::ListWorktimeDayTargetsRequestObject& request) {
  const apigen::ListWorktimeDayTargetsParams& params = request.Params;
  if (!frame::isUUID(params.EmployeeId)) return frame::answer(problem::Validation("employeeId must be a UUID"));
  // The right comes before the dates: a colleague learns nothing from them.
  if (!frame::canSelfOr(ctx, params.EmployeeId, "worktime", "read")) {
    return frame::answer(problem::Forbidden("employees may only read their own hours owed"));
  }
  // Both texts pass this check before either is converted, so a `to` refused here is reported
  // ahead of a `from` that worktimeDay would refuse.
  for (const auto& [text, name] : {std::pair{&params.From, "from"}, std::pair{&params.To, "to"}}) {
    if (problem::Refusal p = frame::validateRequiredLocalDate(*text, name)) return frame::answer(std::move(*p));
  }
  auto from_or = frame::worktimeDay(params.From, "from");
  if (!from_or.ok()) return frame::answer(std::move(from_or).problem());
  auto& from = *from_or;
  auto to_or = frame::worktimeDay(params.To, "to");
  if (!to_or.ok()) return frame::answer(std::move(to_or).problem());
  auto& to = *to_or;
  if (to < from) return frame::answer(problem::Validation("to must be on or after from"));
  // Both ends count, hence the + 1: equal days give 0 + 1 = 1, and a `to` 499 days after `from`
  // gives 500, the longest span accepted. The order check above keeps the difference from being
  // negative.
  const int64_t span = std::chrono::floor<std::chrono::days>(to - from).count() + 1;
  if (span > kMaxDayTargetSpan) {
    return frame::answer(
        problem::Validation(fmt::format("from..to spans {} days, at most {} are accepted", span, kMaxDayTargetSpan)));
  }
  // The pointer is tested before the function it holds, so DayTargets is not read through a null
  // Figures.
  if (!stores_.Figures || !stores_.Figures->DayTargets) {
    return frame::answer(problem::Internal(Error::New("the worktime engine is not running")));
  }

  auto days = stores_.Figures->DayTargets(ctx, srv_.Q, params.EmployeeId, from, to);
  if (!days.ok()) return frame::answer(problem::FromTagged(days.error()));
  apigen::WorktimeDayTargetList out;
  // Items must hold a list before reserve and push_back reach into it. With no rows the answer
  // then carries an empty list, not an absent one.
  out.Items.emplace();
  out.Items->reserve(days->size());
  for (const DayTarget& d : *days) {
    out.Items->push_back({.AccruedTargetMinutes = d.AccruedTargetMinutes,
                          .ContractMinutes = d.ContractMinutes,
                          .Day = d.Day,
                          .TargetMinutes = d.TargetMinutes});
  }
  return frame::reply<apigen::ListWorktimeDayTargets200JSONResponse>(std::move(out));
}

}  // namespace daze::recording
