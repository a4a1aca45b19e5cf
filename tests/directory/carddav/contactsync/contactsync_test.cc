// Tests of the contact cards without a database: regions from country names, phone
// numbers normalised with failures logged, deleted and company cards, the cursor.
#include <gtest/gtest.h>

#include "base/core/base64.h"
#include "base/logging/logging.h"
#include "directory/carddav/contactsync/contactsync.h"

namespace daze::contactsync {
namespace {

using std::chrono::microseconds;

// The writer installed here captures this object's address, so a Logged must stay where it was
// built and outlive the calls whose lines it collects. The destructor takes the writer out again;
// otherwise a later log call in another test would append to a destroyed vector.
struct Logged {
  std::vector<std::string> lines;
  Logged() {
    logging::SetWriter([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~Logged() { logging::SetWriter(nullptr); }
};

// Surrounding blanks and letter case do not matter, and a country is known by its German or its
// own name as well as by its code. An empty name and one outside the supported countries, such as
// France, both end as AT, so AT as a result does not show that the name was recognised.
TEST(ResolveRegion, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"Österreich", "AT"}, {" oesterreich ", "AT"}, {"", "AT"},        {"France", "AT"}, {"de", "DE"},
      {"Suisse", "CH"},     {"italia", "IT"},        {"DEUTSCHLAND", "DE"}, {"Schweiz", "CH"}, {"Svizzera", "CH"},
      {"ch", "CH"},         {"Italien", "IT"},       {"Ö", "AT"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ResolveRegion(in), want) << Quote(in);
}

TEST(Phones, NormalisedInOrderAndFailuresLogged) {
  Logged logs;
  // The middle argument is empty and gives no entry, so the third argument lands at index 1.
  // Position in the result therefore says nothing about the kind of number; Kind has to be read.
  auto got = Phones("contact", "c1", "AT", std::string("01 234 56 78"), std::string(""), std::string("not a number"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Kind, "phone");
  EXPECT_EQ(got[0].Raw, "01 234 56 78");
  // In region AT the leading 0 is dropped and +43 put in front: 01 234 56 78 becomes +43 1
  // 2345678.
  EXPECT_EQ(got[0].E164, "+4312345678");
  EXPECT_EQ(got[1].Kind, "fax");
  EXPECT_EQ(got[1].Raw, "not a number");
  // A number that cannot be normalised is kept, with its raw text and an empty E164, so that the
  // card can still show what was typed.
  EXPECT_EQ(got[1].E164, "");
  // One line for three arguments: the good number and the empty one are silent, and the failure is
  // logged once.
  ASSERT_EQ(logs.lines.size(), 1u);
  const std::string& line = logs.lines[0];
  // Looking for parts instead of the whole line leaves the order and layout of the log fields free
  // to change.
  for (const char* part : {"contactsync: phone normalization failed", "owner_kind", "contact", "owner_id", "c1",
                           "field", "fax", "region", "AT", "WARN"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
  // An empty region is Austria; a German number in its own region.
  EXPECT_EQ(Phones("company", "x", "", std::string("01 234 56 78"), {}, {})[0].E164, "+4312345678");
  EXPECT_EQ(Phones("company", "x", "DE", std::string("030 1234567"), {}, {})[0].E164, "+49301234567");
}

TEST(Cards, DeletionAndOrganisation) {
  partyrecords::sql::CompanyView company{.ID = "co",
                                         .Name = "Bau GmbH",
                                         .Country = "Deutschland",
                                         .Phone = "030 1234567",
                                         .Email = "office@bau.example",
                                         .ContactNote = "gate code 12"};
  // The fraction .123456 makes the comparison of UpdatedAt below fail if the card rounded the time
  // to seconds or milliseconds.
  company.UpdatedAt = SysTime(microseconds(1'700'000'000'123'456));
  Card c = CompanyCard(company);
  EXPECT_EQ(c.Kind, "company");
  EXPECT_EQ(c.Organization, "Bau GmbH");
  EXPECT_EQ(c.Region, "DE");
  EXPECT_EQ(c.Note, "gate code 12");
  EXPECT_EQ(c.Phones.at(0).E164, "+49301234567");
  EXPECT_EQ(c.UpdatedAt, company.UpdatedAt);
  EXPECT_FALSE(c.Deleted);
  company.DeletedAt = company.UpdatedAt;
  EXPECT_TRUE(CompanyCard(company).Deleted);

  // A contact takes the company's country when it has none; a contact of a
  // deleted company is gone.
  partyrecords::sql::ContactView contact{.ID = "ct",
                                         .CompanyID = "co",
                                         .CompanyName = "Bau GmbH",
                                         .FirstName = "Eva",
                                         .LastName = "Berger",
                                         .Mobile = "0664 1234567",
                                         .CompanyCountry = "Schweiz"};
  // With no country of its own the contact takes Schweiz for the address as well as for the
  // region, so the printed address and the number's prefix agree.
  Card ct = ContactCard(contact);
  EXPECT_EQ(ct.Region, "CH");
  EXPECT_EQ(ct.Address.Country, "Schweiz");
  EXPECT_EQ(ct.Organization, "Bau GmbH");
  EXPECT_EQ(ct.CompanyID, "co");
  EXPECT_FALSE(ct.Deleted);
  // The contact's own country wins over the company's: 0664 1234567 is now read as Austrian and
  // gets +43, although CompanyCountry is still Schweiz.
  contact.Country = "AT";
  EXPECT_EQ(ContactCard(contact).Phones.at(0).E164, "+436641234567");
  // SysTime{} is 1970, a value that could be mistaken for "not set". Being present is what marks
  // the deletion, not the time itself.
  contact.CompanyDeletedAt = SysTime{};
  EXPECT_TRUE(ContactCard(contact).Deleted);

  staffrows::sql::EmployeeCardView emp{.ID = "em", .FirstName = "Max", .LastName = "Huber", .IsActive = true, .OrgName = "Firma",
                           .OrgCountry = "Österreich"};
  Card e = EmployeeCard(emp);
  EXPECT_EQ(e.Organization, "Firma");
  EXPECT_EQ(e.Region, "AT");
  EXPECT_FALSE(e.Deleted);
  // The employee has no deletion time here; being inactive is enough for the card to count as
  // deleted.
  emp.IsActive = false;
  EXPECT_TRUE(EmployeeCard(emp).Deleted);
}

TEST(Cursor, RoundTripAndForms) {
  // The values are chosen to strain the text form: a time before 1970 brings a minus sign, and the
  // ID "b:c" holds the separator itself, so decoding has to split at the first colon and leave the
  // rest to the ID.
  Cursor c{.Companies = {SysTime(microseconds(1'700'000'000'000'001)), "a"},
           .Contacts = {SysTime(microseconds(-5)), "b:c"},
           .Employees = {}};
  auto back = DecodeCursor(c.Encode());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, c);
  // An empty or blank cursor is a valid one, the zero position in the three streams, and not a
  // decoding error.
  EXPECT_EQ(*DecodeCursor(""), Cursor{});
  EXPECT_EQ(*DecodeCursor("  "), Cursor{});

  // The older form: the employee position is the zero one; a year-1 time is
  // the zero time.
  auto v1 = DecodeCursor(base64::EncodeRawURL("v1|1000:x|-62135596800000000:"));
  // The second number is minus the microseconds between the start of year 1 and 1970. Taken
  // literally it would give a position different from Position{}, and the comparison below would
  // fail.
  ASSERT_TRUE(v1.ok()) << v1.error().message();
  EXPECT_EQ(v1->Companies, (Position{SysTime(microseconds(1000)), "x"}));
  EXPECT_EQ(v1->Contacts, Position{});
  EXPECT_EQ(v1->Employees, Position{});
}

TEST(Cursor, DecodeFailures) {
  // The version and the number of positions must fit together: v1 carries two, v2 three. The piece
  // "2b" has no colon. The time 99999999999999999 fits a 64-bit integer but lies beyond the year
  // 5000 and is refused as out of range. The message names the stream whose position was bad.
  const std::pair<std::string, std::string> cases[] = {
      {base64::EncodeRawURL("v3|1:a|2:b|3:c"), "decode cursor: unexpected format"},
      {base64::EncodeRawURL("v2|1:a|2:b"), "decode cursor: unexpected format"},
      {base64::EncodeRawURL("v1|1:a|2:b|3:c"), "decode cursor: unexpected format"},
      {base64::EncodeRawURL("v2|1:a|2b|3:c"), "decode cursor contact: missing separator"},
      {base64::EncodeRawURL("v2|x:a|2:b|3:c"), "decode cursor company: parse updatedAt"},
      {base64::EncodeRawURL("v2|1:a|2:b|99999999999999999:c"), "decode cursor employee: parse updatedAt"},
      {"!!!", "decode cursor: "},
  };
  for (const auto& [in, want] : cases) {
    auto got = DecodeCursor(in);
    ASSERT_FALSE(got.ok()) << in;
    // rfind with start 0 can match at the beginning alone, so this is a prefix test. For "!!!" it
    // leaves the wording of the base64 error open.
    EXPECT_EQ(got.error().message().rfind(want, 0), 0u) << got.error().message();
  }
}

}  // namespace
}  // namespace daze::contactsync
