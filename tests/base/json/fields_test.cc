// Tests of the record field helpers: readers per kind that leave null and
// missing members alone, optional members, member and element loops, the writer.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/fields.h"
#include "base/json/writer.h"

namespace daze::json {
namespace {

// Parses small documents and reads their members through the overloads of ReadField, then runs the
// loops ReadEach and ReadEachMember and finally the Writer's conditional fields. The reader tests
// compare two things per case: the error text, and the target afterwards, which shows what a
// failed or skipped read leaves behind. An Error converts to true when it holds a failure, so an
// empty message here stands for success.
std::string Msg(const Error& err) { return err ? err.message() : ""; }

// Reads member "v" of `doc` into every kind of field; the values start
// non-zero so that "left as it is" shows.
struct Fields {
  std::string s = "kept";
  double d = 7;
  bool b = true;
  int64_t i64 = 7;
  int8_t i8 = 7;
  int32_t i32 = 7;
};

TEST(JsonFields, ReadersTakeTheirKindAndLeaveNullAndMissingAlone) {
  struct Case {
    const char* doc;
    // "text" is no field of its own: it reads into the string member too, but passes a kind name
    // that the error message then uses.
    const char* kind;  // which field to read
    const char* want_err;
    std::string want;  // the field afterwards
  } cases[] = {
      {R"({"v":"x"})", "s", "", "x"},
      {R"({"v":null})", "s", "", "kept"},
      {R"({})", "s", "", "kept"},
      {R"({"v":1})", "s", "v: cannot read number as string", "kept"},
      {R"({"v":[]})", "text", "v: cannot read array as text", "kept"},
      {R"({"v":2.5})", "d", "", "2.5"},
      {R"({"v":null})", "d", "", "7"},
      {R"({"v":"2"})", "d", "v: cannot read string as number", "7"},
      {R"({"v":1e400})", "d", "v: number 1e400 out of range", "7"},
      {R"({"v":false})", "b", "", "0"},
      {R"({"v":null})", "b", "", "1"},
      {R"({"v":0})", "b", "v: cannot read number as boolean", "1"},
      {R"({"v":-9223372036854775808})", "i64", "", "-9223372036854775808"},
      {R"({"v":null})", "i64", "", "7"},
      {R"({"v":"1"})", "i64", "v: cannot read string as integer", "7"},
      {R"({"v":1.5})", "i64", "v: cannot read number 1.5 as integer", "7"},
      {R"({"v":1e3})", "i64", "v: cannot read number 1e3 as integer", "7"},
      {R"({"v":9223372036854775808})", "i64", "v: number 9223372036854775808 out of range for int64", "7"},
      {R"({"v":-128})", "i8", "", "-128"},
      {R"({"v":128})", "i8", "v: number 128 out of range for int8", "7"},
      {R"({"v":2147483648})", "i32", "v: number 2147483648 out of range for int32", "7"},
      {R"({"v":-2147483648})", "i32", "", "-2147483648"},
  };
  // Integers are judged by their literal: 1e3 is refused although its value is whole, while -128
  // fits int8 and 128 does not. The message names the member first, as in "v: number 128 out of
  // range for int8".
  for (const auto& c : cases) {
    Result<Value> doc = Parse(c.doc);
    ASSERT_TRUE(doc.ok()) << c.doc;
    Fields f;
    std::string kind = c.kind, got;
    Error err;
    if (kind == "s" || kind == "text") {
      err = kind == "s" ? ReadField(*doc, "v", &f.s) : ReadField(*doc, "v", &f.s, "text");
      got = f.s;
    } else if (kind == "d") {
      err = ReadField(*doc, "v", &f.d);
      got = fmt::format("{}", f.d);
    } else if (kind == "b") {
      err = ReadField(*doc, "v", &f.b);
      got = f.b ? "1" : "0";
    } else if (kind == "i64") {
      err = ReadField(*doc, "v", &f.i64);
      got = std::to_string(f.i64);
    } else if (kind == "i8") {
      err = ReadField(*doc, "v", &f.i8);
      // to_string has no int8_t overload; the value is promoted to int and printed as a number,
      // not as a character.
      got = std::to_string(f.i8);
    } else {
      err = ReadField(*doc, "v", &f.i32);
      got = std::to_string(f.i32);
    }
    EXPECT_EQ(Msg(err), c.want_err) << c.doc << " as " << c.kind;
    // The field is compared after failures too: a refused value must leave the start value in
    // place, such as 7 for 1e400.
    EXPECT_EQ(got, c.want) << c.doc << " as " << c.kind;
  }
}

TEST(JsonFields, OptionalMembersAreSetOnlyByAValue) {
  struct Case {
    const char* doc;
    const char* want_err;
    std::string want;  // the optional text and integer afterwards
  } cases[] = {
      {R"({"s":"x","i":3})", "", "x 3"},
      {R"({"s":null,"i":null})", "", "kept 7"},
      {R"({})", "", "kept 7"},
      {R"({"s":""})", "", " 7"},
      {R"({"s":1})", "s: cannot read number as string", "kept 7"},
      {R"({"i":1.5})", "i: cannot read number 1.5 as integer", "kept 7"},
  };
  for (const auto& c : cases) {
    Result<Value> doc = Parse(c.doc);
    ASSERT_TRUE(doc.ok()) << c.doc;
    // Both optionals start with a value, so a null that cleared them would show as "-" instead of
    // "kept" or 7.
    std::optional<std::string> s = "kept";
    std::optional<int64_t> i = 7;
    Error err = ReadField(*doc, "s", &s);
    // The second member is read only if the first succeeded, so a case reports the first error
    // alone.
    if (!err) err = ReadField(*doc, "i", &i);
    EXPECT_EQ(Msg(err), c.want_err) << c.doc;
    // An empty string counts as a value: {"s":""} replaces "kept" and gives " 7".
    EXPECT_EQ(s.value_or("-") + " " + (i ? std::to_string(*i) : "-"), c.want) << c.doc;
  }
  // The other direction: null must not put a default value into an optional that has none.
  std::optional<int64_t> unset;
  ASSERT_FALSE(ReadField(*Parse(R"({"i":null})"), "i", &unset));
  EXPECT_FALSE(unset);
}

TEST(JsonFields, ReadEachStopsAtTheFirstFailingElement) {
  struct Case {
    const char* doc;
    const char* want_err;
    std::vector<std::string> want;
  } cases[] = {
      {R"(["a","b"])", "", {"a", "b"}},
      {"null", "", {}},
      {"[]", "", {}},
      {R"({"a":1})", "cannot read object as array", {}},
      {R"(["a",2,"c"])", "[1]: cannot read number as string", {"a", ""}},
  };
  for (const auto& c : cases) {
    Result<Value> doc = Parse(c.doc);
    ASSERT_TRUE(doc.ok()) << c.doc;
    std::vector<std::string> got;
    // The slot is added before the read, so a failing element leaves an empty string behind. For
    // ["a",2,"c"] the result is "a" and "", which also proves that "c" was not visited. The error
    // carries the element's index, counted from zero.
    Error err = ReadEach(*doc, [&](const Value& el) { return ReadString(el, &got.emplace_back()); });
    EXPECT_EQ(Msg(err), c.want_err) << c.doc;
    EXPECT_EQ(got, c.want) << c.doc;
  }
}

TEST(JsonFields, ReadEachMemberKeepsOrderAndDuplicatesAndNamesTheFailingKey) {
  struct Case {
    const char* doc;
    const char* want_err;
    std::vector<std::string> want;  // key=value in the order read
  } cases[] = {
      {R"({"a":"x","b":"y","a":"z"})", "", {"a=x", "b=y", "a=z"}},
      {"null", "", {}},
      {"{}", "", {}},
      {R"(["a"])", "cannot read array as object", {}},
      {R"({"a":"x","b":2,"c":"z"})", "b: cannot read number as string", {"a=x", "b="}},
  };
  for (const auto& c : cases) {
    Result<Value> doc = Parse(c.doc);
    ASSERT_TRUE(doc.ok()) << c.doc;
    std::vector<std::string> got;
    // The callback records the pair before it returns the error, so the failing member appears as
    // "b=" and the missing "c" shows that the loop stopped there. A repeated key is passed on once
    // per occurrence, so "a" arrives with "x" and later with "z".
    Error err = ReadEachMember(*doc, [&](const std::string& key, const Value& v) {
      std::string s;
      Error e = ReadString(v, &s);
      got.push_back(key + "=" + s);
      return e;
    });
    EXPECT_EQ(Msg(err), c.want_err) << c.doc;
    EXPECT_EQ(got, c.want) << c.doc;
  }
}

TEST(JsonFields, WriterLeavesZeroOutOrWritesNull) {
  std::string out;
  Writer w(&out);
  w.BeginObject();
  // Literals and std::string values are both tried, as an empty one of either type must drop the
  // key along with the value.
  w.FieldIfAny("s0", "").FieldIfAny("s1", "a").FieldIfAny("s2", std::string()).FieldIfAny("s3", std::string("b"));
  w.FieldIfAny("b0", false).FieldIfAny("b1", true);
  // Negative zero compares equal to zero and is left out like it; only d2 appears in the result.
  w.FieldIfAny("d0", 0.0).FieldIfAny("d1", -0.0).FieldIfAny("d2", 1.5);
  w.FieldIfAny("i0", int64_t{0}).FieldIfAny("i1", -3).FieldIfAny("u1", 4u);
  // Unlike FieldIfAny, NullableField keeps the key and writes null when the optional is empty.
  w.NullableField("n0", std::optional<int64_t>()).NullableField("n1", std::optional<int64_t>(5));
  w.NullableField("n2", std::optional<std::string>("x"));
  // Writes the value that follows the key; NullableField takes it for types that need their own
  // layout. The empty optional o0 yields null.
  auto pair = [](Writer& w, const std::pair<int, int>& p) {
    w.BeginObject().Field("a", p.first).Field("b", p.second).EndObject();
  };
  w.NullableField("o0", std::optional<std::pair<int, int>>(), pair);
  w.NullableField("o1", std::optional<std::pair<int, int>>({1, 2}), pair);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so its last digit shows that the
  // integers are not written by way of double.
  w.Key("ints").Ints(std::array<int64_t, 3>{0, -1, 9007199254740993});
  // An empty list is still written as [], since Key has already put the name down.
  w.Key("none").Ints({});
  w.EndObject();
  EXPECT_EQ(out, R"({"s1":"a","s3":"b","b1":true,"d2":1.5,"i1":-3,"u1":4,"n0":null,"n1":5,"n2":"x",)"
                 R"("o0":null,"o1":{"a":1,"b":2},"ints":[0,-1,9007199254740993],"none":[]})");
}

}  // namespace
}  // namespace daze::json
