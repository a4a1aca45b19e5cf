// The organisation's holiday region and country (config/orgsettings/region.h). The
// holidays themselves are served by src/domains/recording.
#include "config/orgsettings/region.h"

#include "base/core/text.h"
#include "directory/partyrecords/rows.h"

namespace daze::orgsettings {

namespace {

// The setting's text; empty when it is missing.
std::string_view settingOf(const SettingsMap& settings, const char* key) {
  // The lookup never inserts, so asking for a key leaves the settings as they were.
  auto it = settings.find(key);
  // The returned view points into the map's own string, so the map has to outlive it. A key stored
  // with empty text and a missing key look the same to callers.
  return it == settings.end() ? std::string_view() : std::string_view(it->second);
}

// The first company that is not deleted, by name and then id; none when
// there is none.
Result<std::optional<partyrecords::sql::CompanyView>> firstCompany(const Context& ctx, const dbx::Handle& q) {
  auto rows = partyrecords::ListCompanies(ctx, q.db(), {.Limit = 1, .Offset = 0});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return std::optional<partyrecords::sql::CompanyView>();
  return std::optional<partyrecords::sql::CompanyView>(std::move(rows->front()));
}

}  // namespace

Result<holiday::Region> HolidayRegion(const Context& ctx, const dbx::Handle& q, const SettingsMap& settings) {
  // One of the two settings is enough to keep the companies out of it: with "org.country" set to
  // "AT" and no postal code, the region is derived from the settings alone and no company address
  // fills the gap.
  if (!settingOf(settings, "org.country").empty() || !settingOf(settings, "org.postal_code").empty()) {
    return holiday::RegionFromSettings(settings);
  }
  auto company = firstCompany(ctx, q);
  if (!company.ok()) return company.error();
  // The outer result has already been checked for a failed listing; this tests the inner optional,
  // which is empty when the listing worked but returned no company.
  if (!*company) {
    return Error::Wrapping(holiday::ErrConfiguration.message() +
                               "\norg.country/org.postal_code or at least one company address is required to derive "
                               "holiday region",
                           {holiday::ErrConfiguration});
  }
  // The address is passed under the same two setting keys, so one derivation serves both sources.
  // An absent column becomes empty text.
  return holiday::RegionFromSettings({{"org.country", (*company)->Country.value_or("")},
                                      {"org.postal_code", (*company)->PostalCode.value_or("")}});
}

std::optional<std::string> OrgCountryCode(const Context& ctx, const dbx::Handle& q) {
  auto settings = GetMap(ctx, q);
  if (!settings.ok()) return std::nullopt;
  // The text is copied into a string because it may be replaced below by the company's country.
  std::string country(TrimSpace(settingOf(*settings, "org.country")));
  if (country.empty()) {
    auto company = firstCompany(ctx, q);
    if (!company.ok() || !*company) return std::nullopt;
    country = (*company)->Country.value_or("");
  }
  auto code = holiday::NormalizeCountry(country);
  if (!code.ok()) return std::nullopt;
  return *code;
}

}  // namespace daze::orgsettings
