// Record schemas: the typed record of a document kind (the invoice, the
// site-meeting protocol, ...) described as the list of fields a template can
// reach, and a filled record converted into the render::Record that
// expansion reads. Both come from one derivation of the record type.
//
// C++ has no reflection, so every record type provides a hand-written member
// table, found by argument-dependent lookup as SchemaType(const T*):
//
//   struct Invoice { std::string internal_; render::Text Number; std::optional<render::Money> Discount;
//                    std::vector<Item> Items; };
//   const schema::Type& SchemaType(const Invoice*) {
//     static const schema::Type t = schema::RecordType("producer.Invoice", {
//         schema::Internal("internal_"),
//         schema::Member<&Invoice::Number>("Number", ",label=Nummer"),
//         schema::Member<&Invoice::Discount>("Discount"),
//         schema::Member<&Invoice::Items>("Items", ",table,label=Positionen"),
//     });
//     return t;
//   }
//   Result<std::vector<render::SchemaField>> fields = schema::Of<Invoice>();
//   Result<render::Record> rec = schema::ToRecord(invoice);
//
// A member's annotation: the field name (empty: the code name in lower camel
// case), then options separated by ",": "optional", "table", "label=...".
// The annotation "-" leaves a member out, as does Internal. Declared types:
// the value types of render (Text ... Table), record types, std::optional of
// either (an optional field, absent when empty) and std::vector of either.
//
// Member lists are derived once per record type and cached for the process;
// any number of threads may call Of and ToRecord at the same time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "print/render/describe.h"
#include "print/render/schema_field.h"
#include "print/render/value.h"

namespace daze::json {
class Writer;
}  // namespace daze::json

namespace daze::schema {

struct Type;

// One entry of a record type's member table, in declaration order.
struct Entry {
  std::string_view code;                             // the member's name in the declaration
  std::string_view annotation;                       // empty when the member has none
  bool internal = false;                             // takes no part
  const Type& (*type)() = nullptr;                   // declared type; null for internal members
  const void* (*get)(const void* record) = nullptr;  // the member inside a record
};

enum class Shape : uint8_t {
  kValue,     // a value type of render (Text, Money, ..., Table)
  kRecord,    // a record type with a member table
  kOptional,  // std::optional<T>
  kList,      // std::vector<T>
  kOther,     // a type no field can be declared as (render::List, render::Record)
};

// A C++ type as schemas see it. One object per type, built once; its address
// is the type's identity.
struct Type {
  Shape shape = Shape::kOther;
  std::string name;  // "producer.Invoice", "[]producer.Item", "*render.Money"

