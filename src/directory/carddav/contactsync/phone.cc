// Phone numbers of cards through libphonenumber.
#include <phonenumbers/phonenumberutil.h>

#include "base/logging/logging.h"
#include "directory/carddav/contactsync/contactsync.h"

namespace daze::contactsync {

namespace {

// Turns up to three optional numbers into a list in the order phone, mobile, fax. Phones hands
// each one to add, which skips a missing or blank value and otherwise appends the raw text, with
// the E.164 form when the library finds the number valid. A number that fails stays in the list
// with E164 left at its default, so callers must be ready for that.
void add(std::vector<Phone>& out, std::string_view kind, const std::optional<std::string>& value,
         std::string_view owner_kind, std::string_view owner_id, std::string_view region) {
  using i18n::phonenumbers::PhoneNumber;
  using i18n::phonenumbers::PhoneNumberUtil;
  if (!value || TrimSpace(*value).empty()) return;
  Phone p{.Kind = std::string(kind), .Raw = *value};
  // The region matters for numbers written without a country code; one that starts with "+" brings
  // its own.
  const std::string code = region.empty() ? std::string("AT") : std::string(region);
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber parsed;
  // Parsing accepts many digit sequences no numbering plan contains, so validity is a second test.
  if (util.Parse(*value, code, &parsed) == PhoneNumberUtil::NO_PARSING_ERROR && util.IsValidNumber(parsed)) {
    util.Format(parsed, PhoneNumberUtil::E164, &p.E164);
  } else {
    // The warning names the owner and the field and leaves the number itself out of the log.
    logging::Warn("contactsync: phone normalization failed",
                  {{"owner_kind", owner_kind}, {"owner_id", owner_id}, {"field", kind}, {"region", code}});
  }
  out.push_back(std::move(p));
}

}  // namespace

std::vector<Phone> Phones(std::string_view owner_kind, std::string_view owner_id, std::string_view region,
                          const std::optional<std::string>& phone, const std::optional<std::string>& mobile,
                          const std::optional<std::string>& fax) {
  std::vector<Phone> out;
  add(out, "phone", phone, owner_kind, owner_id, region);
  add(out, "mobile", mobile, owner_kind, owner_id, region);
  add(out, "fax", fax, owner_kind, owner_id, region);
  return out;
}

}  // namespace daze::contactsync
