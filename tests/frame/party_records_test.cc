// The API records of a party's stored address, addressee and contact-details
// columns.
#include <gtest/gtest.h>

#include <string>

#include "api/apigen/runtime.h"
#include "api/apigen/shared.h"
#include "frame/party_records.h"

namespace daze::frame {
namespace {

namespace sql = partyrecords::sql;

// Comparing the encoded text as a whole also pins the member order and the explicit nulls. A
// failed encoding returns its error message instead, so the comparison fails and prints the
// reason.
template <class T>
std::string Json(const apigen::TypeOps& type, const T& v) {
  Result<std::string> s = apigen::Encode(type, &v);
  return s.ok() ? *s : s.error().message();
}

TEST(AddressShapes, RowsToAPI) {
  const nullText none;
  // Six absent columns give no address at all, but a single present one is enough for a record, in
  // which the other five are encoded as null.
  EXPECT_FALSE(addressToAPI(none, none, none, none, none, none));
  EXPECT_EQ(Json(apigen::types::Address, *addressToAPI(none, none, none, none, "Wien", none)),
            R"({"city":"Wien","country":null,"line1":null,"line2":null,"postalCode":null,"street":null})");

  // An addressee keeps its address object even when each address column is absent: the six members
  // are null, where addressToAPI alone gives no value. PropertyRef is answered as buildingObject.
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

  // The first column, the id, decides: without it a phone, a mobile and an email still give no
  // record.
  EXPECT_FALSE(contactDetailsToAPI(none, "01 234", "0664", none, "a@b.at", none));
  EXPECT_EQ(Json(apigen::types::ContactDetails, *contactDetailsToAPI("cd1", "01 234", none, none, "a@b.at", none)),
            R"({"email":"a@b.at","fax":null,"id":"cd1","mobile":null,"phone":"01 234","web":null})");
}

}  // namespace
}  // namespace daze::frame
