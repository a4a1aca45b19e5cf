// The organisation's holiday region and country as the work-time and leave
// statement stores and the holiday list derive them: from the settings
// "org.country" and "org.postal_code", failing those from the address of the
// first company by name.
#pragma once

#include <optional>
#include <string>

#include "appsettings/appsettings.h"
#include "core/context.h"
#include "core/error.h"
#include "dbx/handle.h"
#include "holiday/holiday.h"

namespace daze::appsettings {

// The region from the settings "org.country" and "org.postal_code" when
// either is a non-empty text; otherwise from the country and postal code of
// the first company by name. Without either, an error wrapping the holiday
// configuration error. A failed company listing is returned.
Result<holiday::Region> HolidayRegion(const Context& ctx, const dbx::Handle& q, const SettingsMap& settings);

// The organisation's country code ("AT", "DE" or "CH"): "org.country", or
// the first company's country when that setting is blank; none when the
// settings or companies cannot be read, there is no company, or the text
// names none of the three.
std::optional<std::string> OrgCountryCode(const Context& ctx, const dbx::Handle& q);

}  // namespace daze::appsettings
