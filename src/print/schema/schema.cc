// The derivation of a record type's fields from its member table, cached per type,
// with the annotation's options, and the filled record turned into render values.
#include "print/schema/schema.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/core/text.h"
#include "base/json/writer.h"
#include "print/render/codec.h"

namespace daze::schema {

namespace detail {

bool isZero(const render::Text& v) { return v.V.empty(); }
bool isZero(const render::Bool& v) { return !v.V; }
bool isZero(const render::Number& v) { return v.Units == 0 && v.Scale == 0; }
bool isZero(const render::Money& v) { return v.Cents == 0; }
bool isZero(const render::Percent& v) { return v.V == 0; }
bool isZero(const render::Date& v) { return v.IsZero(); }
bool isZero(const render::Time& v) { return v.IsZero(); }
bool isZero(const render::Duration& v) { return v.V == 0; }
bool isZero(const render::Email& v) { return v.V.empty(); }
bool isZero(const render::Phone& v) { return v.Display.empty() && v.E164.empty(); }
bool isZero(const render::URL& v) { return v.V.empty(); }
bool isZero(const render::Image& v) { return v.SHA.empty(); }
// Empty phrases, contents and tables count as zero as well.
bool isZero(const render::Phrase& v) { return v.Parts.empty(); }
bool isZero(const render::Content& v) { return v.Nodes.empty(); }
bool isZero(const render::Table& v) { return v.Columns.empty() && v.Rows.empty(); }

const Type& listType() {
  static const Type t{.shape = Shape::kOther, .name = "render.List", .zero = [](const void* p) {
                        return static_cast<const render::List*>(p)->Items.empty();
                      }};
  return t;
}

const Type& recordType() {
  static const Type t{.shape = Shape::kOther, .name = "render.Record", .zero = [](const void* p) {
                        return static_cast<const render::Record*>(p)->Fields.empty();
                      }};
  return t;
}

}  // namespace detail

namespace {

using render::SchemaField;
using render::ValueKind;

// One derived member: its position in the member table (internal and
// left-out members counted) and its field.
struct member {
  size_t index = 0;
  SchemaField field;
};
using memberList = std::vector<member>;
using sharedMembers = std::shared_ptr<const memberList>;

std::atomic<uint64_t> derived{0};

// Record type to its members, filled on first use and never emptied. Two
// threads missing one type may both derive it; the later store stays, and
// both results are equal.
struct memberCache {
  std::mutex mu;
  std::unordered_map<const Type*, sharedMembers> byType;
};
memberCache& cache() {
  static memberCache c;
  return c;
}

struct parsedTag {
  std::string name;
  std::string label;
  bool optional = false;
  bool table = false;
};

Result<parsedTag> parseTag(std::string_view code, std::string_view annotation) {
  parsedTag t;
  size_t comma = annotation.find(',');
  std::string_view name = annotation.substr(0, comma);
  t.name = name.empty() ? render::LowerCamel(code) : std::string(name);
  while (comma != std::string_view::npos) {
    size_t start = comma + 1;
    comma = annotation.find(',', start);
    std::string_view opt = annotation.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (opt == "optional") {
      t.optional = true;
    } else if (opt == "table") {
      t.table = true;
    } else if (opt.starts_with("label=")) {
      t.label = std::string(opt.substr(6));
    } else {
      return Errorf("unknown option {}", Quote(opt));
    }
  }
  return t;
}

// The record types whose derivation is under way, outermost first.
using underway = std::vector<const Type*>;

std::vector<SchemaField> fieldsOf(const memberList& ms) {
  std::vector<SchemaField> out;
  out.reserve(ms.size());
  for (const member& m : ms) out.push_back(m.field);
  return out;
}

Result<memberList> derive(const Type& t, underway* busy);

Result<SchemaField> fieldOf(const Type& declared, const parsedTag& tag, underway* busy) {
  SchemaField f{.Name = tag.name, .Label = tag.label, .Optional = tag.optional};
  const Type* t = &declared;
  if (t->shape == Shape::kOptional) {
    f.Optional = true;
    t = &t->elem();
    if (t->shape == Shape::kOptional || t->shape == Shape::kList) return Errorf("unsupported type *{}", t->name);
  }
  switch (t->shape) {
    case Shape::kValue:
      if (tag.table) return Errorf("table option on {}", t->kind);
      f.Kind = t->kind;
      return f;
    case Shape::kList: {
      const Type& item = t->elem();
      if (item.shape == Shape::kValue && render::Primitive(item.kind) && !tag.table) {
        f.Kind = ValueKind::kList;
        f.Elem = item.kind;
        return f;
      }
      if (item.shape != Shape::kRecord) return Errorf("unsupported type {}", t->name);
      DAZE_ASSIGN_OR_RETURN(memberList ms, derive(item, busy));
      if (!tag.table) {
        f.Kind = ValueKind::kList;
        f.Elem = ValueKind::kRecord;
        f.Fields = fieldsOf(ms);
        return f;
      }
      for (const member& m : ms) {
        if (!render::CellKind(m.field.Kind)) {
          return Errorf("table column {} has kind {}", Quote(m.field.Name), m.field.Kind);
        }
      }
      f.Kind = ValueKind::kTable;
      f.Columns = fieldsOf(ms);
      return f;
    }
    case Shape::kRecord: {
      if (tag.table) return Error::New("table option on a record");
      DAZE_ASSIGN_OR_RETURN(memberList ms, derive(*t, busy));
      f.Kind = ValueKind::kRecord;
      f.Fields = fieldsOf(ms);
      return f;
    }
    default: return Errorf("unsupported type {}", t->name);
  }
}

Result<memberList> derive(const Type& t, underway* busy) {
  if (std::find(busy->begin(), busy->end(), &t) != busy->end()) return Errorf("schema: {} refers to itself", t.name);
  busy->push_back(&t);
  struct leave {
    underway* busy;
    ~leave() { busy->pop_back(); }
  } guard{busy};

  memberList out;
  for (size_t i = 0; i < t.entries.size(); ++i) {
    const Entry& e = t.entries[i];
    if (e.internal || e.annotation == "-") continue;
    Result<parsedTag> tag = parseTag(e.code, e.annotation);
    if (!tag.ok()) return Wrapf(tag.error(), "schema: {}.{}", t.name, e.code);
    for (const member& m : out) {
      if (m.field.Name == tag->name) return Errorf("schema: {}: duplicate field name {}", t.name, Quote(tag->name));
    }
    Result<SchemaField> f = fieldOf(e.type(), *tag, busy);
    if (!f.ok()) return Wrapf(f.error(), "schema: {}.{}", t.name, e.code);
    out.push_back(member{.index = i, .field = std::move(*f)});
  }
  return out;
}

Result<sharedMembers> members(const Type& t) {
  memberCache& c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.byType.find(&t);
    if (it != c.byType.end()) return it->second;
  }
  underway busy;
  Result<memberList> ms = derive(t, &busy);
  derived.fetch_add(1, std::memory_order_relaxed);
  if (!ms.ok()) return ms.error();
  auto shared = std::make_shared<const memberList>(std::move(*ms));
  std::lock_guard<std::mutex> lock(c.mu);
  c.byType.insert_or_assign(&t, shared);
  return shared;
}

// True when the object holds its type's zero value: empty optionals and
// lists, records whose members are all zero.
bool zero(const Type& t, const void* v) {
  switch (t.shape) {
    case Shape::kValue:
    case Shape::kOther: return t.zero(v);
    case Shape::kOptional: return t.deref(v) == nullptr;
    case Shape::kList: return t.size(v) == 0;
    case Shape::kRecord:
      return std::all_of(t.entries.begin(), t.entries.end(),
                         [&](const Entry& e) { return e.internal || zero(e.type(), e.get(v)); });
  }
  return false;
}

Result<render::Record> record(const Type& t, const void* v);
Result<render::Value> value(const Type& type, const void* v, const SchemaField& f);

Result<render::Table> table(const Type& list, const void* v, const SchemaField& f) {
  const Type& item = list.elem();
  DAZE_ASSIGN_OR_RETURN(sharedMembers ms, members(item));
  render::Table out;
  for (const member& m : *ms) {
    out.Columns.push_back(render::Column{.Name = m.field.Name, .Label = m.field.Label, .Kind = m.field.Kind});
  }
  const size_t n = list.size(v);
  for (size_t i = 0; i < n; ++i) {
    const void* row = list.at(v, i);
    std::vector<render::Value> cells;
    for (const member& m : *ms) {
      const Entry& e = item.entries[m.index];
      Result<render::Value> cell = value(e.type(), e.get(row), m.field);
      if (!cell.ok()) return Wrapf(cell.error(), "{}[{}].{}", f.Name, i, m.field.Name);
      cells.push_back(std::move(*cell));
    }
    out.Rows.push_back(std::move(cells));
  }
  return out;
}

// One member's value; absent for an empty optional and for a zero value of
// a field annotated optional.
Result<render::Value> value(const Type& type, const void* v, const SchemaField& f) {
  const Type* t = &type;
  if (t->shape == Shape::kOptional) {
    v = t->deref(v);
    if (!v) return render::Value();
    t = &t->elem();
  } else if (f.Optional && zero(*t, v)) {
    return render::Value();
  }
  if (t->shape == Shape::kValue) return t->value(v);
  switch (f.Kind) {
    case ValueKind::kRecord: {
      DAZE_ASSIGN_OR_RETURN(render::Record r, record(*t, v));
      return render::Value(std::move(r));
    }
    case ValueKind::kList: {
      if (t->shape != Shape::kList) break;
      const Type& item = t->elem();
      render::List out;
      const size_t n = t->size(v);
      out.Items.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        const void* p = t->at(v, i);
        if (f.Elem != ValueKind::kRecord) {
          out.Items.push_back(item.value(p));
          continue;
        }
        Result<render::Record> r = record(item, p);
        if (!r.ok()) return Wrapf(r.error(), "[{}]", i);
        out.Items.push_back(std::move(*r));
      }
      return render::Value(std::move(out));
    }
    case ValueKind::kTable: {
      if (t->shape != Shape::kList) break;
      DAZE_ASSIGN_OR_RETURN(render::Table tb, table(*t, v, f));
      return render::Value(std::move(tb));
    }
    default: break;
  }
  return Errorf("unsupported kind {}", f.Kind);
}

