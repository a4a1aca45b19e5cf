// Clock, time forms, the acting employee, audit blocks and the address,
// addressee and contact-details rows of the operations.
#include "handlers/helpers.h"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "core/text.h"
#include "domain/domain.h"
#include "handlers/validation.h"
#include "dbx/null.h"
#include "ids/ids.h"

namespace daze::handlers {

namespace {

// Turns values between the forms the API speaks and the forms the database holds: instants and
// local dates to and from text, address, addressee and contact input into rows, and joined columns
// back into API values. The one piece of shared state is this clock pointer, which nowUTC reads
// and setClock replaces. The row writers take the query handle and the instant from their caller,
// so one operation can stamp its rows with a single time. Failures come back as values: a Result
// error, or from worktimeDay a refusal that already holds its problem.
std::atomic<clockFunc> clock_{nullptr};

}  // namespace

// The pointer is loaded once into a local, so a concurrent setClock cannot turn it null between
// the test and the call. The acquire load pairs with the release store in setClock: what the
// installing thread wrote beforehand is visible to the clock function when it runs here.
SysTime nowUTC() {
  clockFunc c = clock_.load(std::memory_order_acquire);
  return c ? c() : Now();
}

// Passing null brings the real clock back, because nowUTC falls back to Now() on a null pointer.
void setClock(clockFunc clock) { clock_.store(clock, std::memory_order_release); }

std::string instantFrom(SysTime t) { return FormatRFC3339(t); }

std::optional<std::string> nullInstant(const std::optional<SysTime>& t) {
  if (!t) return std::nullopt;
  return instantFrom(*t);
}

Result<SysTime> instantToTime(std::string_view text) {
  std::optional<SysTime> t = ParseRFC3339(text);
  if (!t) return Wrap(Errorf("{} is not an RFC 3339 date-time", Quote(text)), "parse instant");
  return *t;
}

// Floor matters before 1970: 1969-12-31T18:00Z is six hours before the epoch and floors to day -1,
// giving 1969-12-31, where truncation toward zero would give 1970-01-01.
std::string localDateFrom(SysTime t) { return FormatDate(std::chrono::floor<std::chrono::days>(t)); }

// Stricter than localDay: the date must parse and also have an instant, so a well-formed day for
// which InstantOf yields nothing fails too, under the same message.
Result<SysTime> localDateToTime(std::string_view text) {
  std::optional<std::chrono::year_month_day> d = ParseDate(text);
  std::optional<SysTime> t = d ? InstantOf(std::chrono::sys_days(*d), {}) : std::nullopt;
  if (!t) return Wrap(Errorf("{} is not a date in YYYY-MM-DD form", Quote(text)), "parse local date");
  return *t;
}

// Checks the calendar date only. A day accepted here can still lie outside the range of instants,
// which is why worktimeDay converts it in a second step.
Result<Date> localDay(std::string_view text) {
  std::optional<std::chrono::year_month_day> d = ParseDate(text);
  if (!d) return Wrap(Errorf("{} is not a date in YYYY-MM-DD form", Quote(text)), "parse local date");
  return Date(*d);
}

// Absent text is a success holding an empty optional, while text that is present but does not
// parse is an error. The message of localDay is replaced by one that names the field.
Result<std::optional<Date>> nullLocalDate(const std::optional<std::string>& text, std::string_view name) {
  if (!text) return std::optional<Date>();
  auto day = localDay(*text);
  if (!day.ok()) return domain::Detailf(domain::ErrValidation, "{} must be a local date in YYYY-MM-DD form", name);
  return std::optional<Date>(*day);
}

Outcome<SysTime> worktimeDay(std::string_view text, std::string_view name) {
  auto day = localDay(text);
  if (!day.ok()) return refused<SysTime>(problem::Validation(fmt::format("{} must be a local date in YYYY-MM-DD form", name)));
  std::optional<SysTime> t = InstantOf(*day, {});
  // The text was a proper date at this point, so a failure is about range, and the client is told
  // the first and last day instead of the expected form.
  if (!t) {
    return refused<SysTime>(problem::Validation(
        fmt::format("{} must be a day from {} to {}", name, kFirstInstantDay, kLastInstantDay)));
  }
  return Outcome<SysTime>{*t, {}, false};
}

// Blank text means no filter rather than a pattern that matches everything: three spaces give
// nullopt, while " foo " gives "%foo%".
std::optional<std::string> likeParam(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = TrimSpace(*text);
  if (t.empty()) return std::nullopt;
  return "%" + std::string(t) + "%";
}

// Writes the name twice: a plain ASCII fallback, and the exact bytes percent-encoded in filename*,
// which clients that know it prefer. The name é.pdf gives filename="_.pdf" and
// filename*=UTF-8''%C3%A9.pdf.
std::string inlineDisposition(std::string_view filename) {
  std::string out = "inline; filename=\"";
  for (unsigned char c : filename) {
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its character has its "_"
    // A quote or backslash would end or alter the quoted string, and a control character such as a
    // line feed could break the header line, so these become underscores as well.
    const bool plain = c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    out += plain ? static_cast<char>(c) : '_';
  }
  out += "\"; filename*=UTF-8''";
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The percent sign, the single quote and the asterisk are left out because they have a role in
  // the syntax of the extended value; a literal % is therefore written as %25.
  static constexpr std::string_view kAttrMarks = "!#$&+-.^_`|~";
  for (unsigned char c : filename) {
    const bool attr = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      kAttrMarks.find(static_cast<char>(c)) != std::string_view::npos;
    if (attr) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // c is unsigned, so the shift gives an index from 0 to 15; a negative char would index
      // outside the table. The byte 0xC3 yields C and then 3.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The ID counts only if it is a UUID exactly as it stands: one with blanks around it is dropped,
// not trimmed. Callers cannot tell a missing employee from a malformed ID, as both give nullopt.
std::optional<std::string> nullCurrentEmployee(const Context& ctx) {
  std::string id = currentEmployeeID(ctx);
  if (id.empty() || TrimSpace(id).size() != id.size() || !ids::ParseUuid(id).ok()) return std::nullopt;
  return id;
}

apigen::Audit auditOf(SysTime created, SysTime updated, const std::optional<std::string>& updated_by) {
  return apigen::Audit{.CreatedAt = instantFrom(created), .UpdatedAt = instantFrom(updated), .UpdatedById = updated_by};
}

// Only UpdatedAt is rendered again, in the nanosecond form, so that changes close together can be
// told apart; CreatedAt keeps the form auditOf gave it.
apigen::Audit versionedAudit(SysTime created, SysTime updated, const std::optional<std::string>& updated_by) {
  apigen::Audit a = auditOf(created, updated, updated_by);
  a.UpdatedAt = FormatRFC3339Nano(updated);
  return a;
}

Result<std::optional<std::string>> createAddressValue(const Context& ctx, const db::Queries& q,
                                                      const std::optional<apigen::Address>& in, SysTime at) {
  if (!in) return std::optional<std::string>();
  auto row = q.UpsertAddress(ctx, {.ID = ids::New(),
                                   .Line1 = in->Line1,
                                   .Line2 = in->Line2,
                                   .Street = in->Street,
                                   .PostalCode = in->PostalCode,
                                   .City = in->City,
                                   .Country = in->Country,
                                   .CreatedAt = at,
                                   .UpdatedAt = at});
  if (!row.ok()) return row.error();
  // The ID is read from the returned row and not from the one generated above, since an upsert can
  // settle on a row that already exists.
  return std::optional<std::string>(row->ID);
}

// The address is written first because the addressee row refers to it by ID. No transaction is
// opened here: if the second write fails, the address row remains unless the caller rolls back a
// transaction that q belongs to.
Result<std::string> createAddresseeValue(const Context& ctx, const db::Queries& q, SysTime at,
                                         const apigen::Addressee& in) {
  auto address = createAddressValue(ctx, q, in.Address, at);
  if (!address.ok()) return address.error();
  auto row = q.UpsertAddressee(ctx, {.ID = ids::New(),
                                     .Name = in.Name,
                                     .LegalName = in.LegalName,
                                     .Salutation = in.Salutation,
                                     .Attention = in.Attention,
                                     .Department = in.Department,
                                     .PropertyRef = in.BuildingObject,
                                     .VatID = in.VatId,
                                     .EndpointScheme = in.EndpointScheme,
                                     .EndpointID = in.EndpointId,
                                     .AddressID = *address,
                                     .CreatedAt = at,
                                     .UpdatedAt = at});
  if (!row.ok()) return row.error();
  return row->ID;
}

Result<std::optional<std::string>> createContactDetailsValue(const Context& ctx, const db::Queries& q,
                                                             const std::optional<apigen::ContactDetailsInput>& in,
                                                             SysTime at) {
  // Only the optional itself is tested, so input that is present with none of its fields set still
  // creates a row.
  if (!in) return std::optional<std::string>();
  auto row = q.CreateContactDetails(ctx, {.ID = ids::New(),
                                          .Phone = in->Phone,
                                          .Mobile = in->Mobile,
                                          .Fax = in->Fax,
                                          .Email = in->Email,
                                          .Web = in->Web,
                                          .CreatedAt = at,
                                          .UpdatedAt = at});
  if (!row.ok()) return row.error();
  return std::optional<std::string>(row->ID);
}

// All six parameters have one type, so swapped arguments would compile. The initialiser below has
// another order because C++ designated initialisers must follow the declaration order of the
// struct.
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
  // A single column that is set is enough to return an address, with the other parts left null.
  if (!line1 && !line2 && !street && !postal_code && !city && !country) return std::nullopt;
  return addressValue(line1, line2, street, postal_code, city, country);
}

// Address is filled even when all its parts are null, because addressValue is called directly and
// not addressToAPI.
apigen::Addressee addresseeToAPI(const addresseeColumns& c) {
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
  // The ID alone decides: with it, details are returned even if the rest is null; without it, the
  // other columns are ignored.
  if (!id) return std::nullopt;
  return apigen::ContactDetails{.Email = email, .Fax = fax, .Id = id, .Mobile = mobile, .Phone = phone, .Web = web};
}

// Goes through addresseeColumns so that a company is mapped by the same code as other addressees.
// A column added there but not named here would compile and keep its default.
apigen::Addressee companyAddressee(const db::CompanyView& v) {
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

}  // namespace daze::handlers
