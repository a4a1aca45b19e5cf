// The organisation's holiday region and country as the work-time and leave
// statement stores and the holiday list derive them: from the settings
// "org.country" and "org.postal_code", failing those from the address of the
// first company by name.
#pragma once

#include <optional>
#include <string>

#include "base/core/context.h"
#include "base/core/error.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/handle.h"
#include "services/holiday/holiday.h"

namespace daze::orgsettings {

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

}  // namespace daze::orgsettings
