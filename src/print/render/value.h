// Record values: the typed data a template prints.
//
// A Value is absent or holds one value record of one of seventeen kinds.
// Values are immutable and share their record, so copying one (into a scope,
// a list, a table row used as a record) costs a reference count:
//
//   render::Record r;
//   r.Set("total", render::Money{.Cents = 12345});
//   r.Set("lines", render::List{.Items = {...}});
//   Result<std::string> json = render::MarshalValue(std::move(r));
//   Result<render::Value> back = render::UnmarshalValue(*json);
//
// The JSON form {"t": kind name, "v": payload} is a format of the whole
// system (frozen records of archived renderings, sample records of the API).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/error.h"
#include "print/render/template.h"

namespace daze::json {
class Value;
class Writer;
}  // namespace daze::json

namespace daze::render {

// The kind of a value. The numbers are the external order of kinds; a
// number without a name (0, above 17) is no kind.
enum class ValueKind : uint8_t {
  kNone = 0,
  kText = 1,
  kBool = 2,
  kNumber = 3,
  kMoney = 4,
  kPercent = 5,
  kDate = 6,
  kTime = 7,
  kDuration = 8,
  kEmail = 9,
  kPhone = 10,
  kURL = 11,
  kImage = 12,
  kRecord = 13,
  kList = 14,
  kTable = 15,
  kPhrase = 16,
  kContent = 17,
};

// "text", "bool", ...; "kind(%d)" for a number without a name.
std::string String(ValueKind k);
// The kind whose name is exactly `name`; fails "render: unknown value kind %q".
Result<ValueKind> ParseKind(std::string_view name);
// Text to image.
bool Primitive(ValueKind k);
// Number, money, percent, duration.
bool Numeric(ValueKind k);
// Allowed as a table column: primitive, phrase, content.
bool CellKind(ValueKind k);
// A kind as JSON: its name; a number without a name fails
// "render: marshal unknown kind %d".
Error WriteKind(json::Writer& w, ValueKind k);
// A JSON string through ParseKind.
Error ReadKind(const json::Value& in, ValueKind* out);

class Value;

// --- Value records ---

struct Text {
  static constexpr ValueKind kKind = ValueKind::kText;
  ValueKind Kind() const { return kKind; }
  std::string V;  // line breaks included
};

struct Bool {
  static constexpr ValueKind kKind = ValueKind::kBool;
  ValueKind Kind() const { return kKind; }
  bool V = false;
};

// Units × 10^−Scale: Scale decimal places; a negative Scale stands for
// trailing zeros (Units 5, Scale −2 is 500).
struct Number {
  static constexpr ValueKind kKind = ValueKind::kNumber;
  ValueKind Kind() const { return kKind; }
  int64_t Units = 0;
  int8_t Scale = 0;
};

// Euro cents.
struct Money {
  static constexpr ValueKind kKind = ValueKind::kMoney;
  ValueKind Kind() const { return kKind; }
  int64_t Cents = 0;
};

// Basis points: 2000 is 20 %.
struct Percent {
  static constexpr ValueKind kKind = ValueKind::kPercent;
  ValueKind Kind() const { return kKind; }
  int32_t V = 0;
};

// A calendar date; all three zero is the empty date.
struct Date {
  static constexpr ValueKind kKind = ValueKind::kDate;
  ValueKind Kind() const { return kKind; }
  int Year = 0;
  int Month = 0;  // 1 to 12
  int Day = 0;

  bool IsZero() const { return Year == 0 && Month == 0 && Day == 0; }
  // 00:00:00 UTC of that day; parts out of range carry into the next unit.
  std::chrono::sys_days Time() const;
  // "" for the empty date, else "YYYY-MM-DD" of Time().
  std::string String() const;
};

// A time of day.
struct Time {
  static constexpr ValueKind kKind = ValueKind::kTime;
  ValueKind Kind() const { return kKind; }
  int Hour = 0;
  int Minute = 0;

  bool IsZero() const { return Hour == 0 && Minute == 0; }
  // "HH:MM", each part at least two digits; no range check.
  std::string String() const;
};

// Minutes.
struct Duration {
  static constexpr ValueKind kKind = ValueKind::kDuration;
  ValueKind Kind() const { return kKind; }
  int32_t V = 0;
};

struct Email {
  static constexpr ValueKind kKind = ValueKind::kEmail;
  ValueKind Kind() const { return kKind; }
  std::string V;
};

struct Phone {
  static constexpr ValueKind kKind = ValueKind::kPhone;
  ValueKind Kind() const { return kKind; }
  std::string Display;  // as shown to readers
  std::string E164;
};

struct URL {
  static constexpr ValueKind kKind = ValueKind::kURL;
  ValueKind Kind() const { return kKind; }
  std::string V;
};

// An image by the lower-case hexadecimal SHA-256 of its bytes.
struct Image {
  static constexpr ValueKind kKind = ValueKind::kImage;
  ValueKind Kind() const { return kKind; }
  std::string SHA;
};

// Absent, or one value record. Copies share the record.
class Value {
 public:
  Value() = default;  // absent
  template <class T, class = decltype(T::kKind)>
  Value(T v)  // NOLINT: implicit by design
      : p_(std::make_shared<const T>(std::move(v))), kind_(T::kKind) {}