Result<render::Record> record(const Type& t, const void* v) {
  DAZE_ASSIGN_OR_RETURN(sharedMembers ms, members(t));
  render::Record out;
  for (const member& m : *ms) {
    const Entry& e = t.entries[m.index];
    Result<render::Value> val = value(e.type(), e.get(v), m.field);
    if (!val.ok()) return Wrap(val.error(), m.field.Name);
    if (!val->absent()) out.Set(m.field.Name, std::move(*val));
  }
  return out;
}

}  // namespace

Result<std::vector<SchemaField>> Of(const Type& type) {
  const Type* t = &type;
  if (t->shape == Shape::kOptional) t = &t->elem();
  if (t->shape != Shape::kRecord) return Errorf("schema: {} is not a struct", t->name);
  DAZE_ASSIGN_OR_RETURN(sharedMembers ms, members(*t));
  return fieldsOf(*ms);
}

Result<render::Record> ToRecord(const Type& type, const void* v) {
  const Type* t = &type;
  if (t->shape == Shape::kOptional) {
    v = t->deref(v);
    if (!v) return Errorf("schema: nil {}", t->name);
    t = &t->elem();
  }
  if (t->shape != Shape::kRecord) return Errorf("schema: {} is not a struct", t->name);
  return record(*t, v);
}

