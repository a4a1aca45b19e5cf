// The kind-tagged JSON codec of templates, themes and layouts.
//
// Every document is a tree of plain records. A record type has one
// hand-written descriptor (Descriptor: its type name and its fields in declared
// order, each with declared name, member name and shape); a member that may
// hold one of several kinds is a family member (OneOf<F>), whose JSON object
// starts with "k" naming the kind. The six families are built once from the
// descriptors and only read afterwards, so any number of threads may read
// and write documents at the same time.
//
//   Result<std::string> out = render::Marshal(tpl);
//   render::Template back;
//   if (Error err = render::Unmarshal(*out, &back)) ...
//
// Writing leaves zero fields out and writes "k" first; reading refuses every
// member and kind it does not know and prefixes failures with the path down
// the document ("body: [0]: para: spans: ...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/core/error.h"

namespace daze::json {
class Value;
class Writer;
}  // namespace daze::json

namespace daze::render {

// The families of the registry. kNone: a plain record that is no kind.
enum class Family : uint8_t { kNone, kNode, kRow, kSpan, kCond, kLayoutNode, kLayoutSpan };

struct Descriptor;

// A list that keeps "absent" apart from "present and empty": the writer
// leaves an absent list out and writes a present empty one as []. Adding an
// element makes a list present. (List and Record name values: print/render/value.h.)
template <class T>
class Seq {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  Seq() = default;  // absent
  Seq(std::initializer_list<T> items) : items_(items), present_(true) {}
  explicit Seq(std::vector<T> items) : items_(std::move(items)), present_(true) {}
  // A present list without elements.
  static Seq Empty() {
    Seq l;
    l.present_ = true;
    return l;
  }

