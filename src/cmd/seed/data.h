// The seeder's fixed tables: reference lists, numbering rules, the demo
// firm's master data and the names, trades and addresses the partner firms
// and staff are drawn from. Every name, address and number here is made up.
// The number of rows of each table is part of how values are picked, so a
// table keeps its size.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace daze::seed {

struct LookupItem {
  std::string_view id, name;
  int64_t sort_order;
  std::string_view code;  // left out of the JSON when empty
};
struct ProjectStatusRow {
  std::string_view id, name;
  int64_t sort_order;
  bool open;
};
extern const std::array<LookupItem, 14> kTrades;
extern const std::array<LookupItem, 10> kActivities;
extern const std::array<ProjectStatusRow, 5> kProjectStatuses;

struct NumberRangeRow {
  std::string_view kind;
  std::string_view prefix;  // empty: the state is an empty object
  std::string_view script;
  std::string_view test_code;
  std::string_view test_name;
};
extern const std::array<NumberRangeRow, 3> kNumberRanges;

struct DocumentTemplateRow {
  std::string_view doc_type, name;
  int64_t company_index;  // below 0: firm-wide
};
extern const std::array<DocumentTemplateRow, 1> kDocumentTemplates;

// The demo firm.
inline constexpr std::string_view kFirmWord = "Hofer";
inline constexpr std::string_view kFirmName = "Hofer Bau GmbH";
inline constexpr std::string_view kFirmShortName = "Hofer Bau";
inline constexpr std::string_view kFirmMailDomain = "hofer-bau.example";
inline constexpr std::string_view kFirmPhone = "+43 316 80 44 12";
inline constexpr std::string_view kFirmEmail = "office@hofer-bau.example";
inline constexpr std::string_view kFirmWeb = "https://www.hofer-bau.example";
inline constexpr std::string_view kFirmBic = "SEEDATW1XXX";
// The number the firm's VAT id and IBAN are computed from.
inline constexpr int64_t kFirmNumber = 4711023;
// The protocol mailbox: sender and user name of the company mail identity.
inline constexpr std::string_view kMailbox = "protokoll@hofer-bau.example";
inline constexpr std::string_view kMailHost = "smtp.hofer-bau.example";

// The demo theme's colours.
inline constexpr std::string_view kPaletteInk = "#27313A";
inline constexpr std::string_view kPaletteMuted = "#64748B";
inline constexpr std::string_view kPaletteFaint = "#F4F0E8";
inline constexpr std::string_view kPaletteRule = "#D8C7A8";

struct FirmTrade {
  std::string_view word, trade_id;
};
extern const std::array<std::string_view, 16> kFirmSurnames;
extern const std::array<FirmTrade, 12> kFirmTrades;
extern const std::array<std::string_view, 4> kLegalForms;

struct SiteAddress {
  std::string_view street, postal_code, city, country, area_code;
};
// The first twelve lie in the firm's home city; row 0 is the firm's own.
extern const std::array<SiteAddress, 18> kSiteAddresses;

struct FirstName {
  std::string_view name, gender, pronouns;
};
extern const std::array<FirstName, 20> kFirstNames;
extern const std::array<std::string_view, 16> kLastNames;
extern const std::array<std::string_view, 6> kContactRoles;

// Staff.
extern const std::array<std::string_view, 4> kTitles;
extern const std::array<std::array<std::string_view, 3>, 12> kClaimPresets;  // empty entries unused
extern const std::array<int64_t, 12> kGoalHours;

inline constexpr std::string_view kDevFirstName = "Johanna";
inline constexpr std::string_view kDevLastName = "Hofer";

}  // namespace daze::seed
