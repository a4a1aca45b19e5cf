/*
 * Freezes an invoice or a protocol into an issuedSnapshot and converts that to JSON and back. Both
 * build functions fill the shared part through baseSnapshot and then add their own;
 * marshalIssuedSnapshot writes the result, and decodeIssuedSnapshot reads it through one reader
 * that carries the first error to the end. The two directions are tied by member names alone:
 * empty values are often left out, and a missing member leaves its field at the default. A new
 * field therefore needs a line in building, writing and reading, or it is lost without an error.
 */
#include "service/snapshot.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "core/unicode.h"
#include "dbx/null.h"
#include "domain/domain.h"
#include "json/json.h"
#include "json/writer.h"
#include "documents/docbase/frame.h"
#include "service/protocol_read.h"
#include "service/protocol_view.h"

namespace daze::service {

namespace {

// --- Encoding ---------------------------------------------------------------

void textIfAny(json::Writer& w, std::string_view key, const std::string& v) {
  // Leaving the member out loses nothing, because the reader keeps a field's default when the
  // member is missing.
  if (!v.empty()) w.Field(key, v);
}
void intIfAny(json::Writer& w, std::string_view key, int64_t v) {
  // Zero counts as not set. Where a zero has to be visible in the JSON, as with the amounts, the
  // writers call Field directly.
  if (v != 0) w.Field(key, v);
}

// The project's number and name and the service dates may be absent. The other texts are written
// even when empty, so their members can be relied on.
void writeDocument(json::Writer& w, const issuedSnapshotDocument& d) {
  w.BeginObject();
  w.Field("id", d.ID).Field("type", d.Type).Field("number", d.Number).Field("status", d.Status);
  w.Field("projectId", d.ProjectID);
  textIfAny(w, "projectNumber", d.ProjectNumber);
  textIfAny(w, "projectName", d.ProjectName);
  w.Field("issueDate", d.IssueDate);
  textIfAny(w, "serviceStartsOn", d.ServiceStartsOn);
  textIfAny(w, "serviceEndsOn", d.ServiceEndsOn);
  w.Field("language", d.Language).Field("billingKind", d.BillingKind);
  w.OptionalField("predecessorDocumentId", d.PredecessorDocumentID);
  // Instants are stored as RFC 3339 text, which reader::instant parses back.
  w.Field("createdAt", FormatRFC3339Nano(d.CreatedAt)).Field("updatedAt", FormatRFC3339Nano(d.UpdatedAt));
  w.EndObject();
}

// Serves sender and bill-to alike. What one of them does not use, such as the bank account of a
// bill-to or the company id of a sender, is empty and leaves no member.
void writeParty(json::Writer& w, const issuedSnapshotParty& p) {
  w.BeginObject();
  textIfAny(w, "companyId", p.CompanyID);
  textIfAny(w, "contactId", p.ContactID);
  textIfAny(w, "name", p.Name);
  textIfAny(w, "legalName", p.LegalName);
  textIfAny(w, "salutation", p.Salutation);
  textIfAny(w, "attention", p.Attention);
  textIfAny(w, "department", p.Department);
  textIfAny(w, "propertyRef", p.PropertyRef);
  textIfAny(w, "vatId", p.VatID);
  textIfAny(w, "endpointScheme", p.EndpointScheme);
  textIfAny(w, "endpointId", p.EndpointID);
  textIfAny(w, "line1", p.Line1);
  textIfAny(w, "line2", p.Line2);
  textIfAny(w, "street", p.Street);
  textIfAny(w, "postalCode", p.PostalCode);
  textIfAny(w, "city", p.City);
  textIfAny(w, "country", p.Country);
  textIfAny(w, "countryCode", p.CountryCode);
  textIfAny(w, "phone", p.Phone);
  textIfAny(w, "email", p.Email);
  textIfAny(w, "web", p.Web);
  textIfAny(w, "iban", p.Iban);
  textIfAny(w, "bic", p.Bic);
  textIfAny(w, "logoSha", p.LogoSha);
  // A logo size that is unset or not a number arrives here as 0, see atoiOrZero, and is left out.
  intIfAny(w, "logoWidth", p.LogoWidth);
  intIfAny(w, "logoHeight", p.LogoHeight);
  w.EndObject();
}

// These member names start with a capital, unlike the others in the snapshot. readVatGroups asks
// for the same spelling, and stored snapshots keep the names they were written with.
void writeVatGroups(json::Writer& w, const std::vector<VatGroup>& groups) {
  w.BeginArray();
  for (const VatGroup& g : groups) {
    w.BeginObject();
    w.Field("TaxCategory", g.TaxCategory).Field("VatBp", g.VatBp).Field("BaseCents", g.BaseCents);
    w.Field("VatCents", g.VatCents);
    w.EndObject();
  }
  w.EndArray();
}

// Writes the nested lists of items, entries and responsibles. An empty list is left out together
// with its key and decodes to an empty vector again.
void writeProtocol(json::Writer& w, const protocolView& p) {
  w.BeginObject();
  textIfAny(w, "seriesId", p.SeriesID);
  textIfAny(w, "seriesTitle", p.SeriesTitle);
  // Written even when 0, while nextSequenceNo below leaves no member for 0.
  w.Field("sequenceNo", p.SequenceNo);
  textIfAny(w, "categoryId", p.CategoryID);
  textIfAny(w, "category", p.Category);
  textIfAny(w, "categoryCode", p.CategoryCode);
  textIfAny(w, "location", p.Location);
  textIfAny(w, "startTime", p.StartTime);
  textIfAny(w, "endTime", p.EndTime);
  textIfAny(w, "employee", p.Employee);
  intIfAny(w, "nextSequenceNo", p.NextSequenceNo);
  textIfAny(w, "nextSubject", p.NextSubject);
  textIfAny(w, "nextLocation", p.NextLocation);
  textIfAny(w, "nextDate", p.NextDate);
  textIfAny(w, "nextStartTime", p.NextStartTime);
  textIfAny(w, "nextEndTime", p.NextEndTime);
  // The key and its array stand under one condition: a key without a value would not be valid
  // JSON.
  if (!p.Recipients.empty()) {
    w.Key("recipients").BeginArray();
    for (const protocolRecipientView& r : p.Recipients) {
      w.BeginObject();
      textIfAny(w, "name", r.Name);
      textIfAny(w, "roleCode", r.RoleCode);
      textIfAny(w, "roleName", r.RoleName);
      textIfAny(w, "email", r.Email);
      w.Field("isAttendee", r.IsAttendee).Field("isDistributor", r.IsDistributor);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!p.Items.empty()) {
    w.Key("items").BeginArray();
    for (const protocolItemView& it : p.Items) {
      w.BeginObject();
      textIfAny(w, "itemId", it.ItemID);
      textIfAny(w, "itemNo", it.ItemNo);
      textIfAny(w, "title", it.Title);
      textIfAny(w, "sectionRoleId", it.SectionRoleID);
      textIfAny(w, "sectionCode", it.SectionCode);
      textIfAny(w, "sectionName", it.SectionName);
      textIfAny(w, "sectionParty", it.SectionParty);
      textIfAny(w, "audienceId", it.AudienceID);
      textIfAny(w, "status", it.Status);
      textIfAny(w, "completedOn", it.CompletedOn);
      textIfAny(w, "rank", it.Rank);
      if (!it.Blocks.empty()) {
        w.Key("blocks").BeginArray();
        // The block module owns this format; readProtocol hands the same elements to
        // block::Decode.
        for (const block::Block& b : it.Blocks) block::Encode(w, b);
        w.EndArray();
      }
      if (!it.Entries.empty()) {
        w.Key("entries").BeginArray();
        for (const protocolEntryView& e : it.Entries) {
          w.BeginObject();
          textIfAny(w, "entryId", e.EntryID);
          textIfAny(w, "entryNo", e.EntryNo);
          textIfAny(w, "audienceId", e.AudienceID);
          textIfAny(w, "date", e.Date);
          // Written for the current entry and left out for the others, where the reader keeps the
          // field's default.
          if (e.IsCurrent) w.Field("isCurrent", true);
          if (!e.Responsibles.empty()) {
            w.Key("responsibles").BeginArray();
            for (const protocolResponsibleView& r : e.Responsibles) {
              w.BeginObject();
              textIfAny(w, "name", r.Name);
              textIfAny(w, "mode", r.Mode);
              textIfAny(w, "dueDate", r.DueDate);
              // Like isCurrent, the flag leaves a trace just when it is set.
              if (r.AllPartners) w.Field("allPartners", true);
              w.EndObject();
            }
            w.EndArray();
          }
          w.EndObject();
        }
        w.EndArray();
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

// --- Decoding ---------------------------------------------------------------

// Reads members by name into typed fields; the first mismatch is kept. A
// missing or null member leaves the field as it is.
class reader {
 public:
  // Asked once, after the reading is done. Reads that follow a failure leave their fields alone,
  // so callers need no check in between.
  const Error& err() const { return err_; }

  // The member as an object, array or scalar of the expected kind, or null.
  const json::Value* member(const json::Value& obj, std::string_view key, json::Kind kind, std::string_view what) {
    const json::Value* v = obj.Find(key);
    // A missing member, a null and an earlier error all end in the same quiet null pointer. Only a
    // member of the wrong kind records an error, so an optional part can be absent but not
    // malformed.
    if (v == nullptr || v->is_null() || err_) return nullptr;
    if (v->kind() != kind) {
      // For a text in schemaVersion the message has the form "schemaVersion: cannot read <kind> as
      // integer"; fail puts the key in front.
      fail(key, fmt::format("cannot read {} as {}", v->kind_name(), what));
      return nullptr;
    }
    return v;
  }
  void text(const json::Value& obj, std::string_view key, std::string* out) {
    // member has already checked the kind, so the text can be dereferenced directly.
    if (const json::Value* v = member(obj, key, json::Kind::kString, "text")) *out = *v->as_string();
  }
  void optText(const json::Value& obj, std::string_view key, std::optional<std::string>* out) {
    if (const json::Value* v = member(obj, key, json::Kind::kString, "text")) *out = *v->as_string();
  }
  void boolean(const json::Value& obj, std::string_view key, bool* out) {
    if (const json::Value* v = member(obj, key, json::Kind::kBool, "boolean")) *out = *v->as_bool();
  }
  void integer(const json::Value& obj, std::string_view key, int64_t* out) {
    const json::Value* v = member(obj, key, json::Kind::kNumber, "integer");
    if (v == nullptr) return;
    std::optional<int64_t> n = v->as_int64();
    // JSON has a single number kind, so member cannot rule out a value that is no 64-bit integer.
    // Such a number is an error that shows its text; it is not rounded or cut.
    if (!n) return fail(key, fmt::format("cannot read {} as integer", v->number_text()));
    *out = *n;
  }
  void optInteger(const json::Value& obj, std::string_view key, std::optional<int64_t>* out) {
    int64_t n = 0;
    // Returning here leaves *out unset, so a line without an amount stays different from one with
    // an amount of 0.
    if (obj.Find(key) == nullptr || obj.Get(key).is_null()) return;
    integer(obj, key, &n);
    // After an error n is still 0, and storing it would turn a failed read into a real zero. The
    // error may also stem from an earlier member.
    if (!err_) *out = n;
  }
  void instant(const json::Value& obj, std::string_view key, SysTime* out) {
    const json::Value* v = member(obj, key, json::Kind::kString, "instant");
    if (v == nullptr) return;
    std::optional<SysTime> t = ParseRFC3339(*v->as_string());
    // Text that does not parse is quoted in the error, so that stray blanks or an empty text can
    // be seen.
    if (!t) return fail(key, fmt::format("cannot read {} as instant", Quote(*v->as_string())));
    *out = *t;
  }
  // Calls fn(element, index) for each element of an array member.
  template <class Fn>
  void each(const json::Value& obj, std::string_view key, Fn&& fn) {
    const json::Value* v = member(obj, key, json::Kind::kArray, "list");
    if (v == nullptr) return;
    // The error is tested before each element, so a failure inside fn ends the walk at that
    // element.
    for (size_t i = 0; i < v->size() && !err_; ++i) {
      const json::Value& el = v->At(i);
      // A null element counts as an empty object: fn still runs, and the list keeps its length
      // with an element made of defaults.
      if (el.is_null()) {
        fn(json::Value::EmptyObject(), i);
      } else if (!el.is_object() && !el.is_null()) {
        // The index counts from 0: a plain number as third element of "lines" is reported as
        // "lines: [2]: cannot read ... as object".
        fail(key, fmt::format("[{}]: cannot read {} as object", i, el.kind_name()));
      } else {
        fn(el, i);
      }
    }
  }
  // The object member, or an empty object.
  const json::Value& object(const json::Value& obj, std::string_view key) {
    // Static, so that the returned reference stays valid after the call. Because a missing section
    // reads as an empty object, callers go on to its members without a null test and the fields
    // keep their defaults.
    static const json::Value empty = json::Value::EmptyObject();
    const json::Value* v = member(obj, key, json::Kind::kObject, "object");
    return v ? *v : empty;
  }
  // The first failure wins, so the message names the first member, in reading order, that did not
  // fit.
  void fail(std::string_view key, std::string msg) {
    if (!err_) err_ = Error::New(fmt::format("{}: {}", key, msg));
  }
  // Accepts the outcome of a call that may have succeeded; an empty Error changes nothing.
  // readProtocol relies on this for its blocks.
  void fail(const Error& e) {
    if (!err_ && e) err_ = e;
  }

 private:
  Error err_;
};

// The counterpart of writeDocument, with the same member names. No member is required: a missing
// one leaves its field at the default, and one of the wrong kind fails the decoding.
void readDocument(reader& r, const json::Value& o, issuedSnapshotDocument* d) {
  r.text(o, "id", &d->ID);
  r.text(o, "type", &d->Type);
  r.text(o, "number", &d->Number);
  r.text(o, "status", &d->Status);
  r.text(o, "projectId", &d->ProjectID);
  r.text(o, "projectNumber", &d->ProjectNumber);
  r.text(o, "projectName", &d->ProjectName);
  r.text(o, "issueDate", &d->IssueDate);
  r.text(o, "serviceStartsOn", &d->ServiceStartsOn);
  r.text(o, "serviceEndsOn", &d->ServiceEndsOn);
  r.text(o, "language", &d->Language);
  r.text(o, "billingKind", &d->BillingKind);
  // Stays without a value when the member is missing or null, which buildIssuedPrintable takes as
  // "no predecessor".
  r.optText(o, "predecessorDocumentId", &d->PredecessorDocumentID);
  r.instant(o, "createdAt", &d->CreatedAt);
  r.instant(o, "updatedAt", &d->UpdatedAt);
}

// Reads both parties, as writeParty writes both. A name changed in one of the two functions but
// not in the other would drop the field without an error.
void readParty(reader& r, const json::Value& o, issuedSnapshotParty* p) {
  r.text(o, "companyId", &p->CompanyID);
  r.text(o, "contactId", &p->ContactID);
  r.text(o, "name", &p->Name);
  r.text(o, "legalName", &p->LegalName);
  r.text(o, "salutation", &p->Salutation);
  r.text(o, "attention", &p->Attention);
  r.text(o, "department", &p->Department);
  r.text(o, "propertyRef", &p->PropertyRef);
  r.text(o, "vatId", &p->VatID);
  r.text(o, "endpointScheme", &p->EndpointScheme);
  r.text(o, "endpointId", &p->EndpointID);
  r.text(o, "line1", &p->Line1);
  r.text(o, "line2", &p->Line2);
  r.text(o, "street", &p->Street);
  r.text(o, "postalCode", &p->PostalCode);
  r.text(o, "city", &p->City);
  r.text(o, "country", &p->Country);
  r.text(o, "countryCode", &p->CountryCode);
  r.text(o, "phone", &p->Phone);
  r.text(o, "email", &p->Email);
  r.text(o, "web", &p->Web);
  r.text(o, "iban", &p->Iban);
  r.text(o, "bic", &p->Bic);
  r.text(o, "logoSha", &p->LogoSha);
  r.integer(o, "logoWidth", &p->LogoWidth);
  r.integer(o, "logoHeight", &p->LogoHeight);
}

// Appends to *out, so the vector has to be empty at the start. A null member, the form
// marshalIssuedSnapshot gives an empty tax list, yields no groups.
void readVatGroups(reader& r, const json::Value& o, std::string_view key, std::vector<VatGroup>* out) {
  r.each(o, key, [&](const json::Value& g, size_t) {
    VatGroup v;
    r.text(g, "TaxCategory", &v.TaxCategory);
    r.integer(g, "VatBp", &v.VatBp);
    r.integer(g, "BaseCents", &v.BaseCents);
    r.integer(g, "VatCents", &v.VatCents);
    out->push_back(std::move(v));
  });
}

// The nested callbacks share one reader, so an error in a responsible also ends the walks over
// entries and items around it. An element is built locally and moved into its list once its
// members, and its own lists, are read.
void readProtocol(reader& r, const json::Value& o, protocolView* p) {
  r.text(o, "seriesId", &p->SeriesID);
  r.text(o, "seriesTitle", &p->SeriesTitle);
  r.integer(o, "sequenceNo", &p->SequenceNo);
  r.text(o, "categoryId", &p->CategoryID);
  r.text(o, "category", &p->Category);
  r.text(o, "categoryCode", &p->CategoryCode);
  r.text(o, "location", &p->Location);
  r.text(o, "startTime", &p->StartTime);
  r.text(o, "endTime", &p->EndTime);
  r.text(o, "employee", &p->Employee);
  r.integer(o, "nextSequenceNo", &p->NextSequenceNo);
  r.text(o, "nextSubject", &p->NextSubject);
  r.text(o, "nextLocation", &p->NextLocation);
  r.text(o, "nextDate", &p->NextDate);
  r.text(o, "nextStartTime", &p->NextStartTime);
  r.text(o, "nextEndTime", &p->NextEndTime);
  r.each(o, "recipients", [&](const json::Value& v, size_t) {
    protocolRecipientView rv;
    r.text(v, "name", &rv.Name);
    r.text(v, "roleCode", &rv.RoleCode);
    r.text(v, "roleName", &rv.RoleName);
    r.text(v, "email", &rv.Email);
    r.boolean(v, "isAttendee", &rv.IsAttendee);
    r.boolean(v, "isDistributor", &rv.IsDistributor);
    p->Recipients.push_back(std::move(rv));
  });
  r.each(o, "items", [&](const json::Value& v, size_t) {
    protocolItemView it;
    r.text(v, "itemId", &it.ItemID);
    r.text(v, "itemNo", &it.ItemNo);
    r.text(v, "title", &it.Title);
    r.text(v, "sectionRoleId", &it.SectionRoleID);
    r.text(v, "sectionCode", &it.SectionCode);
    r.text(v, "sectionName", &it.SectionName);
    r.text(v, "sectionParty", &it.SectionParty);
    r.text(v, "audienceId", &it.AudienceID);
    r.text(v, "status", &it.Status);
    r.text(v, "completedOn", &it.CompletedOn);
    r.text(v, "rank", &it.Rank);
    // Read with member and a loop of its own, not with `each`: block::Decode gets the element as
    // it is, also a null or one that is no object, and judges it itself.
    if (const json::Value* blocks = r.member(v, "blocks", json::Kind::kArray, "list")) {
      for (size_t i = 0; i < blocks->size(); ++i) {
        block::Block b;
        // The index goes into the message, such as "blocks[1]" for the second block. A block that
        // decodes gives no error and leaves the reader's state alone.
        r.fail(Wrapf(block::Decode(blocks->At(i), &b), "blocks[{}]", i));
        // The block is added even after a failed decode. That does no harm, because
        // decodeIssuedSnapshot then returns the error and drops the snapshot.
        it.Blocks.push_back(std::move(b));
      }
    }
    r.each(v, "entries", [&](const json::Value& e, size_t) {
      protocolEntryView ev;
      r.text(e, "entryId", &ev.EntryID);
      r.text(e, "entryNo", &ev.EntryNo);
      r.text(e, "audienceId", &ev.AudienceID);
      r.text(e, "date", &ev.Date);
      r.boolean(e, "isCurrent", &ev.IsCurrent);
      r.each(e, "responsibles", [&](const json::Value& x, size_t) {
        protocolResponsibleView rv;
        r.text(x, "name", &rv.Name);
        r.text(x, "mode", &rv.Mode);
        r.text(x, "dueDate", &rv.DueDate);
        r.boolean(x, "allPartners", &rv.AllPartners);
        ev.Responsibles.push_back(std::move(rv));
      });
      it.Entries.push_back(std::move(ev));
    });
    p->Items.push_back(std::move(it));
  });
}

// --- Building ---------------------------------------------------------------

std::string setting(const appsettings::SettingsMap& m, const std::string& key) {
  // An unset key gives "", which textIfAny later leaves out of the JSON.
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// From here on a null column and an empty one are the same; the snapshot does not record which it
// was.
std::string snapshotText(const std::optional<std::string>& s) { return s.value_or(std::string()); }

// Letters with umlauts and accents as the country table is written.
std::string foldCountry(std::string_view lower) {
  // The keys are UTF-8 sequences of two bytes and are compared as bytes. Capitals are not listed,
  // so the text has to be in lower case already.
  static const std::pair<std::string_view, std::string_view> kFolds[] = {
      {"ä", "a"}, {"ö", "o"}, {"ü", "u"}, {"ß", "ss"}, {"é", "e"}, {"è", "e"},
  };
  std::string out;
  for (size_t i = 0; i < lower.size();) {
    bool folded = false;
    for (const auto& [from, to] : kFolds) {
      // For "österreich" the first two bytes match "ö", "o" is appended and i moves on by 2; the
      // rest is copied, which gives "osterreich".
      if (lower.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        folded = true;
        break;
      }
    }
    // A byte that starts none of the listed letters is copied alone, so other multi-byte
    // characters pass through unchanged, one byte at a time.
    if (!folded) out.push_back(lower[i++]);
  }
  return out;
}

}  // namespace

// The whole text must be one number: "120" and "+120" give 120, while "", "120px" and a value too
// large for 64 bits give 0. A 0 may thus mean either a zero or an unusable text.
int64_t atoiOrZero(std::string_view s) {
  // std::from_chars does not accept a plus sign, so one is cut off. In "+-5" it stays, and the
  // text then fails to parse and gives 0 instead of -5.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars stops without an error at the first character that does not belong to the number,
  // so the end is compared too: "120px" would otherwise pass as 120.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return n;
}

// Takes free text as people write it. A text of two bytes is treated as a code, a longer one is
// looked up by name, and "AT" is the answer for names the table lacks.
std::string countryCodeFor(std::string_view country) {
  // The keys are in the form foldCountry produces: lower case and without umlauts. An entry
  // spelled with "ö" could not be found.
  static const std::map<std::string, std::string, std::less<>> kNames = {
      {"osterreich", "AT"},  {"oesterreich", "AT"}, {"austria", "AT"},  {"deutschland", "DE"},
      {"germany", "DE"},     {"schweiz", "CH"},     {"switzerland", "CH"}, {"suisse", "CH"},
      {"svizzera", "CH"},    {"italien", "IT"},     {"italy", "IT"},    {"italia", "IT"},
  };
  const std::string_view trimmed = TrimUnicodeSpace(country);
  // The two bytes are not checked against the table: " de " gives "DE", and "xx" gives "XX".
  if (trimmed.size() == 2) {
    std::string code(trimmed);
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
  }
  // Lowering has to come before folding, since the fold table knows small letters alone:
  // "Österreich" becomes "österreich", then "osterreich", and gives "AT". An empty text ends in
  // the fallback as well.
  auto it = kNames.find(foldCountry(ToLowerFull(trimmed)));
  return it == kNames.end() ? "AT" : it->second;
}

// Fills the part invoices and protocols share and returns the settings it read, so the caller's
// payment account comes from the same reading as the sender. Both error returns come before the
// first write to *out.
Result<appsettings::SettingsMap> baseSnapshot(const Context& ctx, const db::Queries& q, const db::Document& doc,
                                              const snapshotFacts& facts, issuedSnapshot* out) {
  Result<appsettings::SettingsMap> settings = appsettings::GetMap(ctx, q);
  if (!settings.ok()) return settings.error();
  std::string project_number;
  std::string project_name;
  // Without a project the lookup is skipped and number and name stay empty; with one, a failed
  // lookup fails the snapshot.
  if (!facts.ProjectID.empty()) {
    Result<db::ProjectView> p = q.GetProject(ctx, facts.ProjectID);
    if (!p.ok()) return docbase::wrapNotFound(p.error());
    project_number = p->Number;
    project_name = p->Name;
  }
  const appsettings::SettingsMap& s = *settings;
  // decodeIssuedSnapshot accepts exactly this number, so raising the constant makes it refuse
  // snapshots stored before.
  out->SchemaVersion = kIssuedSnapshotSchemaVersion;
  // The status is the literal "issued", not the document's current one. Number and name of the
  // project are copied as text, so a later renaming does not reach the issued revision.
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
  // The settings are copied as stored, surrounding blanks in email and web included;
  // buildIssuedPrintable trims those two when it prints. The country code is derived now and
  // frozen with the rest.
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
  // The extra subject is kept even while its flag is off. The flag travels with it, and the print
  // decides by it.
  out->Content.Subject = snapshotText(doc.Subject);
  out->Content.SubjectExtra = snapshotText(doc.SubjectExtra);
  out->Content.SubjectExtraEnabled = doc.SubjectExtraEnabled;
  return settings;
}

// Copies a record, a recipient and totals that the caller has already prepared; the database is
// read just for the settings and the project. The one date worked out here is that of the skonto.
Result<issuedSnapshot> buildInvoiceSnapshot(const Context& ctx, const db::Queries& q,
                                            const std::vector<VatGroup>& prior,
                                            const std::optional<std::string>& predecessor_document_id,
                                            const invoiceIssueInput& in) {
  const db::InvoiceView& inv = in.Record.Invoice;
  const db::Document& doc = in.Record.Document;
  issuedSnapshot s;
  // Number and issue date are those of the input, because the invoice row need not hold them yet.
  // `prior` and the predecessor's document id are likewise taken as the caller gives them.
  Result<appsettings::SettingsMap> settings =
      baseSnapshot(ctx, q, doc,
                   snapshotFacts{.ID = doc.ID,
                                 .Type = doc.DocType,
                                 .Number = in.Number,
                                 .ProjectID = inv.ProjectID,
                                 .IssueDate = in.IssueDate,
                                 .ServiceStartsOn = inv.ServiceStartsOn,
                                 .ServiceEndsOn = inv.ServiceEndsOn,
                                 .BillingKind = inv.BillingKind,
                                 .PredecessorDocumentID = predecessor_document_id,
                                 .CreatedAt = inv.CreatedAt,
                                 .UpdatedAt = inv.UpdatedAt},
                   &s);
  if (!settings.ok()) return settings.error();

  for (const db::InvoiceLine& l : in.Record.Lines) {
    // The subtotal flag wins over the amount: a flagged line of 5000 cents is a "subtotal".
    // Without the flag a line with an amount is an "item", even at 0 cents, and one without is
    // "text".
    s.Lines.push_back(issuedSnapshotLine{
        .ID = l.ID,
        .Type = l.IsSubtotal ? "subtotal" : (l.AmountCents ? "item" : "text"),
        .SortOrder = l.SortOrder,
        .Position = snapshotText(l.Position),
        .Body = snapshotText(l.Body),
        .AmountCents = l.AmountCents,
        .VatBp = l.VatBp,
        .TaxCategory = normalizeItemCategory(l.TaxCategory, l.VatBp),
        .Formula = snapshotText(l.Formula),
        .IsSubtotal = l.IsSubtotal,
    });
  }

  // Stays empty unless the invoice grants skonto, and the JSON then has no skontoDate.
  std::string skonto_date;
  if (inv.SkontoBp > 0) {
    // Counted in days, not instants: a stored count of days is unbounded,
    // and ten thousand years keep the calendar arithmetic in range.
    DAZE_ASSIGN_OR_RETURN(const Date issued, docbase::LocalDay(in.IssueDate, "issueDate"));
    // A count outside the range is cut to its limit and not refused, negative ones too. This
    // affects the date alone; the terms below keep the count as stored.
    const int64_t days = std::clamp<int64_t>(inv.SkontoDays, -3'650'000, 3'650'000);
    // Whole days on the calendar: 14 days from 2024-01-31 give 2024-02-14.
    skonto_date = FormatDate(issued + std::chrono::days(days));
  }

  // Null rates and amounts turn into 0, and a zero leaves no member in the JSON, so decoding
  // yields 0 again.
  for (const db::InvoiceAdjustment& a : in.Record.Adjustments) {
    s.Adjustments.push_back(issuedSnapshotAdjustment{
        .SortOrder = a.SortOrder,
        .Kind = a.Kind,
        .Label = snapshotText(a.Label),
        .Mode = snapshotText(a.Mode),
        .RateBp = a.RateBp.value_or(0),
        .AmountCents = a.AmountCents.value_or(0),
        .BaseRef = snapshotText(a.BaseRef),
    });
  }

  const resolvedRecipient& r = in.Recipient;
  // Uses the recipient resolved for this issue, not the columns of the invoice row, which may hold
  // an older state. An unknown or empty country still gets a code, see countryCodeFor.
  s.BillTo = issuedSnapshotParty{
      .CompanyID = snapshotText(r.CompanyID),
      .ContactID = snapshotText(r.ContactID),
      .Name = snapshotText(r.Name),
      .LegalName = snapshotText(r.LegalName),
      .Salutation = snapshotText(r.Salutation),
      .Attention = snapshotText(r.Attention),
      .Department = snapshotText(r.Department),
      .PropertyRef = snapshotText(r.PropertyRef),
      .VatID = snapshotText(r.VatID),
      .EndpointScheme = snapshotText(r.EndpointScheme),
      .EndpointID = snapshotText(r.EndpointID),
      .Line1 = snapshotText(r.Line1),
      .Line2 = snapshotText(r.Line2),
      .Street = snapshotText(r.Street),
      .PostalCode = snapshotText(r.PostalCode),
      .City = snapshotText(r.City),
      .Country = snapshotText(r.Country),
      .CountryCode = countryCodeFor(snapshotText(r.Country)),
  };

  s.Content.BuyerReference = snapshotText(inv.BuyerReference);
  s.Content.Notes = snapshotText(inv.Notes);

  // The payment account is the sender's own, from the settings baseSnapshot returned, and so
  // agrees with the sender's iban and bic above.
  s.Terms = issuedSnapshotTerms{
      .DueDate = dbx::DateString(inv.DueDate),
      .DiscountBp = inv.DiscountBp,
      .SkontoBp = inv.SkontoBp,
      .SkontoDays = inv.SkontoDays,
      .SkontoDate = skonto_date,
      .PaymentIban = setting(*settings, "org.iban"),
      .PaymentBic = setting(*settings, "org.bic"),
      .PaymentMeans = "credit_transfer",
      .Currency = "EUR",
  };

  const DocumentTotals& t = in.Totals;
  // The totals are taken over unchanged. Calculating them here as well could make the frozen
  // amounts differ from those the caller used.
  s.Amounts = issuedSnapshotAmounts{
      .LineExtensionCents = t.LineExtensionCents,
      .AllowanceTotalCents = t.AllowanceTotalCents,
      .TaxExclusiveCents = t.TaxExclusiveCents,
      .VatCents = t.VatCents,
      .TaxInclusiveCents = t.TaxInclusiveCents,
      .SkontoCents = t.SkontoCents,
      .PriorNetCents = t.PriorNetCents,
      .PriorVatCents = t.PriorVatCents,
      .PriorGrossCents = t.PriorGrossCents,
      .PayableCents = t.PayableCents,
  };
  // The groups of this invoice and those of the earlier ones stay in separate lists, so each can
  // be read without subtracting.
  s.Taxes = t.Taxes;
  s.PriorTaxes = prior;
  return s;
}

// Leaves lines, adjustments, amounts, taxes and bill-to at their defaults, since a protocol has
// none. Its content goes into the protocol view.
Result<issuedSnapshot> buildProtocolSnapshot(const Context& ctx, const db::Queries& q, std::string_view issue_date,
                                             const ProtocolRecord& rec) {
  const db::ProtocolView& p = rec.Protocol;
  issuedSnapshot s;
  // The number is the one stored in the protocol row, unlike the invoice, whose number is an
  // input. Service dates are not given and stay empty.
  Result<appsettings::SettingsMap> settings = baseSnapshot(ctx, q, rec.Document,
                                                           snapshotFacts{.ID = rec.Document.ID,
                                                                         .Type = rec.Document.DocType,
                                                                         .Number = snapshotText(p.Number),
                                                                         .ProjectID = p.ProjectID,
                                                                         .IssueDate = std::string(issue_date),
                                                                         .BillingKind = "standalone",
                                                                         .CreatedAt = p.CreatedAt,
                                                                         .UpdatedAt = p.UpdatedAt},
                                                           &s);
  if (!settings.ok()) return settings.error();
  // The bodies are decoded first because the view takes them as finished blocks; one that fails
  // stops the snapshot before the view is built.
  Result<std::map<std::string, block::Block>> bodies = protocolItemBodies(rec);
  if (!bodies.ok()) return bodies.error();
  // Setting this member is what makes the revision printable: buildIssuedPrintable refuses a
  // protocol snapshot without it.
  s.Protocol = protocolViewFromRecord(ctx, q, rec, *bodies);
  s.Content.Notes = snapshotText(p.Notes);
  s.Terms = issuedSnapshotTerms{
      .PaymentIban = setting(*settings, "org.iban"),
      .PaymentBic = setting(*settings, "org.bic"),
      .PaymentMeans = "credit_transfer",
      .Currency = "EUR",
  };
  return s;
}

// Writes the sections in a fixed order. Most optional texts are left out when empty, while flags
// and amounts are written at any value. The writer appends to `out` through a pointer, so `out`
// has to outlive it.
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
  textIfAny(w, "buyerReference", s.Content.BuyerReference);
  textIfAny(w, "subject", s.Content.Subject);
  textIfAny(w, "subjectExtra", s.Content.SubjectExtra);
  w.Field("subjectExtraEnabled", s.Content.SubjectExtraEnabled);
  textIfAny(w, "notes", s.Content.Notes);
  w.EndObject();

  const issuedSnapshotTerms& t = s.Terms;
  w.Key("terms").BeginObject();
  textIfAny(w, "dueDate", t.DueDate);
  w.Field("discountBp", t.DiscountBp).Field("skontoBp", t.SkontoBp).Field("skontoDays", t.SkontoDays);
  textIfAny(w, "skontoDate", t.SkontoDate);
  textIfAny(w, "paymentIban", t.PaymentIban);
  textIfAny(w, "paymentBic", t.PaymentBic);
  w.Field("paymentMeans", t.PaymentMeans).Field("currency", t.Currency);
  w.EndObject();

  const issuedSnapshotAmounts& a = s.Amounts;
  w.Key("amounts").BeginObject();
  // Plain Field calls, so an amount of 0 is in the JSON and can be told from one that was not
  // written.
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
    textIfAny(w, "position", l.Position);
    textIfAny(w, "body", l.Body);
    // Takes the optional itself and not a 0 in its place, so that a text line comes back without
    // an amount.
    w.OptionalField("amountCents", l.AmountCents);
    w.Field("vatBp", l.VatBp).Field("taxCategory", l.TaxCategory);
    textIfAny(w, "formula", l.Formula);
    w.Field("isSubtotal", l.IsSubtotal);
    w.EndObject();
  }
  w.EndArray();

  w.Key("taxes");
  // The member is present even without groups, then as null; reader::each treats that as an empty
  // list.
  if (s.Taxes.empty()) {
    w.Null();
  } else {
    writeVatGroups(w, s.Taxes);
  }
  // Unlike "taxes", this member and "adjustments" below are left out entirely when there is
  // nothing to list.
  if (!s.PriorTaxes.empty()) {
    w.Key("priorTaxes");
    writeVatGroups(w, s.PriorTaxes);
  }
  if (!s.Adjustments.empty()) {
    w.Key("adjustments").BeginArray();
    for (const issuedSnapshotAdjustment& adj : s.Adjustments) {
      w.BeginObject();
      w.Field("sortOrder", adj.SortOrder).Field("kind", adj.Kind);
      textIfAny(w, "label", adj.Label);
      textIfAny(w, "mode", adj.Mode);
      intIfAny(w, "rateBp", adj.RateBp);
      intIfAny(w, "amountCents", adj.AmountCents);
      textIfAny(w, "baseRef", adj.BaseRef);
      w.EndObject();
    }
    w.EndArray();
  }
  // The member's absence is the sign for "no protocol", and decoding restores it as an unset
  // optional.
  if (s.Protocol) {
    w.Key("protocol");
    writeProtocol(w, *s.Protocol);
  }
  w.EndObject();
  // The writer keeps its error until asked, so this one check covers the calls above. Without it a
  // broken text could be returned as a good result.
  if (w.error()) return w.error();
  return out;
}

// Parses the text, fills a snapshot of defaults from it, then checks the reader's error and the
// schema version. A snapshot is returned only when both checks pass, so callers do not see a
// half-read one.
Result<issuedSnapshot> decodeIssuedSnapshot(std::string_view data) {
  Result<json::Value> parsed = json::Parse(data);
  if (!parsed.ok()) return Wrap(parsed.error(), "decode issued snapshot");
  const json::Value& root = *parsed;
  // A root of null goes on as an empty object, like null sections further down; another kind is
  // refused here.
  if (!root.is_object() && !root.is_null()) {
    return Errorf("decode issued snapshot: cannot read {} as object", root.kind_name());
  }
  // A named object, because `o` refers to it until the end of the function.
  const json::Value empty = json::Value::EmptyObject();
  const json::Value& o = root.is_null() ? empty : root;
  issuedSnapshot s;
  reader r;
  r.integer(o, "schemaVersion", &s.SchemaVersion);
  readDocument(r, r.object(o, "document"), &s.Document);
  readParty(r, r.object(o, "sender"), &s.Sender);
  readParty(r, r.object(o, "billTo"), &s.BillTo);
  const json::Value& c = r.object(o, "content");
  r.text(c, "buyerReference", &s.Content.BuyerReference);
  r.text(c, "subject", &s.Content.Subject);
  r.text(c, "subjectExtra", &s.Content.SubjectExtra);
  r.boolean(c, "subjectExtraEnabled", &s.Content.SubjectExtraEnabled);
  r.text(c, "notes", &s.Content.Notes);
  const json::Value& t = r.object(o, "terms");
  r.text(t, "dueDate", &s.Terms.DueDate);
  r.integer(t, "discountBp", &s.Terms.DiscountBp);
  r.integer(t, "skontoBp", &s.Terms.SkontoBp);
  r.integer(t, "skontoDays", &s.Terms.SkontoDays);
  r.text(t, "skontoDate", &s.Terms.SkontoDate);
  r.text(t, "paymentIban", &s.Terms.PaymentIban);
  r.text(t, "paymentBic", &s.Terms.PaymentBic);
  r.text(t, "paymentMeans", &s.Terms.PaymentMeans);
  r.text(t, "currency", &s.Terms.Currency);
  const json::Value& a = r.object(o, "amounts");
  r.integer(a, "lineExtensionCents", &s.Amounts.LineExtensionCents);
  r.integer(a, "allowanceTotalCents", &s.Amounts.AllowanceTotalCents);
  r.integer(a, "taxExclusiveCents", &s.Amounts.TaxExclusiveCents);
  r.integer(a, "vatCents", &s.Amounts.VatCents);
  r.integer(a, "taxInclusiveCents", &s.Amounts.TaxInclusiveCents);
  r.integer(a, "skontoCents", &s.Amounts.SkontoCents);
  r.integer(a, "priorNetCents", &s.Amounts.PriorNetCents);
  r.integer(a, "priorVatCents", &s.Amounts.PriorVatCents);
  r.integer(a, "priorGrossCents", &s.Amounts.PriorGrossCents);
  r.integer(a, "payableCents", &s.Amounts.PayableCents);
  r.each(o, "lines", [&](const json::Value& v, size_t) {
    issuedSnapshotLine l;
    r.text(v, "id", &l.ID);
    r.text(v, "type", &l.Type);
    r.integer(v, "sortOrder", &l.SortOrder);
    r.text(v, "position", &l.Position);
    r.text(v, "body", &l.Body);
    // Keeps "no amount" apart from 0, which the printed line depends on.
    r.optInteger(v, "amountCents", &l.AmountCents);
    r.integer(v, "vatBp", &l.VatBp);
    r.text(v, "taxCategory", &l.TaxCategory);
    r.text(v, "formula", &l.Formula);
    r.boolean(v, "isSubtotal", &l.IsSubtotal);
    s.Lines.push_back(std::move(l));
  });
  // The helper reads both lists; a missing "priorTaxes" simply leaves its vector empty.
  readVatGroups(r, o, "taxes", &s.Taxes);
  readVatGroups(r, o, "priorTaxes", &s.PriorTaxes);
  r.each(o, "adjustments", [&](const json::Value& v, size_t) {
    issuedSnapshotAdjustment adj;
    r.integer(v, "sortOrder", &adj.SortOrder);
    r.text(v, "kind", &adj.Kind);
    r.text(v, "label", &adj.Label);
    r.text(v, "mode", &adj.Mode);
    r.integer(v, "rateBp", &adj.RateBp);
    r.integer(v, "amountCents", &adj.AmountCents);
    r.text(v, "baseRef", &adj.BaseRef);
    s.Adjustments.push_back(std::move(adj));
  });
  // Uses member and not `object`, because a missing protocol has to leave s.Protocol unset. An
  // empty protocol object still sets it. emplace comes first, as readProtocol writes into an
  // existing view.
  if (const json::Value* p = r.member(o, "protocol", json::Kind::kObject, "object")) {
    s.Protocol.emplace();
    readProtocol(r, *p, &*s.Protocol);
  }
  // The one check for the reads above; the returned error names the first member that did not fit.
  if (r.err()) return Wrap(r.err(), "decode issued snapshot");
  // Comes after the reader's error, so a snapshot of another version whose members also do not fit
  // reports the member and not the version.
  if (s.SchemaVersion != kIssuedSnapshotSchemaVersion) {
    return domain::Detailf(domain::ErrConflict, "unsupported issued snapshot schema version {}", s.SchemaVersion);
  }
  return s;
}

}  // namespace daze::service
