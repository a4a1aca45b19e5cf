// The seeder's flat records of what the server holds, and their readers: each
// reads the API's nested record and copies the members it needs. A member
// that is missing or null leaves its field as it was, except for the fields
// every read overwrites (noted "always"). A read that fails (a value of the
// wrong kind) leaves the record as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/error.h"
#include "base/json/json.h"

namespace daze::seed {

// Reading single members of an object: absent or null leaves *out alone;
// a value of another kind fails ("member "id": want string, got number").
Error ReadText(const json::Value& obj, std::string_view key, std::string* out);
Error ReadInt(const json::Value& obj, std::string_view key, int64_t* out);
Error ReadOptText(const json::Value& obj, std::string_view key, std::optional<std::string>* out);
Error ReadOptInt(const json::Value& obj, std::string_view key, std::optional<int64_t>* out);
// The value must be an object (or null) to be read as `type`.
Error WantObject(const json::Value& v, std::string_view type);

// A page of a list operation: its items and the total of all matching ones.
template <class T>
struct ListResponse {
  static constexpr std::string_view kTypeName = "seed::ListResponse";
  std::vector<T> items;
  int64_t total = 0;

  Error Read(const json::Value& v) {
    if (Error err = WantObject(v, kTypeName)) return err;
    ListResponse next = *this;
    if (Error err = ReadInt(v, "total", &next.total)) return err;
    const json::Value& items_v = v.Get("items");
    if (!items_v.is_null()) {
      const json::Array* arr = items_v.as_array();
      if (!arr) return Errorf("member \"items\": want array, got {}", items_v.kind_name());
      next.items.clear();
      next.items.reserve(arr->size());
      for (size_t i = 0; i < arr->size(); ++i) {
        T item;
        if (Error err = item.Read((*arr)[i])) return Wrapf(err, "items[{}]", i);
        next.items.push_back(std::move(item));
      }
    }
    *this = std::move(next);
    return {};
  }
};

struct Company {
  static constexpr std::string_view kTypeName = "seed::Company";
  std::string id;          // always
  std::string trade_code;  // always
  bool has_photo = false;  // always
  std::string name, legal_name, vat_id;
  std::string street, postal_code, city, country;
  std::string phone, email, web;
  Error Read(const json::Value& v);
};

struct Employee {
  static constexpr std::string_view kTypeName = "seed::Employee";
  std::string id, first_name, middle_name, last_name;  // always
  bool has_photo = false;                               // always
  std::string email;
  // Each employment period as stored: "<startsOn>..<endsOn>" (the end empty
  // when open).
  std::vector<std::string> periods;
  // Set by the employees step from its plan; never read from the server.
  std::optional<Date> entered_on, left_on;
  Error Read(const json::Value& v);
};

struct Project {
  static constexpr std::string_view kTypeName = "seed::Project";
  std::string id, number, name;  // always
  std::string manager_id;
  int64_t contract_sum_cents = 0;
  std::string client_company_id, client_name;
  Error Read(const json::Value& v);
};

struct DocumentItem {
  static constexpr std::string_view kTypeName = "seed::DocumentItem";
  std::optional<int64_t> amount_cents;
  int64_t vat_bp = 0;
  std::string type;  // "text", "item" or "subtotal"
  bool IsSubtotal() const { return type == "subtotal"; }
  Error Read(const json::Value& v);
};

// An invoice, from its list row or its full record.
struct Document {
  static constexpr std::string_view kTypeName = "seed::Document";
  std::string id;                     // always
  std::string doc_type;               // always "invoice"
  std::optional<std::string> doc_no;  // always
  std::string status;                 // always
  std::vector<DocumentItem> items;    // always; list rows have none
  std::string document_id, direction;
  std::optional<std::string> project_id, recipient_company_id;
  int64_t discount_bp = 0, skonto_bp = 0;
  int64_t items_total_cents = 0, discount_cents = 0, net_cents = 0, vat_cents = 0, gross_cents = 0,
          skonto_cents = 0, payable_cents = 0;
  Error Read(const json::Value& v);
};

struct Contact {
  static constexpr std::string_view kTypeName = "seed::Contact";
  std::string id, company_id, first_name, last_name, gender, pronouns;
  bool has_photo = false;
  std::string email;  // from the plan; never read from the server
  Error Read(const json::Value& v);
};

struct SubProject {
  static constexpr std::string_view kTypeName = "seed::SubProject";
  std::string id, project_id;
  int64_t sub_no = 0;
  std::string name;
  Error Read(const json::Value& v);
};

struct Contractor {
  static constexpr std::string_view kTypeName = "seed::Contractor";
  std::string id, project_id;
  std::optional<std::string> company_id;
  std::string name;
  std::optional<std::string> trade;
  std::optional<int64_t> contract_sum_cents;
  Error Read(const json::Value& v);
};

struct Template {
  static constexpr std::string_view kTypeName = "seed::Template";
  std::string id, doc_type, name;
  Error Read(const json::Value& v);
};

struct TemplateAssignment {
  static constexpr std::string_view kTypeName = "seed::TemplateAssignment";
  std::string id, doc_type;
  std::optional<std::string> company_id;
  std::string template_id;
  Error Read(const json::Value& v);
};

struct BankTransaction {
  static constexpr std::string_view kTypeName = "seed::BankTransaction";
  std::string id, state;
  int64_t amount_cents = 0;
  Error Read(const json::Value& v);
};

struct TimeDay {
  static constexpr std::string_view kTypeName = "seed::TimeDay";
  std::string id, employee_id, day, kind;
  json::Array entries;  // only their number is used
  Error Read(const json::Value& v);
};

struct ProtocolSeries {
  static constexpr std::string_view kTypeName = "seed::ProtocolSeries";
  std::string id, project_id;
  std::optional<std::string> sub_project_id;
  std::string title;
  Error Read(const json::Value& v);
};

struct ProtocolItem {
  std::string id;
  std::optional<std::string> title;
  std::string status;
};

struct Protocol {
  static constexpr std::string_view kTypeName = "seed::Protocol";
  std::string id, document_id, series_id, project_id, status;
  std::vector<ProtocolItem> items;  // list rows have none
  Error Read(const json::Value& v);
};

// A plain JSON array; only its length is used.
struct ArrayLength {
  static constexpr std::string_view kTypeName = "seed::ArrayLength";
  int64_t n = 0;
  Error Read(const json::Value& v) {
    const json::Array* a = v.as_array();
    if (!a) return Errorf("cannot read {} into {}", v.kind_name(), kTypeName);
    n = static_cast<int64_t>(a->size());
    return {};
  }
};

// The parts trimmed of surrounding white space, empty ones dropped, the rest
// joined by one blank.
std::string CompactLine(const std::vector<std::string>& parts);

}  // namespace daze::seed
