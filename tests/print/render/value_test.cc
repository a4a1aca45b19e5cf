// Tests of record values: the kinds' names and properties, the tagged JSON read and
// written back, what the writer builds, typed readers, presence, instants of dates.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/core/text.h"
#include "base/json/writer.h"
#include "print/render/value.h"

namespace daze::render {
namespace {

// Folds success and failure of MarshalValue into one string, so a test table can hold expected
// JSON and expected messages in the same column. The two cannot be confused, because no JSON text
// starts with the letter e.
std::string WriteValue(const Value& v) {
  Result<std::string> out = MarshalValue(v);
  return out.ok() ? *out : "error: " + out.error().message();
}

// Reads `in` and writes it back; a failure gives "error: " and the message.
std::string Reread(std::string_view in) {
  // A message from the reader returns here. One from the writer comes back through WriteValue with
  // the same prefix, so a failing case does not tell by its prefix alone which side refused. For
  // "null" the reader succeeds with an absent value, and the writer turns that into "null" again.
  Result<Value> v = UnmarshalValue(in);
  if (!v.ok()) return "error: " + v.error().message();
  return WriteValue(*v);
}

// Runs over the seventeen named kinds and over numbers on both sides of them. The rows also fix
// how the properties relate: the primitive kinds are 1 to 12, the numeric ones are number, money,
// percent and duration, and a cell may hold a primitive, a phrase or a content, but not a record,
// list or table.
TEST(ValueKinds, NamesAndProperties) {
  struct Case {
    // A plain int, so that a row can state numbers that belong to no named kind, such as 18, and
    // so that messages print the number.
    int n;
    const char* name;
    bool primitive, numeric, cell;
  } cases[] = {
      {0, "kind(0)", false, false, false},   {1, "text", true, false, true},      {2, "bool", true, false, true},
      {3, "number", true, true, true},       {4, "money", true, true, true},      {5, "percent", true, true, true},
      {6, "date", true, false, true},        {7, "time", true, false, true},      {8, "duration", true, true, true},
      {9, "email", true, false, true},       {10, "phone", true, false, true},    {11, "url", true, false, true},
      {12, "image", true, false, true},      {13, "record", false, false, false}, {14, "list", false, false, false},
      {15, "table", false, false, false},    {16, "phrase", false, false, true},  {17, "content", false, false, true},
      {18, "kind(18)", false, false, false}, {255, "kind(255)", false, false, false},
  };
  for (const Case& c : cases) {
    // The cast does no range check, which is how the unnamed kinds 0, 18 and 255 reach the
    // functions below. Those must answer for such values instead of relying on a valid kind.
    auto k = static_cast<ValueKind>(c.n);
    EXPECT_EQ(String(k), c.name) << c.n;
    // The fmt formatter is a second way to the name and has to agree with String.
    EXPECT_EQ(fmt::format("{}", k), c.name) << c.n;
    EXPECT_EQ(Primitive(k), c.primitive) << c.n;
    EXPECT_EQ(Numeric(k), c.numeric) << c.n;
    EXPECT_EQ(CellKind(k), c.cell) << c.n;
    // Parses what String printed. For an unnamed kind that is text such as "kind(18)", which must
    // be refused: it is a form for messages, not for input.
    Result<ValueKind> back = ParseKind(c.name);
    std::string out;
    json::Writer w(&out);
    // The writer appends to `out`, so the quoted name is found there after the call, while a
    // refusal comes back as the returned error.
    Error err = WriteKind(w, k);
    // The bounds are the first and the last named kind. Adding a kind after content moves the
    // upper one, and with it the row for 18 above and the case with a column of kind 18 in
    // WritesWhatItBuilt.
    if (c.n >= 1 && c.n <= 17) {
      ASSERT_TRUE(back.ok()) << c.name;
      EXPECT_EQ(*back, k);
      EXPECT_EQ(out, std::string("\"") + c.name + "\"");
    } else {
      EXPECT_FALSE(back.ok()) << c.name;
      // The message carries the bare number, not the "kind(18)" form that String gives.
      EXPECT_EQ(err.message(), "render: marshal unknown kind " + std::to_string(c.n));
    }
  }
  // Names match byte for byte: no default for an empty name, no folding of case, no trimming.
  // "kind(1)" is refused although 1 is the number of a named kind.
  for (const char* bad : {"", "Text", " text", "kind(1)"}) {
    Result<ValueKind> k = ParseKind(bad);
    ASSERT_FALSE(k.ok()) << bad;
    EXPECT_EQ(k.error().message(), "render: unknown value kind " + Quote(bad));
  }
}

// The prefix of a message shows the layer that refused. Errors in the tagged object itself start
// with "render: value: ", as for a t that is a number. Errors in the payload of a known kind come
// without it, as in "cannot read number as string" for a text holding 1. Record members put their
// names in front, so a bad amount in b inside a gives "a: b: ...", while list elements add no
// position.
TEST(ValueJSON, ReadsAndWritesBack) {
  // Table rows pin the order of checks as well. Columns are examined before rows: a nameless
  // column is reported even when the only row has two cells for one column. Row numbers in
  // messages count from 1, so the empty second row of a one-column table is "table row 2 has 0
  // cells, want 1". A null cell fits a column of whatever kind, but a cell with a value must have
  // the column's kind.
  struct Case {
    // Whitespace around null is accepted, and text after a complete tagged object is ignored.
    // "null {}" is still refused, because null means an absent value only when it stands alone.
    const char* in;
    const char* want;  // written back, or "error: " and the message
  } cases[] = {
      // Absent values and the tagged object.
      {"null", "null"},
      {" \n null\t", "null"},
      {"{\"v\":\"a<b&c\",\"t\":\"text\"}", "{\"t\":\"text\",\"v\":\"a\\u003cb\\u0026c\"}"},
      {"{\"t\":\"bool\",\"v\":true} trailing text", "{\"t\":\"bool\",\"v\":true}"},
      {"{\"t\":\"text\"}", "error: render: text value without v"},
      {"{\"t\":\"text\",\"v\":\"a\",\"x\":1}", "error: render: value: unknown field \"x\""},
      {"{\"t\":5,\"v\":1}", "error: render: value: cannot read number as string"},
      {"{\"v\":1}", "error: render: unknown value kind \"\""},
      {"{\"t\":\"Money\",\"v\":1}", "error: render: unknown value kind \"Money\""},
      {"[]", "error: render: value: cannot read array as object"},
      {"null {}", "error: render: value: cannot read null as object"},
      {"", "error: render: value: unexpected end of JSON input"},
      {"{\"t\":\"text\",", "error: render: value: unexpected end of JSON input"},
      // A null payload is the kind's empty value, but time has none.
      {"{\"t\":\"text\",\"v\":null}", "{\"t\":\"text\",\"v\":\"\"}"},
      {"{\"t\":\"bool\",\"v\":null}", "{\"t\":\"bool\",\"v\":false}"},
      {"{\"t\":\"number\",\"v\":null}", "{\"t\":\"number\",\"v\":{\"units\":0,\"scale\":0}}"},
      {"{\"t\":\"money\",\"v\":null}", "{\"t\":\"money\",\"v\":0}"},
      {"{\"t\":\"percent\",\"v\":null}", "{\"t\":\"percent\",\"v\":0}"},
      {"{\"t\":\"date\",\"v\":null}", "{\"t\":\"date\",\"v\":\"\"}"},
      {"{\"t\":\"time\",\"v\":null}", "error: render: time \"\": want H:MM or HH:MM"},
      {"{\"t\":\"duration\",\"v\":null}", "{\"t\":\"duration\",\"v\":0}"},
      {"{\"t\":\"email\",\"v\":null}", "{\"t\":\"email\",\"v\":\"\"}"},
      {"{\"t\":\"phone\",\"v\":null}", "{\"t\":\"phone\",\"v\":{}}"},
      {"{\"t\":\"url\",\"v\":null}", "{\"t\":\"url\",\"v\":\"\"}"},
      {"{\"t\":\"image\",\"v\":null}", "{\"t\":\"image\",\"v\":\"\"}"},
      {"{\"t\":\"record\",\"v\":null}", "{\"t\":\"record\",\"v\":{}}"},
      {"{\"t\":\"list\",\"v\":null}", "{\"t\":\"list\",\"v\":[]}"},
      {"{\"t\":\"table\",\"v\":null}", "{\"t\":\"table\",\"v\":{\"columns\":[],\"rows\":[]}}"},
      {"{\"t\":\"phrase\",\"v\":null}", "{\"t\":\"phrase\",\"v\":[]}"},
      {"{\"t\":\"content\",\"v\":null}", "{\"t\":\"content\",\"v\":[]}"},
      // Wrong payload types.
      {"{\"t\":\"text\",\"v\":1}", "error: cannot read number as string"},
      {"{\"t\":\"bool\",\"v\":\"true\"}", "error: cannot read string as boolean"},
      {"{\"t\":\"list\",\"v\":{}}", "error: cannot read object as array"},
      // Dates and times.
      {"{\"t\":\"date\",\"v\":\"\"}", "{\"t\":\"date\",\"v\":\"\"}"},
      {"{\"t\":\"date\",\"v\":\"2024-02-29\"}", "{\"t\":\"date\",\"v\":\"2024-02-29\"}"},
      {"{\"t\":\"date\",\"v\":\"2024-02-30\"}", "error: render: date \"2024-02-30\": day out of range"},
      {"{\"t\":\"date\",\"v\":\"2023-02-29\"}", "error: render: date \"2023-02-29\": day out of range"},
      {"{\"t\":\"date\",\"v\":\"2024-13-01\"}", "error: render: date \"2024-13-01\": month out of range"},
      {"{\"t\":\"date\",\"v\":\"2024-00-10\"}", "error: render: date \"2024-00-10\": month out of range"},
      {"{\"t\":\"date\",\"v\":\"2024-2-01\"}", "error: render: date \"2024-2-01\": want YYYY-MM-DD"},
      {"{\"t\":\"date\",\"v\":\"01.02.2024\"}", "error: render: date \"01.02.2024\": want YYYY-MM-DD"},
      {"{\"t\":\"date\",\"v\":\"2024-02-01 \"}", "error: render: date \"2024-02-01 \": want YYYY-MM-DD"},
      {"{\"t\":\"date\",\"v\":\"+024-02-01\"}", "error: render: date \"+024-02-01\": want YYYY-MM-DD"},
      {"{\"t\":\"time\",\"v\":\"7:30\"}", "{\"t\":\"time\",\"v\":\"07:30\"}"},
      {"{\"t\":\"time\",\"v\":\"00:00\"}", "{\"t\":\"time\",\"v\":\"00:00\"}"},
      {"{\"t\":\"time\",\"v\":\"23:59\"}", "{\"t\":\"time\",\"v\":\"23:59\"}"},
      {"{\"t\":\"time\",\"v\":\"24:00\"}", "error: render: time \"24:00\": hour out of range"},
      {"{\"t\":\"time\",\"v\":\"07:60\"}", "error: render: time \"07:60\": minute out of range"},
      {"{\"t\":\"time\",\"v\":\"07:30:00\"}", "error: render: time \"07:30:00\": want H:MM or HH:MM"},
      {"{\"t\":\"time\",\"v\":\"7:5\"}", "error: render: time \"7:5\": want H:MM or HH:MM"},
      {"{\"t\":\"time\",\"v\":\"007:05\"}", "error: render: time \"007:05\": want H:MM or HH:MM"},
      {"{\"t\":\"time\",\"v\":\":05\"}", "error: render: time \":05\": want H:MM or HH:MM"},
      // Numbers and amounts.
      {"{\"t\":\"number\",\"v\":{\"scale\":-2,\"units\":5}}", "{\"t\":\"number\",\"v\":{\"units\":5,\"scale\":-2}}"},
      {"{\"t\":\"number\",\"v\":{\"units\":5}}", "{\"t\":\"number\",\"v\":{\"units\":5,\"scale\":0}}"},
      {"{\"t\":\"number\",\"v\":{\"units\":5,\"scale\":0,\"x\":1}}", "error: unknown field \"x\""},
      {"{\"t\":\"number\",\"v\":{\"scale\":128}}", "error: number 128 out of range for int8"},
      {"{\"t\":\"number\",\"v\":{\"scale\":-128}}", "{\"t\":\"number\",\"v\":{\"units\":0,\"scale\":-128}}"},
      {"{\"t\":\"money\",\"v\":-9223372036854775808}", "{\"t\":\"money\",\"v\":-9223372036854775808}"},
      {"{\"t\":\"money\",\"v\":9223372036854775808}", "error: number 9223372036854775808 out of range for int64"},
      {"{\"t\":\"money\",\"v\":1.5}", "error: cannot read number 1.5 as integer"},
      {"{\"t\":\"money\",\"v\":1.0}", "error: cannot read number 1.0 as integer"},
      {"{\"t\":\"money\",\"v\":1e3}", "error: cannot read number 1e3 as integer"},
      {"{\"t\":\"money\",\"v\":\"5\"}", "error: cannot read string as integer"},
      {"{\"t\":\"percent\",\"v\":-2147483648}", "{\"t\":\"percent\",\"v\":-2147483648}"},
      {"{\"t\":\"percent\",\"v\":2147483648}", "error: number 2147483648 out of range for int32"},
      {"{\"t\":\"duration\",\"v\":2E1}", "error: cannot read number 2E1 as integer"},
      {"{\"t\":\"duration\",\"v\":-2147483649}", "error: number -2147483649 out of range for int32"},
      // Texts, phones.
      {"{\"t\":\"phone\",\"v\":{\"e164\":\"+431\",\"display\":\"01 1\"}}",
       "{\"t\":\"phone\",\"v\":{\"display\":\"01 1\",\"e164\":\"+431\"}}"},
      {"{\"t\":\"phone\",\"v\":{\"e164\":\"+431\"}}", "{\"t\":\"phone\",\"v\":{\"e164\":\"+431\"}}"},
      {"{\"t\":\"phone\",\"v\":{\"number\":\"1\"}}", "error: unknown field \"number\""},
      {"{\"t\":\"image\",\"v\":\"ab12\"}", "{\"t\":\"image\",\"v\":\"ab12\"}"},
      // Records: any member names; null members disappear; sorted by bytes.
      {"{\"t\":\"record\",\"v\":{\"z\":{\"t\":\"bool\",\"v\":true},\"gone\":null,\"\\u00e4\":{\"t\":\"text\",\"v\":\"\"},"
       "\"A\":{\"t\":\"money\",\"v\":0},\"#index\":{\"t\":\"list\",\"v\":[]}}}",
       "{\"t\":\"record\",\"v\":{\"#index\":{\"t\":\"list\",\"v\":[]},\"A\":{\"t\":\"money\",\"v\":0},"
       "\"z\":{\"t\":\"bool\",\"v\":true},\"\xc3\xa4\":{\"t\":\"text\",\"v\":\"\"}}}"},
      {"{\"t\":\"record\",\"v\":{\"a\":{\"t\":\"bool\",\"v\":true},\"a\":null}}", "{\"t\":\"record\",\"v\":{}}"},
      {"{\"t\":\"record\",\"v\":{\"a\":{\"t\":\"record\",\"v\":{\"b\":{\"t\":\"money\",\"v\":0.5}}}}}",
       "error: a: b: cannot read number 0.5 as integer"},
      {"{\"t\":\"record\",\"v\":{\"a\":5}}", "error: a: render: value: cannot read number as object"},
      {"{\"t\":\"record\",\"v\":[]}", "error: cannot read array as object"},
      // Lists keep absent elements; phrases refuse them.
      {"{\"t\":\"list\",\"v\":[null,{\"t\":\"text\",\"v\":\"a\"},{\"t\":\"list\",\"v\":[null]}]}",
       "{\"t\":\"list\",\"v\":[null,{\"t\":\"text\",\"v\":\"a\"},{\"t\":\"list\",\"v\":[null]}]}"},
      {"{\"t\":\"list\",\"v\":[{\"t\":\"time\",\"v\":\"25:00\"}]}", "error: render: time \"25:00\": hour out of range"},
      {"{\"t\":\"phrase\",\"v\":[{\"t\":\"text\",\"v\":\"Nr. \"},{\"t\":\"number\",\"v\":{\"units\":7}}]}",
       "{\"t\":\"phrase\",\"v\":[{\"t\":\"text\",\"v\":\"Nr. \"},{\"t\":\"number\",\"v\":{\"units\":7,\"scale\":0}}]}"},
      {"{\"t\":\"phrase\",\"v\":[{\"t\":\"text\",\"v\":\"a\"},null]}", "error: render: phrase part must be primitive"},
      {"{\"t\":\"phrase\",\"v\":[{\"t\":\"record\",\"v\":{}}]}", "error: render: phrase part must be primitive"},
      // Tables.
      {"{\"t\":\"table\",\"v\":{\"rows\":[],\"columns\":[{\"kind\":\"text\",\"label\":\"\",\"name\":\"a\"},"
       "{\"name\":\"b\",\"label\":\"Betrag\",\"kind\":\"money\"}]}}",
       "{\"t\":\"table\",\"v\":{\"columns\":[{\"name\":\"a\",\"kind\":\"text\"},"
       "{\"name\":\"b\",\"label\":\"Betrag\",\"kind\":\"money\"}],\"rows\":[]}}"},
      {"{\"t\":\"table\",\"v\":{\"columns\":[{\"name\":\"a\",\"kind\":\"text\"},{\"name\":\"b\",\"kind\":\"phrase\"}],"
       "\"rows\":[[null,{\"t\":\"phrase\",\"v\":[]}],[{\"t\":\"text\",\"v\":\"x\"},null]]}}",
       "{\"t\":\"table\",\"v\":{\"columns\":[{\"name\":\"a\",\"kind\":\"text\"},{\"name\":\"b\",\"kind\":\"phrase\"}],"
       "\"rows\":[[null,{\"t\":\"phrase\",\"v\":[]}],[{\"t\":\"text\",\"v\":\"x\"},null]]}}"},
      {"{\"t\":\"table\",\"v\":{\"columns\":[{\"name\":\"a\",\"kind\":\"text\"},{\"name\":\"b\",\"kind\":\"text\"}],"
       "\"rows\":[[null,null,null]]}}",
       "error: render: table row 1 has 3 cells, want 2"},
      {"{\"t\":\"table\",\"v\":{\"columns\":[{\"name\":\"a\",\"kind\":\"text\"}],\"rows\":[[null],[]]}}",
       "error: render: table row 2 has 0 cells, want 1"},
      {"{\"t\":\"table\",\"v\":{\"columns\":[{\"kind\":\"text\"}],\"rows\":[[null,null]]}}",
       "error: render: table column without name"},
      {"{\"t\":\"table\",\"v\":{\"columns\":[{\"name\":\"a\",\"kind\":\"list\"}]}}",
       "error: render: table column \"a\" has kind list"},
      {"{\"t\":\"table\",\"v\":{\"columns\":[{\"name\":\"a\"}]}}", "error: render: table column \"a\" has kind kind(0)"},
      {"{\"t\":\"table\",\"v\":{\"columns\":[{\"name\":\"a\",\"kind\":\"text\"}],\"rows\":[[{\"t\":\"money\",\"v\":1}]]}}",
       "error: render: table row 1 column \"a\": money cell in text column"},
      {"{\"t\":\"table\",\"v\":{\"columns\":[{\"name\":\"a\",\"kind\":\"texts\"}]}}",
       "error: render: unknown value kind \"texts\""},
      {"{\"t\":\"table\",\"v\":{\"columns\":[{\"name\":\"a\",\"kind\":1}]}}", "error: cannot read number as string"},
      {"{\"t\":\"table\",\"v\":{\"columns\":[{\"name\":\"a\",\"type\":\"text\"}]}}", "error: unknown field \"type\""},
      {"{\"t\":\"table\",\"v\":{\"columns\":[],\"rows\":[],\"total\":1}}", "error: unknown field \"total\""},
      // Content: template nodes that pass the content check.
      {"{\"t\":\"content\",\"v\":[{\"k\":\"para\",\"id\":\"p\",\"spans\":[{\"k\":\"lit\",\"text\":\"a\"},{\"k\":\"break\"}]},"
       "{\"k\":\"divider\"}]}",
       "{\"t\":\"content\",\"v\":[{\"k\":\"para\",\"id\":\"p\",\"spans\":[{\"k\":\"lit\",\"text\":\"a\"},{\"k\":\"break\"}]},"
       "{\"k\":\"divider\"}]}"},
      {"{\"t\":\"content\",\"v\":[{\"k\":\"divider\"},{\"k\":\"para\",\"id\":\"p\",\"spans\":[{\"k\":\"bind\",\"path\":\"x\"}]}]}",
       "error: p: content must not contain render.Bind"},
      {"{\"t\":\"content\",\"v\":[{\"k\":\"each\",\"over\":\"x\"}]}", "error: content must not contain render.Each"},
      {"{\"t\":\"content\",\"v\":[{\"k\":\"frame\"}]}", "error: [0]: render: unknown node kind \"frame\""},
  };
  // The text written back is a normal form, not a copy of the input: t comes before v, "7:30"
  // becomes "07:30", and an empty column label is dropped. Record members are sorted by byte, so
  // "#index" (0x23) precedes "A" (0x41), then "z" (0x7a), and "ä" comes last because its first
  // UTF-8 byte is 0xc3. With a repeated member the later one counts: a null after a value removes
  // the member. Integers are judged by their spelling, so 1.0 and 1e3 fail although both are
  // whole.
  for (const Case& c : cases) EXPECT_EQ(Reread(c.in), c.want) << c.in;
}

// Values built in code do not pass the reader's checks, so they can have shapes that reading
// refuses or drops. These cases settle which of those the writer accepts and which it reports.
TEST(ValueJSON, WritesWhatItBuilt) {
  Record rec;
  // Members are set out of name order on purpose: b, none, a. Only sorting in the writer can give
  // a, b, none.
  rec.Set("b", Bool{true});
  // Setting an absent value keeps the member, and it is written as null. Reading drops null
  // members, so this record comes back without "none".
  rec.Set("none", Value());
  rec.Set("a", Text{"x"});
  // Holds the same members, set in the opposite order. Both records must produce identical text,
  // so output does not depend on how a record was filled.
  Record same;
  same.Set("a", Text{"x"});
  same.Set("none", Value());
  same.Set("b", Bool{true});

  // Shared by the table cases. With a text and a money column, the row holding two texts passes at
  // "a" and fails at "b". The row of three absent cells can fail only on its width, since absent
  // cells fit both columns.
  const std::vector<Column> two = {{.Name = "a", .Kind = ValueKind::kText}, {.Name = "b", .Kind = ValueKind::kMoney}};
  struct Case {
    // The input is a built value and not a text that could be printed, so a name identifies the
    // case on failure.
    const char* name;
    Value v;
    const char* want;
  } cases[] = {
      {"absent", Value(), "null"},
      {"record members sorted, absent as null", rec,
       "{\"t\":\"record\",\"v\":{\"a\":{\"t\":\"text\",\"v\":\"x\"},\"b\":{\"t\":\"bool\",\"v\":true},\"none\":null}}"},
      {"same record built in another order", same,
       "{\"t\":\"record\",\"v\":{\"a\":{\"t\":\"text\",\"v\":\"x\"},\"b\":{\"t\":\"bool\",\"v\":true},\"none\":null}}"},
      {"empty date", Date{}, "{\"t\":\"date\",\"v\":\"\"}"},
      {"time without range check", Time{.Hour = 7, .Minute = 5}, "{\"t\":\"time\",\"v\":\"07:05\"}"},
      {"phrase with an absent part", Phrase{{Text{"a"}, Value()}},
       "{\"t\":\"phrase\",\"v\":[{\"t\":\"text\",\"v\":\"a\"},null]}"},
      {"table without rows", Table{.Columns = two}, "{\"t\":\"table\",\"v\":{\"columns\":[{\"name\":\"a\",\"kind\":\"text\"},"
                                                   "{\"name\":\"b\",\"kind\":\"money\"}],\"rows\":[]}}"},
      {"table row too wide", Table{.Columns = two, .Rows = {{Value(), Value(), Value()}}},
       "error: render: table row 1 has 3 cells, want 2"},
      {"table cell of another kind", Table{.Columns = two, .Rows = {{Text{"a"}, Text{"b"}}}},
       "error: render: table row 1 column \"b\": text cell in money column"},
      {"table column of kind 18", Table{.Columns = {{.Name = "x", .Kind = static_cast<ValueKind>(18)}}},
       "error: render: table column \"x\" has kind kind(18)"},
      {"table failure inside a record", Record{{{"t", Table{.Columns = {{.Name = ""}}}}}},
       "error: render: table column without name"},
      {"content", Content{{TDivider{}, TPara{.Spans = {Lit{.Text = "<b>"}}}}},
       "{\"t\":\"content\",\"v\":[{\"k\":\"divider\"},{\"k\":\"para\",\"spans\":[{\"k\":\"lit\",\"text\":\"\\u003cb\\u003e\"}]}]}"},
  };
  // A table is checked again while writing, and a failure deep inside a record becomes the result
  // of the whole call, without the member's name in front. A time gets no such check, only
  // padding: hour 7 and minute 5 give "07:05".
  for (const Case& c : cases) EXPECT_EQ(WriteValue(c.v), c.want) << c.name;

  // The phrase with an absent part writes, but does not read back.
  Result<Value> back = UnmarshalValue(WriteValue(Phrase{{Text{"a"}, Value()}}));
  ASSERT_FALSE(back.ok());
  // A null part and a record part get this same message from the reader. A successful write is
  // therefore no promise that the text can be read again.
  EXPECT_EQ(back.error().message(), "render: phrase part must be primitive");
}

// unmarshalInto reads a tagged value and stores it only if its kind is that of the target. There
// is no conversion between kinds, not even from url to text, whose payloads are both strings.
TEST(ValueJSON, TypedReaderWantsItsOwnKind) {
  // Starts with a text that no input contains, so the assignment by the successful read is
  // visible.
  Text t{"before"};
  EXPECT_TRUE(unmarshalInto("{\"t\":\"text\",\"v\":\"after\"}", &t).nil());
  EXPECT_EQ(t.V, "after");
  struct Case {
    const char* in;
    // The wanted kind appears under its JSON name and the value found under its type name, hence
    // "text" next to "render.Money". An absent value shows as <nil>. In the last case reading
    // itself fails, so kinds are not compared at all.
    const char* want;
  } cases[] = {
      {"{\"t\":\"money\",\"v\":5}", "render: want text value, got render.Money"},
      {"{\"t\":\"url\",\"v\":\"x\"}", "render: want text value, got render.URL"},
      {"null", "render: want text value, got <nil>"},
      {"{\"t\":\"text\"}", "render: text value without v"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unmarshalInto(c.in, &t).message(), c.want) << c.in;
    // The same target is used for all the failing reads. That it still holds the text of the first
    // read shows that a failure leaves the target untouched.
    EXPECT_EQ(t.V, "after") << c.in;
  }
  Money m;
  // A null payload is a valid empty table, so this read gets as far as the comparison of kinds and
  // fails there.
  EXPECT_EQ(unmarshalInto("{\"t\":\"table\",\"v\":null}", &m).message(), "render: want money value, got render.Table");
}

// Presence depends on the kind. The four numeric kinds are present even at zero, because 0 is a
// real amount, and so is an empty record. Other kinds are absent at their empty value, which
// includes false for bool and 00:00 for time.
TEST(ValuePresence, OnlyNonEmptyValuesArePresent) {
  struct Case {
    const char* name;
    Value v;
    bool want;
  } cases[] = {
      {"absent", Value(), false},
      {"bool false", Bool{false}, false},
      {"bool true", Bool{true}, true},
      {"empty text", Text{}, false},
      {"text", Text{" "}, true},
      {"empty email", Email{}, false},
      {"empty url", URL{}, false},
      {"url", URL{"https://x"}, true},
      {"empty image", Image{}, false},
      {"image", Image{"ab"}, true},
      {"empty phone", Phone{}, false},
      {"phone with e164 only", Phone{.E164 = "+43"}, true},
      {"phone with display only", Phone{.Display = "01"}, true},
      {"zero date", Date{}, false},
      {"date", Date{2025, 1, 6}, true},
      {"time 00:00", Time{}, false},
      {"time 00:01", Time{0, 1}, true},
      {"money 0", Money{0}, true},
      {"number 0", Number{}, true},
      {"percent 0", Percent{}, true},
      {"duration 0", Duration{}, true},
      {"empty record", Record{}, true},
      {"empty list", List{}, false},
      {"list of an absent element", List{{Value()}}, true},
      {"empty phrase", Phrase{}, false},
      {"empty content", Content{}, false},
      {"content", Content{{TDivider{}}}, true},
      {"table with columns and no rows", Table{.Columns = {{.Name = "a", .Kind = ValueKind::kText}}}, false},
      {"table with a row", Table{.Columns = {{.Name = "a", .Kind = ValueKind::kText}}, .Rows = {{Value()}}}, true},
  };
  // Tables and lists are judged by their number of rows or elements, not by the contents: one
  // absent element makes a list present, while columns without rows leave a table absent. A phone
  // needs just one of its two texts. Text is not trimmed, so a single blank is present.
  for (const Case& c : cases) EXPECT_EQ(present(c.v), c.want) << c.name;
}

// A date built in code may have parts out of range, and they carry over where the JSON reader
// would refuse them. February 2024 has 29 days, so its day 30 becomes 1 March, and day 0 of
// January is 31 December of the year before.
TEST(ValueDates, InstantsCarryOutOfRangeParts) {
  struct Case {
    // Empty braces give the empty date, which prints as an empty text. Year 0 with month and day 1
    // is not empty and prints with four digits.
    Date d;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{2025, 1, 6}, "2025-01-06"},
      {{2024, 2, 30}, "2024-03-01"},
      {{2024, 13, 1}, "2025-01-01"},
      {{2024, 0, 1}, "2023-12-01"},
      {{2024, 1, 0}, "2023-12-31"},
      {{2024, -11, 1}, "2023-01-01"},
      {{2024, -12, 1}, "2022-12-01"},
      {{0, 1, 1}, "0000-01-01"},
  };
  // Months at or below zero need division that rounds down. Month -12 is 13 months before January
  // 2024; rounding down gives two years back and month 12, thus 2022-12. The truncating division
  // of C++ would give one year back and a negative rest.
  for (const Case& c : cases) EXPECT_EQ(c.d.String(), c.want) << c.want;
  // The time point counts whole days from 1970-01-01, so 2 January is 1. A count in seconds would
  // be 86400.
  EXPECT_EQ(Date({1970, 1, 2}).Time().time_since_epoch().count(), 1);
  EXPECT_EQ((Time{.Hour = 7, .Minute = 5}).String(), "07:05");
  // Two digits are the minimum width of the hour, not a limit: larger hours are neither cut nor
  // wrapped into another day.
  EXPECT_EQ((Time{.Hour = 123, .Minute = 0}).String(), "123:00");
}

}  // namespace
}  // namespace daze::render
