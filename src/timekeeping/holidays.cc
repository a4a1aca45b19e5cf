// Holidays: the public holidays of the organisation's region over a range
// of dates, as the holiday service gives them, and the answer to a failed
// holiday lookup (timekeeping/holidays.h).
#include "timekeeping/holidays.h"

#include "appsettings/appsettings.h"
#include "appsettings/region.h"
#include "handlers/helpers.h"
#include "handlers/records.h"
#include "handlers/validation.h"
#include "timekeeping/recording.h"

namespace daze::timekeeping {

using namespace handlers;  // the frame: answers, checks, validation

namespace {

// "YYYY-MM-DD" as midnight UTC; none for any other text.
std::optional<SysTime> parseHolidayDate(const std::string& text) {
  // The text must pass the layout check before it is converted; failing either step gives none, so
  // the caller has a single case to answer.
  if (!parseTimeString(text, kLocalDateLayout)) return std::nullopt;
  auto t = localDateToTime(text);
  if (!t.ok()) return std::nullopt;
  return *t;
}

}  // namespace

// Used for the region lookup as well as the list, since either can fail with one of these errors.
problem::Problem holidayProblem(const Error& err) {
  if (Is(err, holiday::ErrConfiguration)) return problem::Validation(err.message());
  if (Is(err, holiday::ErrProvider)) return problem::Of(problem::kHolidayProviderUnavailable, err.message());
  return problem::Internal(err);
}

// Both dates are checked before the settings are read, so a malformed request costs no lookup.
apigen::Reply Recording::ListHolidays(const Context& ctx, apigen::ListHolidaysRequestObject& request) {
  const std::optional<SysTime> from = parseHolidayDate(request.Params.From);
  if (!from) return answer(problem::Validation("from must be a local date in YYYY-MM-DD form"));
  const std::optional<SysTime> to = parseHolidayDate(request.Params.To);
  if (!to) return answer(problem::Validation("to must be a local date in YYYY-MM-DD form"));
  // Equal dates pass: from and to both 2024-05-01 ask for that single day.
  if (*to < *from) return answer(problem::Validation("to must be on or after from"));

  auto settings = appsettings::GetMap(ctx, srv_.Q);
  // A failed reading of the settings is plainly internal; only the two lookups after it go through
  // holidayProblem.
  if (!settings.ok()) return answer(problem::Internal(settings.error()));
  auto region = appsettings::HolidayRegion(ctx, srv_.Q, *settings);
  if (!region.ok()) return answer(holidayProblem(region.error()));
  auto days = srv_.Holidays.List(ctx, *region, *from, *to);
  if (!days.ok()) return answer(holidayProblem(days.error()));

  apigen::HolidayList out;
  out.CountryCode = region->CountryCode;
  out.SubdivisionCode = region->SubdivisionCode;
  out.Provider = "openholidays";
  // Makes the list present before it is filled. Without it the dereference below would be
  // undefined, and with it a range without holidays answers an empty list, not a missing one.
  out.Items.emplace();
  out.Items->reserve(days->size());
  for (const holiday::Holiday& h : *days) {
    out.Items->push_back({.CountryCode = h.CountryCode,
                          .Date = h.Date,
                          .Name = h.Name,
                          .Provider = h.Provider,
                          .SubdivisionCode = h.SubdivisionCode});
  }
  return reply<apigen::ListHolidays200JSONResponse>(std::move(out));
}

}  // namespace daze::timekeeping
