// The value kinds with their names, dates and times parsed and printed, the check
// of a table's cells, and the kind-tagged JSON form of values.
#include "print/render/value.h"

#include <array>
#include <initializer_list>

#include "base/core/text.h"
#include "base/json/fields.h"
#include "base/json/json.h"
#include "base/json/writer.h"

namespace daze::render {

namespace {

constexpr size_t kKinds = 18;
constexpr std::array<std::string_view, kKinds> kKindNames = {
    "",     "text", "bool",  "number", "money", "percent", "date",   "time",   "duration",
    "email", "phone", "url", "image",  "record", "list",   "table", "phrase", "content",
};
constexpr std::array<std::string_view, kKinds> kTypeNames = {
    "",             "render.Text",  "render.Bool",   "render.Number", "render.Money",  "render.Percent",
    "render.Date",  "render.Time",  "render.Duration", "render.Email", "render.Phone", "render.URL",
    "render.Image", "render.Record", "render.List",  "render.Table",  "render.Phrase", "render.Content",
};

size_t Index(ValueKind k) { return static_cast<size_t>(k); }
bool Named(ValueKind k) { return k != ValueKind::kNone && Index(k) < kKinds; }

}  // namespace

std::string String(ValueKind k) {
  if (Named(k)) return std::string(kKindNames[Index(k)]);
  return fmt::format("kind({})", Index(k));
}

Result<ValueKind> ParseKind(std::string_view name) {
  for (size_t i = 1; i < kKinds; ++i) {
    if (kKindNames[i] == name) return static_cast<ValueKind>(i);
  }
  return Errorf("render: unknown value kind {}", Quote(name));
}

bool Primitive(ValueKind k) { return k >= ValueKind::kText && k <= ValueKind::kImage; }

bool Numeric(ValueKind k) {
  return k == ValueKind::kNumber || k == ValueKind::kMoney || k == ValueKind::kPercent || k == ValueKind::kDuration;
}

bool CellKind(ValueKind k) { return Primitive(k) || k == ValueKind::kPhrase || k == ValueKind::kContent; }

Error WriteKind(json::Writer& w, ValueKind k) {
  if (!Named(k)) return Errorf("render: marshal unknown kind {}", Index(k));
  w.String(kKindNames[Index(k)]);
  return {};
}

std::string_view TypeName(const Value& v) { return v.absent() ? "<nil>" : kTypeNames[Index(v.Kind())]; }

// --- Dates and times ---

std::chrono::sys_days Date::Time() const {
  using namespace std::chrono;
  // Months carry into years first; days then count on from the first of the
  // month, so 2024-02-30 is 2024-03-01 and month 13 is January.
  int64_t m0 = static_cast<int64_t>(Month) - 1;
  int64_t carry = m0 >= 0 ? m0 / 12 : -((-m0 + 11) / 12);
  int64_t y = Year + carry;
  auto m = static_cast<unsigned>(m0 - carry * 12 + 1);
  return sys_days(year(static_cast<int>(y)) / month(m) / day(1)) + days(static_cast<int64_t>(Day) - 1);
}

std::string Date::String() const {
  if (IsZero()) return "";
  std::chrono::year_month_day ymd(Time());
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string Time::String() const { return fmt::format("{:02}:{:02}", Hour, Minute); }

namespace {

bool Digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

int Num(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

Result<Date> ParseDate(std::string_view s) {
  auto fail = [&](std::string_view why) { return Errorf("render: date {}: {}", Quote(s), why); };
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !Digits(s.substr(0, 4)) || !Digits(s.substr(5, 2)) ||
      !Digits(s.substr(8, 2))) {
    return fail("want YYYY-MM-DD");
  }
  Date d{.Year = Num(s.substr(0, 4)), .Month = Num(s.substr(5, 2)), .Day = Num(s.substr(8, 2))};
  if (d.Month < 1 || d.Month > 12) return fail("month out of range");
  using namespace std::chrono;
  if (d.Day < 1 || !year_month_day(year(d.Year) / month(d.Month) / day(d.Day)).ok()) return fail("day out of range");
  return d;
}

Result<Time> ParseTime(std::string_view s) {
  auto fail = [&](std::string_view why) { return Errorf("render: time {}: {}", Quote(s), why); };
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || s.size() != colon + 3 ||
      !Digits(s.substr(0, colon)) || !Digits(s.substr(colon + 1))) {
    return fail("want H:MM or HH:MM");
  }
  Time t{.Hour = Num(s.substr(0, colon)), .Minute = Num(s.substr(colon + 1))};
  if (t.Hour > 23) return fail("hour out of range");
  if (t.Minute > 59) return fail("minute out of range");
  return t;
}

// --- Presence and tables ---

bool present(const Value& v) {
  switch (v.Kind()) {
    case ValueKind::kNone: return false;
    case ValueKind::kBool: return v.As<Bool>()->V;
    case ValueKind::kText: return !v.As<Text>()->V.empty();
    case ValueKind::kEmail: return !v.As<Email>()->V.empty();
    case ValueKind::kURL: return !v.As<URL>()->V.empty();
    case ValueKind::kImage: return !v.As<Image>()->SHA.empty();
    case ValueKind::kPhone: return !v.As<Phone>()->Display.empty() || !v.As<Phone>()->E164.empty();
    case ValueKind::kDate: return !v.As<Date>()->IsZero();
    case ValueKind::kTime: return !v.As<Time>()->IsZero();
    case ValueKind::kList: return !v.As<List>()->Items.empty();
    case ValueKind::kPhrase: return !v.As<Phrase>()->Parts.empty();
    case ValueKind::kContent: return !v.As<Content>()->Nodes.empty();
    case ValueKind::kTable: return !v.As<Table>()->Rows.empty();
    default: return true;  // amounts and records
  }
}

Error checkTable(const std::vector<Column>& columns, const std::vector<std::vector<Value>>& rows) {
  for (const Column& c : columns) {
    if (c.Name.empty()) return Error::New("render: table column without name");
    if (!CellKind(c.Kind)) return Errorf("render: table column {} has kind {}", Quote(c.Name), String(c.Kind));
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::vector<Value>& row = rows[r];
    if (row.size() != columns.size()) {
      return Errorf("render: table row {} has {} cells, want {}", r + 1, row.size(), columns.size());
    }
    for (size_t c = 0; c < row.size(); ++c) {
      if (row[c].absent() || row[c].Kind() == columns[c].Kind) continue;
      return Errorf("render: table row {} column {}: {} cell in {} column", r + 1, Quote(columns[c].Name),
                    String(row[c].Kind()), String(columns[c].Kind));
    }
  }
  return {};
}

// --- Writing ---

namespace {

Error WriteValues(json::Writer& w, const std::vector<Value>& vs) {
  w.BeginArray();
  for (const Value& v : vs) DAZE_RETURN_IF_ERROR(EncodeValue(w, v));
  w.EndArray();
  return {};
}

Error WritePayload(json::Writer& w, const Value& v) {
  switch (v.Kind()) {
    case ValueKind::kText: w.String(v.As<Text>()->V); return {};
    case ValueKind::kEmail: w.String(v.As<Email>()->V); return {};
    case ValueKind::kURL: w.String(v.As<URL>()->V); return {};
    case ValueKind::kImage: w.String(v.As<Image>()->SHA); return {};
    case ValueKind::kBool: w.Bool(v.As<Bool>()->V); return {};
    case ValueKind::kNumber: {
      const Number& n = *v.As<Number>();
      w.BeginObject().Field("units", n.Units).Field("scale", static_cast<int>(n.Scale)).EndObject();
      return {};
    }
    case ValueKind::kMoney: w.Int(v.As<Money>()->Cents); return {};
    case ValueKind::kPercent: w.Int(v.As<Percent>()->V); return {};
    case ValueKind::kDuration: w.Int(v.As<Duration>()->V); return {};
    case ValueKind::kDate: w.String(v.As<Date>()->String()); return {};
    case ValueKind::kTime: w.String(v.As<Time>()->String()); return {};
    case ValueKind::kPhone: {
      const Phone& p = *v.As<Phone>();
      w.BeginObject();
      if (!p.Display.empty()) w.Field("display", p.Display);
      if (!p.E164.empty()) w.Field("e164", p.E164);
      w.EndObject();
      return {};
    }
    case ValueKind::kRecord:
      w.BeginObject();
      for (const auto& [name, field] : v.As<Record>()->Fields) {
        w.Key(name);
        DAZE_RETURN_IF_ERROR(EncodeValue(w, field));
      }
      w.EndObject();
      return {};
    case ValueKind::kList: return WriteValues(w, v.As<List>()->Items);
    case ValueKind::kPhrase: return WriteValues(w, v.As<Phrase>()->Parts);
    case ValueKind::kTable: {
      const Table& t = *v.As<Table>();
      DAZE_RETURN_IF_ERROR(checkTable(t.Columns, t.Rows));
      w.BeginObject().Key("columns").BeginArray();
      for (const Column& c : t.Columns) {
        w.BeginObject().Field("name", c.Name);
        if (!c.Label.empty()) w.Field("label", c.Label);
        w.Key("kind");
        DAZE_RETURN_IF_ERROR(WriteKind(w, c.Kind));
        w.EndObject();
      }
      w.EndArray().Key("rows").BeginArray();
      for (const std::vector<Value>& row : t.Rows) DAZE_RETURN_IF_ERROR(WriteValues(w, row));
      w.EndArray().EndObject();
      return {};
    }
    case ValueKind::kContent: {
      w.BeginArray();
      for (const TNode& n : v.As<Content>()->Nodes) DAZE_RETURN_IF_ERROR(Encode(w, n));
      w.EndArray();
      return {};
    }
    case ValueKind::kNone: break;
  }
  return Errorf("render: marshal unknown kind {}", Index(v.Kind()));
}

}  // namespace

Error EncodeValue(json::Writer& w, const Value& v) {
  if (v.absent()) {
    w.Null();
    return {};
  }
  w.BeginObject().Key("t").String(kKindNames[Index(v.Kind())]).Key("v");
  DAZE_RETURN_IF_ERROR(WritePayload(w, v));
  w.EndObject();
  return {};
}

Result<std::string> MarshalValue(const Value& v) {
  std::string out;
  json::Writer w(&out);
  DAZE_RETURN_IF_ERROR(EncodeValue(w, v));
  return out;
}

// --- Reading ---

namespace {

// An object whose only members may be `names`: the last member of each name
// goes to its slot (unset slots stay nullptr). Null reads as no members.
Error Members(const json::Value& in, std::initializer_list<std::string_view> names, const json::Value** slots) {
  if (in.is_null()) return {};
  const json::Object* obj = in.as_object();
  if (!obj) return json::TypeError(in, "object");
  for (const json::Member& m : *obj) {
    size_t i = 0;
    for (std::string_view n : names) {
      if (n == m.key) break;
      ++i;
    }
    if (i == names.size()) return Errorf("unknown field {}", Quote(m.key));
    slots[i] = &m.value;
  }
  return {};
}

// Reads `in` with the codec's reader of M's type; null leaves M zero.
template <class M>
Error ReadScalar(const json::Value* in, M* out) {
  return in ? ReadValue(*in, ShapeOf<M>(), out) : Error();
}

// A value record of one scalar member.
template <class T, class M>
Result<Value> Scalar(const json::Value& in, M T::*member) {
  T v{};
  DAZE_RETURN_IF_ERROR(ReadScalar(&in, &(v.*member)));
  return Value(std::move(v));
}

// A value record of two scalar members, read from an object that may hold
// only those two (a missing one stays zero).
template <class T, class A, class B>
Result<Value> Pair(const json::Value& in, std::string_view a, A T::*ma, std::string_view b, B T::*mb) {
  const json::Value* m[2] = {};
  DAZE_RETURN_IF_ERROR(Members(in, {a, b}, m));
  T v{};
  DAZE_RETURN_IF_ERROR(ReadScalar(m[0], &(v.*ma)));
  DAZE_RETURN_IF_ERROR(ReadScalar(m[1], &(v.*mb)));
  return Value(std::move(v));
}

Result<std::vector<Value>> ReadValues(const json::Value& in) {
  std::vector<Value> out;
  if (in.is_null()) return out;
  const json::Array* arr = in.as_array();
  if (!arr) return json::TypeError(in, "array");
  out.reserve(arr->size());
  for (const json::Value& e : *arr) {
    Result<Value> v = DecodeValue(e);
    if (!v.ok()) return v.error();
    out.push_back(std::move(*v));
  }
  return out;
}

Result<Value> ReadTable(const json::Value& in) {
  const json::Value* m[2] = {};
  DAZE_RETURN_IF_ERROR(Members(in, {"columns", "rows"}, m));
  Table t;
  if (m[0] && !m[0]->is_null()) {
    const json::Array* cols = m[0]->as_array();
    if (!cols) return json::TypeError(*m[0], "array");
    for (const json::Value& c : *cols) {
      const json::Value* f[3] = {};
      DAZE_RETURN_IF_ERROR(Members(c, {"name", "label", "kind"}, f));
      Column col;
      DAZE_RETURN_IF_ERROR(ReadScalar(f[0], &col.Name));
      DAZE_RETURN_IF_ERROR(ReadScalar(f[1], &col.Label));
      if (f[2]) DAZE_RETURN_IF_ERROR(ReadKind(*f[2], &col.Kind));
      t.Columns.push_back(std::move(col));
    }
  }
  if (m[1] && !m[1]->is_null()) {
    const json::Array* rows = m[1]->as_array();
    if (!rows) return json::TypeError(*m[1], "array");
    t.Rows.reserve(rows->size());
    for (const json::Value& r : *rows) {
      Result<std::vector<Value>> cells = ReadValues(r);
      if (!cells.ok()) return cells.error();
      t.Rows.push_back(std::move(*cells));
    }
  }
  DAZE_RETURN_IF_ERROR(checkTable(t.Columns, t.Rows));
  return Value(std::move(t));
}

Result<Value> ReadContent(const json::Value& in) {
  Seq<TNode> nodes;
  DAZE_RETURN_IF_ERROR(Decode(in, &nodes));
  for (const TNode& n : nodes) DAZE_RETURN_IF_ERROR(CheckContentNode(n));
  return Value(Content{std::move(nodes.items())});
}

Result<Value> ReadPayload(ValueKind kind, const json::Value& in) {
  switch (kind) {
    case ValueKind::kText: return Scalar(in, &Text::V);
    case ValueKind::kEmail: return Scalar(in, &Email::V);
    case ValueKind::kURL: return Scalar(in, &URL::V);
    case ValueKind::kImage: return Scalar(in, &Image::SHA);
    case ValueKind::kBool: return Scalar(in, &Bool::V);
    case ValueKind::kMoney: return Scalar(in, &Money::Cents);
    case ValueKind::kPercent: return Scalar(in, &Percent::V);
    case ValueKind::kDuration: return Scalar(in, &Duration::V);
    case ValueKind::kNumber: return Pair(in, "units", &Number::Units, "scale", &Number::Scale);
    case ValueKind::kDate: {
      std::string s;
      DAZE_RETURN_IF_ERROR(ReadScalar(&in, &s));
      if (s.empty()) return Value(Date{});
      Result<Date> d = ParseDate(s);
      if (!d.ok()) return d.error();
      return Value(*d);
    }
    case ValueKind::kTime: {
      std::string s;
      DAZE_RETURN_IF_ERROR(ReadScalar(&in, &s));
      Result<Time> t = ParseTime(s);
      if (!t.ok()) return t.error();
      return Value(*t);
    }
    case ValueKind::kPhone: return Pair(in, "display", &Phone::Display, "e164", &Phone::E164);
    case ValueKind::kRecord: {
      Record r;
      DAZE_RETURN_IF_ERROR(json::ReadEachMember(in, [&](const std::string& key, const json::Value& v) -> Error {
        Result<Value> field = DecodeValue(v);
        if (!field.ok()) return field.error();
        // A member that reads as absent is left out (also over an earlier
        // duplicate: the last member of a name counts).
        if (field->absent()) {
          r.Fields.erase(key);
        } else {
          r.Set(key, std::move(*field));
        }
        return {};
      }));
      return Value(std::move(r));
    }
    case ValueKind::kList: {
      Result<std::vector<Value>> items = ReadValues(in);
      if (!items.ok()) return items.error();
      return Value(List{std::move(*items)});
    }
    case ValueKind::kPhrase: {
      Result<std::vector<Value>> parts = ReadValues(in);
      if (!parts.ok()) return parts.error();
      for (const Value& p : *parts) {
        if (!Primitive(p.Kind())) return Error::New("render: phrase part must be primitive");
      }
      return Value(Phrase{std::move(*parts)});
    }
    case ValueKind::kTable: return ReadTable(in);
    case ValueKind::kContent: return ReadContent(in);
    case ValueKind::kNone: break;
  }
  return Errorf("render: unknown value kind {}", Quote(String(kind)));
}

}  // namespace

Error ReadKind(const json::Value& in, ValueKind* out) {
  if (!in.is_string()) return json::TypeError(in, "string");
  Result<ValueKind> k = ParseKind(*in.as_string());
  if (!k.ok()) return k.error();
  *out = *k;
  return {};
}

Result<Value> DecodeValue(const json::Value& in) {
  if (in.is_null()) return Value();
  const json::Value* m[2] = {};
  if (!in.is_object()) return Wrap(json::TypeError(in, "object"), "render: value");
  if (Error err = Members(in, {"t", "v"}, m)) return Wrap(err, "render: value");
  std::string t;
  if (Error err = ReadScalar(m[0], &t)) return Wrap(err, "render: value");
  Result<ValueKind> kind = ParseKind(t);
  if (!kind.ok()) return kind.error();
  if (!m[1]) return Errorf("render: {} value without v", t);
  return ReadPayload(*kind, *m[1]);
}

Result<Value> UnmarshalValue(std::string_view json) {
  if (TrimSpace(json) == "null") return Value();
  Result<json::Value> v = json::Parse(json, {.first_value = true});
  if (!v.ok()) return Wrap(v.error(), "render: value");
  if (v->is_null()) return Wrap(json::TypeError(*v, "object"), "render: value");
  return DecodeValue(*v);
}

}  // namespace daze::render
