// The readers of members (text, integers, optional ones, nested objects) and of
// every flat record, each keeping the record unchanged when its read fails.
#include "cmd/seed/api_records.h"

#include <fmt/format.h>

#include "base/json/fields.h"

namespace daze::seed {
namespace {

// The nested object under `key`: nullptr when absent or null; an error when
// it is of another kind.
Result<const json::Value*> Sub(const json::Value& obj, std::string_view key) {
  // Absent and null both come back as a null pointer inside a successful Result, so callers test
  // twice: ok() for a member of the wrong kind, then the pointer for one that is there.
  const json::Value* v = obj.Find(key);
  // The cast gives the null the pointer type of the Result.
  if (!v || v->is_null()) return static_cast<const json::Value*>(nullptr);
  if (!v->is_object()) return json::FieldKindError(key, *v, "an object");
  return v;
}

// Reads into a copy and keeps it only when the whole read succeeded.
template <class T, class F>
Error ReadRecord(T* rec, const json::Value& v, F fill) {
  // A value that is no object is refused before the record is copied or touched.
  if (Error err = WantObject(v, T::kTypeName)) return err;
  // Starting from a copy of the present record rather than an empty one is what lets a member
  // missing from the JSON keep its earlier value. Fields that must not survive a read have to be
  // cleared by fill itself.
  T next = *rec;
  // fill may stop halfway with some members already overwritten; those changes are in next and are
  // dropped with it. A fill that wrote through the captured this instead of its argument would
  // break that.
  if (Error err = fill(next)) return err;
  *rec = std::move(next);
  return {};
}

// A photo member counts when present and not null.
bool HasMember(const json::Value& v, std::string_view key) {
  // The photo's content is not looked at, so an empty object counts as a photo too.
  const json::Value* m = v.Find(key);
  return m && !m->is_null();
}

}  // namespace

// Stricter than the member readers: a null is not passed over here but fails like any other value
// that is no object. The message gives the kind found and the name of the record type.
Error WantObject(const json::Value& v, std::string_view type) {
  if (v.is_object()) return {};
  return Errorf("cannot read {} into {}", v.kind_name(), type);
}

Error ReadText(const json::Value& obj, std::string_view key, std::string* out) {
  const json::Value* v = obj.Find(key);
  // Success is returned without telling the caller that nothing was read. Where an old value must
  // not stay, the caller clears *out first, as Company does with its id.
  if (!v || v->is_null()) return {};
  const std::string* s = v->as_string();
  // No conversion takes place: a number such as 12 under the key is an error, not the text "12".
  if (!s) return json::FieldKindError(key, *v, "a string");
  *out = *s;
  return {};
}

// Works like ReadText, with *out keeping its value when the member is absent or null; a field
// initialised to 0 therefore stays 0.
Error ReadInt(const json::Value& obj, std::string_view key, int64_t* out) {
  const json::Value* v = obj.Find(key);
  if (!v || v->is_null()) return {};
  std::optional<int64_t> n = v->as_int64();
  // A value that as_int64 cannot give ends in an error instead of a silent 0.
  if (!n) return json::FieldKindError(key, *v, "an integer");
  *out = *n;
  return {};
}

// Tells three cases apart: an absent member leaves *out alone, a null empties it, and a string
// fills it. With *out holding "A-1", reading {} keeps "A-1", while {"number": null} leaves no
// value.
Error ReadOptText(const json::Value& obj, std::string_view key, std::optional<std::string>* out) {
  const json::Value* v = obj.Find(key);
  if (!v) return {};
  if (v->is_null()) {
    out->reset();
    return {};
  }
  // Absent and null are dealt with above, so ReadText either fills s or fails. The local keeps
  // *out as it was on failure and avoids creating an empty string in it.
  std::string s;
  if (Error err = ReadText(obj, key, &s)) return err;
  *out = std::move(s);
  return {};
}

// The same three cases as ReadOptText, which keeps "no amount" (null) distinct from an amount of
// 0.
Error ReadOptInt(const json::Value& obj, std::string_view key, std::optional<int64_t>* out) {
  const json::Value* v = obj.Find(key);
  if (!v) return {};
  if (v->is_null()) {
    out->reset();
    return {};
  }
  // This 0 never reaches *out by itself: past the two checks above, ReadInt overwrites n or
  // returns an error.
  int64_t n = 0;
  if (Error err = ReadInt(obj, key, &n)) return err;
  *out = n;
  return {};
}

// Chains reads; the first error wins.
#define SEED_READ(expr) \
  if (Error err_ = (expr)) return err_

Error Company::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](Company& c) -> Error {
    // Cleared first because ReadText leaves its target alone when the member is missing; otherwise
    // the id of an earlier read could stay on this company.
    c.id.clear();
    c.trade_code.clear();
    SEED_READ(ReadText(v, "id", &c.id));
    SEED_READ(ReadText(v, "tradeId", &c.trade_code));
    // Assigned rather than read, so a photo that is gone from the JSON turns the flag back to
    // false.
    c.has_photo = HasMember(v, "photo");
    auto addressee = Sub(v, "addressee");
    if (!addressee.ok()) return addressee.error();
    if (const json::Value* a = *addressee) {
      SEED_READ(ReadText(*a, "name", &c.name));
      SEED_READ(ReadText(*a, "legalName", &c.legal_name));
      SEED_READ(ReadText(*a, "vatId", &c.vat_id));
      // The address sits inside the addressee: when the addressee is missing, name, VAT id and
      // address all keep their earlier values.
      auto address = Sub(*a, "address");
      if (!address.ok()) return address.error();
      if (const json::Value* ad = *address) {
        SEED_READ(ReadText(*ad, "street", &c.street));
        SEED_READ(ReadText(*ad, "postalCode", &c.postal_code));
        SEED_READ(ReadText(*ad, "city", &c.city));
        SEED_READ(ReadText(*ad, "country", &c.country));
      }
    }
    auto details = Sub(v, "contactDetails");
    if (!details.ok()) return details.error();
    if (const json::Value* d = *details) {
      SEED_READ(ReadText(*d, "phone", &c.phone));
      SEED_READ(ReadText(*d, "email", &c.email));
      SEED_READ(ReadText(*d, "web", &c.web));
    }
    return {};
  });
}

