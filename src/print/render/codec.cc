// The codec's machinery: the owning record handle, descriptors with their
// lower-camel JSON names, and the writer and reader that walk a field's shape.
#include "print/render/codec.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/core/text.h"
#include "base/json/fields.h"
#include "base/json/json.h"
#include "base/json/writer.h"
#include "print/render/describe.h"

namespace daze::render {

// --- AnyRecord ---

AnyRecord::AnyRecord(const AnyRecord& o) : rec_(o.rec_), p_(o.p_ ? o.rec_->clone(o.p_) : nullptr) {}

// The copy is made first and then moved in, so if cloning throws, this handle still holds its old
// record.
AnyRecord& AnyRecord::operator=(const AnyRecord& o) {
  if (this != &o) {
    AnyRecord copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// The old record is destroyed before the new one is taken over; without the test for
// self-assignment that would destroy the very record being moved. Clearing `o` leaves one owner,
// so the record isn't destroyed twice.
AnyRecord& AnyRecord::operator=(AnyRecord&& o) noexcept {
  if (this != &o) {
    if (p_) rec_->destroy(p_);
    rec_ = o.rec_;
    p_ = o.p_;
    o.rec_ = nullptr;
    o.p_ = nullptr;
  }
  return *this;
}

AnyRecord::~AnyRecord() {
  if (p_) rec_->destroy(p_);
}

// Keeps the address of `rec`, so the descriptor must outlive the handle. The address also serves
// as the record's identity: KindOf compares pointers, not names.
AnyRecord AnyRecord::Make(const Descriptor& rec) {
  AnyRecord a;
  a.rec_ = &rec;
  a.p_ = rec.make();
  return a;
}

std::string_view TypeName(const AnyRecord& r) { return r.record() ? r.record()->name : "<nil>"; }

// --- Names and descriptors ---

namespace {
// The reader keeps one slot per field on the stack.
constexpr size_t kMaxFields = 32;

// Plain ASCII tests, independent of the locale, so JSON names come out the same everywhere.
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Lowers the leading run of capitals: "SpaceBefore" becomes "spaceBefore" and "SHA" becomes "sha".
// For "URLPath" the run is four long, but 'P' begins the next word, so three letters are lowered
// and "urlPath" results. These names are the JSON format: changing the rule makes stored documents
// unreadable.
std::string LowerCamel(std::string_view declared) {
  std::string out(declared);
  size_t run = 0;
  while (run < out.size() && IsUpper(out[run])) ++run;
  // A run of several capitals followed by a small letter: its last capital
  // begins the next word.
  size_t lower = run;
  if (run > 1 && run < out.size() && IsLower(out[run])) lower = run - 1;
  for (size_t i = 0; i < lower; ++i) out[i] = ToLower(out[i]);
  return out;
}

namespace detail {

Descriptor BuildRecord(std::string_view name, Family family, std::initializer_list<FieldDecl> fields) {
  Descriptor r;
  r.name = name;
  r.family = family;
  for (const FieldDecl& d : fields) {
    if (d.flatten) {
      // The inner record's fields are copied in as if they were declared here, so in JSON they
      // stand on the same level as the others. `outer` records where the inner record lies, so
      // that Get can find the field from the outer one.
      for (const Field& inner : d.shape->record().fields) {
        Field f = inner;
        f.outer = d.at;
        r.fields.push_back(std::move(f));
      }
      continue;
    }
    r.fields.push_back(Field{.declared = d.declared, .member = LowerCamel(d.declared), .shape = d.shape, .at = d.at,
                             .always = d.always});
  }
  // Counted after flattening. ReadRecord indexes an array of kMaxFields slots by field number
  // without a further check, so a longer record has to stop the program here.
  if (r.fields.size() > kMaxFields) {
    std::fprintf(stderr, "render: %.*s has more than %zu fields\n", static_cast<int>(name.size()), name.data(), kMaxFields);
    std::abort();
  }
  return r;
}

}  // namespace detail

const Descriptor* FamilyTable::Find(std::string_view kind) const {
  for (const Kind& k : kinds) {
    if (k.name == kind) return k.record;
  }
  return nullptr;
}

// An empty result means the record is not in this family; WriteValue turns that into an error.
std::string_view FamilyTable::KindOf(const Descriptor* rec) const {
  for (const Kind& k : kinds) {
    if (k.record == rec) return k.name;
  }
  return {};
}

// --- Writing ---

namespace {

// `bits` must match the width of the stored integer, since the pointer is cast to that type;
// widths other than 8, 16 and 32 are read as 64 bits.
int64_t IntAt(const Shape& s, const void* v) {
  switch (s.bits) {
    case 8: return *static_cast<const int8_t*>(v);
    case 16: return *static_cast<const int16_t*>(v);
    case 32: return *static_cast<const int32_t*>(v);
    default: return *static_cast<const int64_t*>(v);
  }
}

}  // namespace

// Decides which fields the writer leaves out. A record is zero when all its fields are, at any
// depth. A NaN is not equal to 0, so it isn't skipped silently but reaches WriteValue, which
// refuses it.
bool IsZero(const Shape& s, const void* v) {
  switch (s.kind) {
    case ShapeKind::kText: return static_cast<const std::string*>(v)->empty();
    case ShapeKind::kNumber: return *static_cast<const double*>(v) == 0;
    case ShapeKind::kBool: return !*static_cast<const bool*>(v);
    case ShapeKind::kInt: return IntAt(s, v) == 0;
    case ShapeKind::kOptional:
    case ShapeKind::kList:
    case ShapeKind::kMap: return !s.ops->present(v);
    case ShapeKind::kMember: return static_cast<const AnyRecord*>(v)->empty();
    case ShapeKind::kRecord:
      for (const Field& f : s.record().fields) {
        if (!IsZero(*f.shape, f.Get(v))) return false;
      }
      return true;
  }
  return true;
}

namespace {

// "{", an optional "k", the non-zero fields, "}".
Error WriteRecord(json::Writer& w, const Descriptor& rec, const void* v, std::string_view kind) {
  w.BeginObject();
  // The kind is written for members of a family, whose type the reader couldn't tell otherwise; a
  // plain record passes an empty kind and gets no "k".
  if (!kind.empty()) w.Key("k").String(kind);
  for (const Field& f : rec.fields) {
    const void* p = f.Get(v);
    // Left out means zero to the reader, which leaves such a field as it finds it. `always` is for
    // fields that must appear even when zero.
    if (!f.always && IsZero(*f.shape, p)) continue;
    w.Key(f.member);
    if (Error err = WriteValue(w, *f.shape, p)) return Wrap(err, f.declared);
  }
  w.EndObject();
  return {};
}

// The map's `each` takes a plain function and a context pointer, so the callback can't capture;
// writer, element shape and error travel through this struct.
struct MapWrite {
  json::Writer* w;
  const Shape* elem;
  Error err;
};

}  // namespace

Error WriteValue(json::Writer& w, const Shape& s, const void* v) {
  switch (s.kind) {
    case ShapeKind::kText: w.String(*static_cast<const std::string*>(v)); return {};
    case ShapeKind::kNumber: {
      double d = *static_cast<const double*>(v);
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(d)) return json::ErrUnsupportedValue;
      w.Double(d);
      return {};
    }
    case ShapeKind::kInt: w.Int(IntAt(s, v)); return {};
    case ShapeKind::kBool: w.Bool(*static_cast<const bool*>(v)); return {};
    case ShapeKind::kRecord: return WriteRecord(w, s.record(), v, {});
    case ShapeKind::kOptional:
      if (!s.ops->present(v)) {
        w.Null();
        return {};
      }
      return WriteRecord(w, s.record(), s.ops->at(v, 0), {});
    case ShapeKind::kList: {
      w.BeginArray();
      size_t n = s.ops->size(v);
      for (size_t i = 0; i < n; ++i) {
        if (Error err = WriteValue(w, *s.elem, s.ops->at(v, i))) return err;
      }
      w.EndArray();
      return {};
    }
    case ShapeKind::kMap: {
      w.BeginObject();
      MapWrite ctx{&w, s.elem, {}};
      // Returning false ends the walk at the first failure, so the error in `ctx` isn't
      // overwritten by a later entry.
      s.ops->each(v, &ctx, [](void* c, std::string_view key, const void* value) {
        auto* m = static_cast<MapWrite*>(c);
        m->w->Key(key);
        m->err = WriteValue(*m->w, *m->elem, value);
        return !m->err;
      });
      if (ctx.err) return ctx.err;
      w.EndObject();
      return {};
    }
    case ShapeKind::kMember: {
      const auto* a = static_cast<const AnyRecord*>(v);
      if (a->empty()) {
        w.Null();
        return {};
      }
      const FamilyTable& fam = FamilyOf(s.family);
      // The kind is looked up by the record's descriptor in the family the field expects. A record
      // from elsewhere is refused, as its kind couldn't be read back.
      std::string_view kind = fam.KindOf(a->record());
      if (kind.empty()) return Errorf("render: {} is not a {}", a->record()->name, fam.name);
      return WriteRecord(w, *a->record(), a->data(), kind);
    }
  }
  return {};
}

// When writing fails midway, the unfinished text is dropped and the caller gets just the error.
Result<std::string> MarshalShape(const Shape& s, const void* v) {
  std::string out;
  json::Writer w(&out);
  if (Error err = WriteValue(w, s, v)) return err;
  return out;
}

// --- Reading ---

namespace {

// An integer of the shape's width.
Error ReadInt(const json::Value& in, const Shape& s, void* out) {
  switch (s.bits) {
    case 8: return json::ReadInt(in, static_cast<int8_t*>(out));
    case 16: return json::ReadInt(in, static_cast<int16_t*>(out));
    case 32: return json::ReadInt(in, static_cast<int32_t*>(out));
    default: return json::ReadInt(in, static_cast<int64_t*>(out));
  }
}

// Fields take the last of duplicate members; a member "k" is skipped when the
// record was read as a family member, and otherwise refused like any unknown
// member, except that a record which is itself a kind accepts its own kind
// name there (a grid's heading row sent as {"k":"row",...}).
Error ReadRecord(const json::Value& in, const Descriptor& rec, void* out, bool kinded) {
  if (in.is_null()) return {};
  const json::Object* obj = in.as_object();
  if (!obj) return json::TypeError(in, "object");
  std::array<const json::Value*, kMaxFields> last{};
  // The first pass sorts members to fields and refuses unknown names before anything is stored in
  // `out`. The pointer for a repeated name is overwritten, so {"width":1,"width":2} reads 2, and
  // the earlier value isn't even checked for its type.
  for (const json::Member& m : *obj) {
    if (kinded && m.key == "k") continue;
    size_t i = 0;
    while (i < rec.fields.size() && rec.fields[i].member != m.key) ++i;
    if (i == rec.fields.size()) {
      if (m.key == "k" && rec.family != Family::kNone && m.value.is_string() &&
          *m.value.as_string() == FamilyOf(rec.family).KindOf(&rec)) {
        continue;
      }
      return Errorf("render: unknown field {} in {}", Quote(m.key), rec.name);
    }
    last[i] = &m.value;
  }
  // Fields are read in the descriptor's order, not the text's. With two bad values, the error
  // names the field declared first.
  for (size_t i = 0; i < rec.fields.size(); ++i) {
    if (!last[i]) continue;
    const Field& f = rec.fields[i];
    if (Error err = ReadValue(*last[i], *f.shape, f.Get(out))) return Wrap(err, f.member);
  }
  return {};
}

// A null leaves the handle as it was. A missing or null "k" is looked up as the empty kind, so it
// is accepted just when the family has an entry by that name. The record is made before its fields
// are read, so after an error the handle may hold a half-filled one.
Error ReadMember(const json::Value& in, Family family, AnyRecord* out) {
  if (in.is_null()) return {};
  const FamilyTable& fam = FamilyOf(family);
  if (!in.is_object()) return Wrap(json::TypeError(in, "object"), fmt::format("render: {}", fam.name));
  std::string_view kind;
  if (const json::Value* k = in.Find("k"); k && !k->is_null()) {
    if (!k->is_string()) return Wrap(json::TypeError(*k, "string"), fmt::format("render: {}", fam.name));
    kind = *k->as_string();
  }
  const Descriptor* rec = fam.Find(kind);
  if (!rec) return Errorf("render: unknown {} kind {}", fam.name, Quote(kind));
  *out = AnyRecord::Make(*rec);
  if (Error err = ReadRecord(in, *rec, out->data(), true)) return Wrap(err, kind);
  return {};
}

}  // namespace

Error ReadValue(const json::Value& in, const Shape& s, void* out) {
  switch (s.kind) {
    case ShapeKind::kText: return json::ReadString(in, static_cast<std::string*>(out));
    case ShapeKind::kNumber: return json::ReadDouble(in, static_cast<double*>(out));
    case ShapeKind::kInt: return ReadInt(in, s, out);
    case ShapeKind::kBool: return json::ReadBool(in, static_cast<bool*>(out));
    case ShapeKind::kRecord: return ReadRecord(in, s.record(), out, false);
    case ShapeKind::kOptional:
      if (in.is_null()) return {};
      if (!in.is_object()) return json::TypeError(in, "object");
      // `add` creates the value first and the fields are then read in place, so {} gives a present
      // optional with its initial values, while null leaves it untouched.
      return ReadRecord(in, s.record(), s.ops->add(out), false);
    case ShapeKind::kList:
      // Marked before the elements are read, so that an empty array, which adds none, still
      // differs from a null. Maps do the same for {}.
      if (in.is_array()) s.ops->mark(out);
      return json::ReadEach(in, [&](const json::Value& el) { return ReadValue(el, *s.elem, s.ops->add(out)); });
    case ShapeKind::kMap:
      if (in.is_object()) s.ops->mark(out);
      return json::ReadEachMember(in, [&](const std::string& key, const json::Value& v) {
        return ReadValue(v, *s.elem, s.ops->put(out, key));
      });
    case ShapeKind::kMember: return ReadMember(in, s.family, static_cast<AnyRecord*>(out));
  }
  return {};
}

// Text that doesn't parse leaves `out` untouched. An error found later may leave it partly filled,
// so callers should discard it then.
Error UnmarshalShape(std::string_view json, const Shape& s, void* out) {
  Result<json::Value> v = json::Parse(json);
  if (!v.ok()) return v.error();
  return ReadValue(*v, s, out);
}

}  // namespace daze::render
