// The absence calendar: every employee's absence days of a period, with the
// kinds that are nobody else's business shown as "absent".
#include "domains/recording/daykind/daykind.h"
#include "domains/recording/recording.h"
#include "domains/recording/recordstore/recordstore.h"
#include "domains/recording/time_days.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::recording {

namespace {

// Sick days, care leave, special leave and unpaid leave of a colleague are
// shown as "absent"; leave and time off in lieu stay visible to everyone.
bool maskedKind(std::string_view kind) {
  const daykind::Treatment treatment = daykind::TreatmentOf(kind);
  return treatment == daykind::kPaid || treatment == daykind::kUnpaid;
}

}  // namespace

apigen::Reply Recording::ListTimeAbsences(const Context& ctx, apigen::ListTimeAbsencesRequestObject& request) {
  const apigen::ListTimeAbsencesParams& params = request.Params;
  frame::checks list{
      frame::field(params.From, "from", {frame::validateRequiredLocalDate}),
      frame::field(params.To, "to", {frame::validateRequiredLocalDate}),
  };
  if (problem::Refusal p = frame::run(list, ctx)) return frame::answer(std::move(*p));
  auto rows = recordstore::ListAbsenceDays(
      ctx, *srv_.DB, {.FromDay = Date(*ParseDate(params.From)), .ToDay = Date(*ParseDate(params.To))});
  if (!rows.ok()) return frame::answer(problem::Internal(rows.error()));

  const bool sees_all = frame::can(ctx, "worktime", "read");
  const std::string own = frame::currentEmployeeID(ctx);
  apigen::AbsenceDayList out;
  out.Items.emplace();
  out.Items->reserve(rows->size());
  for (recordstore::sql::ListAbsenceDaysRow& r : *rows) {
    const bool masked = !sees_all && r.EmployeeID != own && maskedKind(r.Kind);
    out.Items->push_back({.AbsenceEndTime = clockText(r.AbsenceEndTime),
                          .AbsenceStartTime = clockText(r.AbsenceStartTime),
                          .Approval = std::move(r.Approval),
                          .Day = FormatDate(r.Day),
                          .EmployeeId = std::move(r.EmployeeID),
                          .Kind = masked ? std::string("absent") : std::move(r.Kind)});
  }
  return frame::reply<apigen::ListTimeAbsences200JSONResponse>(std::move(out));
}

}  // namespace daze::recording
