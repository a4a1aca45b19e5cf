// The new address, addressee and contact-details rows of a write, and the
// names of live companies and contacts.
#include "directory/partyrecords/addressees.h"

#include "base/ids/ids.h"

namespace daze::partyrecords {

// Writes a party's rows in the order their references need: an address row yields an id, which the
// addressee row then stores as its AddressID, while contact details stand alone. Each write takes
// a fresh id from ids::New() and the caller's one instant for both timestamps, and hands back just
// the row's id or the query's error. The statements run on the handle passed in, and nothing here
// begins, commits or rolls back a transaction. The three lookups at the end pass their query's
// result through unchanged.
Result<std::optional<std::string>> createAddressValue(const Context& ctx, dbx::DBTX& db,
                                                      const std::optional<AddressInput>& in, SysTime at) {
  // Absent input is a success holding null, so a caller tests ok() first and the optional second.
  // An input that is present with all six members null still goes on to write a row.
  if (!in) return std::optional<std::string>();
  // The id is new on each call, so a repeated call stores another address and leaves the earlier
  // one as it was.
  auto row = sql::Queries(db).UpsertAddress(ctx, {.ID = ids::New(),
                                                  .Line1 = in->Line1,
                                                  .Line2 = in->Line2,
                                                  .Street = in->Street,
                                                  .PostalCode = in->PostalCode,
                                                  .City = in->City,
                                                  .Country = in->Country,
                                                  .CreatedAt = at,
                                                  .UpdatedAt = at});
  if (!row.ok()) return row.error();
  return std::optional<std::string>(row->ID);
}

Result<std::string> createAddresseeValue(const Context& ctx, dbx::DBTX& db, SysTime at, const AddresseeInput& in) {
  // Runs first because the addressee row needs the id it returns. If the addressee statement then
  // fails, the address has already been written, and it is the caller's rollback that takes it
  // away again.
  auto address = createAddressValue(ctx, db, in.Address, at);
  if (!address.ok()) return address.error();
  // `*address` is itself an optional: without an input address it is null, and the addressee is
  // stored with a null AddressID.
  auto row = sql::Queries(db).UpsertAddressee(ctx, {.ID = ids::New(),
                                                    .Name = in.Name,
                                                    .LegalName = in.LegalName,
                                                    .Salutation = in.Salutation,
                                                    .Attention = in.Attention,
                                                    .Department = in.Department,
                                                    .PropertyRef = in.PropertyRef,
                                                    .VatID = in.VatID,
                                                    .EndpointScheme = in.EndpointScheme,
                                                    .EndpointID = in.EndpointID,
                                                    .AddressID = *address,
                                                    .CreatedAt = at,
                                                    .UpdatedAt = at});
  if (!row.ok()) return row.error();
  return row->ID;
}

Result<std::optional<std::string>> createContactDetailsValue(const Context& ctx, dbx::DBTX& db,
                                                             const std::optional<ContactDetailsInput>& in,
                                                             SysTime at) {
  if (!in) return std::optional<std::string>();
  auto row = sql::Queries(db).CreateContactDetails(ctx, {.ID = ids::New(),
                                                         .Phone = in->Phone,
                                                         .Mobile = in->Mobile,
                                                         .Fax = in->Fax,
                                                         .Email = in->Email,
                                                         .Web = in->Web,
                                                         .CreatedAt = at,
                                                         .UpdatedAt = at});
  if (!row.ok()) return row.error();
  // Wrapped in an optional so that a written row's id and the null of absent input share one
  // return type.
  return std::optional<std::string>(row->ID);
}

// A company without a name is a success holding null, so ok() alone does not promise a name.
Result<std::optional<std::string>> companyDisplayName(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetCompanyDisplayName(ctx, id);
}

Result<std::string> contactDisplayName(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetContactDisplayName(ctx, id);
}

Result<sql::GetRecipientContactRow> recipientContact(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetRecipientContact(ctx, id);
}

}  // namespace daze::partyrecords
