// The API records of the columns every party's record shares (companies,
// contacts, employees, projects, invoices and the people of protocols):
// photo, address, addressee and contact details, and the new rows of an
// address, addressee or contact details a request gives, written by the
// party records (directory/partyrecords/addressees.h) in the caller's
// transaction. Included by operation files only.
//
//   auto addressee = frame::createAddresseeValue(ctx, q.db(), now, in.Addressee);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/apigen/shared.h"
#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "directory/partyrecords/addressees.h"
#include "directory/partyrecords/rows.h"

namespace daze::frame {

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
// Address, addressee and contact details

// The rows of a request's address, addressee and contact details
// (partyrecords::createAddressValue and the others). No input: nothing
// written, null.
Result<std::optional<std::string>> createAddressValue(const Context& ctx, dbx::DBTX& db,
                                                      const std::optional<apigen::Address>& in, SysTime at);
Result<std::string> createAddresseeValue(const Context& ctx, dbx::DBTX& db, SysTime at,
                                         const apigen::Addressee& in);
Result<std::optional<std::string>> createContactDetailsValue(const Context& ctx, dbx::DBTX& db,
                                                             const std::optional<apigen::ContactDetailsInput>& in,
                                                             SysTime at);

using nullText = partyrecords::nullText;

apigen::Address addressValue(const nullText& line1, const nullText& line2, const nullText& street,
                             const nullText& postal_code, const nullText& city, const nullText& country);
// Null when all six are null.
std::optional<apigen::Address> addressToAPI(const nullText& line1, const nullText& line2, const nullText& street,
                                            const nullText& postal_code, const nullText& city,
                                            const nullText& country);
// `address` is always an object, of six nulls without an address.
apigen::Addressee addresseeToAPI(const partyrecords::addresseeColumns& c);
// Null when the id is null.
std::optional<apigen::ContactDetails> contactDetailsToAPI(const nullText& id, const nullText& phone,
                                                          const nullText& mobile, const nullText& fax,
                                                          const nullText& email, const nullText& web);
// The writable contact details of a row: none without a contact-details row.
std::optional<apigen::ContactDetailsInput> contactDetailsInputOf(const nullText& id, const nullText& phone,
                                                                 const nullText& mobile, const nullText& fax,
                                                                 const nullText& email, const nullText& web);
apigen::Addressee companyAddressee(const partyrecords::sql::CompanyView& v);

}  // namespace daze::frame