  bool absent() const { return p_ == nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  // kNone when absent.
  ValueKind Kind() const { return kind_; }
  template <class T>
  const T* As() const {
    return kind_ == T::kKind ? static_cast<const T*>(p_.get()) : nullptr;
  }
  template <class T>
  bool Is() const {
    return kind_ == T::kKind && p_;
  }

 private:
  std::shared_ptr<const void> p_;
  ValueKind kind_ = ValueKind::kNone;
};

// The type name of the held record as messages print it ("render.Money"),
// or "<nil>" when absent.
std::string_view TypeName(const Value& v);

// A nested record: field name to value (a field may hold an absent value).
// Fields are kept in ascending byte order of their names.
struct Record {
  static constexpr ValueKind kKind = ValueKind::kRecord;
  ValueKind Kind() const { return kKind; }
  std::map<std::string, Value, std::less<>> Fields;

  void Set(std::string_view name, Value v) { Fields.insert_or_assign(std::string(name), std::move(v)); }
  // The field's value; absent when the field is missing or holds none.
  Value Get(std::string_view name) const {
    auto it = Fields.find(name);
    return it == Fields.end() ? Value() : it->second;
  }
};

// Elements may be absent.
struct List {
  static constexpr ValueKind kKind = ValueKind::kList;
  ValueKind Kind() const { return kKind; }
  std::vector<Value> Items;
};

struct Column {
  std::string Name;   // the field of a row used as a record
  std::string Label;  // caption; may be empty
  ValueKind Kind = ValueKind::kNone;
};

// A table whose columns travel with it; a row holds one cell (possibly
// absent) per column.
struct Table {
  static constexpr ValueKind kKind = ValueKind::kTable;
  ValueKind Kind() const { return kKind; }
  std::vector<Column> Columns;
  std::vector<std::vector<Value>> Rows;
};

// Inline text of primitive parts printed one after the other.
struct Phrase {
  static constexpr ValueKind kKind = ValueKind::kPhrase;
  ValueKind Kind() const { return kKind; }
  std::vector<Value> Parts;
};

// Rich content without template logic, printed by a slot.
struct Content {
  static constexpr ValueKind kKind = ValueKind::kContent;
  ValueKind Kind() const { return kKind; }
  std::vector<TNode> Nodes;
};

// --- JSON ---

// An absent value writes null; a table is checked first.
Result<std::string> MarshalValue(const Value& v);
// Reads the first JSON value of `json` (text after it is not examined);
// exactly "null" (white space aside) is an absent value.
Result<Value> UnmarshalValue(std::string_view json);
// The same inside another JSON document (after a failure the writer holds a
// partial document).
Error EncodeValue(json::Writer& w, const Value& v);
Result<Value> DecodeValue(const json::Value& in);

// Reads into a value record of type T: fails "render: want %s value, got %T"
// when the JSON holds another kind or null.
template <class T>
Error unmarshalInto(std::string_view json, T* out) {
  Result<Value> v = UnmarshalValue(json);
  if (!v.ok()) return v.error();
  const T* t = v->As<T>();
  if (!t) return Errorf("render: want {} value, got {}", String(T::kKind), TypeName(*v));
  *out = *t;
  return {};
}

// --- Parsers and checks ---

// "YYYY-MM-DD" of a real calendar day; fails "render: date %q: ...".
Result<Date> ParseDate(std::string_view s);
// "H:MM" or "HH:MM", hour 0 to 23; fails "render: time %q: ...".
Result<Time> ParseTime(std::string_view s);

// Presence as the `present` condition of templates sees it: amounts and
// records always, absent never, the rest when not empty (a bool when true,
// a time when not 00:00, a table when it has rows).
bool present(const Value& v);

// The shape of a table: named columns of cell kinds, one cell per column in
// every row, each absent or of its column's kind.
Error checkTable(const std::vector<Column>& columns, const std::vector<std::vector<Value>>& rows);

}  // namespace daze::render

// A kind formats as its name: Errorf("{} value", kind).
template <>
struct fmt::formatter<daze::render::ValueKind> : fmt::formatter<std::string_view> {
  auto format(daze::render::ValueKind k, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(daze::render::String(k), ctx);
  }
};
