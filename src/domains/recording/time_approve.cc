// The review queue of requested leave days and their approval. There is no
// decline: deleting the day declines it.
#include <fmt/format.h>

#include "domains/recording/recording.h"
#include "domains/recording/recordstore/recordstore.h"
#include "domains/recording/time_days.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::recording {

apigen::Reply Recording::ApproveTimeDays(const Context& ctx, apigen::ApproveTimeDaysRequestObject& request) {
  const std::vector<std::string> ids = frame::listOrEmpty(request.Body.Ids);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!frame::isUUID(ids[i]))
      return frame::answer(problem::Validation(fmt::format("ids[{}] must be a valid UUID", i)));
  }
  const std::optional<std::string> actor = frame::nullCurrentEmployee(ctx);
  problem::OrProblem<bool> approved = frame::withTxValue<bool>(srv_, ctx, [&](const dbx::Handle& q) {
    if (Error err = daysOf(stores_).Approve(ctx, q, ids, actor)) return frame::refused<bool>(problem::Internal(err));
    return problem::OrProblem<bool>(true);
  });
  if (!approved.ok()) return frame::answer(std::move(approved).problem());
  return apigen::ApproveTimeDays204Response{};
}

apigen::Reply Recording::ListRequestedTimeDays(const Context& ctx, apigen::ListRequestedTimeDaysRequestObject&) {
  auto rows = recordstore::ListRequestedTimeDays(ctx, *srv_.DB);
  if (!rows.ok()) return frame::answer(problem::Internal(rows.error()));
  apigen::RequestedTimeDayList out;
  out.Items.emplace();
  out.Items->reserve(rows->size());
  for (recordstore::sql::ListRequestedTimeDaysRow& r : *rows) {
    out.Items->push_back({.AbsenceEndTime = clockText(r.AbsenceEndTime),
                          .AbsenceStartTime = clockText(r.AbsenceStartTime),
                          .Day = FormatDate(r.Day),
                          .EmployeeId = std::move(r.EmployeeID),
                          .Id = std::move(r.ID),
                          .Kind = std::move(r.Kind)});
  }
  return frame::reply<apigen::ListRequestedTimeDays200JSONResponse>(std::move(out));
}

}  // namespace daze::recording