  bool present() const { return present_; }
  // Makes the list absent again.
  void reset() {
    items_.clear();
    present_ = false;
  }
  // Makes the list present (keeping its elements).
  void mark_present() { present_ = true; }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  T& front() { return items_.front(); }
  const T& front() const { return items_.front(); }
  T& back() { return items_.back(); }
  const T& back() const { return items_.back(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  void push_back(T v) {
    present_ = true;
    items_.push_back(std::move(v));
  }
  template <class... A>
  T& emplace_back(A&&... a) {
    present_ = true;
    return items_.emplace_back(std::forward<A>(a)...);
  }
  void reserve(size_t n) { items_.reserve(n); }
  std::vector<T>& items() { return items_; }
  const std::vector<T>& items() const { return items_; }

 private:
  std::vector<T> items_;
  bool present_ = false;
};

// A map from name to value in ascending byte order of the names, with the
// same absent/present distinction as Seq.
template <class V>
class Map {
 public:
  using Items = std::map<std::string, V, std::less<>>;
  using iterator = typename Items::iterator;
  using const_iterator = typename Items::const_iterator;

  Map() = default;  // absent
  Map(std::initializer_list<typename Items::value_type> items) : items_(items), present_(true) {}
  static Map Empty() {
    Map m;
    m.present_ = true;
    return m;
  }

  bool present() const { return present_; }
  void reset() {
    items_.clear();
    present_ = false;
  }
  void mark_present() { present_ = true; }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  V& operator[](std::string_view key) {
    present_ = true;
    auto it = items_.find(key);
    if (it == items_.end()) it = items_.emplace(std::string(key), V{}).first;
    return it->second;
  }
  const V* Find(std::string_view key) const {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : &it->second;
  }
  V* Find(std::string_view key) {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : &it->second;
  }
  bool contains(std::string_view key) const { return items_.find(key) != items_.end(); }
  size_t erase(std::string_view key) {
    auto it = items_.find(key);
    if (it == items_.end()) return 0;
    items_.erase(it);
    return 1;
  }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  Items& items() { return items_; }
  const Items& items() const { return items_; }

 private:
  Items items_;
  bool present_ = false;
};

// Owns one record of any described type, or nothing. Copies are deep.
class AnyRecord {
 public:
  AnyRecord() = default;
  template <class T, class = decltype(Describe(static_cast<const T*>(nullptr)))>
  AnyRecord(T v)  // NOLINT: implicit by design
      : rec_(&Describe(static_cast<const T*>(nullptr))), p_(new T(std::move(v))) {}
  AnyRecord(const AnyRecord& o);
  AnyRecord(AnyRecord&& o) noexcept : rec_(o.rec_), p_(o.p_) {
    o.rec_ = nullptr;
    o.p_ = nullptr;
  }
  AnyRecord& operator=(const AnyRecord& o);
  AnyRecord& operator=(AnyRecord&& o) noexcept;
  ~AnyRecord();

  // A new zero record of the described type.
  static AnyRecord Make(const Descriptor& rec);

  bool empty() const { return p_ == nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  // The descriptor of the held record; nullptr when empty.
  const Descriptor* record() const { return rec_; }
  // The held record when it is a T.
  template <class T>
  T* As() {
    return rec_ == &Describe(static_cast<const T*>(nullptr)) ? static_cast<T*>(p_) : nullptr;
  }
  template <class T>
  const T* As() const {
    return rec_ == &Describe(static_cast<const T*>(nullptr)) ? static_cast<const T*>(p_) : nullptr;
  }
  template <class T>
  bool Is() const {
    return As<T>() != nullptr;
  }
  void* data() { return p_; }
  const void* data() const { return p_; }

 private:
  const Descriptor* rec_ = nullptr;
  void* p_ = nullptr;
};

// A member of family F: one of its kinds, or nothing (an empty member is a
// real state; validation and expansion report it).
template <Family F>
class OneOf : public AnyRecord {
 public:
  OneOf() = default;
  template <class T, std::enable_if_t<T::kFamily == F, int> = 0>
  OneOf(T v) : AnyRecord(std::move(v)) {}  // NOLINT: implicit by design
};

// The type name of a held record as messages print it ("render.Each"), or
// "<nil>" for nothing.
std::string_view TypeName(const AnyRecord& r);

// --- Descriptors -----------------------------------------------------------

enum class ShapeKind : uint8_t { kText, kNumber, kInt, kBool, kRecord, kOptional, kList, kMap, kMember };

// Type-erased access to a Seq, Map or std::optional of one element type.
struct ContainerOps {
  bool (*present)(const void*);
  size_t (*size)(const void*);                 // Seq
  const void* (*at)(const void*, size_t);      // Seq element; Optional value (index ignored)
  void* (*add)(void*);                         // Seq: appends a zero element; Optional: sets a zero value
  void (*mark)(void*);                         // Seq, Map: present and empty
  void* (*put)(void*, std::string_view key);   // Map: sets a zero value under key
  // Map: calls fn for every entry in key order until it returns false.
  void (*each)(const void*, void* ctx, bool (*fn)(void* ctx, std::string_view key, const void* value));
};

// The shape of a declared field.
struct Shape {
  ShapeKind kind;
  uint8_t bits = 0;                         // kInt: 8, 16, 32 or 64
  Family family = Family::kNone;            // kMember
  const Descriptor& (*record)() = nullptr;      // kRecord, kOptional
  const Shape* elem = nullptr;              // kList, kMap
  const ContainerOps* ops = nullptr;        // kOptional, kList, kMap
};

struct Field {
  std::string_view declared;  // "FirstHeader"
  std::string member;         // "firstHeader"
  const Shape* shape = nullptr;
  void* (*at)(void* record) = nullptr;
  // Set for the fields of a flattened common part: leads from the record to
  // that part.
  void* (*outer)(void* record) = nullptr;
  // Written even when zero.
  bool always = false;

  void* Get(void* record) const { return at(outer ? outer(record) : record); }
  const void* Get(const void* record) const { return Get(const_cast<void*>(record)); }
};

struct Descriptor {
  std::string_view name;  // "render.TPara"
  Family family = Family::kNone;
  std::vector<Field> fields;  // declared order, a flattened common part first
  void* (*make)() = nullptr;
  void* (*clone)(const void*) = nullptr;
  void (*destroy)(void*) = nullptr;
};

// One family of the registry: its name as messages print it and its kinds.
struct FamilyTable {
  struct Kind {
    std::string_view name;
    const Descriptor* record;
  };
  std::string_view name;
  std::vector<Kind> kinds;

  const Descriptor* Find(std::string_view kind) const;
  // The kind name of a record type; empty when it is not of this family.
  std::string_view KindOf(const Descriptor* rec) const;
};

// The registry, built on first use and read-only afterwards.
const FamilyTable& FamilyOf(Family f);

// Member name of a declared field name: the leading run of capitals lowered,
// except that a run longer than one letter followed by a small letter keeps
// its last capital (HTMLText -> htmlText, ID -> id, VatID -> vatID).
std::string LowerCamel(std::string_view declared);

template <class T>
const Descriptor& RecordOf() {
  return Describe(static_cast<const T*>(nullptr));
}

namespace detail {
template <class T>
struct ShapeOf {  // a described record held by value
  static constexpr Shape value{.kind = ShapeKind::kRecord, .record = &RecordOf<T>};
};
template <>
struct ShapeOf<std::string> {
  static constexpr Shape value{.kind = ShapeKind::kText};
};
template <>
struct ShapeOf<double> {
  static constexpr Shape value{.kind = ShapeKind::kNumber};
};
template <>
struct ShapeOf<bool> {
  static constexpr Shape value{.kind = ShapeKind::kBool};
};
template <class I>
struct IntShape {
  static constexpr Shape value{.kind = ShapeKind::kInt, .bits = static_cast<uint8_t>(sizeof(I) * 8)};
};
template <>
struct ShapeOf<signed char> : IntShape<signed char> {};
template <>
struct ShapeOf<short> : IntShape<short> {};
template <>
struct ShapeOf<int> : IntShape<int> {};
template <>
struct ShapeOf<long> : IntShape<long> {};
template <>
struct ShapeOf<long long> : IntShape<long long> {};
template <Family F>
struct ShapeOf<OneOf<F>> {
  static constexpr Shape value{.kind = ShapeKind::kMember, .family = F};
};
template <class T>
struct ShapeOf<std::optional<T>> {
  using O = std::optional<T>;
  static constexpr ContainerOps ops{
      .present = [](const void* p) { return static_cast<const O*>(p)->has_value(); },
      .at = [](const void* p, size_t) -> const void* { return &**static_cast<const O*>(p); },
      .add = [](void* p) -> void* { return &static_cast<O*>(p)->emplace(); },
  };
  static constexpr Shape value{.kind = ShapeKind::kOptional, .record = &RecordOf<T>, .ops = &ops};
};
template <class T>
struct ShapeOf<Seq<T>> {
  using L = Seq<T>;
  static constexpr ContainerOps ops{
      .present = [](const void* p) { return static_cast<const L*>(p)->present(); },
      .size = [](const void* p) { return static_cast<const L*>(p)->size(); },
      .at = [](const void* p, size_t i) -> const void* { return &(*static_cast<const L*>(p))[i]; },
      .add = [](void* p) -> void* { return &static_cast<L*>(p)->emplace_back(); },
      .mark = [](void* p) { static_cast<L*>(p)->mark_present(); },
  };
  static constexpr Shape value{.kind = ShapeKind::kList, .elem = &ShapeOf<T>::value, .ops = &ops};
};
template <class V>
struct ShapeOf<Map<V>> {
  using M = Map<V>;
  static constexpr ContainerOps ops{
      .present = [](const void* p) { return static_cast<const M*>(p)->present(); },
      .mark = [](void* p) { static_cast<M*>(p)->mark_present(); },
      .put = [](void* p, std::string_view key) -> void* { return &((*static_cast<M*>(p))[key] = V{}); },
      .each =
          [](const void* p, void* ctx, bool (*fn)(void*, std::string_view, const void*)) {
            for (const auto& [k, v] : *static_cast<const M*>(p)) {
              if (!fn(ctx, k, &v)) return;
            }
          },
  };
  static constexpr Shape value{.kind = ShapeKind::kMap, .elem = &ShapeOf<V>::value, .ops = &ops};
};
}  // namespace detail

// The shape of a C++ type that the codec knows.
template <class T>
constexpr const Shape& ShapeOf() {
  return detail::ShapeOf<T>::value;
}

// --- Reading and writing ---------------------------------------------------

// Writes `v` of shape `s` (a record as an object without "k").
Error WriteValue(json::Writer& w, const Shape& s, const void* v);
// Reads `in` into `out` of shape `s`; `out` should start zero and may be
// half filled after a failure.
Error ReadValue(const json::Value& in, const Shape& s, void* out);
// True when the writer leaves a field of this shape and value out.
bool IsZero(const Shape& s, const void* v);

// The whole document as JSON (one line, no white space).
Result<std::string> MarshalShape(const Shape& s, const void* v);
// Reads a whole JSON text (nothing but white space after the value); same
// contract as ReadValue.
Error UnmarshalShape(std::string_view json, const Shape& s, void* out);

// Typed forms for the documents (Template, Theme, Layout), their records and
// lists of nodes. The readers replace *out only when the whole input reads;
// after a failure *out holds what it held before.
template <class T>
Result<std::string> Marshal(const T& v) {
  return MarshalShape(ShapeOf<T>(), &v);
}
template <class T>
Error Unmarshal(std::string_view json, T* out) {
  T v{};
  if (Error err = UnmarshalShape(json, ShapeOf<T>(), &v)) return err;
  *out = std::move(v);
  return {};
}
// Inside another JSON document: writes at the writer's position / reads from
// an already parsed value.
template <class T>
Error Encode(json::Writer& w, const T& v) {
  return WriteValue(w, ShapeOf<T>(), &v);
}
template <class T>
Error Decode(const json::Value& in, T* out) {
  T v{};
  if (Error err = ReadValue(in, ShapeOf<T>(), &v)) return err;
  *out = std::move(v);
  return {};
}

}  // namespace daze::render
