// The API records of a party's stored address, addressee, contact details
// and photo columns, and the rows of a request's address, addressee and
// contact details.
#include "frame/party_records.h"

namespace daze::frame {

namespace {

// Keeps "no address" apart from "an address with nothing in it": an absent input stays absent,
// while a present one whose members are all null still becomes an AddressInput. Both
// createAddressValue and createAddresseeValue go through this mapping, so a new address member has
// to be added here once for the two of them.
std::optional<partyrecords::AddressInput> addressInput(const std::optional<apigen::Address>& in) {
  if (!in) return std::nullopt;
  return partyrecords::AddressInput{.Line1 = in->Line1,
                                    .Line2 = in->Line2,
                                    .Street = in->Street,
                                    .PostalCode = in->PostalCode,
                                    .City = in->City,
                                    .Country = in->Country};
}

}  // namespace

// Six of the seven numbers come in width/height or x/y pairs of one type, so swapped arguments
// compile without a complaint; callers must keep the order given here.
std::optional<apigen::Photo> partyPhotoDetail(const std::optional<std::string>& sha, std::optional<int64_t> width,
                                              std::optional<int64_t> height, std::optional<int64_t> source_width,
                                              std::optional<int64_t> source_height, std::optional<int64_t> crop_x,
                                              std::optional<int64_t> crop_y, std::optional<int64_t> crop_size) {
  // These tests ask whether a value is present, not what it is: a stored width of 0 counts as set.
  // Returning here is also what makes the three dereferences below valid.
  if (!sha || !width || !height) return std::nullopt;
  apigen::Photo p{.Height = *height, .Sha = *sha, .Width = *width};
  // All or nothing, since a crop has no meaning without the size of its source. With sha set, 800
  // by 600, source 4000 by 3000, crop_x 0 and crop_y 0 but no crop_size, the result is the 800 by
  // 600 photo with neither Source nor Crop. With crop_size 600 both are filled, because a crop_x
  // of 0 is present.
  if (source_width && source_height && crop_x && crop_y && crop_size) {
    // Designated initializers must follow the declaration order of the struct, hence Height before
    // Width, the reverse of the parameters.
    p.Source = apigen::PhotoSource{.Height = *source_height, .Width = *source_width};
    p.Crop = apigen::PhotoCrop{.Size = *crop_size, .X = *crop_x, .Y = *crop_y};
  }
  return p;
}

// The id only decides whether there is a row and is then dropped, unlike in contactDetailsToAPI,
// which hands it out. A row whose five texts are all null still gives an input, one of five nulls.
std::optional<apigen::ContactDetailsInput> contactDetailsInputOf(const std::optional<std::string>& id,
                                                                 const nullText& phone, const nullText& mobile,
                                                                 const nullText& fax, const nullText& email,
                                                                 const nullText& web) {
  if (!id) return std::nullopt;
  return apigen::ContactDetailsInput{.Email = email, .Fax = fax, .Mobile = mobile, .Phone = phone, .Web = web};
}

Result<std::optional<std::string>> createAddressValue(const Context& ctx, dbx::DBTX& db,
                                                      const std::optional<apigen::Address>& in, SysTime at) {
  return partyrecords::createAddressValue(ctx, db, addressInput(in), at);
}

// An addressee is required here, so the result is a plain id, not an optional one. Its address may
// still be missing, and addressInput passes that on as absent. BuildingObject is stored as
// PropertyRef; addresseeToAPI makes the reverse change, and the two must stay in step.
Result<std::string> createAddresseeValue(const Context& ctx, dbx::DBTX& db, SysTime at,
                                         const apigen::Addressee& in) {
  return partyrecords::createAddresseeValue(ctx, db, at,
                                            {.Name = in.Name,
                                             .LegalName = in.LegalName,
                                             .Salutation = in.Salutation,
                                             .Attention = in.Attention,
                                             .Department = in.Department,
                                             .PropertyRef = in.BuildingObject,
                                             .VatID = in.VatId,
                                             .EndpointScheme = in.EndpointScheme,
                                             .EndpointID = in.EndpointId,
                                             .Address = addressInput(in.Address)});
}

Result<std::optional<std::string>> createContactDetailsValue(const Context& ctx, dbx::DBTX& db,
                                                             const std::optional<apigen::ContactDetailsInput>& in,
                                                             SysTime at) {
  // Stays empty without an input, and the call below is made either way.
  std::optional<partyrecords::ContactDetailsInput> row;
  if (in) row = partyrecords::ContactDetailsInput{
              .Phone = in->Phone, .Mobile = in->Mobile, .Fax = in->Fax, .Email = in->Email, .Web = in->Web};
  return partyrecords::createContactDetailsValue(ctx, db, row, at);
}

apigen::Address addressValue(const nullText& line1, const nullText& line2, const nullText& street,
                             const nullText& postal_code, const nullText& city, const nullText& country) {
  return apigen::Address{.City = city,
                         .Country = country,
                         .Line1 = line1,
                         .Line2 = line2,
                         .PostalCode = postal_code,
                         .Street = street};
}

std::optional<apigen::Address> addressToAPI(const nullText& line1, const nullText& line2, const nullText& street,
                                            const nullText& postal_code, const nullText& city,
                                            const nullText& country) {
  // One non-null column is enough: with only city set, the caller gets an Address with City filled
  // and five nulls.
  if (!line1 && !line2 && !street && !postal_code && !city && !country) return std::nullopt;
  return addressValue(line1, line2, street, postal_code, city, country);
}

// Uses addressValue, not addressToAPI, so the address object exists even when the columns are all
// null. Passed back through createAddresseeValue, such a record therefore carries an AddressInput
// of six nulls, not an absent one.
apigen::Addressee addresseeToAPI(const partyrecords::addresseeColumns& c) {
  return apigen::Addressee{.Address = addressValue(c.Line1, c.Line2, c.Street, c.PostalCode, c.City, c.Country),
                           .Attention = c.Attention,
                           .BuildingObject = c.PropertyRef,
                           .Department = c.Department,
                           .EndpointId = c.EndpointID,
                           .EndpointScheme = c.EndpointScheme,
                           .LegalName = c.LegalName,
                           .Name = c.Name,
                           .Salutation = c.Salutation,
                           .VatId = c.VatID};
}

std::optional<apigen::ContactDetails> contactDetailsToAPI(const nullText& id, const nullText& phone,
                                                          const nullText& mobile, const nullText& fax,
                                                          const nullText& email, const nullText& web) {
  // Only the id is tested: phone or email values that arrive without an id are dropped.
  if (!id) return std::nullopt;
  return apigen::ContactDetails{.Email = email, .Fax = fax, .Id = id, .Mobile = mobile, .Phone = phone, .Web = web};
}

// Copies the view's columns into the shared column struct, so that companies get the same mapping
// as other addressees. A column added to that struct must be named here too; an omitted one takes
// its default value and the company's own value is lost.
apigen::Addressee companyAddressee(const partyrecords::sql::CompanyView& v) {
  return addresseeToAPI({.Name = v.Name,
                         .LegalName = v.LegalName,
                         .Salutation = v.Salutation,
                         .Attention = v.Attention,
                         .Department = v.Department,
                         .PropertyRef = v.PropertyRef,
                         .VatID = v.VatID,
                         .EndpointScheme = v.EndpointScheme,
                         .EndpointID = v.EndpointID,
                         .Line1 = v.Line1,
                         .Line2 = v.Line2,
                         .Street = v.Street,
                         .PostalCode = v.PostalCode,
                         .City = v.City,
                         .Country = v.Country});
}

}  // namespace daze::frame
