// Stored companies and contacts to their API records.
#include "domains/parties/api_records.h"

#include "directory/partyrecords/addressees.h"
#include "frame/party_records.h"
#include "frame/helpers.h"

namespace daze::parties {

using namespace partyrecords;  // addressee, address, contact details and photo

apigen::Company companyToAPI(const CompanyView& v) {
  // The photo columns are passed by position: hash, size, source size, then crop offset and crop
  // size. contactToAPI passes them in the same order, and a change to partyPhotoDetail has to be
  // followed in both.
  apigen::Company c{.Addressee = frame::companyAddressee(v),
                    .Audit = frame::versionedAudit(v.CreatedAt, v.UpdatedAt, v.UpdatedByID),
                    .ContactDetails = frame::contactDetailsToAPI(v.ContactDetailsID, v.Phone, v.Mobile, v.Fax, v.Email, v.Web),
                    .ContactNote = v.ContactNote,
                    .Id = v.ID,
                    .Photo = frame::partyPhotoDetail(v.PhotoSha, v.PhotoWidth, v.PhotoHeight, v.PhotoSourceWidth,
                                              v.PhotoSourceHeight, v.PhotoCropX, v.PhotoCropY, v.PhotoCropSize),
                    .Profession = v.Profession,
                    .TradeId = v.TradeID};
  // Set only for a company that carries a deletion time; for a live one the member stays absent.
  if (v.DeletedAt) c.DeletedAt = frame::instantFrom(*v.DeletedAt);
  return c;
}

apigen::Contact contactToAPI(const ContactView& v) {
  // CompanyId always holds a string, so a contact without a company gets the fallback text there,
  // whereas CompanyName is passed on as it was read. The company mapping goes through an
  // addressee; a contact has its address and its name parts directly in the record.
  return apigen::Contact{
      .Address = frame::addressToAPI(v.Line1, v.Line2, v.Street, v.PostalCode, v.City, v.Country),
      .Audit = frame::versionedAudit(v.CreatedAt, v.UpdatedAt, v.UpdatedByID),
      .CompanyId = v.CompanyID.value_or(""),
      .CompanyName = v.CompanyName,
      .ContactDetails = frame::contactDetailsToAPI(v.ContactDetailsID, v.Phone, v.Mobile, v.Fax, v.Email, v.Web),
      .FirstName = v.FirstName,
      .Gender = v.Gender,
      .Id = v.ID,
      .LastName = v.LastName,
      .Note = v.Note,
      .Photo = frame::partyPhotoDetail(v.PhotoSha, v.PhotoWidth, v.PhotoHeight, v.PhotoSourceWidth, v.PhotoSourceHeight,
                                v.PhotoCropX, v.PhotoCropY, v.PhotoCropSize),
      .Pronouns = v.Pronouns,
      .Title = v.Title};
}

}  // namespace daze::parties
