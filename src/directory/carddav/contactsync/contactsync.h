// The card model of the firm's address book as devices see it: companies,
// the contact persons of companies and the firm's own employees, each one
// card with work contact details and phone numbers in raw and E.164 form.
// The contact-sync feed and the CardDAV address book both serve these
// cards. Also the feed's cursor: one position per stream.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "directory/partyrecords/rows.h"
#include "directory/staffrows/sql/queries.h"

namespace daze::contactsync {

struct Phone {
  std::string Kind;  // "phone", "mobile" or "fax"
  std::string Raw;   // as stored
  std::string E164;  // empty when the number is not a valid one
};

struct Address {
  std::string Street;
  std::string Line2;
  std::string City;
  std::string PostalCode;
  std::string Country;
  bool operator==(const Address&) const = default;
};

struct Card {
  std::string Kind;  // "company", "contact" or "employee"
  std::string ID;
  std::string Organization;
  std::string Title;
  std::string FirstName;
  std::string LastName;
  std::string CompanyID;
  std::string Region;
  std::string Email;
  std::string Web;
  std::string Note;
  std::vector<Phone> Phones;
  contactsync::Address Address;
  SysTime UpdatedAt{};
  bool Deleted = false;
};

// The region code of a country text: two letters upper-cased; a known name
// of Austria, Germany, Switzerland or Italy (in any letter case, umlauts
// folded); "AT" for anything else and for an empty text.
std::string ResolveRegion(std::string_view country);

// Phone, mobile and fax in this order, each only when stored and not empty;
// E.164 when the number parses as a valid number of the region ("AT" when
// empty). A number that does not is logged at WARN with the owner.
std::vector<Phone> Phones(std::string_view owner_kind, std::string_view owner_id, std::string_view region,
                          const std::optional<std::string>& phone, const std::optional<std::string>& mobile,
                          const std::optional<std::string>& fax);

// A company as a card; deleted when the company is.
Card CompanyCard(const partyrecords::sql::CompanyView& v);
// A contact of a company; its region from its own country, else the
// company's; deleted when the contact or its company is.
Card ContactCard(const partyrecords::sql::ContactView& v);
// An employee under the organisation's name; deleted when the employee is
// deleted or not active.
Card EmployeeCard(const staffrows::sql::EmployeeCardView& v);

// ---------------------------------------------------------------------------
// The feed's cursor

// The update time and id (as text) of the last row handed out of a stream.
// The zero position (kZeroTime, empty id) lies before every row.
struct Position {
  SysTime UpdatedAt = kZeroTime;
  std::string ID;
  bool operator==(const Position&) const = default;

  // The earliest time the cursor carries, whole microseconds.
  static const SysTime kZeroTime;
};

struct Cursor {
  Position Companies;
  Position Contacts;
  Position Employees;
  bool operator==(const Cursor&) const = default;

  // Unpadded base64url of "v2|<µs>:<id>|<µs>:<id>|<µs>:<id>".
  std::string Encode() const;
};

// The cursor of a text Encode made, or of the older "v1" form (companies and
// contacts only; the employee position is the zero one). A blank text is the
// zero cursor. Times below the earliest one are read as the zero time.
Result<Cursor> DecodeCursor(std::string_view text);

}  // namespace daze::contactsync