// The names are emptied on each read, while the email and the periods survive when the JSON lacks
// them. entered_on and left_on are not touched here and come through by way of the copy in
// ReadRecord.
Error Employee::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](Employee& e) -> Error {
    e.id.clear();
    e.first_name.clear();
    e.middle_name.clear();
    e.last_name.clear();
    SEED_READ(ReadText(v, "id", &e.id));
    SEED_READ(ReadText(v, "firstName", &e.first_name));
    SEED_READ(ReadText(v, "middleName", &e.middle_name));
    SEED_READ(ReadText(v, "lastName", &e.last_name));
    e.has_photo = HasMember(v, "photo");
    auto details = Sub(v, "contactDetails");
    if (!details.ok()) return details.error();
    // SEED_READ expands to an if of its own, so an else added after this line would bind to that
    // inner if and not to the test of d.
    if (const json::Value* d = *details) SEED_READ(ReadText(*d, "email", &e.email));
    if (const json::Value* periods = v.Find("employmentPeriods"); periods && !periods->is_null()) {
      const json::Array* arr = periods->as_array();
      if (!arr) return json::FieldKindError("employmentPeriods", *periods, "an array");
      // Reached only with a real array, so an empty one wipes the earlier periods while an absent
      // or null member keeps them.
      e.periods.clear();
      for (const json::Value& p : *arr) {
        SEED_READ(WantObject(p, "seed::EmploymentPeriod"));
        // Declared inside the loop so that a missing date is empty and not the one of the previous
        // period: a start of "2024-01-01" without an end gives "2024-01-01..".
        std::string from, to;
        SEED_READ(ReadText(p, "startsOn", &from));
        SEED_READ(ReadText(p, "endsOn", &to));
        e.periods.push_back(from + ".." + to);
      }
    }
    return {};
  });
}

Error Project::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](Project& p) -> Error {
    p.id.clear();
    p.number.clear();
    p.name.clear();
    SEED_READ(ReadText(v, "id", &p.id));
    SEED_READ(ReadText(v, "number", &p.number));
    SEED_READ(ReadText(v, "name", &p.name));
    SEED_READ(ReadText(v, "managerId", &p.manager_id));
    SEED_READ(ReadInt(v, "contractSumCents", &p.contract_sum_cents));
    // The client's company id lies directly in client, its name one level deeper in the addressee.
    // Either can be missing without an error, and its field then stays as it was.
    auto client = Sub(v, "client");
    if (!client.ok()) return client.error();
    if (const json::Value* c = *client) {
      SEED_READ(ReadText(*c, "companyId", &p.client_company_id));
      auto addressee = Sub(*c, "addressee");
      if (!addressee.ok()) return addressee.error();
      if (const json::Value* a = *addressee) SEED_READ(ReadText(*a, "name", &p.client_name));
    }
    return {};
  });
}

