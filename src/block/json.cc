// The block JSON format: keys in table order, empty values left out (kind,
// an image's source and a table's columns and rows always written); reading
// matches keys without regard to case, ignores unknown keys and lets null
// leave a value as it is (or empties a list or an object).
#include "json/json.h"

#include <utility>

#include "block/block.h"
#include "core/text.h"
#include "json/writer.h"

namespace daze::block {

namespace {

// --- Writing ---

void text(json::Writer& w, std::string_view key, const std::string& v) {
  if (!v.empty()) w.Field(key, v);
}
void number(json::Writer& w, std::string_view key, double v) {
  // Zero is the value left out, so a width of 0 and a width that was never set give the same JSON;
  // negative numbers are written.
  if (v != 0) w.Field(key, v);
}
void truth(json::Writer& w, std::string_view key, bool v) {
  if (v) w.Field(key, true);
}

// With nothing set the result is {}. A field added here also needs an entry in the key table of
// readInline, or it will be written and then ignored on reading.
void writeInline(json::Writer& w, const Inline& in) {
  w.BeginObject();
  text(w, "text", in.Text);
  text(w, "bind", in.Bind);
  text(w, "href", in.Href);
  text(w, "style", in.Style);
  truth(w, "bold", in.Bold);
  truth(w, "italic", in.Italic);
  truth(w, "page", in.Page);
  w.EndObject();
}

void writeRuns(json::Writer& w, const std::vector<Inline>& runs) {
  w.BeginArray();
  for (const Inline& in : runs) writeInline(w, in);
  w.EndArray();
}

// A list written even when absent (then null).
template <class T, class Fn>
void always(json::Writer& w, std::string_view key, const render::Seq<T>& list, Fn item) {
  w.Key(key);
  // An absent list and an empty one are different values: the first gives null, the second [].
  // readArray keeps them apart as well, since it marks a list present only when it meets an array.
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
    text(w, "header", c.Header);
    number(w, "width", c.Width);
    text(w, "align", c.Align);
    w.EndObject();
  });
  always(w, "rows", t.Rows, [&](const Row& r) {
    w.BeginObject();
    text(w, "repeat", r.Repeat);
    text(w, "if", r.If);
    text(w, "emphasis", r.Emphasis);
    text(w, "rule", r.Rule);
    always(w, "cells", r.Cells, [&](const render::Seq<Inline>& cell) {
      // A cell is itself a list that can be absent. A row with one absent and one empty cell is
      // written as "cells":[null,[]], which keeps the number and position of the cells.
      if (!cell.present()) {
        w.Null();
        return;
      }
      writeRuns(w, cell.items());
    });
    w.EndObject();
  });
  truth(w, "boxed", t.Boxed);
  w.EndObject();
}

