// Cards of companies, contacts and employees, and the region of a card.
#include <map>

#include "base/core/unicode.h"
#include "directory/carddav/contactsync/contactsync.h"

namespace daze::contactsync {

namespace {

std::string text(const std::optional<std::string>& v) { return v.value_or(""); }

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The first non-empty of the texts.
std::string firstOf(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Whitespace alone counts as missing, but a chosen text is returned untrimmed. The second text
  // is the last resort and is returned even when blank.
  if (a && !TrimSpace(*a).empty()) return *a;
  return text(b);
}

}  // namespace

std::string ResolveRegion(std::string_view country) {
  const std::string_view trimmed = TrimUnicodeSpace(country);
  // Any two ASCII letters are taken as a code without a lookup, so " de " gives "DE" and "xx"
  // gives "XX". The letter check matters because size() counts bytes: a lone "ä" is also two bytes
  // long in UTF-8.
  if (trimmed.size() == 2 && asciiLetter(trimmed[0]) && asciiLetter(trimmed[1])) {
    std::string code(trimmed);
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
  }
  static const std::map<std::string_view, std::string_view> folds = {
      {"ä", "a"}, {"ö", "o"}, {"ü", "u"}, {"ß", "ss"}, {"é", "e"}, {"è", "e"}};
  const std::string lower = ToLowerFull(trimmed);
  std::string key;
  // Walks bytes, replacing a whole folded sequence at once and copying every other byte unchanged.
  // "Österreich" is lowered to "österreich" and folded to "osterreich", which finds "AT".
  for (size_t i = 0; i < lower.size();) {
    bool folded = false;
    for (const auto& [from, to] : folds) {
      if (lower.compare(i, from.size(), from) == 0) {
        key += to;
        i += from.size();
        folded = true;
        break;
      }
    }
    if (!folded) key += lower[i++];
  }
  // Keys must be lower case and already folded, or they can never match. The spelling
  // "oesterreich" needs its own entry because "ö" folds to "o", not "oe".
  static const std::map<std::string, std::string, std::less<>> names = {
      {"osterreich", "AT"}, {"oesterreich", "AT"}, {"austria", "AT"},  {"deutschland", "DE"},
      {"germany", "DE"},    {"schweiz", "CH"},     {"switzerland", "CH"}, {"suisse", "CH"},
      {"svizzera", "CH"},   {"italien", "IT"},     {"italy", "IT"},     {"italia", "IT"},
  };
  auto it = names.find(key);
  return it == names.end() ? "AT" : it->second;
}

Card CompanyCard(const partyrecords::sql::CompanyView& v) {
  Card c{.Kind = "company",
         .ID = v.ID,
         .Organization = text(v.Name),
         .Region = ResolveRegion(text(v.Country)),
         .Email = text(v.Email),
         .Web = text(v.Web),
         .Note = text(v.ContactNote),
         .Address = {.Street = firstOf(v.Street, v.Line1),
                     .Line2 = text(v.Line2),
                     .City = text(v.City),
                     .PostalCode = text(v.PostalCode),
                     .Country = text(v.Country)},
         .UpdatedAt = v.UpdatedAt,
         .Deleted = v.DeletedAt.has_value()};
  // Filled in after the card is built because parsing the numbers needs the region resolved above.
  c.Phones = Phones("company", v.ID, c.Region, v.Phone, v.Mobile, v.Fax);
  return c;
}

Card ContactCard(const partyrecords::sql::ContactView& v) {
  // One country serves both the region and the address, so the two cannot disagree. A contact
  // without a country in a company stored under "Schweiz" gets region "CH" and address country
  // "Schweiz".
  const std::string country = firstOf(v.Country, v.CompanyCountry);
  Card c{.Kind = "contact",
         .ID = v.ID,
         .Organization = text(v.CompanyName),
         .Title = text(v.Title),
         .FirstName = text(v.FirstName),
         .LastName = v.LastName,
         .CompanyID = text(v.CompanyID),
         .Region = ResolveRegion(country),
         .Email = text(v.Email),
         .Web = text(v.Web),
         .Note = text(v.Note),
         .Address = {.Street = firstOf(v.Street, v.Line1),
                     .Line2 = text(v.Line2),
                     .City = text(v.City),
                     .PostalCode = text(v.PostalCode),
                     .Country = country},
         .UpdatedAt = v.UpdatedAt,
         .Deleted = v.DeletedAt.has_value() || v.CompanyDeletedAt.has_value()};
  c.Phones = Phones("contact", v.ID, c.Region, v.Phone, v.Mobile, v.Fax);
  return c;
}

// Employees carry no address or note. Their region comes from the organisation's country, so
// numbers stored without a country prefix are read as numbers of the firm's own country.
Card EmployeeCard(const staffrows::sql::EmployeeCardView& v) {
  Card c{.Kind = "employee",
         .ID = v.ID,
         .Organization = text(v.OrgName),
         .Title = text(v.Title),
         .FirstName = text(v.FirstName),
         .LastName = v.LastName,
         .Region = ResolveRegion(text(v.OrgCountry)),
         .Email = text(v.Email),
         .Web = text(v.Web),
         .UpdatedAt = v.UpdatedAt,
         .Deleted = v.DeletedAt.has_value() || !v.IsActive};
  c.Phones = Phones("employee", v.ID, c.Region, v.Phone, v.Mobile, v.Fax);
  return c;
}

}  // namespace daze::contactsync
