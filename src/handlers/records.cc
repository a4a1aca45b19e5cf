// Stored rows to the API records of companies, contacts and party photos;
// the window of a paged list.
#include "handlers/records.h"

#include <algorithm>
#include <chrono>

#include "handlers/helpers.h"
#include "ids/ids.h"

namespace daze::handlers {

std::optional<apigen::Photo> partyPhotoDetail(const std::optional<std::string>& sha, std::optional<int64_t> width,
                                              std::optional<int64_t> height, std::optional<int64_t> source_width,
                                              std::optional<int64_t> source_height, std::optional<int64_t> crop_x,
                                              std::optional<int64_t> crop_y, std::optional<int64_t> crop_size) {
  if (!sha || !width || !height) return std::nullopt;
  apigen::Photo p{.Height = *height, .Sha = *sha, .Width = *width};
  if (source_width && source_height && crop_x && crop_y && crop_size) {
    p.Source = apigen::PhotoSource{.Height = *source_height, .Width = *source_width};
    p.Crop = apigen::PhotoCrop{.Size = *crop_size, .X = *crop_x, .Y = *crop_y};
  }
  return p;
}

std::optional<apigen::ContactDetailsInput> contactDetailsInputOf(const std::optional<std::string>& id,
                                                                 const nullText& phone, const nullText& mobile,
                                                                 const nullText& fax, const nullText& email,
                                                                 const nullText& web) {
  if (!id) return std::nullopt;
  return apigen::ContactDetailsInput{.Email = email, .Fax = fax, .Mobile = mobile, .Phone = phone, .Web = web};
}

apigen::Company companyToAPI(const db::CompanyView& v) {
  apigen::Company c{.Addressee = companyAddressee(v),
                    .Audit = versionedAudit(v.CreatedAt, v.UpdatedAt, v.UpdatedByID),
                    .ContactDetails = contactDetailsToAPI(v.ContactDetailsID, v.Phone, v.Mobile, v.Fax, v.Email, v.Web),
                    .ContactNote = v.ContactNote,
                    .Id = v.ID,
                    .Photo = partyPhotoDetail(v.PhotoSha, v.PhotoWidth, v.PhotoHeight, v.PhotoSourceWidth,
                                              v.PhotoSourceHeight, v.PhotoCropX, v.PhotoCropY, v.PhotoCropSize),
                    .Profession = v.Profession,
                    .TradeId = v.TradeID};
  if (v.DeletedAt) c.DeletedAt = instantFrom(*v.DeletedAt);
  return c;
}

apigen::Contact contactToAPI(const db::ContactView& v) {
  return apigen::Contact{
      .Address = addressToAPI(v.Line1, v.Line2, v.Street, v.PostalCode, v.City, v.Country),
      .Audit = versionedAudit(v.CreatedAt, v.UpdatedAt, v.UpdatedByID),
      .CompanyId = v.CompanyID.value_or(""),
      .CompanyName = v.CompanyName,
      .ContactDetails = contactDetailsToAPI(v.ContactDetailsID, v.Phone, v.Mobile, v.Fax, v.Email, v.Web),
      .FirstName = v.FirstName,
      .Gender = v.Gender,
      .Id = v.ID,
      .LastName = v.LastName,
      .Note = v.Note,
      .Photo = partyPhotoDetail(v.PhotoSha, v.PhotoWidth, v.PhotoHeight, v.PhotoSourceWidth, v.PhotoSourceHeight,
                                v.PhotoCropX, v.PhotoCropY, v.PhotoCropSize),
      .Pronouns = v.Pronouns,
      .Title = v.Title};
}

listWindow windowOf(const std::optional<int64_t>& limit, const std::optional<int64_t>& offset) {
  listWindow w;
  if (limit && *limit >= 1) w.Limit = std::min<int64_t>(*limit, 500);
  if (offset && *offset > 0) w.Offset = std::min<int64_t>(*offset, INT32_MAX);
  return w;
}

bool blankText(const std::optional<std::string>& s) { return !s || TrimSpace(*s).empty(); }

SysTime versionSaveTime(SysTime expected) {
  using std::chrono::microseconds;
  const SysTime now = std::chrono::floor<microseconds>(nowUTC());
  const SysTime next = std::chrono::floor<microseconds>(expected) + microseconds(1);
  return std::max(now, next);
}

apigen::NumberRangeScriptError scriptErrorToAPI(const numbering::ScriptError& se) {
  // The contract keeps line and column in every error: 0 stands for unknown.
  return apigen::NumberRangeScriptError{
      .Column = std::max(se.Column, 0),
      .Detail = se.Detail.empty() ? std::nullopt : std::optional<std::string>(se.Detail),
      .Kind = se.Kind,
      .Line = std::max(se.Line, 0),
      .Message = se.Summary};
}

}  // namespace daze::handlers
