// The new address, addressee and contact-details rows of a write, on the
// real database.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "../../domains/login/fixture.h"
#include "directory/partyrecords/addressees.h"

namespace daze::partyrecords {
namespace {

using querytest::At;

class AddressRows : public querytest::QueriesTest {};

TEST_F(AddressRows, CreatedInTheCallersTransaction) {
  // The microsecond part lets the comparisons of CreatedAt and UpdatedAt below show that no
  // precision is lost on the way to the database.
  const SysTime at = At(0, 123456);
  auto count = [&](std::string_view table) { return Scalar("SELECT count(*) FROM " + std::string(table)); };
  // The counts are taken before the transaction begins, so the check at the end does not depend on
  // the tables being empty.
  const std::string addresses = count("address"), details = count("contact_details");

  std::unique_ptr<dbx::Tx> tx = Begin();
  ASSERT_TRUE(tx);
  const sql::Queries q(*tx);

  // Nothing given, nothing written.
  auto no_address = createAddressValue(ctx_, q.db(), std::nullopt, at);
  // There are two layers to read: the outer one tells whether the call failed, the inner optional
  // whether a row was made. Nothing to write is a success with an empty inner value.
  ASSERT_TRUE(no_address.ok()) << no_address.error().message();
  EXPECT_FALSE(*no_address);
  auto no_details = createContactDetailsValue(ctx_, q.db(), std::nullopt, at);
  ASSERT_TRUE(no_details.ok()) << no_details.error().message();
  EXPECT_FALSE(*no_details);

  // Members stored as given (untrimmed), absent ones as NULL; every call makes new rows.
  const AddresseeInput in{.Name = "Bau ",
                          .PropertyRef = "Objekt 7",
                          .VatID = "ATU123",
                          .Address = AddressInput{.Street = "Hauptplatz 1", .City = " Graz"}};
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
  // Equal input still gives two address rows, so changing one addressee's address later leaves the
  // other's alone.
  EXPECT_NE(a->AddressID, q.GetAddressee(ctx_, *second)->AddressID);
  auto addr = q.GetAddress(ctx_, *a->AddressID);
  ASSERT_TRUE(addr.ok()) << addr.error().message();
  EXPECT_EQ(addr->City, " Graz");
  EXPECT_EQ(addr->Street, "Hauptplatz 1");
  EXPECT_FALSE(addr->Line1);
  EXPECT_FALSE(addr->Country);

  auto bare = createAddresseeValue(ctx_, q.db(), at, AddresseeInput{.Name = "Ohne Adresse"});
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  // Without an address the reference stays unset, and no row of empty fields takes its place.
  EXPECT_FALSE(q.GetAddressee(ctx_, *bare)->AddressID);

  auto cd = createContactDetailsValue(ctx_, q.db(), ContactDetailsInput{.Phone = "01", .Email = "a@b.at"}, at);
  ASSERT_TRUE(cd.ok()) << cd.error().message();
  ASSERT_TRUE(*cd);
  // The row is read through tx because it is not committed yet, and other connections cannot see
  // it. The two stars unwrap the result and then the optional ID.
  auto stored = tx->QueryRow(ctx_, "SELECT email, phone, fax IS NULL FROM contact_details WHERE id = '" + **cd + "'");
  ASSERT_FALSE(stored.Err()) << stored.Err().message();
  EXPECT_EQ(stored.rows().Value(0), "a@b.at");
  EXPECT_EQ(stored.rows().Value(1), "01");
  EXPECT_EQ(stored.rows().Value(2), "t");

  // After the rollback the counts are back at their starting values, which shows that the
  // functions neither committed by themselves nor wrote over another connection.
  ASSERT_FALSE(tx->Rollback(ctx_));
  EXPECT_EQ(count("address"), addresses);
  EXPECT_EQ(count("contact_details"), details);
}

}  // namespace
}  // namespace daze::partyrecords