Error DocumentItem::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](DocumentItem& it) -> Error {
    // A null amount empties the optional, whereas a null vatBp on the next line leaves the number
    // as it was, 0 in a fresh item.
    SEED_READ(ReadOptInt(v, "amountCents", &it.amount_cents));
    SEED_READ(ReadInt(v, "vatBp", &it.vat_bp));
    SEED_READ(ReadText(v, "type", &it.type));
    return {};
  });
}

Error Document::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](Document& d) -> Error {
    d.id.clear();
    // Set by the code, not read: whatever type the JSON may name, the record says "invoice".
    // SeedBankTransactions tests for this value.
    d.doc_type = "invoice";
    d.doc_no.reset();
    d.status.clear();
    // Emptied before "lines" is looked up, so reading a row without lines into a record that had
    // some leaves none, unlike Employee's periods, which stay.
    d.items.clear();
    SEED_READ(ReadText(v, "id", &d.id));
    SEED_READ(ReadOptText(v, "number", &d.doc_no));
    SEED_READ(ReadText(v, "status", &d.status));
    if (const json::Value* lines = v.Find("lines"); lines && !lines->is_null()) {
      const json::Array* arr = lines->as_array();
      if (!arr) return json::FieldKindError("lines", *lines, "an array");
      for (const json::Value& line : *arr) {
        // A new item per line, as DocumentItem::Read keeps what it does not find and would
        // otherwise carry a type or VAT rate over from the line before.
        DocumentItem it;
        SEED_READ(it.Read(line));
        d.items.push_back(std::move(it));
      }
    }
    SEED_READ(ReadText(v, "documentId", &d.document_id));
    auto meta = Sub(v, "meta");
    if (!meta.ok()) return meta.error();
    if (const json::Value* m = *meta) {
      SEED_READ(ReadText(*m, "direction", &d.direction));
      // Reset only inside an existing meta. A record without meta keeps the project it had; a meta
      // without projectId clears it. The recipient's company id below follows the same rule.
      d.project_id.reset();
      SEED_READ(ReadOptText(*m, "projectId", &d.project_id));
    }
    auto party = Sub(v, "party");
    if (!party.ok()) return party.error();
    if (const json::Value* p = *party) {
      auto recipient = Sub(*p, "recipient");
      if (!recipient.ok()) return recipient.error();
      if (const json::Value* r = *recipient) {
        d.recipient_company_id.reset();
        SEED_READ(ReadOptText(*r, "companyId", &d.recipient_company_id));
      }
    }
    auto terms = Sub(v, "terms");
    if (!terms.ok()) return terms.error();
    if (const json::Value* t = *terms) {
      SEED_READ(ReadInt(*t, "discountBp", &d.discount_bp));
      SEED_READ(ReadInt(*t, "skontoBp", &d.skonto_bp));
    }
    // The API's names differ from the fields here: lineExtensionCents becomes the items total,
    // allowanceTotalCents the discount, taxExclusiveCents the net and taxInclusiveCents the gross
    // amount.
    auto amounts = Sub(v, "amounts");
    if (!amounts.ok()) return amounts.error();
    if (const json::Value* a = *amounts) {
      SEED_READ(ReadInt(*a, "lineExtensionCents", &d.items_total_cents));
      SEED_READ(ReadInt(*a, "allowanceTotalCents", &d.discount_cents));
      SEED_READ(ReadInt(*a, "taxExclusiveCents", &d.net_cents));
      SEED_READ(ReadInt(*a, "vatCents", &d.vat_cents));
      SEED_READ(ReadInt(*a, "taxInclusiveCents", &d.gross_cents));
      SEED_READ(ReadInt(*a, "skontoCents", &d.skonto_cents));
      SEED_READ(ReadInt(*a, "payableCents", &d.payable_cents));
    }
    return {};
  });
}

// No text is cleared first, so each one missing from the JSON keeps its value; has_photo alone is
// set anew on every read. The email from the plan survives, because the copy starts from the
// present record.
Error Contact::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](Contact& c) -> Error {
    SEED_READ(ReadText(v, "id", &c.id));
    SEED_READ(ReadText(v, "companyId", &c.company_id));
    SEED_READ(ReadText(v, "firstName", &c.first_name));
    SEED_READ(ReadText(v, "lastName", &c.last_name));
    SEED_READ(ReadText(v, "gender", &c.gender));
    SEED_READ(ReadText(v, "pronouns", &c.pronouns));
    c.has_photo = HasMember(v, "photo");
    return {};
  });
}

