// The API records of a party's stored columns and the new address,
// addressee and contact-details rows of a write, on the real database.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "../../domains/login/fixture.h"
#include "api/apigen/runtime.h"
#include "api/apigen/shared.h"
#include "directory/partyrecords/records.h"

namespace daze::partyrecords {
namespace {

using querytest::At;

// Checks the conversions in both directions. Stored columns turned into API values are compared as
// encoded JSON, so null members count as well as set ones; API inputs turned into rows are read
// back inside the transaction that wrote them. When encoding fails, the helper returns the error's
// message in place of the JSON, and the comparison then fails showing it. The second test ends
// with a rollback and compares row counts from before and after.
template <class T>
std::string Json(const apigen::TypeOps& type, const T& v) {
  Result<std::string> s = apigen::Encode(type, &v);
  return s.ok() ? *s : s.error().message();
}

TEST(AddressShapes, RowsToAPI) {
  const nullText none;
  // Six null columns give no address at all, while a city alone gives one whose other five members
  // are null.
  EXPECT_FALSE(addressToAPI(none, none, none, none, none, none));
  EXPECT_EQ(Json(apigen::types::Address, *addressToAPI(none, none, none, none, "Wien", none)),
            R"({"city":"Wien","country":null,"line1":null,"line2":null,"postalCode":null,"street":null})");

  // Inside an addressee the address is present even when no address column is set: an object of
  // six nulls, not null itself.
  const std::string no_address =
      R"({"address":{"city":null,"country":null,"line1":null,"line2":null,"postalCode":null,"street":null},)"
      R"("attention":null,"buildingObject":"Haus B","department":null,"endpointId":null,"endpointScheme":null,)"
      R"("legalName":"Bau GmbH","name":"Bau","salutation":null,"vatId":"ATU1"})";
  EXPECT_EQ(Json(apigen::types::Addressee,
                 addresseeToAPI({.Name = "Bau", .LegalName = "Bau GmbH", .PropertyRef = "Haus B", .VatID = "ATU1"})),
            no_address);

  sql::CompanyView v;
  v.Name = "Dach";
  v.EndpointScheme = "9915";
  v.EndpointID = "x";
  v.Street = "Gasse 1";
  v.Country = "AT";
  EXPECT_EQ(Json(apigen::types::Addressee, companyAddressee(v)),
            R"({"address":{"city":null,"country":"AT","line1":null,"line2":null,"postalCode":null,)"
            R"("street":"Gasse 1"},"attention":null,"buildingObject":null,"department":null,"endpointId":"x",)"
            R"("endpointScheme":"9915","legalName":null,"name":"Dach","salutation":null,"vatId":null})");

  // The id decides here: without it there are no contact details, although phone, mobile and email
  // are given.
  EXPECT_FALSE(contactDetailsToAPI(none, "01 234", "0664", none, "a@b.at", none));
  EXPECT_EQ(Json(apigen::types::ContactDetails, *contactDetailsToAPI("cd1", "01 234", none, none, "a@b.at", none)),
            R"({"email":"a@b.at","fax":null,"id":"cd1","mobile":null,"phone":"01 234","web":null})");
}

class AddressRows : public querytest::QueriesTest {};

TEST_F(AddressRows, CreatedInTheCallersTransaction) {
  // One fixed time goes into every write, so the stored CreatedAt and UpdatedAt can be compared
  // for equality.
  const SysTime at = At(0, 123456);
  auto count = [&](std::string_view table) { return Scalar("SELECT count(*) FROM " + std::string(table)); };
  const std::string addresses = count("address"), details = count("contact_details");

  std::unique_ptr<dbx::Tx> tx = Begin();
  ASSERT_TRUE(tx);
  const sql::Queries q(*tx);

  // Nothing given, nothing written.
  auto no_address = createAddressValue(ctx_, q.db(), std::nullopt, at);
  // Success and presence are separate: the call must succeed, and the optional id it returns must
  // be empty.
  ASSERT_TRUE(no_address.ok()) << no_address.error().message();
  EXPECT_FALSE(*no_address);
  auto no_details = createContactDetailsValue(ctx_, q.db(), std::nullopt, at);
  ASSERT_TRUE(no_details.ok()) << no_details.error().message();
  EXPECT_FALSE(*no_details);

  // Members stored as given (untrimmed), absent ones as NULL; every call makes new rows.
  const apigen::Addressee in{.Address = apigen::Address{.City = " Graz", .Street = "Hauptplatz 1"},
                             .BuildingObject = "Objekt 7",
                             .Name = "Bau ",
                             .VatId = "ATU123"};
  auto first = createAddresseeValue(ctx_, q.db(), at, in);
  auto second = createAddresseeValue(ctx_, q.db(), at, in);
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_NE(*first, *second);
  auto a = q.GetAddressee(ctx_, *first);
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->Name, "Bau ");
  EXPECT_EQ(a->PropertyRef, "Objekt 7");
  EXPECT_EQ(a->VatID, "ATU123");
  EXPECT_FALSE(a->LegalName);
  EXPECT_EQ(a->CreatedAt, at);
  EXPECT_EQ(a->UpdatedAt, at);
  ASSERT_TRUE(a->AddressID);
  // Equal input does not share an address row either; each addressee points to its own.
  EXPECT_NE(a->AddressID, q.GetAddressee(ctx_, *second)->AddressID);
  auto addr = q.GetAddress(ctx_, *a->AddressID);
  ASSERT_TRUE(addr.ok()) << addr.error().message();
  EXPECT_EQ(addr->City, " Graz");
  EXPECT_EQ(addr->Street, "Hauptplatz 1");
  EXPECT_FALSE(addr->Line1);
  EXPECT_FALSE(addr->Country);

  // With no address given the addressee row is still written, and its AddressID stays null.
  auto bare = createAddresseeValue(ctx_, q.db(), at, apigen::Addressee{.Name = "Ohne Adresse"});
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  EXPECT_FALSE(q.GetAddressee(ctx_, *bare)->AddressID);

  auto cd = createContactDetailsValue(ctx_, q.db(), apigen::ContactDetailsInput{.Email = "a@b.at", .Phone = "01"}, at);
  ASSERT_TRUE(cd.ok()) << cd.error().message();
  ASSERT_TRUE(*cd);
  // Read through the same transaction, since uncommitted rows are invisible to other connections.
  // The id sits in an optional inside the result, hence the double dereference.
  auto stored = tx->QueryRow(ctx_, "SELECT email, phone, fax IS NULL FROM contact_details WHERE id = '" + **cd + "'");
  ASSERT_FALSE(stored.Err()) << stored.Err().message();
  EXPECT_EQ(stored.rows().Value(0), "a@b.at");
  EXPECT_EQ(stored.rows().Value(1), "01");
  EXPECT_EQ(stored.rows().Value(2), "t");

  // Two address rows and one contact_details row were written above. Had a create function
  // committed by itself or used another connection, they would outlive this rollback and raise the
  // counts.
  ASSERT_FALSE(tx->Rollback(ctx_));
  EXPECT_EQ(count("address"), addresses);
  EXPECT_EQ(count("contact_details"), details);
}

}  // namespace
}  // namespace daze::partyrecords
