// Phone values of print records through libphonenumber.
#include <phonenumbers/phonenumberutil.h>

#include <map>

#include "base/core/unicode.h"
#include "print/builtins/builtin.h"

namespace daze::builtins {

namespace {

// Lower-cased country names the settings hold, to their region code.
const std::map<std::string, std::string, std::less<>>& phoneCountries() {
  static const std::map<std::string, std::string, std::less<>> t = {
      {"österreich", "AT"}, {"osterreich", "AT"}, {"oesterreich", "AT"}, {"austria", "AT"},
      {"deutschland", "DE"}, {"germany", "DE"},   {"schweiz", "CH"},     {"switzerland", "CH"},
      {"italien", "IT"},     {"italy", "IT"},
  };
  return t;
}

// Two bytes are taken as a region code, so "de" becomes "DE". Longer input is looked up by name: "
// Germany " gives "DE". An empty or unlisted country falls back to "AT".
std::string region(std::string_view country) {
  country = TrimUnicodeSpace(country);
  if (country.size() == 2) {
    std::string code(country);
    // The cast matters: std::toupper is undefined for negative char values.
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
  }
  auto it = phoneCountries().find(ToLowerFull(country));
  return it == phoneCountries().end() ? "AT" : it->second;
}

}  // namespace

// Three outcomes: blank input gives an empty Phone, unusable input keeps just the trimmed text in
// Display, and a valid number gets E164 as well.
render::Phone Phone(std::string_view number, std::string_view country) {
  using i18n::phonenumbers::PhoneNumber;
  using i18n::phonenumbers::PhoneNumberUtil;
  const std::string typed(TrimUnicodeSpace(number));
  if (typed.empty()) return {};
  render::Phone out{.Display = typed};
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber parsed;
  // The region counts for numbers typed without an international prefix.
  if (util.Parse(typed, region(country), &parsed) != PhoneNumberUtil::NO_PARSING_ERROR) return out;
  // Parsing also accepts numbers that cannot exist in their region, hence the second check.
  if (!util.IsValidNumber(parsed)) return out;
  util.Format(parsed, PhoneNumberUtil::E164, &out.E164);
  return out;
}

}  // namespace daze::builtins