  render::ValueKind kind = render::ValueKind::kNone;  // kValue
  render::Value (*value)(const void*) = nullptr;      // kValue: the held value
  bool (*zero)(const void*) = nullptr;                // kValue, kOther: holds its type's zero value
  std::vector<Entry> entries;                         // kRecord
  const Type& (*elem)() = nullptr;                    // kOptional, kList
  const void* (*deref)(const void*) = nullptr;        // kOptional: the held object, or nullptr
  size_t (*size)(const void*) = nullptr;              // kList
  const void* (*at)(const void*, size_t) = nullptr;   // kList
};

namespace detail {

template <class T>
struct TypeFor {
  static const Type& get() { return SchemaType(static_cast<const T*>(nullptr)); }
};

// The zero value of a value type, as optional members see it.
bool isZero(const render::Text& v);
bool isZero(const render::Bool& v);
bool isZero(const render::Number& v);
bool isZero(const render::Money& v);
bool isZero(const render::Percent& v);
bool isZero(const render::Date& v);
bool isZero(const render::Time& v);
bool isZero(const render::Duration& v);
bool isZero(const render::Email& v);
bool isZero(const render::Phone& v);
bool isZero(const render::URL& v);
bool isZero(const render::Image& v);
bool isZero(const render::Phrase& v);
bool isZero(const render::Content& v);
bool isZero(const render::Table& v);

template <class T>
const Type& valueType() {
  static const Type t = [] {
    Type v{.shape = Shape::kValue, .kind = T::kKind};
    v.name = std::string(render::TypeName(render::Value(T{})));
    v.value = [](const void* p) { return render::Value(*static_cast<const T*>(p)); };
    v.zero = [](const void* p) { return isZero(*static_cast<const T*>(p)); };
    return v;
  }();
  return t;
}

#define DAZE_SCHEMA_VALUE(T)                                    \
  template <>                                                   \
  struct TypeFor<render::T> {                                   \
    static const Type& get() { return valueType<render::T>(); } \
  };
DAZE_SCHEMA_VALUE(Text)
DAZE_SCHEMA_VALUE(Bool)
DAZE_SCHEMA_VALUE(Number)
DAZE_SCHEMA_VALUE(Money)
DAZE_SCHEMA_VALUE(Percent)
DAZE_SCHEMA_VALUE(Date)
DAZE_SCHEMA_VALUE(Time)
DAZE_SCHEMA_VALUE(Duration)
DAZE_SCHEMA_VALUE(Email)
DAZE_SCHEMA_VALUE(Phone)
DAZE_SCHEMA_VALUE(URL)
DAZE_SCHEMA_VALUE(Image)
DAZE_SCHEMA_VALUE(Phrase)
DAZE_SCHEMA_VALUE(Content)
DAZE_SCHEMA_VALUE(Table)
#undef DAZE_SCHEMA_VALUE

// Value records that are no field type of their own.
const Type& listType();
const Type& recordType();
template <>
struct TypeFor<render::List> {
  static const Type& get() { return listType(); }
};
template <>
struct TypeFor<render::Record> {
  static const Type& get() { return recordType(); }
};

template <class T>
struct TypeFor<std::optional<T>> {
  static const Type& get() {
    static const Type t = [] {
      Type o{.shape = Shape::kOptional, .elem = &TypeFor<T>::get};
      o.name = "*" + TypeFor<T>::get().name;
      o.deref = [](const void* p) -> const void* {
        const auto& v = *static_cast<const std::optional<T>*>(p);
        return v ? &*v : nullptr;
      };
      return o;
    }();
    return t;
  }
};

template <class T>
struct TypeFor<std::vector<T>> {
  static const Type& get() {
    static const Type t = [] {
      Type l{.shape = Shape::kList, .elem = &TypeFor<T>::get};
      l.name = "[]" + TypeFor<T>::get().name;
      l.size = [](const void* p) { return static_cast<const std::vector<T>*>(p)->size(); };
      l.at = [](const void* p, size_t i) -> const void* { return &(*static_cast<const std::vector<T>*>(p))[i]; };
      return l;
    }();
    return t;
  }
};

}  // namespace detail

// The schema view of a C++ type.
template <class T>
const Type& TypeOf() {
  return detail::TypeFor<T>::get();
}

// A member of the table: Member<&Invoice::Number>("Number", ",label=Nummer").
template <auto P>
Entry Member(std::string_view code, std::string_view annotation = {}) {
  using M = render::detail::MemberPtr<decltype(P)>;
  return Entry{
      .code = code,
      .annotation = annotation,
      .type = &detail::TypeFor<typename M::Type>::get,
      .get = [](const void* r) -> const void* { return &(static_cast<const typename M::Class*>(r)->*P); },
  };
}
// A member that takes no part (it still counts for the members' positions).
inline Entry Internal(std::string_view code) { return Entry{.code = code, .internal = true}; }

// The type of a record named `name` ("producer.Invoice") with its members
// in declaration order.
inline Type RecordType(std::string_view name, std::initializer_list<Entry> members) {
  return Type{.shape = Shape::kRecord, .name = std::string(name), .entries = members};
}

// The record schema of a record type, or of an optional of one (followed
// once). Fails "schema: %v is not a struct" for any other type, or with the
// refusal of a member ("schema: producer.Invoice.Items: ...").
Result<std::vector<render::SchemaField>> Of(const Type& t);
template <class T>
Result<std::vector<render::SchemaField>> Of() {
  return Of(TypeOf<T>());
}

// The record converted to values: fields under their schema names, optional
// members that hold nothing left out. Fails "schema: nil %s" for an empty
// optional, "schema: %s is not a struct" for anything but a record, and
// where the record type's schema fails.
Result<render::Record> ToRecord(const Type& t, const void* v);
template <class T>
Result<render::Record> ToRecord(const T& v) {
  return ToRecord(TypeOf<T>(), &v);
}

// How many member lists were derived so far in this process (cache misses);
// lets tests see the cache at work.
uint64_t derivations();

// A field as JSON: "name", "label", "kind" (the kind's name), "optional",
// "elem", "fields", "columns"; all but name and kind left out when empty.
Error Encode(json::Writer& w, const render::SchemaField& f);
// A list of fields as a JSON array.
Result<std::string> Marshal(const std::vector<render::SchemaField>& fields);

}  // namespace daze::schema