uint64_t derivations() { return derived.load(std::memory_order_relaxed); }

Error Encode(json::Writer& w, const SchemaField& f) {
  w.BeginObject();
  w.Field("name", f.Name);
  if (!f.Label.empty()) w.Field("label", f.Label);
  w.Key("kind");
  DAZE_RETURN_IF_ERROR(render::WriteKind(w, f.Kind));
  if (f.Optional) w.Field("optional", true);
  if (f.Elem != ValueKind::kNone) {
    w.Key("elem");
    DAZE_RETURN_IF_ERROR(render::WriteKind(w, f.Elem));
  }
  auto list = [&](std::string_view key, const std::vector<SchemaField>& fields) -> Error {
    if (fields.empty()) return {};
    w.Key(key).BeginArray();
    for (const SchemaField& inner : fields) DAZE_RETURN_IF_ERROR(Encode(w, inner));
    w.EndArray();
    return {};
  };
  DAZE_RETURN_IF_ERROR(list("fields", f.Fields));
  DAZE_RETURN_IF_ERROR(list("columns", f.Columns));
  w.EndObject();
  return {};
}

Result<std::string> Marshal(const std::vector<SchemaField>& fields) {
  std::string out;
  json::Writer w(&out);
  w.BeginArray();
  for (const SchemaField& f : fields) DAZE_RETURN_IF_ERROR(Encode(w, f));
  w.EndArray();
  return out;
}

}  // namespace daze::schema
