// The block JSON format: keys in table order, empty values left out (kind,
// an image's source and a table's columns and rows always written); reading
// matches keys without regard to case, ignores unknown keys and lets null
// leave a value as it is (or empties a list or an object).
#include "base/json/json.h"

#include <type_traits>
#include <utility>

#include "base/core/text.h"
#include "base/json/fields.h"
#include "base/json/writer.h"
#include "print/block/block.h"

namespace daze::block {

namespace {

// --- Writing ---

void writeInline(json::Writer& w, const Inline& in) {
  // A run with nothing set is still written, as an empty object, so it keeps its place in the
  // list.
  w.BeginObject();
  w.FieldIfAny("text", in.Text);
  w.FieldIfAny("bind", in.Bind);
  w.FieldIfAny("href", in.Href);
  w.FieldIfAny("style", in.Style);
  w.FieldIfAny("bold", in.Bold);
  w.FieldIfAny("italic", in.Italic);
  w.FieldIfAny("page", in.Page);
  w.EndObject();
}

// Writes an empty array for no runs. writeBlock leaves the whole key out in that case, but a table
// cell that is present and empty relies on it.
void writeRuns(json::Writer& w, const std::vector<Inline>& runs) {
  w.BeginArray();
  for (const Inline& in : runs) writeInline(w, in);
  w.EndArray();
}

// A list written even when absent (then null).
template <class T, class Fn>
void always(json::Writer& w, std::string_view key, const render::Seq<T>& list, Fn item) {
  // Keeps three states apart: an absent list is written as null, a present but empty one as [],
  // and otherwise its items. readArray restores the same difference through mark_present, so both
  // sides must change together.
  w.Key(key);
  if (!list.present()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const T& v : list) item(v);
  w.EndArray();
}

void writeTable(json::Writer& w, const Table& t) {
  w.BeginObject();
  always(w, "columns", t.Columns, [&](const Col& c) {
    w.BeginObject();
    w.FieldIfAny("header", c.Header);
    w.FieldIfAny("width", c.Width);
    w.FieldIfAny("align", c.Align);
    w.EndObject();
  });
  always(w, "rows", t.Rows, [&](const Row& r) {
    w.BeginObject();
    w.FieldIfAny("repeat", r.Repeat);
    w.FieldIfAny("if", r.If);
    w.FieldIfAny("emphasis", r.Emphasis);
    w.FieldIfAny("rule", r.Rule);
    always(w, "cells", r.Cells, [&](const render::Seq<Inline>& cell) {
      // A cell has the same three states as the lists above, but it is an array element without a
      // key, so it cannot go through the helper.
      if (!cell.present()) {
        w.Null();
        return;
      }
      writeRuns(w, cell.items());
    });
    w.EndObject();
  });
  w.FieldIfAny("boxed", t.Boxed);
  w.EndObject();
}

// Recurses through the children. A member added to Block needs a line here and an entry in the key
// table of readBlock, or it is lost when a block is written and read back.
void writeBlock(json::Writer& w, const Block& b) {
  w.BeginObject();
  w.Field("kind", b.Kind);
  w.FieldIfAny("id", b.ID);
  w.FieldIfAny("name", b.Name);
  w.FieldIfAny("repeat", b.Repeat);
  w.FieldIfAny("alias", b.Alias);
  w.FieldIfAny("if", b.If);
  w.FieldIfAny("insert", b.Insert);
  w.FieldIfAny("dir", b.Dir);
  w.FieldIfAny("gap", b.Gap);
  w.FieldIfAny("spaceBefore", b.SpaceBefore);
  w.FieldIfAny("width", b.Width);
  w.FieldIfAny("grow", b.Grow);
  w.FieldIfAny("align", b.Align);
  w.FieldIfAny("style", b.Style);
  w.FieldIfAny("leading", b.Leading);
  w.FieldIfAny("keep", b.Keep);
  w.FieldIfAny("breakBefore", b.BreakBefore);
  // Text is a plain vector that cannot tell absent from empty, so leaving the key out loses
  // nothing.
  if (!b.Text.empty()) {
    w.Key("text");
    writeRuns(w, b.Text);
  }
  // The object is written whenever the optional is set, even with an empty source, so an image
  // that is there but blank stays distinct from no image.
  if (b.Image) {
    w.Key("image").BeginObject();
    w.Field("source", b.Image->Source);
    w.FieldIfAny("width", b.Image->Width);
    w.EndObject();
  }
  if (b.Table) {
    w.Key("table");
    writeTable(w, *b.Table);
  }
  if (!b.Children.empty()) {
    w.Key("children").BeginArray();
    for (const Block& c : b.Children) writeBlock(w, c);
    w.EndArray();
  }
  w.EndObject();
}

// --- Reading ---

// Calls item(element, out) for every element of an array into a new
// element of *out; null empties the list.
template <class List, class Fn>
Error readArray(const json::Value& v, List* out, Fn item) {
  *out = List();
  // Lists with a mark_present method, such as Seq, record that an array was there even if it had
  // no elements; null leaves them absent. For a plain vector this branch is not compiled and null
  // and [] end up the same.
  if constexpr (requires { out->mark_present(); }) {
    if (v.is_array()) out->mark_present();
  }
  // The new element is appended first and then filled in place, so a null among objects still
  // yields an element with default values. The pointer handed to item holds for that call only,
  // since the next append may move the elements.
  return json::ReadEach(v, [&](const json::Value& el) { return item(el, &out->emplace_back()); });
}

// The reader of a text, number or boolean member M of a record.
template <auto M>
struct scalar;
// Takes the record and member types out of the member pointer: &Inline::Text gives T = Inline and
// F = std::string. A table entry therefore names the member alone.
template <class T, class F, F T::*M>
struct scalar<M> {
  // Everything that is neither string nor double goes to ReadBool, so a member of another type
  // needs its own branch here.
  static Error read(const json::Value& v, T* o) {
    if constexpr (std::is_same_v<F, std::string>) return json::ReadString(v, &(o->*M));
    else if constexpr (std::is_same_v<F, double>) return json::ReadDouble(v, &(o->*M));
    else return json::ReadBool(v, &(o->*M));
  }
};

// One key of a record: its written name and how to read its value.
template <class T>
struct Key {
  // Also the name put in front of an error, so messages show this spelling and not the one in the
  // document.
  std::string_view name;
  // A plain function pointer, which lets the key tables be constexpr. The lambdas in them must not
  // capture anything.
  Error (*read)(const json::Value& v, T* out);
};

// Reads the members of an object whose keys match one of `keys` (ASCII case
// ignored), in document order, so that of two matching members the later
// one wins. Null leaves *out as it is.
template <class T, size_t N>
Error readObject(const json::Value& v, T* out, const std::array<Key<T>, N>& keys) {
  // This test must come before the object test, which would report null as a type error.
  if (v.is_null()) return {};
  const json::Object* obj = v.as_object();
  if (!obj) return json::TypeError(v, "object");
  for (const json::Member& m : *obj) {
    for (const Key<T>& k : keys) {
      if (!EqualFoldASCII(m.key, k.name)) continue;
      // Each level wraps the error with its own key, so a failure deep in a tree names the keys
      // that lead to it. Members read before the failure stay in *out; Decode shields its caller
      // from that.
      if (Error err = k.read(m.value, out)) return Wrap(err, k.name);
      break;
    }
  }
  return {};
}

Error readInline(const json::Value& v, Inline* out) {
  // The size must equal the number of entries. A larger one compiles, but leaves entries with an
  // empty name and a null reader, which a member with an empty key could then call.
  static constexpr std::array<Key<Inline>, 7> keys = {{
      {"text", scalar<&Inline::Text>::read},
      {"bind", scalar<&Inline::Bind>::read},
      {"href", scalar<&Inline::Href>::read},
      {"style", scalar<&Inline::Style>::read},
      {"bold", scalar<&Inline::Bold>::read},
      {"italic", scalar<&Inline::Italic>::read},
      {"page", scalar<&Inline::Page>::read},
  }};
  return readObject(v, out, keys);
}

// Reads into a plain vector, so null and an empty array both give no runs.
Error readRuns(const json::Value& v, std::vector<Inline>* out) { return readArray(v, out, readInline); }

Error readCol(const json::Value& v, Col* out) {
  static constexpr std::array<Key<Col>, 3> keys = {{
      {"header", scalar<&Col::Header>::read},
      {"width", scalar<&Col::Width>::read},
      {"align", scalar<&Col::Align>::read},
  }};
  return readObject(v, out, keys);
}

// Differs from readRuns in its target: a Seq keeps a null cell absent and an empty array present,
// as writeTable expects.
Error readCell(const json::Value& v, render::Seq<Inline>* out) { return readArray(v, out, readInline); }

Error readRow(const json::Value& v, Row* out) {
  static constexpr std::array<Key<Row>, 5> keys = {{
      {"repeat", scalar<&Row::Repeat>::read},
      {"if", scalar<&Row::If>::read},
      {"emphasis", scalar<&Row::Emphasis>::read},
      {"rule", scalar<&Row::Rule>::read},
      {"cells", [](const json::Value& v, Row* o) { return readArray(v, &o->Cells, readCell); }},
  }};
  return readObject(v, out, keys);
}

Error readTable(const json::Value& v, Table* out) {
  static constexpr std::array<Key<Table>, 3> keys = {{
      {"columns", [](const json::Value& v, Table* o) { return readArray(v, &o->Columns, readCol); }},
      {"rows", [](const json::Value& v, Table* o) { return readArray(v, &o->Rows, readRow); }},
      {"boxed", scalar<&Table::Boxed>::read},
  }};
  return readObject(v, out, keys);
}

// An object member held as an optional: null leaves it absent.
template <class T>
Error readOptional(const json::Value& v, std::optional<T>* out, Error (*read)(const json::Value&, T*)) {
  // Clearing first makes a repeated key replace the earlier value instead of merging with it, and
  // lets a later null remove it. Scalars differ: for them null keeps the earlier value where the
  // json readers follow the rule for null given at the top.
  out->reset();
  if (v.is_null()) return {};
  return read(v, &out->emplace());
}

Error readImage(const json::Value& v, Image* out) {
  static constexpr std::array<Key<Image>, 2> keys = {{
      {"source", scalar<&Image::Source>::read},
      {"width", scalar<&Image::Width>::read},
  }};
  return readObject(v, out, keys);
}

// The entry for "children" leads back here through readArray, which is how nested blocks are read.
// Text, image, table and children need small lambdas because scalar covers just strings, numbers
// and booleans.
Error readBlock(const json::Value& v, Block* out) {
  static constexpr std::array<Key<Block>, 21> keys = {{
      {"kind", scalar<&Block::Kind>::read},
      {"id", scalar<&Block::ID>::read},
      {"name", scalar<&Block::Name>::read},
      {"repeat", scalar<&Block::Repeat>::read},
      {"alias", scalar<&Block::Alias>::read},
      {"if", scalar<&Block::If>::read},
      {"insert", scalar<&Block::Insert>::read},
      {"dir", scalar<&Block::Dir>::read},
      {"gap", scalar<&Block::Gap>::read},
      {"spaceBefore", scalar<&Block::SpaceBefore>::read},
      {"width", scalar<&Block::Width>::read},
      {"grow", scalar<&Block::Grow>::read},
      {"align", scalar<&Block::Align>::read},
      {"style", scalar<&Block::Style>::read},
      {"leading", scalar<&Block::Leading>::read},
      {"keep", scalar<&Block::Keep>::read},
      {"breakBefore", scalar<&Block::BreakBefore>::read},
      {"text", [](const json::Value& v, Block* o) { return readRuns(v, &o->Text); }},
      {"image", [](const json::Value& v, Block* o) { return readOptional(v, &o->Image, readImage); }},
      {"table", [](const json::Value& v, Block* o) { return readOptional(v, &o->Table, readTable); }},
      {"children", [](const json::Value& v, Block* o) { return readArray(v, &o->Children, readBlock); }},
  }};
  return readObject(v, out, keys);
}

}  // namespace

// Returns no error: one that occurs stays in the writer, and the caller has to look at w.error()
// as Marshal does.
void Encode(json::Writer& w, const Block& b) { writeBlock(w, b); }

Result<std::string> Marshal(const Block& b) {
  std::string out;
  json::Writer w(&out);
  writeBlock(w, b);
  // One test after the whole tree is enough, because the writer holds on to its error. The partly
  // written text is then dropped.
  if (w.error()) return Wrap(w.error(), "block");
  return out;
}

// Reads into a fresh block and moves it over at the end, so a failure leaves *out untouched. It
// also means nothing of the old *out survives a success: a null document gives a default block.
Error Decode(const json::Value& in, Block* out) {
  Block b;
  if (Error err = readBlock(in, &b)) return Wrap(err, "block");
  *out = std::move(b);
  return {};
}

// Wraps parse errors itself but passes on those of Decode, which already carry the "block" prefix.
Error Unmarshal(std::string_view text, Block* out) {
  Result<json::Value> v = json::Parse(text);
  if (!v.ok()) return Wrap(v.error(), "block");
  return Decode(*v, out);
}

}  // namespace daze::block