// Writes the whole tree below the block by calling itself for the children. The order of the
// statements is the order of the keys in the output.
void writeBlock(json::Writer& w, const Block& b) {
  w.BeginObject();
  // Written through Field and not through text, so that even an empty kind appears.
  w.Field("kind", b.Kind);
  text(w, "id", b.ID);
  text(w, "name", b.Name);
  text(w, "repeat", b.Repeat);
  text(w, "alias", b.Alias);
  text(w, "if", b.If);
  text(w, "insert", b.Insert);
  text(w, "dir", b.Dir);
  number(w, "gap", b.Gap);
  number(w, "spaceBefore", b.SpaceBefore);
  number(w, "width", b.Width);
  number(w, "grow", b.Grow);
  text(w, "align", b.Align);
  text(w, "style", b.Style);
  number(w, "leading", b.Leading);
  truth(w, "keep", b.Keep);
  truth(w, "breakBefore", b.BreakBefore);
  if (!b.Text.empty()) {
    w.Key("text");
    writeRuns(w, b.Text);
  }
  if (b.Image) {
    w.Key("image").BeginObject();
    w.Field("source", b.Image->Source);
    number(w, "width", b.Image->Width);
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

Error typeError(const json::Value& v, std::string_view want) {
  return Errorf("cannot read {} as {}", v.kind_name(), want);
}

// Nothing is converted: the number 5 is an error here and is not taken for the string "5". On null
// and on error *out keeps its value.
Error readText(const json::Value& v, std::string* out) {
  if (v.is_null()) return {};
  const std::string* s = v.as_string();
  if (!s) return typeError(v, "string");
  *out = *s;
  return {};
}

Error readNumber(const json::Value& v, double* out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return typeError(v, "number");
  std::optional<double> d = v.as_double();
  if (!d) return Errorf("number {} out of range", v.number_text());
  *out = *d;
  return {};
}

Error readBool(const json::Value& v, bool* out) {
  if (v.is_null()) return {};
  std::optional<bool> b = v.as_bool();
  if (!b) return typeError(v, "boolean");
  *out = *b;
  return {};
}

// Calls item(element, out) for every element of an array; null empties.
template <class List, class Fn>
Error readArray(const json::Value& v, List* out, Fn item) {
  *out = List();
  // The list was emptied before this test, so null clears it, and a second member of the same name
  // replaces the earlier elements instead of adding to them.
  if (v.is_null()) return {};
  const json::Array* arr = v.as_array();
  if (!arr) return typeError(v, "array");
  // A list type without mark_present, such as a plain vector, skips the call at compile time. The
  // mark comes before the loop because an empty array never enters it and must still count as
  // present.
  if constexpr (requires { out->mark_present(); }) out->mark_present();
  for (size_t i = 0; i < arr->size(); ++i) {
    // The element is added first and then filled in place, so a null element still takes up a
    // slot: [null, {"text": "a"}] read as runs gives two inlines, the first with its default
    // values.
    out->emplace_back();
    if (Error err = item((*arr)[i], &out->back())) return Wrapf(err, "[{}]", i);
  }
  return {};
}

// One key of a record: its written name and how to read its value.
template <class T>
struct Key {
  std::string_view name;
  Error (*read)(const json::Value& v, T* out);
};

// Reads the members of an object whose keys match one of `keys` (ASCII case
// ignored), in document order, so that of two matching members the later
// one wins. Null leaves *out as it is.
template <class T, size_t N>
Error readObject(const json::Value& v, T* out, const std::array<Key<T>, N>& keys) {
  if (v.is_null()) return {};
  const json::Object* obj = v.as_object();
  if (!obj) return typeError(v, "object");
  // A later null does not undo a plain value: after "gap": 4, a member "Gap": null leaves 4. For a
  // list or an optional object it clears what came before.
  for (const json::Member& m : *obj) {
    for (const Key<T>& k : keys) {
      if (!EqualFoldASCII(m.key, k.name)) continue;
      // Reading stops at the first failing member, with the fields before it already stored. Each
      // level adds its key or index, so a bad gap in the first child is reported through "block",
      // "children", "[0]" and "gap".
      if (Error err = k.read(m.value, out)) return Wrap(err, k.name);
      break;
    }
  }
  return {};
}

Error readInline(const json::Value& v, Inline* out) {
  // The array size must equal the number of entries, as a larger one would add entries with a null
  // read pointer. The same holds for the tables below.
  static constexpr std::array<Key<Inline>, 7> keys = {{
      {"text", [](const json::Value& v, Inline* o) { return readText(v, &o->Text); }},
      {"bind", [](const json::Value& v, Inline* o) { return readText(v, &o->Bind); }},
      {"href", [](const json::Value& v, Inline* o) { return readText(v, &o->Href); }},
      {"style", [](const json::Value& v, Inline* o) { return readText(v, &o->Style); }},
      {"bold", [](const json::Value& v, Inline* o) { return readBool(v, &o->Bold); }},
      {"italic", [](const json::Value& v, Inline* o) { return readBool(v, &o->Italic); }},
      {"page", [](const json::Value& v, Inline* o) { return readBool(v, &o->Page); }},
  }};
  return readObject(v, out, keys);
}

Error readRuns(const json::Value& v, std::vector<Inline>* out) { return readArray(v, out, readInline); }

Error readCol(const json::Value& v, Col* out) {
  static constexpr std::array<Key<Col>, 3> keys = {{
      {"header", [](const json::Value& v, Col* o) { return readText(v, &o->Header); }},
      {"width", [](const json::Value& v, Col* o) { return readNumber(v, &o->Width); }},
      {"align", [](const json::Value& v, Col* o) { return readText(v, &o->Align); }},
  }};
  return readObject(v, out, keys);
}

// A cell is emptied first and stays absent for null, while [] makes it present and empty.
Error readCell(const json::Value& v, render::Seq<Inline>* out) { return readArray(v, out, readInline); }

Error readRow(const json::Value& v, Row* out) {
  static constexpr std::array<Key<Row>, 5> keys = {{
      {"repeat", [](const json::Value& v, Row* o) { return readText(v, &o->Repeat); }},
      {"if", [](const json::Value& v, Row* o) { return readText(v, &o->If); }},
      {"emphasis", [](const json::Value& v, Row* o) { return readText(v, &o->Emphasis); }},
      {"rule", [](const json::Value& v, Row* o) { return readText(v, &o->Rule); }},
      {"cells", [](const json::Value& v, Row* o) { return readArray(v, &o->Cells, readCell); }},
  }};
  return readObject(v, out, keys);
}

Error readTable(const json::Value& v, Table* out) {
  static constexpr std::array<Key<Table>, 3> keys = {{
      {"columns", [](const json::Value& v, Table* o) { return readArray(v, &o->Columns, readCol); }},
      {"rows", [](const json::Value& v, Table* o) { return readArray(v, &o->Rows, readRow); }},
      {"boxed", [](const json::Value& v, Table* o) { return readBool(v, &o->Boxed); }},
  }};
  return readObject(v, out, keys);
}

// An object member held as an optional: null leaves it absent.
template <class T>
Error readOptional(const json::Value& v, std::optional<T>* out, Error (*read)(const json::Value&, T*)) {
  // Because the old value is dropped first, a second "table" or "image" member replaces the first
  // one entirely and is not merged into it.
  out->reset();
  if (v.is_null()) return {};
  // The value is created before it is read, so {} gives a present object with default fields.
  return read(v, &out->emplace());
}

Error readImage(const json::Value& v, Image* out) {
  static constexpr std::array<Key<Image>, 2> keys = {{
      {"source", [](const json::Value& v, Image* o) { return readText(v, &o->Source); }},
      {"width", [](const json::Value& v, Image* o) { return readNumber(v, &o->Width); }},
  }};
  return readObject(v, out, keys);
}

// Reads the fields that writeBlock writes, under the same names. The entry for children refers
// back to this function, which is how the tree is read.
Error readBlock(const json::Value& v, Block* out) {
  static constexpr std::array<Key<Block>, 21> keys = {{
      {"kind", [](const json::Value& v, Block* o) { return readText(v, &o->Kind); }},
      {"id", [](const json::Value& v, Block* o) { return readText(v, &o->ID); }},
      {"name", [](const json::Value& v, Block* o) { return readText(v, &o->Name); }},
      {"repeat", [](const json::Value& v, Block* o) { return readText(v, &o->Repeat); }},
      {"alias", [](const json::Value& v, Block* o) { return readText(v, &o->Alias); }},
      {"if", [](const json::Value& v, Block* o) { return readText(v, &o->If); }},
      {"insert", [](const json::Value& v, Block* o) { return readText(v, &o->Insert); }},
      {"dir", [](const json::Value& v, Block* o) { return readText(v, &o->Dir); }},
      {"gap", [](const json::Value& v, Block* o) { return readNumber(v, &o->Gap); }},
      {"spaceBefore", [](const json::Value& v, Block* o) { return readNumber(v, &o->SpaceBefore); }},
      {"width", [](const json::Value& v, Block* o) { return readNumber(v, &o->Width); }},
      {"grow", [](const json::Value& v, Block* o) { return readNumber(v, &o->Grow); }},
      {"align", [](const json::Value& v, Block* o) { return readText(v, &o->Align); }},
      {"style", [](const json::Value& v, Block* o) { return readText(v, &o->Style); }},
      {"leading", [](const json::Value& v, Block* o) { return readNumber(v, &o->Leading); }},
      {"keep", [](const json::Value& v, Block* o) { return readBool(v, &o->Keep); }},
      {"breakBefore", [](const json::Value& v, Block* o) { return readBool(v, &o->BreakBefore); }},
      {"text", [](const json::Value& v, Block* o) { return readRuns(v, &o->Text); }},
      {"image", [](const json::Value& v, Block* o) { return readOptional(v, &o->Image, readImage); }},
      {"table", [](const json::Value& v, Block* o) { return readOptional(v, &o->Table, readTable); }},
      {"children", [](const json::Value& v, Block* o) { return readArray(v, &o->Children, readBlock); }},
  }};
  return readObject(v, out, keys);
}

}  // namespace

// A failure stays in the writer, where the caller can look for it as Marshal does.
void Encode(json::Writer& w, const Block& b) { writeBlock(w, b); }

Result<std::string> Marshal(const Block& b) {
  std::string out;
  json::Writer w(&out);
  writeBlock(w, b);
  // The write functions return nothing, so a failure in one of them shows only here, through the
  // writer's error.
  if (w.error()) return Wrap(w.error(), "block");
  return out;
}

Error Decode(const json::Value& in, Block* out) {
  // Reading into a local block keeps *out unchanged on error. On success *out is replaced as a
  // whole: fields the document leaves out return to the defaults of Block, and a document that is
  // just null gives a default block.
  Block b;
  if (Error err = readBlock(in, &b)) return Wrap(err, "block");
  *out = std::move(b);
  return {};
}

Error Unmarshal(std::string_view text, Block* out) {
  Result<json::Value> v = json::Parse(text);
  // Parse errors get the "block" context here; errors from Decode already carry it.
  if (!v.ok()) return Wrap(v.error(), "block");
  return Decode(*v, out);
}

}  // namespace daze::block
