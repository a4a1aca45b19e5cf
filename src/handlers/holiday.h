// The organisation's holiday region and country as the work-time operations
// and the statement store see them, and the answer to a failed holiday
// lookup. Included by the timekeeping operations and the server's
// construction only.
#pragma once

#include <optional>
#include <string>

#include "appsettings/appsettings.h"
#include "core/context.h"
#include "core/error.h"
#include "db/queries.h"
#include "holiday/holiday.h"
#include "problem/problem.h"

namespace daze::handlers {

// The region from the settings "org.country" and "org.postal_code" when
// either is a non-empty text; otherwise from the country and postal code of
// the first company by name. Without either, an error wrapping the holiday
// configuration error. A failed company listing is returned.
Result<holiday::Region> holidayRegion(const Context& ctx, const db::Queries& q,
                                      const appsettings::SettingsMap& settings);

// The organisation's country code ("AT", "DE" or "CH"): "org.country", or
// the first company's country when that setting is blank; none when the
// settings or companies cannot be read, there is no company, or the text
// names none of the three.
std::optional<std::string> orgCountryCode(const Context& ctx, const db::Queries& q);

// A holiday configuration error 400 "validation_failed", a provider failure
// 503 "holiday_provider_unavailable", each with the error's whole text;
// anything else the internal problem.
problem::Problem holidayProblem(const Error& err);

}  // namespace daze::handlers
