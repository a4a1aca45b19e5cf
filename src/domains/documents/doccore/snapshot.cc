// The issued snapshot's JSON: its members written and read back, the country code
// and payment terms from the settings, and the shared part built for an issue.
#include "domains/documents/doccore/snapshot.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "base/core/unicode.h"
#include "base/errors/errors.h"
#include "base/json/json.h"
#include "base/json/writer.h"
#include "data/dbx/null.h"
#include "data/dbx/pipeline.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/documents/doccore/project_facts.h"
#include "domains/documents/doccore/snapshot_reader.h"

namespace daze::doccore {

namespace {

// --- Encoding ---------------------------------------------------------------

void writeDocument(json::Writer& w, const issuedSnapshotDocument& d) {
  // The keys have to match those in readDocument one for one. A renamed key would no longer find
  // the value in snapshots already stored.
  w.BeginObject();
  w.Field("id", d.ID).Field("type", d.Type).Field("number", d.Number).Field("status", d.Status);
  w.Field("projectId", d.ProjectID);
  w.FieldIfAny("projectNumber", d.ProjectNumber);
  w.FieldIfAny("projectName", d.ProjectName);
  w.Field("issueDate", d.IssueDate);
  w.FieldIfAny("serviceStartsOn", d.ServiceStartsOn);
  w.FieldIfAny("serviceEndsOn", d.ServiceEndsOn);
  w.Field("language", d.Language).Field("billingKind", d.BillingKind);
  // The predecessor is optional and is read back with the matching Optional call, which keeps a
  // missing id apart from an empty one.
  w.OptionalField("predecessorDocumentId", d.PredecessorDocumentID);
  // Instants are stored as RFC 3339 text with fractional seconds and come back through
  // snapshotReader::Instant.
  w.Field("createdAt", FormatRFC3339Nano(d.CreatedAt)).Field("updatedAt", FormatRFC3339Nano(d.UpdatedAt));
  w.EndObject();
}

void writeParty(json::Writer& w, const issuedSnapshotParty& p) {
  // Serves both the sender and the bill-to party. baseSnapshot fills a sender from the settings
  // alone, so members such as companyId, contactId, salutation and attention stay empty there.
  w.BeginObject();
  w.FieldIfAny("companyId", p.CompanyID);
  w.FieldIfAny("contactId", p.ContactID);
  w.FieldIfAny("name", p.Name);
  w.FieldIfAny("legalName", p.LegalName);
  w.FieldIfAny("salutation", p.Salutation);
  w.FieldIfAny("attention", p.Attention);
  w.FieldIfAny("department", p.Department);
  w.FieldIfAny("propertyRef", p.PropertyRef);
  w.FieldIfAny("vatId", p.VatID);
  w.FieldIfAny("endpointScheme", p.EndpointScheme);
  w.FieldIfAny("endpointId", p.EndpointID);
  w.FieldIfAny("line1", p.Line1);
  w.FieldIfAny("line2", p.Line2);
  w.FieldIfAny("street", p.Street);
  w.FieldIfAny("postalCode", p.PostalCode);
  w.FieldIfAny("city", p.City);
  w.FieldIfAny("country", p.Country);
  w.FieldIfAny("countryCode", p.CountryCode);
  w.FieldIfAny("phone", p.Phone);
  w.FieldIfAny("email", p.Email);
  w.FieldIfAny("web", p.Web);
  w.FieldIfAny("iban", p.Iban);
  w.FieldIfAny("bic", p.Bic);
  w.FieldIfAny("logoSha", p.LogoSha);
  w.FieldIfAny("logoWidth", p.LogoWidth);
  w.FieldIfAny("logoHeight", p.LogoHeight);
  w.EndObject();
}

void writeissuedSnapshotTaxs(json::Writer& w, const std::vector<issuedSnapshotTax>& groups) {
  // Writes an array even for an empty list; marshalIssuedSnapshot decides beforehand what an empty
  // list looks like.
  w.BeginArray();
  for (const issuedSnapshotTax& g : groups) {
    w.BeginObject();
    // These keys start with a capital, unlike the other members written in this file. The reader
    // asks for the same spelling and stored snapshots contain it, so it has to stay.
    w.Field("TaxCategory", g.TaxCategory).Field("VatBp", g.VatBp).Field("BaseCents", g.BaseCents);
    w.Field("VatCents", g.VatCents);
    w.EndObject();
  }
  w.EndArray();
}

// --- Decoding ---------------------------------------------------------------

void readDocument(snapshotReader& r, const json::Value& o, issuedSnapshotDocument* d) {
  // Errors are not returned from here. They stay in the reader, and decodeIssuedSnapshot checks
  // them once after all members have been read.
  r.Field(o, "id", &d->ID);
  r.Field(o, "type", &d->Type);
  r.Field(o, "number", &d->Number);
  r.Field(o, "status", &d->Status);
  r.Field(o, "projectId", &d->ProjectID);
  r.Field(o, "projectNumber", &d->ProjectNumber);
  r.Field(o, "projectName", &d->ProjectName);
  r.Field(o, "issueDate", &d->IssueDate);
  r.Field(o, "serviceStartsOn", &d->ServiceStartsOn);
  r.Field(o, "serviceEndsOn", &d->ServiceEndsOn);
  r.Field(o, "language", &d->Language);
  r.Field(o, "billingKind", &d->BillingKind);
  r.Optional(o, "predecessorDocumentId", &d->PredecessorDocumentID);
  r.Instant(o, "createdAt", &d->CreatedAt);
  r.Instant(o, "updatedAt", &d->UpdatedAt);
}

void readParty(snapshotReader& r, const json::Value& o, issuedSnapshotParty* p) {
  // Mirror of writeParty: a new member has to be added in both, or it is lost on the way through
  // the JSON.
  r.Field(o, "companyId", &p->CompanyID);
  r.Field(o, "contactId", &p->ContactID);
  r.Field(o, "name", &p->Name);
  r.Field(o, "legalName", &p->LegalName);
  r.Field(o, "salutation", &p->Salutation);
  r.Field(o, "attention", &p->Attention);
  r.Field(o, "department", &p->Department);
  r.Field(o, "propertyRef", &p->PropertyRef);
  r.Field(o, "vatId", &p->VatID);
  r.Field(o, "endpointScheme", &p->EndpointScheme);
  r.Field(o, "endpointId", &p->EndpointID);
  r.Field(o, "line1", &p->Line1);
  r.Field(o, "line2", &p->Line2);
  r.Field(o, "street", &p->Street);
  r.Field(o, "postalCode", &p->PostalCode);
  r.Field(o, "city", &p->City);
  r.Field(o, "country", &p->Country);
  r.Field(o, "countryCode", &p->CountryCode);
  r.Field(o, "phone", &p->Phone);
  r.Field(o, "email", &p->Email);
  r.Field(o, "web", &p->Web);
  r.Field(o, "iban", &p->Iban);
  r.Field(o, "bic", &p->Bic);
  r.Field(o, "logoSha", &p->LogoSha);
  r.Field(o, "logoWidth", &p->LogoWidth);
  r.Field(o, "logoHeight", &p->LogoHeight);
}

void readissuedSnapshotTaxs(snapshotReader& r, const json::Value& o, std::string_view key, std::vector<issuedSnapshotTax>* out) {
  // Groups are appended and the list is not cleared first, so the caller passes an empty one.
  r.Each(o, key, [&](const json::Value& g) {
    issuedSnapshotTax v;
    r.Field(g, "TaxCategory", &v.TaxCategory);
    r.Field(g, "VatBp", &v.VatBp);
    r.Field(g, "BaseCents", &v.BaseCents);
    r.Field(g, "VatCents", &v.VatCents);
    out->push_back(std::move(v));
  });
}

// --- Building ---------------------------------------------------------------

// Letters with umlauts and accents as the country table is written.
std::string foldCountry(std::string_view lower) {
  // The table holds lower-case letters, so the text must be lowered before it gets here, as
  // countryCodeFor does.
  static const std::pair<std::string_view, std::string_view> kFolds[] = {
      {"ä", "a"}, {"ö", "o"}, {"ü", "u"}, {"ß", "ss"}, {"é", "e"}, {"è", "e"},
  };
  std::string out;
  // Walks over the bytes and advances either by a whole matched letter or by one byte. In
  // "österreich" the two bytes of "ö" become "o" and the rest is copied, giving "osterreich". A
  // letter outside the table is copied byte by byte and so stays intact.
  for (size_t i = 0; i < lower.size();) {
    bool folded = false;
    for (const auto& [from, to] : kFolds) {
      // substr shortens its length at the end of the text, so comparing a two-byte letter with the
      // last byte is in range and simply does not match.
      if (lower.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        folded = true;
        break;
      }
    }
    if (!folded) out.push_back(lower[i++]);
  }
  return out;
}

}  // namespace

// Reads the value as text first and then parses it. A missing or null member leaves the target as
// it was.
void snapshotReader::Instant(const json::Value& obj, std::string_view key, SysTime* out) {
  std::string text;
  Field(obj, key, &text);
  // Without this test the empty text of a missing member would go to the parser and be reported as
  // an unreadable instant. After an earlier error the text is not usable either.
  if (err_ || obj.Find(key) == nullptr || obj.Get(key).is_null()) return;
  std::optional<SysTime> t = ParseRFC3339(text);
  if (!t) return Fail(Errorf("{}: cannot read {} as instant", key, Quote(text)));
  *out = *t;
}

// Null stands for three cases: the member is missing, it is JSON null, or the reader already has
// an error. A value of another type also gives null but records an error naming the key.
const json::Value* snapshotReader::OptionalObject(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.Find(key);
  if (v == nullptr || v->is_null() || err_) return nullptr;
  if (!v->is_object()) {
    Fail(Wrap(json::TypeError(*v, "object"), key));
    return nullptr;
  }
  return v;
}

const json::Value& snapshotReader::Object(const json::Value& obj, std::string_view key) {
  // The empty object is static because a reference to it is returned. Otherwise the result points
  // into obj, which must outlive it.
  static const json::Value empty = json::Value::EmptyObject();
  const json::Value* v = OptionalObject(obj, key);
  // Callers can read members without a null test: a missing section such as "terms" behaves like
  // an object without members.
  return v ? *v : empty;
}

// A missing key and a setting stored as empty text look the same to the caller.
std::string setting(const orgsettings::SettingsMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

std::string nullableText(const std::optional<std::string>& s) { return s.value_or(std::string()); }

// Payment means and currency are fixed, and the bank details come from the same settings as the
// sender's in baseSnapshot. Due date, discount and Skonto are left at their defaults for the
// caller to fill.
issuedSnapshotTerms paymentTerms(const orgsettings::SettingsMap& settings) {
  return issuedSnapshotTerms{
      .PaymentIban = setting(settings, "org.iban"),
      .PaymentBic = setting(settings, "org.bic"),
      .PaymentMeans = "credit_transfer",
      .Currency = "EUR",
  };
}

// Takes the whole text or nothing: "640" and "+640" give 640, "-5" gives -5, while "640px", an
// empty text and a number too large for 64 bits give 0.
int64_t atoiOrZero(std::string_view s) {
  // std::from_chars does not accept a leading plus, so it is removed. The test for the minus keeps
  // "+-5" from being read as -5; with the plus left in place it fails and gives 0.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The end pointer has to reach the end of the text, otherwise a number followed by other
  // characters would count as its leading digits.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return n;
}

// Accepts a code or a country name in several languages. " de " gives "DE", "Österreich" is
// lowered and folded to "osterreich" and gives "AT", and an empty or unlisted name also gives
// "AT".
std::string countryCodeFor(std::string_view country) {
  static const std::map<std::string, std::string, std::less<>> kNames = {
      {"osterreich", "AT"},  {"oesterreich", "AT"}, {"austria", "AT"},  {"deutschland", "DE"},
      {"germany", "DE"},     {"schweiz", "CH"},     {"switzerland", "CH"}, {"suisse", "CH"},
      {"svizzera", "CH"},    {"italien", "IT"},     {"italy", "IT"},    {"italia", "IT"},
  };
  const std::string_view trimmed = TrimUnicodeSpace(country);
  // Two bytes are taken as a code and just put in upper case, without a look at the table.
  if (trimmed.size() == 2) {
    std::string code(trimmed);
    // std::toupper is undefined for negative values, which a plain char can hold for bytes above
    // 127, hence the cast.
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
  }
  // New names in the table must be written in lower case and already folded, or this lookup cannot
  // find them.
  auto it = kNames.find(foldCountry(ToLowerFull(trimmed)));
  return it == kNames.end() ? "AT" : it->second;
}

// Fills the parts shared by the kinds: version, document, sender and subject. Bill-to, terms,
// amounts, lines, taxes and extension are left to the caller. The settings are returned so that
// the caller can go on with them, for example in paymentTerms, without another read.
Result<orgsettings::SettingsMap> baseSnapshot(const Context& ctx, const dbx::Handle& q,
                                              const docbase::sql::Document& doc, const snapshotFacts& facts,
                                              issuedSnapshot* out) {
  // On a pipeline the project and the settings are read together.
  dbx::ReadAhead(ctx, q.db(), [&] {
    if (!facts.ProjectID.empty()) (void)readProjectFacts(ctx, q.db(), facts.ProjectID);
    (void)orgsettings::GetMap(ctx, q);
  });
  std::string project_number;
  std::string project_name;
  // A document without a project is valid and keeps an empty project number and name. With an id
  // the project must be found, or the build fails.
  if (!facts.ProjectID.empty()) {
    Result<projectFacts> p = readProjectFacts(ctx, q.db(), facts.ProjectID);
    if (!p.ok()) return docbase::wrapNotFound(p.error());
    project_number = p->Number;
    project_name = p->Name;
  }
  Result<orgsettings::SettingsMap> settings = orgsettings::GetMap(ctx, q);
  if (!settings.ok()) return settings.error();
  const orgsettings::SettingsMap& s = *settings;
  // Writing to out starts here, after the last read that can fail, so an error leaves the caller's
  // snapshot untouched.
  out->SchemaVersion = kIssuedSnapshotSchemaVersion;
  // The status is set to "issued" and not taken from the document row. The row supplies the
  // language here and the subject fields below; the rest comes from facts and the project.
  out->Document = issuedSnapshotDocument{
      .ID = facts.ID,
      .Type = facts.Type,
      .Number = facts.Number,
      .Status = "issued",
      .ProjectID = facts.ProjectID,
      .ProjectNumber = project_number,
      .ProjectName = project_name,
      .IssueDate = facts.IssueDate,
      .ServiceStartsOn = dbx::DateString(facts.ServiceStartsOn),
      .ServiceEndsOn = dbx::DateString(facts.ServiceEndsOn),
      .Language = doc.Language,
      .BillingKind = facts.BillingKind,
      .PredecessorDocumentID = facts.PredecessorDocumentID,
      .CreatedAt = facts.CreatedAt,
      .UpdatedAt = facts.UpdatedAt,
  };
  // The settings are copied by value into the snapshot, which is what lets a later print show the
  // sender as of the issue. The country code is derived from the country text, and logo sizes that
  // are not whole numbers become 0.
  out->Sender = issuedSnapshotParty{
      .Name = setting(s, "org.name"),
      .VatID = setting(s, "org.vat_id"),
      .EndpointScheme = setting(s, "org.endpoint_scheme"),
      .EndpointID = setting(s, "org.endpoint_id"),
      .Street = setting(s, "org.street"),
      .PostalCode = setting(s, "org.postal_code"),
      .City = setting(s, "org.city"),
      .Country = setting(s, "org.country"),
      .CountryCode = countryCodeFor(setting(s, "org.country")),
      .Phone = setting(s, "org.phone"),
      .Email = setting(s, "org.email"),
      .Web = setting(s, "org.web"),
      .Iban = setting(s, "org.iban"),
      .Bic = setting(s, "org.bic"),
      .LogoSha = setting(s, "org.logo_sha"),
      .LogoWidth = atoiOrZero(setting(s, "org.logo_width")),
      .LogoHeight = atoiOrZero(setting(s, "org.logo_height")),
  };
  out->Content.Subject = nullableText(doc.Subject);
  // The extra subject is kept even when it is switched off. The flag stored next to it decides at
  // print time whether it is shown.
  out->Content.SubjectExtra = nullableText(doc.SubjectExtra);
  out->Content.SubjectExtraEnabled = doc.SubjectExtraEnabled;
  return settings;
}

// Writes the JSON that decodeIssuedSnapshot reads back, so both have to change together. A change
// that older snapshots cannot follow also concerns the schema version.
Result<std::string> marshalIssuedSnapshot(const issuedSnapshot& s) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  w.Field("schemaVersion", s.SchemaVersion);
  w.Key("document");
  writeDocument(w, s.Document);
  w.Key("sender");
  writeParty(w, s.Sender);
  w.Key("billTo");
  writeParty(w, s.BillTo);

  w.Key("content").BeginObject();
  w.FieldIfAny("buyerReference", s.Content.BuyerReference);
  w.FieldIfAny("subject", s.Content.Subject);
  w.FieldIfAny("subjectExtra", s.Content.SubjectExtra);
  w.Field("subjectExtraEnabled", s.Content.SubjectExtraEnabled);
  w.FieldIfAny("notes", s.Content.Notes);
  w.EndObject();

  const issuedSnapshotTerms& t = s.Terms;
  w.Key("terms").BeginObject();
  w.FieldIfAny("dueDate", t.DueDate);
  w.Field("discountBp", t.DiscountBp).Field("skontoBp", t.SkontoBp).Field("skontoDays", t.SkontoDays);
  w.FieldIfAny("skontoDate", t.SkontoDate);
  w.FieldIfAny("paymentIban", t.PaymentIban);
  w.FieldIfAny("paymentBic", t.PaymentBic);
  w.Field("paymentMeans", t.PaymentMeans).Field("currency", t.Currency);
  w.EndObject();

  const issuedSnapshotAmounts& a = s.Amounts;
  w.Key("amounts").BeginObject();
  w.Field("lineExtensionCents", a.LineExtensionCents).Field("allowanceTotalCents", a.AllowanceTotalCents);
  w.Field("taxExclusiveCents", a.TaxExclusiveCents).Field("vatCents", a.VatCents);
  w.Field("taxInclusiveCents", a.TaxInclusiveCents).Field("skontoCents", a.SkontoCents);
  w.Field("priorNetCents", a.PriorNetCents).Field("priorVatCents", a.PriorVatCents);
  w.Field("priorGrossCents", a.PriorGrossCents).Field("payableCents", a.PayableCents);
  w.EndObject();

  w.Key("lines").BeginArray();
  for (const issuedSnapshotLine& l : s.Lines) {
    w.BeginObject();
    w.Field("id", l.ID).Field("type", l.Type).Field("sortOrder", l.SortOrder);
    w.FieldIfAny("position", l.Position);
    w.FieldIfAny("body", l.Body);
    // A line without an amount must stay distinguishable from one of 0 cents, since the print
    // leaves the amount out just in the first case.
    w.OptionalField("amountCents", l.AmountCents);
    w.Field("vatBp", l.VatBp).Field("taxCategory", l.TaxCategory);
    w.FieldIfAny("formula", l.Formula);
    w.Field("isSubtotal", l.IsSubtotal);
    w.EndObject();
  }
  w.EndArray();

  w.Key("taxes");
  // The "taxes" key is present in each snapshot, as null when there are no groups, whereas
  // "priorTaxes" and "adjustments" are left out entirely when empty.
  if (s.Taxes.empty()) {
    w.Null();
  } else {
    writeissuedSnapshotTaxs(w, s.Taxes);
  }
  if (!s.PriorTaxes.empty()) {
    w.Key("priorTaxes");
    writeissuedSnapshotTaxs(w, s.PriorTaxes);
  }
  if (!s.Adjustments.empty()) {
    w.Key("adjustments").BeginArray();
    for (const issuedSnapshotAdjustment& adj : s.Adjustments) {
      w.BeginObject();
      w.Field("sortOrder", adj.SortOrder).Field("kind", adj.Kind);
      w.FieldIfAny("label", adj.Label);
      w.FieldIfAny("mode", adj.Mode);
      w.FieldIfAny("rateBp", adj.RateBp);
      w.FieldIfAny("amountCents", adj.AmountCents);
      w.FieldIfAny("baseRef", adj.BaseRef);
      w.EndObject();
    }
    w.EndArray();
  }
  // The root object is still open here, so the extension writes its own key into it. That key has
  // to equal the kind's SnapshotMember, under which decoding looks for it.
  if (s.Extension) s.Extension->Encode(w);
  w.EndObject();
  // The writer is asked for an error once at the end; on failure the partly written text is
  // dropped.
  if (w.error()) return w.error();
  return out;
}

// Parses the text, reads the shared members through one reader, then lets the kinds decode their
// extension. The first check of the reader's error comes after all that, followed by the schema
// version.
Result<issuedSnapshot> decodeIssuedSnapshot(std::string_view data) {
  Result<json::Value> parsed = json::Parse(data);
  if (!parsed.ok()) return Wrap(parsed.error(), "decode issued snapshot");
  const json::Value& root = *parsed;
  // A null root is let through and treated as an empty object, but it still has to pass the
  // version check at the end.
  if (!root.is_object() && !root.is_null()) {
    return Errorf("decode issued snapshot: cannot read {} as object", root.kind_name());
  }
  // A named local, because o may refer to it for the rest of the function.
  const json::Value empty = json::Value::EmptyObject();
  const json::Value& o = root.is_null() ? empty : root;
  issuedSnapshot s;
  snapshotReader r;
  r.Field(o, "schemaVersion", &s.SchemaVersion);
  readDocument(r, r.Object(o, "document"), &s.Document);
  readParty(r, r.Object(o, "sender"), &s.Sender);
  readParty(r, r.Object(o, "billTo"), &s.BillTo);
  const json::Value& c = r.Object(o, "content");
  r.Field(c, "buyerReference", &s.Content.BuyerReference);
  r.Field(c, "subject", &s.Content.Subject);
  r.Field(c, "subjectExtra", &s.Content.SubjectExtra);
  r.Field(c, "subjectExtraEnabled", &s.Content.SubjectExtraEnabled);
  r.Field(c, "notes", &s.Content.Notes);
  const json::Value& t = r.Object(o, "terms");
  r.Field(t, "dueDate", &s.Terms.DueDate);
  r.Field(t, "discountBp", &s.Terms.DiscountBp);
  r.Field(t, "skontoBp", &s.Terms.SkontoBp);
  r.Field(t, "skontoDays", &s.Terms.SkontoDays);
  r.Field(t, "skontoDate", &s.Terms.SkontoDate);
  r.Field(t, "paymentIban", &s.Terms.PaymentIban);
  r.Field(t, "paymentBic", &s.Terms.PaymentBic);
  r.Field(t, "paymentMeans", &s.Terms.PaymentMeans);
  r.Field(t, "currency", &s.Terms.Currency);
  const json::Value& a = r.Object(o, "amounts");
  r.Field(a, "lineExtensionCents", &s.Amounts.LineExtensionCents);
  r.Field(a, "allowanceTotalCents", &s.Amounts.AllowanceTotalCents);
  r.Field(a, "taxExclusiveCents", &s.Amounts.TaxExclusiveCents);
  r.Field(a, "vatCents", &s.Amounts.VatCents);
  r.Field(a, "taxInclusiveCents", &s.Amounts.TaxInclusiveCents);
  r.Field(a, "skontoCents", &s.Amounts.SkontoCents);
  r.Field(a, "priorNetCents", &s.Amounts.PriorNetCents);
  r.Field(a, "priorVatCents", &s.Amounts.PriorVatCents);
  r.Field(a, "priorGrossCents", &s.Amounts.PriorGrossCents);
  r.Field(a, "payableCents", &s.Amounts.PayableCents);
  r.Each(o, "lines", [&](const json::Value& v) {
    issuedSnapshotLine l;
    r.Field(v, "id", &l.ID);
    r.Field(v, "type", &l.Type);
    r.Field(v, "sortOrder", &l.SortOrder);
    r.Field(v, "position", &l.Position);
    r.Field(v, "body", &l.Body);
    // Optional keeps a missing amount unset instead of turning it into 0, matching the writer's
    // OptionalField.
    r.Optional(v, "amountCents", &l.AmountCents);
    r.Field(v, "vatBp", &l.VatBp);
    r.Field(v, "taxCategory", &l.TaxCategory);
    r.Field(v, "formula", &l.Formula);
    r.Field(v, "isSubtotal", &l.IsSubtotal);
    s.Lines.push_back(std::move(l));
  });
  readissuedSnapshotTaxs(r, o, "taxes", &s.Taxes);
  readissuedSnapshotTaxs(r, o, "priorTaxes", &s.PriorTaxes);
  r.Each(o, "adjustments", [&](const json::Value& v) {
    issuedSnapshotAdjustment adj;
    r.Field(v, "sortOrder", &adj.SortOrder);
    r.Field(v, "kind", &adj.Kind);
    r.Field(v, "label", &adj.Label);
    r.Field(v, "mode", &adj.Mode);
    r.Field(v, "rateBp", &adj.RateBp);
    r.Field(v, "amountCents", &adj.AmountCents);
    r.Field(v, "baseRef", &adj.BaseRef);
    s.Adjustments.push_back(std::move(adj));
  });
  // The extension is recognised by the member name, not by the document's type. Kinds without a
  // name are skipped, and a snapshot without any such member leaves Extension null, which
  // buildIssuedPrintable turns into a conflict for kinds that need one.
  for (const documentKind* k : documentKinds()) {
    const std::string& name = k->Facts().SnapshotMember;
    if (name.empty()) continue;
    const json::Value* member = r.OptionalObject(o, name);
    // Null also comes back once the reader has an error, so after a failed read above no extension
    // is decoded.
    if (member == nullptr) continue;
    Result<std::shared_ptr<const snapshotExtension>> ext = k->DecodeExtension(*member);
    if (!ext.ok()) {
      r.Fail(Wrap(ext.error(), name));
      break;
    }
    // There is room for one extension: if several named members were present, the last kind in the
    // list would win.
    s.Extension = std::move(*ext);
  }
  // Comes before the version check, so a snapshot with unreadable members reports that rather than
  // its version.
  if (r.err()) return Wrap(r.err(), "decode issued snapshot");
  // Just the current version is accepted, older ones included in the refusal. Raising the constant
  // therefore makes stored snapshots unreadable unless they are converted or this check learns the
  // old version.
  if (s.SchemaVersion != kIssuedSnapshotSchemaVersion) {
    return errors::Detailf(errors::ErrConflict, "unsupported issued snapshot schema version {}", s.SchemaVersion);
  }
  return s;
}

}  // namespace daze::doccore
