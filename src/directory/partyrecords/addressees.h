// The rows every record with a party's address, addressee, contact details
// or photo shares (companies, contacts, employees, projects, invoices and
// the people of protocols): the writes of new address, addressee and
// contact-details rows in the caller's transaction, and the names other
// packages read. Their API records are the frame's (frame/party_records.h).
//
//   auto addressee = partyrecords::createAddresseeValue(ctx, q.db(), now, {.Name = name});
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "directory/partyrecords/rows.h"
#include "directory/partyrecords/sql/queries.h"

namespace daze::partyrecords {

using nullText = std::optional<std::string>;

// ---------------------------------------------------------------------------
// Address, addressee and contact-details rows

// What a write stores of an address, an addressee and contact details, as
// given (untrimmed), absent members as NULL.
struct AddressInput {
  nullText Line1, Line2, Street, PostalCode, City, Country;
};
struct AddresseeInput {
  nullText Name, LegalName, Salutation, Attention, Department, PropertyRef, VatID, EndpointScheme, EndpointID;
  std::optional<AddressInput> Address;
};
struct ContactDetailsInput {
  nullText Phone, Mobile, Fax, Email, Web;
};

// New rows in the caller's transaction, each under a new id and with both
// timestamps `at`. No input: nothing written, null.
Result<std::optional<std::string>> createAddressValue(const Context& ctx, dbx::DBTX& db,
                                                      const std::optional<AddressInput>& in, SysTime at);
// The address first (its failure returned at once), then the addressee.
Result<std::string> createAddresseeValue(const Context& ctx, dbx::DBTX& db, SysTime at, const AddresseeInput& in);
Result<std::optional<std::string>> createContactDetailsValue(const Context& ctx, dbx::DBTX& db,
                                                             const std::optional<ContactDetailsInput>& in,
                                                             SysTime at);

// The nine addressee columns and the six address columns of a row.
struct addresseeColumns {
  nullText Name, LegalName, Salutation, Attention, Department, PropertyRef, VatID, EndpointScheme, EndpointID;
  nullText Line1, Line2, Street, PostalCode, City, Country;
};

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
