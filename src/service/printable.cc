// Print records of live documents and the letter parts issued records share.
#include "service/printable.h"

#include <chrono>

#include "core/unicode.h"
#include "doctype/doctype.h"
#include "dbx/null.h"
#include "domain/domain.h"
#include "service/document.h"
#include "documents/docbase/frame.h"
#include "service/invoice.h"
#include "service/protocol_read.h"
#include "service/protocol_view.h"
#include "service/templates.h"

namespace daze::service {

namespace {

using render::Text;

// An absent value and an empty one both come out as "", so the records built here cannot tell them
// apart.
std::string text(const std::optional<std::string>& s) { return s.value_or(std::string()); }

// A key the map lacks reads as empty text, so an unset setting leaves its field blank instead of
// failing the build.
std::string setting(const appsettings::SettingsMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// A null date becomes a default-built render::Date, the form in which servicePeriod receives a
// missing bound.
render::Date dateValue(const std::optional<Date>& d) { return d ? printDate(*d) : render::Date{}; }

// The cast drops the fraction of a second: an instant 1.9 s after the epoch gives 1.
int64_t epochOf(SysTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The document head: title of the kind, number, date, subject lines and the
// project. Returns the settings beside it.
struct head {
  // printableDoc fills this and the callers copy it into their letterFacts; liveInvoice then
  // replaces the title and the subject.
  producer::Doc Doc;
  // Handed back so that the caller can pass it to orgFromSettings without a second read of the
  // settings.
  appsettings::SettingsMap Settings;
};
// Shared by both live builders. `instant` is the issue date or the current time, already chosen by
// the caller; it becomes the printed date here and the epoch there, so both must use the same
// value.
Result<head> printableDoc(const Context& ctx, const db::Queries& q, const std::string& project_id,
                          const std::string& number, const db::Document& doc, SysTime instant) {
  Result<appsettings::SettingsMap> settings = appsettings::GetMap(ctx, q);
  if (!settings.ok()) return settings.error();
  head h{.Settings = std::move(*settings)};
  // A document without a project skips the lookup and keeps both project fields at their defaults.
  // With an id, a failed lookup ends the build.
  if (!project_id.empty()) {
    Result<db::ProjectView> p = q.GetProject(ctx, project_id);
    if (!p.ok()) return docbase::wrapNotFound(p.error());
    h.Doc.ProjectNumber = {.V = p->Number};
    h.Doc.ProjectName = {.V = p->Name};
  }
  // This title depends on the kind alone. Invoices need one that also knows the billing kind and
  // the chain, see liveInvoice.
  h.Doc.Title = {.V = doctype::For(doc.DocType).first.Title};
  h.Doc.Number = {.V = number};
  h.Doc.Date = calendarDate(instant);
  h.Doc.Subject = {.V = text(doc.Subject)};
  // Text stored behind a switched-off flag stays in the database and does not reach the record.
  if (doc.SubjectExtraEnabled) h.Doc.SubjectExtra = {.V = text(doc.SubjectExtra)};
  return h;
}

// Finds the protocol by its document id, loads its record, builds head and body separately and
// lets letterFacts::value join them. The first failing step ends the build with its error.
Result<Printable> liveProtocol(const Context& ctx, const db::Queries& q, const db::GetDocumentOwnerRow& owner,
                               SysTime now) {
  Result<db::ProtocolView> row = q.GetProtocolByDocument(ctx, owner.ID);
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  // With Full set, the record is loaded without being narrowed to an audience.
  protocolvis::Viewer full;
  full.Full = true;
  Result<ProtocolRecord> rec = LoadProtocolRecord(ctx, q, full, *row);
  if (!rec.ok()) return rec.error();
  // A stored issue date wins over the clock, so date and epoch stay the same from one build to the
  // next. Without one, both follow `now`.
  const SysTime instant = row->IssueDate ? SysTime(*row->IssueDate) : now;
  Result<head> h = printableDoc(ctx, q, row->ProjectID, text(row->Number), rec->Document, instant);
  if (!h.ok()) return h.error();
  Result<producer::Protocol> protocol = buildProtocol(ctx, q, *rec, now);
  if (!protocol.ok()) return protocol.error();
  // Kind selects the protocol branch of value(), which writes Org and Doc over whatever the
  // Protocol part holds in those fields.
  letterFacts facts{.Kind = "protocol", .Org = orgFromSettings(h->Settings), .Doc = h->Doc,
                    .Protocol = std::move(*protocol)};
  // value() gives a record for "protocol" and "invoice", so it can be dereferenced unchecked as
  // long as Kind above is one of these two literals.
  return Printable{.Kind = "protocol",
                   .Record = *facts.value(),
                   .Epoch = epochOf(instant),
                   .ProjectID = dbx::NullString(row->ProjectID),
                   .SeriesID = row->SeriesID};
}

// Two ids are in play: owner.OwnerID is the invoice's and loads the record, owner.ID is the
// document's and finds the blocks further down.
Result<Printable> liveInvoice(const Context& ctx, const db::Queries& q, const db::GetDocumentOwnerRow& owner,
                              SysTime now) {
  Result<InvoiceRecord> rec = loadInvoice(ctx, q, owner.OwnerID);
  if (!rec.ok()) return rec.error();
  const db::InvoiceView& inv = rec->Invoice;
  const SysTime instant = inv.IssueDate ? SysTime(*inv.IssueDate) : now;
  Result<head> h = printableDoc(ctx, q, inv.ProjectID, text(inv.Number), rec->Document, instant);
  if (!h.ok()) return h.error();
  letterFacts facts{.Kind = "invoice", .Org = orgFromSettings(h->Settings), .Doc = h->Doc};
  // The title depends on how many earlier invoices the record holds, so it can be worked out only
  // after loadInvoice.
  const std::string title = InvoiceTitle(rec->Document.DocType, inv.BillingKind, rec->Prior.size());
  facts.Doc.Title = {.V = title};
  // The subject is fitted to the title just computed and replaces the raw one printableDoc set, so
  // the title has to come first.
  facts.Doc.Subject = {.V = subjectBelowTitle(title, text(rec->Document.Subject))};
  facts.Doc.Replaces = {.V = text(rec->Links.CorrectsNumber)};

  for (const db::InvoiceLine& l : rec->Lines) {
    producer::Item item{.Position = {.V = text(l.Position)}, .Body = {.V = text(l.Body)},
                        .IsSubtotal = {.V = l.IsSubtotal}};
    // A null amount leaves item.Amount at its default, while a stored 0 sets a Money of 0 cents.
    // That keeps a pure text line apart from a line that costs nothing.
    if (l.AmountCents) item.Amount = render::Money{.Cents = *l.AmountCents};
    facts.Items.push_back(std::move(item));
  }

  // The party as stored; an open invoice follows its company and contact
  // as they are now.
  resolvedRecipient party{
      .CompanyID = inv.RecipientCompanyID,
      .ContactID = inv.RecipientContactID,
      .Name = inv.RecipientName,
      .LegalName = inv.RecipientLegalName,
      .Salutation = inv.RecipientSalutation,
      .Attention = inv.RecipientAttention,
      .Department = inv.RecipientDepartment,
      .PropertyRef = inv.RecipientPropertyRef,
      .Street = inv.RecipientStreet,
      .Line1 = inv.RecipientAddressLine1,
      .Line2 = inv.RecipientAddressLine2,
      .PostalCode = inv.RecipientPostalCode,
      .City = inv.RecipientCity,
      .Country = inv.RecipientCountry,
      .VatID = inv.RecipientVatID,
      .EndpointScheme = inv.RecipientEndpointScheme,
      .EndpointID = inv.RecipientEndpointID,
  };
  // A successful lookup replaces the whole party and is not merged field by field: what the lookup
  // leaves empty stays empty, even where the invoice stored a value. A failed lookup is no error
  // here; the stored party is kept.
  if (inv.Status == "open") {
    if (Result<resolvedRecipient> now_party =
            resolveStoredRecipient(ctx, q, inv.RecipientCompanyID, inv.RecipientContactID);
        now_party.ok()) {
      party = std::move(*now_party);
    }
  }
  // Seven fields of the party reach the record. The contact id belongs to the party chosen above,
  // so the salutation follows the live contact for an open invoice and the stored one otherwise.
  facts.Recipient = withSalutation(ctx, q,
                                   producer::Recipient{.Name = {.V = text(party.Name)},
                                                       .Attention = {.V = text(party.Attention)},
                                                       .Street = {.V = text(party.Street)},
                                                       .PostalCode = {.V = text(party.PostalCode)},
                                                       .City = {.V = text(party.City)},
                                                       .Country = {.V = text(party.Country)},
                                                       .VatID = {.V = text(party.VatID)}},
                                   party.ContactID);

  facts.ServiceStartsOn = dateValue(inv.ServiceStartsOn);
  facts.ServiceEndsOn = dateValue(inv.ServiceEndsOn);
  // Reads the two dates assigned just before, so it has to stay below them.
  facts.ServicePeriod = servicePeriod(facts.ServiceStartsOn, facts.ServiceEndsOn);
  facts.DueDate = dateValue(inv.DueDate);

  Result<std::map<std::string, std::vector<block::Block>>> blocks =
      loadAnchoredBlocks(ctx, q, owner.ID);
  if (!blocks.ok()) return blocks.error();
  // A document without "content" blocks keeps an empty Content. A failed query or a block that
  // does not decode has already ended the build.
  if (auto c = blocks->find("content"); c != blocks->end()) facts.Content = block::Content(c->second);

  std::vector<vatGroupView> groups;
  for (const db::InvoiceVatGroup& g : rec->VatGroups) {
    groups.push_back({.TaxCategory = g.TaxCategory, .VatBp = g.VatBp, .BaseCents = g.BaseCents, .VatCents = g.VatCents});
  }
  // The amounts are those stored with the invoice; nothing is recalculated here. Adjustments and
  // the predecessor's number are added below, before buildTotals reads the whole.
  totalsFacts tf{
      .ItemsTotalCents = inv.ItemsTotalCents,
      .DiscountBp = inv.DiscountBp,
      .DiscountCents = inv.DiscountCents,
      .NetCents = inv.NetCents,
      .GrossCents = inv.GrossCents,
      .SkontoBp = inv.SkontoBp,
      .SkontoDays = inv.SkontoDays,
      .SkontoCents = inv.SkontoCents,
      .PayableCents = inv.PayableCents,
      .BillingKind = inv.BillingKind,
      .PriorGrossCents = inv.DeductionGrossCents,
      .Prior = rec->Prior,
  };
  if (docbase::given(inv.PredecessorInvoiceID)) {
    // The predecessor only contributes its number. If it cannot be read, the number stays unset
    // and the invoice is still built.
    if (Result<db::InvoiceView> p = q.GetInvoice(ctx, *inv.PredecessorInvoiceID); p.ok()) {
      tf.PredecessorNumber = text(p->Number);
    }
  }
  for (const db::InvoiceAdjustment& a : rec->Adjustments) {
    // A null rate or amount becomes 0, so buildTotals cannot tell an unset one from a stored zero.
    tf.Adjustments.push_back(adjustmentView{.Kind = a.Kind,
                                            .Label = text(a.Label),
                                            .Mode = text(a.Mode),
                                            .RateBp = a.RateBp.value_or(0),
                                            .AmountCents = a.AmountCents.value_or(0),
                                            .BaseRef = text(a.BaseRef)});
  }
  // Needs the VAT groups, the document date and the finished `tf`, and has to run before value()
  // copies the totals into the record.
  facts.Totals = buildTotals(groups, facts.Doc.Date, tf);

  // An invoice sets CompanyID and leaves SeriesID alone; liveProtocol does the reverse. CompanyID
  // is the reference stored on the invoice, also when the party printed came from the live lookup.
  return Printable{.Kind = "invoice",
                   .Record = *facts.value(),
                   .Epoch = epochOf(instant),
                   .ProjectID = dbx::NullString(inv.ProjectID),
                   .CompanyID = inv.RecipientCompanyID};
}

}  // namespace

// floor goes to the earlier day where a cast would go toward zero, so instants before 1970 land on
// their own day: one second before the epoch gives 1969-12-31. Days are counted in UTC.
render::Date calendarDate(SysTime t) { return printDate(std::chrono::floor<std::chrono::days>(t)); }

// The sender of live documents. An issued record takes the same fields from its snapshot, so a
// change of the settings shows on live documents but not on issued ones. The phone is built from
// number and country together; email and web lose surrounding white space.
producer::Org orgFromSettings(const appsettings::SettingsMap& s) {
  return producer::Org{
      .Name = {.V = setting(s, "org.name")},
      .Street = {.V = setting(s, "org.street")},
      .PostalCode = {.V = setting(s, "org.postal_code")},
      .City = {.V = setting(s, "org.city")},
      .Country = {.V = setting(s, "org.country")},
      .Phone = producer::Phone(setting(s, "org.phone"), setting(s, "org.country")),
      .Email = {.V = std::string(TrimUnicodeSpace(setting(s, "org.email")))},
      .Web = {.V = std::string(TrimUnicodeSpace(setting(s, "org.web")))},
      .VatID = {.V = setting(s, "org.vat_id")},
      .IBAN = {.V = setting(s, "org.iban")},
      .BIC = {.V = setting(s, "org.bic")},
      .Logo = {.SHA = setting(s, "org.logo_sha")},
  };
}

// Completes the recipient it was given and returns it. Without a contact id, or when the contact
// cannot be read, it comes back unchanged, so a missing contact costs the salutation facts and not
// the letter.
producer::Recipient withSalutation(const Context& ctx, const db::Queries& q, producer::Recipient r,
                                   const std::optional<std::string>& contact_id) {
  if (!docbase::given(contact_id)) return r;
  Result<db::ContactView> c = q.GetContact(ctx, *contact_id);
  if (!c.ok()) return r;
  // Both flags stay false for a gender other than these two texts, so neither may be taken as the
  // opposite of the other.
  r.IsFemale = {.V = c->Gender == "female"};
  r.IsMale = {.V = c->Gender == "male"};
  r.Title = {.V = std::string(TrimUnicodeSpace(text(c->Title)))};
  r.LastName = {.V = std::string(TrimUnicodeSpace(c->LastName))};
  return r;
}

// An empty Error means that the kind has a template. Callers use it as a gate before they build
// anything for the kind.
Error printableKind(std::string_view kind) {
  if (templatestore::documentKind(kind) != nullptr) return {};
  return domain::Detailf(domain::ErrValidation, "document type {} has no PDF template", Quote(kind));
}

// Groups a document's blocks by anchor and keeps the order of the query within a group. Blocks
// without an anchor gather under "". One block that fails to decode fails the whole call.
Result<std::map<std::string, std::vector<block::Block>>> loadAnchoredBlocks(const Context& ctx, const db::Queries& q,
                                                                            const std::string& document_id) {
  Result<std::vector<db::ListDocumentBlocksByDocumentRow>> rows = q.ListDocumentBlocksByDocument(ctx, document_id);
  if (!rows.ok()) return rows.error();
  std::map<std::string, std::vector<block::Block>> out;
  for (const db::ListDocumentBlocksByDocumentRow& row : *rows) {
    Result<block::Block> b = decodeAnchoredBlock(row.ID, row.Block);
    if (!b.ok()) return b.error();
    out[text(row.Anchor)].push_back(std::move(*b));
  }
  return out;
}

// Two different dates give three parts, such as 1 March, " – ", 31 March. With one bound missing,
// or 1 March twice, the phrase is a single date; with both missing it is empty.
render::Phrase servicePeriod(render::Date start, render::Date end) {
  if (start.IsZero() && end.IsZero()) return {};
  if (start.IsZero()) return render::Phrase{.Parts = {end}};
  if (end.IsZero() || (end.Year == start.Year && end.Month == start.Month && end.Day == start.Day)) {
    return render::Phrase{.Parts = {start}};
  }
  // The dates stay date parts and are not turned into text here, which leaves their format to
  // whoever renders the phrase.
  return render::Phrase{.Parts = {start, Text{.V = " – "}, end}};
}

// Picks the record type by Kind and copies the gathered facts into it. Another kind gives nullopt,
// so a new printable kind needs its own branch here.
std::optional<PrintRecord> letterFacts::value() const {
  if (Kind == "invoice") {
    return PrintRecord(producer::Invoice{
        .Org = Org,
        .Recipient = Recipient,
        .Doc = Doc,
        .ServicePeriod = ServicePeriod,
        .ServiceStartsOn = ServiceStartsOn,
        .ServiceEndsOn = ServiceEndsOn,
        .DueDate = DueDate,
        .Content = Content,
        .Items = Items,
        .Totals = Totals.Totals,
        .VatNotes = Totals.VatNotes,
    });
  }
  if (Kind == "protocol") {
    // A copy, because the method is const and the facts must stay as they are. The letter's Org
    // and Doc then overwrite those of the protocol part.
    producer::Protocol p = Protocol;
    p.Org = Org;
    p.Doc = Doc;
    // A subject that merely repeats the series title is dropped. White space at the ends does not
    // count, so " Jour fixe" equals "Jour fixe"; a difference in case does count.
    if (TrimUnicodeSpace(p.Doc.Subject.V) == TrimUnicodeSpace(p.Series.V)) p.Doc.Subject.V.clear();
    return PrintRecord(std::move(p));
  }
  return std::nullopt;
}

// Looks up which record owns the document, then hands over to the builder of its kind. `now`
// matters for the date and the epoch when the record has no issue date.
Result<Printable> DocumentService::BuildPrintable(const Context& ctx, std::string_view id, SysTime now) const {
  const db::Queries q = db::New(pool_);
  Result<db::GetDocumentOwnerRow> owner = q.GetDocumentOwner(ctx, std::string(id));
  if (!owner.ok()) return docbase::wrapNotFound(owner.error());
  // This gate has to stand before the dispatch: below it, whatever is not a protocol is built as
  // an invoice.
  if (Error err = printableKind(owner->DocType)) return err;
  if (owner->DocType == "protocol") return liveProtocol(ctx, q, *owner, now);
  return liveInvoice(ctx, q, *owner, now);
}

}  // namespace daze::service