Error SubProject::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](SubProject& s) -> Error {
    SEED_READ(ReadText(v, "id", &s.id));
    SEED_READ(ReadText(v, "projectId", &s.project_id));
    SEED_READ(ReadInt(v, "subNo", &s.sub_no));
    SEED_READ(ReadText(v, "name", &s.name));
    return {};
  });
}

// company_id, trade and the contract sum are optionals: a null empties them, while a null in the
// plain texts changes nothing.
Error Contractor::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](Contractor& c) -> Error {
    SEED_READ(ReadText(v, "id", &c.id));
    SEED_READ(ReadText(v, "projectId", &c.project_id));
    SEED_READ(ReadOptText(v, "companyId", &c.company_id));
    SEED_READ(ReadText(v, "name", &c.name));
    SEED_READ(ReadOptText(v, "trade", &c.trade));
    SEED_READ(ReadOptInt(v, "contractSumCents", &c.contract_sum_cents));
    return {};
  });
}

Error Template::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](Template& t) -> Error {
    SEED_READ(ReadText(v, "id", &t.id));
    SEED_READ(ReadText(v, "docType", &t.doc_type));
    SEED_READ(ReadText(v, "name", &t.name));
    return {};
  });
}

Error TemplateAssignment::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](TemplateAssignment& a) -> Error {
    SEED_READ(ReadText(v, "id", &a.id));
    SEED_READ(ReadText(v, "docType", &a.doc_type));
    // An explicit null leaves the assignment without a company; an absent member would keep an
    // earlier one.
    SEED_READ(ReadOptText(v, "companyId", &a.company_id));
    SEED_READ(ReadText(v, "templateId", &a.template_id));
    return {};
  });
}

Error BankTransaction::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](BankTransaction& b) -> Error {
    SEED_READ(ReadText(v, "id", &b.id));
    SEED_READ(ReadText(v, "state", &b.state));
    SEED_READ(ReadInt(v, "amountCents", &b.amount_cents));
    return {};
  });
}

Error TimeDay::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](TimeDay& t) -> Error {
    SEED_READ(ReadText(v, "id", &t.id));
    SEED_READ(ReadText(v, "employeeId", &t.employee_id));
    SEED_READ(ReadText(v, "day", &t.day));
    SEED_READ(ReadText(v, "kind", &t.kind));
    if (const json::Value* e = v.Find("entries"); e && !e->is_null()) {
      const json::Array* arr = e->as_array();
      if (!arr) return json::FieldKindError("entries", *e, "an array");
      // The elements are copied unchecked, whatever their kind, since nothing here reads inside
      // them.
      t.entries = *arr;
    }
    return {};
  });
}

Error ProtocolSeries::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](ProtocolSeries& s) -> Error {
    SEED_READ(ReadText(v, "id", &s.id));
    SEED_READ(ReadText(v, "projectId", &s.project_id));
    SEED_READ(ReadOptText(v, "subProjectId", &s.sub_project_id));
    SEED_READ(ReadText(v, "title", &s.title));
    return {};
  });
}

Error Protocol::Read(const json::Value& v) {
  return ReadRecord(this, v, [&](Protocol& p) -> Error {
    SEED_READ(ReadText(v, "id", &p.id));
    SEED_READ(ReadText(v, "documentId", &p.document_id));
    SEED_READ(ReadText(v, "seriesId", &p.series_id));
    SEED_READ(ReadText(v, "projectId", &p.project_id));
    SEED_READ(ReadText(v, "status", &p.status));
    if (const json::Value* items = v.Find("items"); items && !items->is_null()) {
      const json::Array* arr = items->as_array();
      if (!arr) return json::FieldKindError("items", *items, "an array");
      // Collected apart and swapped in at the end, so the items of an earlier read are replaced as
      // a whole and never appended to.
      std::vector<ProtocolItem> read;
      for (const json::Value& item : *arr) {
        SEED_READ(WantObject(item, "seed::ProtocolItem"));
        ProtocolItem it;
        SEED_READ(ReadText(item, "id", &it.id));
        SEED_READ(ReadOptText(item, "title", &it.title));
        SEED_READ(ReadText(item, "status", &it.status));
        read.push_back(std::move(it));
      }
      p.items = std::move(read);
    }
    return {};
  });
}

#undef SEED_READ

// {" Graz ", "", "AT"} gives "Graz AT". Blanks within a part stay as they are, and a list of only
// empty parts gives an empty string.
std::string CompactLine(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    std::string_view t = TrimSpace(p);
    if (t.empty()) continue;
    // The blank goes in front of each part but the first one kept, so dropped parts leave neither
    // double blanks nor one at the end.
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

}  // namespace daze::seed
