// Print records of live documents and the letter parts issued records share.
#include "domains/documents/doccore/printable.h"

#include <chrono>

#include "base/core/unicode.h"
#include "base/doctype/doctype.h"
#include "base/errors/errors.h"
#include "data/dbx/null.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/documents/doccore/project_facts.h"
#include "domains/documents/doccore/snapshot.h"
#include "domains/documents/doccore/templates.h"

namespace daze::doccore {

// A malformed date is not reported: "2024-13-40" gives the same zero date as "". Callers can't
// tell the two apart, and servicePeriod treats both as no date.
render::Date dateOf(std::string_view s) {
  if (s.empty()) return {};
  Result<render::Date> d = render::ParseDate(s);
  return d.ok() ? *d : render::Date{};
}

render::Date printDateOf(const std::optional<Date>& d) { return d ? printDate(*d) : render::Date{}; }

int64_t epochOf(SysTime t) {
  // The cast drops fractions towards zero, so half a second before 1970 gives 0, not -1.
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Midnight UTC of the day: 1970-01-02 gives 86400.
int64_t epochOf(Date d) { return std::chrono::sys_seconds(d).time_since_epoch().count(); }

// The number and the day come from the caller, not from the document row. Any failed read ends the
// build, so a head is never returned half filled.
Result<printableHead> printableDoc(const Context& ctx, const dbx::Handle& q, const std::string& project_id,
                                   const std::string& number, const docbase::sql::Document& doc, Date day) {
  Result<orgsettings::SettingsMap> settings = orgsettings::GetMap(ctx, q);
  if (!settings.ok()) return settings.error();
  printableHead h{.Settings = std::move(*settings)};
  // An empty id means the document has no project: the read is skipped and both project fields
  // stay empty. A given id must be found.
  if (!project_id.empty()) {
    Result<projectFacts> p = readProjectFacts(ctx, q.db(), project_id);
    if (!p.ok()) return docbase::wrapNotFound(p.error());
    h.Doc.ProjectNumber = {.V = p->Number};
    h.Doc.ProjectName = {.V = p->Name};
  }
  h.Doc.Title = {.V = doctype::For(doc.DocType).first.Title};
  h.Doc.Number = {.V = number};
  h.Doc.Date = printDate(day);
  h.Doc.Subject = {.V = nullableText(doc.Subject)};
  // The extra line needs its switch as well as its text; text stored while the switch is off is
  // not printed.
  if (doc.SubjectExtraEnabled) h.Doc.SubjectExtra = {.V = nullableText(doc.SubjectExtra)};
  return h;
}

// Floors instead of truncating, so instants before 1970 also land on their own day: noon on
// 1969-12-31 is half a day below zero and floors to -1, where truncation would give 1970-01-01.
// The day is that of UTC, so 23:30 UTC on 31 March prints as 31 March even where local time has
// reached April.
render::Date calendarDate(SysTime t) { return printDate(std::chrono::floor<std::chrono::days>(t)); }

// Only the e-mail and web address are trimmed here; the other settings go in as stored. The phone
// number is built together with the country, so a change of "org.country" reaches both fields.
builtins::Org orgFromSettings(const orgsettings::SettingsMap& s) {
  return builtins::Org{
      .Name = {.V = setting(s, "org.name")},
      .Street = {.V = setting(s, "org.street")},
      .PostalCode = {.V = setting(s, "org.postal_code")},
      .City = {.V = setting(s, "org.city")},
      .Country = {.V = setting(s, "org.country")},
      .Phone = builtins::Phone(setting(s, "org.phone"), setting(s, "org.country")),
      .Email = {.V = std::string(TrimUnicodeSpace(setting(s, "org.email")))},
      .Web = {.V = std::string(TrimUnicodeSpace(setting(s, "org.web")))},
      .VatID = {.V = setting(s, "org.vat_id")},
      .IBAN = {.V = setting(s, "org.iban")},
      .BIC = {.V = setting(s, "org.bic")},
      .Logo = {.SHA = setting(s, "org.logo_sha")},
  };
}

builtins::Recipient withSalutation(const Context& ctx, const dbx::Handle& q, builtins::Recipient r,
                                   const std::optional<std::string>& contact_id) {
  if (!docbase::given(contact_id)) return r;
  Result<partyrecords::sql::ContactView> c = partyrecords::GetContact(ctx, q.db(), *contact_id);
  // The salutation is optional, so a failed read is dropped on purpose and the print goes on with
  // the recipient as it came.
  if (!c.ok()) return r;
  // Any gender other than the two exact values leaves both flags false, so a template must handle
  // that third case as well.
  r.IsFemale = {.V = c->Gender == "female"};
  r.IsMale = {.V = c->Gender == "male"};
  r.Title = {.V = std::string(TrimUnicodeSpace(nullableText(c->Title)))};
  r.LastName = {.V = std::string(TrimUnicodeSpace(c->LastName))};
  return r;
}

Error printableKind(std::string_view kind) {
  if (templatestore::documentKind(kind) != nullptr) return {};
  return errors::Detailf(errors::ErrValidation, "document type {} has no PDF template", Quote(kind));
}

// Rows with the anchors "a", none, "a" give two entries: "" with the second block, and "a" with
// the first and third in that order. One block that fails to decode fails the whole load, so a
// print never silently lacks a block.
Result<std::map<std::string, std::vector<block::Block>>> loadAnchoredBlocks(const Context& ctx, const dbx::Handle& q,
                                                                            const std::string& document_id) {
  Result<std::vector<sql::ListDocumentBlocksByDocumentRow>> rows =
      sql::Queries(q.db()).ListDocumentBlocksByDocument(ctx, document_id);
  if (!rows.ok()) return rows.error();
  std::map<std::string, std::vector<block::Block>> out;
  for (const sql::ListDocumentBlocksByDocumentRow& row : *rows) {
    Result<block::Block> b = decodeAnchoredBlock(row.ID, row.Block);
    if (!b.ok()) return b.error();
    out[nullableText(row.Anchor)].push_back(std::move(*b));
  }
  return out;
}

// The dates stay typed parts of the phrase and are not joined to text here. 3 to 5 March gives
// three parts, 3 to 3 March a single one, and an end without a start gives the end alone. The
// order of the two dates is not checked.
render::Phrase servicePeriod(render::Date start, render::Date end) {
  if (start.IsZero() && end.IsZero()) return {};
  if (start.IsZero()) return render::Phrase{.Parts = {end}};
  if (end.IsZero() || (end.Year == start.Year && end.Month == start.Month && end.Day == start.Day)) {
    return render::Phrase{.Parts = {start}};
  }
  return render::Phrase{.Parts = {start, render::Text{.V = " – "}, end}};
}

std::optional<PrintRecord> letterFacts::value() const {
  const documentKind* kind = findDocumentKind(Kind);
  if (kind == nullptr) return std::nullopt;
  return kind->LetterRecord(*this);
}

// Reads the owner row for the document's type and leaves the rest to that kind's LivePrintable,
// with `now` passed through.
Result<Printable> DocumentService::BuildPrintable(const Context& ctx, std::string_view id, SysTime now) const {
  const dbx::Handle q = dbx::Handle(pool_);
  Result<docbase::sql::GetDocumentOwnerRow> owner = docbase::GetDocumentOwner(ctx, q.db(), std::string(id));
  if (!owner.ok()) return docbase::wrapNotFound(owner.error());
  if (Error err = printableKind(owner->DocType)) return err;
  const documentKind* kind = findDocumentKind(owner->DocType);
  // The check above asks the template store, this one the registry of kinds. A type known to the
  // first but missing from the second would otherwise be a null dereference below.
  if (kind == nullptr) return unregisteredKind(owner->DocType);
  return kind->LivePrintable(ctx, q, *owner, now);
}

}  // namespace daze::doccore
