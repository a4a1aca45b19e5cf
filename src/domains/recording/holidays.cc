// Holidays: the public holidays of the organisation's region over a range
// of dates, as the holiday service gives them, and the table entries that
// answer a failed holiday lookup (refusal.h).

#include "config/orgsettings/orgsettings.h"
#include "config/orgsettings/region.h"
#include "domains/recording/recording.h"
#include "domains/recording/refusal.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::recording {

namespace {

// "YYYY-MM-DD" as midnight UTC; none for any other text.
std::optional<SysTime> parseHolidayDate(const std::string& text) {
  // The layout is tested first, so localDateToTime only gets text of the right form; if the
  // conversion still fails, the result is none as well.
  if (!frame::parseTimeString(text, frame::kLocalDateLayout)) return std::nullopt;
  auto t = frame::localDateToTime(text);
  if (!t.ok()) return std::nullopt;
  return *t;
}

}  // namespace

// The span looks into a static array and so stays valid after the return. Each entry pairs a test
// on the error with the answer for it, and both answers carry the error's own message.
std::span<const problem::Entry> holidayAnswers() {
  static constexpr problem::Entry kEntries[] = {
      {[](const Error& err) { return Is(err, holiday::ErrConfiguration); },
       [](const Error& err) { return problem::Validation(err.message()); }},
      {[](const Error& err) { return Is(err, holiday::ErrProvider); },
       [](const Error& err) { return problem::Of(problem::kHolidayProviderUnavailable, err.message()); }},
  };
  return kEntries;
}

// The dates are settled before the database is read. After that each step needs the one before:
// the settings give the region, and the region with the two dates gives the holidays.
apigen::Reply Recording::ListHolidays(const Context& ctx, apigen::ListHolidaysRequestObject& request) {
  const std::optional<SysTime> from = parseHolidayDate(request.Params.From);
  if (!from) return frame::answer(problem::Validation("from must be a local date in YYYY-MM-DD form"));
  const std::optional<SysTime> to = parseHolidayDate(request.Params.To);
  if (!to) return frame::answer(problem::Validation("to must be a local date in YYYY-MM-DD form"));
  // Equal dates pass, so a range may be a single day.
  if (*to < *from) return frame::answer(problem::Validation("to must be on or after from"));

  auto settings = orgsettings::GetMap(ctx, srv_.Q);
  // Any failure to read the settings is answered as internal, while errors of the region and of
  // the lookup go through FromTagged.
  if (!settings.ok()) return frame::answer(problem::Internal(settings.error()));
  auto region = orgsettings::HolidayRegion(ctx, srv_.Q, *settings);
  if (!region.ok()) return frame::answer(problem::FromTagged(region.error()));
  auto days = stores_.Holidays->List(ctx, *region, *from, *to);
  if (!days.ok()) return frame::answer(problem::FromTagged(days.error()));

  apigen::HolidayList out;
  out.CountryCode = region->CountryCode;
  out.SubdivisionCode = region->SubdivisionCode;
  // This names the provider of the list as a whole with a fixed text; each item below carries the
  // Provider of its own row.
  out.Provider = "openholidays";
  // The list is created even when no holiday falls in the range, so the answer then holds an empty
  // list.
  out.Items.emplace();
  out.Items->reserve(days->size());
  for (const holiday::Holiday& h : *days) {
    out.Items->push_back({.CountryCode = h.CountryCode,
                          .Date = h.Date,
                          .Name = h.Name,
                          .Provider = h.Provider,
                          .SubdivisionCode = h.SubdivisionCode});
  }
  return frame::reply<apigen::ListHolidays200JSONResponse>(std::move(out));
}

}  // namespace daze::recording
