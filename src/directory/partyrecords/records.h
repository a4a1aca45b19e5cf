// The rows every record with a party's address, addressee, contact details
// or photo shares (companies, contacts, employees, projects, invoices and
// the people of protocols): the API records of those stored columns, and
// the writes of new address, addressee and contact-details rows in the
// caller's transaction.
//
//   auto addressee = partyrecords::createAddresseeValue(ctx, q.db(), now, in.Addressee);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/apigen/shared.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "base/core/text.h"
#include "data/dbx/dbx.h"
#include "directory/partyrecords/rows.h"
#include "directory/partyrecords/sql/queries.h"

namespace daze::partyrecords {

using nullText = std::optional<std::string>;

// ---------------------------------------------------------------------------
// Photos

// The photo of a party: none unless digest, width and height are all set;
// source and crop only when all five of their columns are set.
std::optional<apigen::Photo> partyPhotoDetail(const std::optional<std::string>& sha, std::optional<int64_t> width,
                                              std::optional<int64_t> height, std::optional<int64_t> source_width,
                                              std::optional<int64_t> source_height, std::optional<int64_t> crop_x,
                                              std::optional<int64_t> crop_y, std::optional<int64_t> crop_size);
// The photo of a list record (recipients, roster rows, participants): digest,
// width and height when all three are stored; no crop, no source.
inline std::optional<apigen::Photo> listPhoto(const std::optional<std::string>& sha, std::optional<int64_t> width,
                                             std::optional<int64_t> height) {
  return partyPhotoDetail(sha, width, height, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// ---------------------------------------------------------------------------
// Address, addressee and contact-details rows

// New rows in the caller's transaction, each under a new id and with both
// timestamps `at`. No input: nothing written, null.
Result<std::optional<std::string>> createAddressValue(const Context& ctx, dbx::DBTX& db,
                                                      const std::optional<apigen::Address>& in, SysTime at);
// The address first (its failure returned at once), then the addressee.
Result<std::string> createAddresseeValue(const Context& ctx, dbx::DBTX& db, SysTime at,
                                         const apigen::Addressee& in);
Result<std::optional<std::string>> createContactDetailsValue(const Context& ctx, dbx::DBTX& db,
                                                             const std::optional<apigen::ContactDetailsInput>& in,
                                                             SysTime at);

apigen::Address addressValue(const nullText& line1, const nullText& line2, const nullText& street,
                             const nullText& postal_code, const nullText& city, const nullText& country);
// Null when all six are null.
std::optional<apigen::Address> addressToAPI(const nullText& line1, const nullText& line2, const nullText& street,
                                            const nullText& postal_code, const nullText& city,
                                            const nullText& country);

// The nine addressee columns and the six address columns of a row.
struct addresseeColumns {
  nullText Name, LegalName, Salutation, Attention, Department, PropertyRef, VatID, EndpointScheme, EndpointID;
  nullText Line1, Line2, Street, PostalCode, City, Country;
};
// `address` is always an object, of six nulls without an address.
apigen::Addressee addresseeToAPI(const addresseeColumns& c);
// Null when the id is null.
std::optional<apigen::ContactDetails> contactDetailsToAPI(const nullText& id, const nullText& phone,
                                                          const nullText& mobile, const nullText& fax,
                                                          const nullText& email, const nullText& web);
// The writable contact details of a row: none without a contact-details row.
std::optional<apigen::ContactDetailsInput> contactDetailsInputOf(const nullText& id, const nullText& phone,
                                                                 const nullText& mobile, const nullText& fax,
                                                                 const nullText& email, const nullText& web);
apigen::Addressee companyAddressee(const sql::CompanyView& v);

// ---------------------------------------------------------------------------
// Names and recipients other packages read of live companies and contacts,
// on the pool or in the caller's transaction

// The addressee name of a company: null when it has none, ErrNoRows without
// the company.
Result<std::optional<std::string>> companyDisplayName(const Context& ctx, dbx::DBTX& db, const std::string& id);
// First and last name of a contact joined by one blank (staff persons too);
// ErrNoRows without the contact.
Result<std::string> contactDisplayName(const Context& ctx, dbx::DBTX& db, const std::string& id);
// A contact whatever became of its company, also one without a company;
// ErrNoRows without the contact.
Result<sql::GetRecipientContactRow> recipientContact(const Context& ctx, dbx::DBTX& db, const std::string& id);

}  // namespace daze::partyrecords
