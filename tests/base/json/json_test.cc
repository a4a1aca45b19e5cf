// Tests of the JSON reader and writer: byte-exact escapes, shortest doubles,
// number literals as written, member order, syntax errors, depth, deep equality.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/json.h"
#include "base/json/writer.h"

namespace daze::json {
namespace {

// Sends values through Parse, Encode and Writer and compares the exact bytes, since number
// literals, member order and escapes are all part of the expected result. Most cases go through
// the two helpers, which encode a value or parse and encode a text, in insertion or sorted order.
// The remaining tests look at the value itself, at its conversions and comparisons, and at the
// errors for bad syntax, excessive depth and numbers that JSON cannot express.
std::string Enc(const Value& v, Order order = Order::kInsertion) {
  auto r = Encode(v, {.order = order});
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : "";
}

// A failed expectation does not end the test, so the empty result on failure keeps the missing
// value from being read.
std::string RoundTrip(std::string_view in, Order order = Order::kInsertion) {
  auto v = Parse(in);
  EXPECT_TRUE(v.ok()) << in << ": " << v.error().message();
  return v.ok() ? Enc(*v, order) : "";
}

TEST(Json, StringEscapingIsByteExact) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"Straße ÄÖÜ €", "\"Straße ÄÖÜ €\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xC3", R"("\ufffd")"},               // truncated sequence
      {"\xC0\xAF", R"("\ufffd\ufffd")"},     // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xE2\x82x", R"("\ufffd\ufffdx")"},
      {"0123456789abcdef<0123456789abcdef", R"("0123456789abcdef\u003c0123456789abcdef")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Enc(Value(c.in)), c.want) << c.in;
}

// Plain digits are used from 1e-6 up to below 1e21, an exponent outside that range: 1e20 is
// written out in full but 1e21 is "1e+21", and 1e-7 is not "0.0000001". The last case is already
// rounded by the C++ literal, as 2^53 + 1 has no double of its own.
TEST(Json, DoublesInShortestRoundTripForm) {
  struct Case {
    double d;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {10, "10"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {-12.5, "-12.5"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {123456789012345680000.0, "123456789012345680000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendDouble(&out, c.d));
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(Enc(Value(c.d)), c.want);
    // And it reads back to the same double.
    auto back = Parse(out);
    ASSERT_TRUE(back.ok());
    // Zero and negative zero compare equal here, so the sign of "-0" is covered by the text
    // comparison above.
    EXPECT_EQ(*back->as_double(), c.d) << out;
  }
}

TEST(Json, NonFiniteNumbersFailToEncode) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    // Encode reports the bad number as its result even when it is nested in an object; the Writer
    // has no result to return and keeps the error for the caller to ask for.
    auto r = Encode(Value(Object{{"a", d}}));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), ErrUnsupportedValue));
    std::string out;
    Writer w(&out);
    w.Double(d);
    EXPECT_TRUE(Is(w.error(), ErrUnsupportedValue));
  }
}

TEST(Json, NumberLiteralsKeptAsWritten) {
  // The literals survive because a parsed number keeps its text: 12.30 retains its last zero and
  // 1e400 passes although no double holds it.
  EXPECT_EQ(RoundTrip(R"([12.30,1e400,-0,1E+2,0.000000001,123456789012345678901234567890])"),
            R"([12.30,1e400,-0,1E+2,0.000000001,123456789012345678901234567890])");
  auto v = Parse("[12.30, 1e400, 7, -9223372036854775808, 9223372036854775808, 2.0]");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->At(0).as_double(), 12.3);
  // Range is checked on conversion, not on parsing, so the document itself was accepted.
  EXPECT_EQ(v->At(1).as_double(), std::nullopt);  // does not fit a double
  EXPECT_EQ(v->At(2).as_int64(), 7);
  EXPECT_EQ(v->At(3).as_int64(), std::numeric_limits<int64_t>::min());
  // One above the largest int64. The next element, 2.0, is whole but has no integer literal, so it
  // is refused as well.
  EXPECT_EQ(v->At(4).as_int64(), std::nullopt);
  EXPECT_EQ(v->At(5).as_int64(), std::nullopt);
  // The canonical form rewrites numbers; a literal beyond double fails.
  auto c = Encode(*v, {.canonical_numbers = true});
  EXPECT_FALSE(c.ok());
  auto v2 = Parse("[12.30,1E+2,0.000000001,2.0]");
  // Each literal is rewritten in the shortest form of its double: 12.30 loses its zero, 1E+2
  // becomes 100 and 2.0 becomes 2.
  EXPECT_EQ(*Encode(*v2, {.canonical_numbers = true}), "[12.3,100,1e-9,2]");
}

TEST(Json, MemberOrderAndDuplicates) {
  const char* doc = R"({"b":1,"a":{"z":1,"Z":2,"é":3,"e":4},"b":2,"A":[{"y":1,"x":2}]})";
  EXPECT_EQ(RoundTrip(doc), doc);
  // Keys sort by bytes, so "Z" comes before "e" and "é", which starts with 0xC3, comes after "z".
  // The order applies inside nested objects and arrays too. Of the two "b" members only the later
  // one is written.
  EXPECT_EQ(RoundTrip(doc, Order::kSorted), R"({"A":[{"x":2,"y":1}],"a":{"Z":2,"e":4,"z":1,"é":3},"b":2})");
  auto v = Parse(doc);
  EXPECT_EQ(v->Get("b").as_int64(), 2);  // the later value wins
  EXPECT_TRUE(v->Get("missing").is_null());
  // Both "b" members are still stored and counted; only the lookup settles on the later one.
  EXPECT_EQ(v->size(), 4u);
}

TEST(Json, ParsedStringsAreValidUtf8) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("\u00e4\u20ac\ud83d\ude00")", "ä€\xF0\x9F\x98\x80"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {"\"a\xffz\"", "a\xEF\xBF\xBDz"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\/\"\\\b\f\n\r\t")", "/\"\\\b\f\n\r\t"},
      {R"("\u0000")", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().message();
    ASSERT_TRUE(v->is_string());
    EXPECT_EQ(*v->as_string(), c.want) << c.in;
  }
}

TEST(Json, SyntaxErrors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"01", "invalid character '1' after top-level value"},
      {"1.", "unexpected end of JSON input"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
  };
  // The message names the character and the place in the grammar. In "01" the number ends after
  // the leading 0, so the 1 is reported as following the top-level value; input that merely stops
  // short gives the end-of-input message instead.
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_FALSE(v.ok()) << c.in;
    EXPECT_EQ(v.error().message(), c.want) << c.in;
    // The error can be recognised both by the sentinel and by its type.
    EXPECT_TRUE(Is(v.error(), ErrSyntax));
    EXPECT_NE(As<SyntaxError>(v.error()), nullptr);
  }
  EXPECT_TRUE(Parse(" \t\r\n{ \"a\" : [ 1 , true , false , null ] } \n").ok());
}

TEST(Json, FirstValueModeIgnoresWhatFollows) {
  const ParseOptions first{.first_value = true};
  struct Case {
    const char* in;
    const char* want;  // the value read, encoded; empty: a syntax error
  } cases[] = {
      {"{} {}", "{}"},
      {" [1,2]x", "[1,2]"},
      {"01", "0"},
      {"null garbage", "null"},
      {"\"a\"\"b\"", "\"a\""},
      {"{\"a\":1", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in, first);
    // An empty expectation means failure: this mode ignores text after a complete value but does
    // not complete a cut one, so {"a":1 still fails.
    if (*c.want == 0) {
      EXPECT_FALSE(v.ok()) << c.in;
      continue;
    }
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().message();
    EXPECT_EQ(Encode(*v).value(), c.want) << c.in;
  }
}

TEST(Json, DepthLimit) {
  // The default limit is inclusive: 1000 nested arrays parse and 1001 do not.
  std::string ok(1000, '[');
  ok += std::string(1000, ']');
  EXPECT_TRUE(Parse(ok).ok());
  std::string deep(1001, '[');
  deep += std::string(1001, ']');
  auto v = Parse(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), "exceeded max depth");
  // Far beyond any stack: refused without running out of it.
  std::string huge(10'000'000, '[');
  EXPECT_FALSE(Parse(huge).ok());
  std::string objs;
  for (int i = 0; i < 3; ++i) objs += "{\"a\":";
  objs += "1}}}";
  // Only containers count towards the depth: three objects around the number 1 need a limit of 3,
  // not 4.
  EXPECT_FALSE(Parse(objs, {.max_depth = 2}).ok());
  EXPECT_TRUE(Parse(objs, {.max_depth = 3}).ok());
}

TEST(Json, BuilderAndWriter) {
  Value v = Object{{"id", "x<y"}, {"n", 3}, {"big", uint64_t{18446744073709551615u}}, {"f", 0.5},
                   {"tags", Array{"a", nullptr, true}}, {"empty", Object{}}};
  // Setting an existing key changes its value in place, so "n" stays second; a new key goes to the
  // end.
  v.Set("n", -4);
  v.Set("added", Value::EmptyArray());
  EXPECT_EQ(Enc(v), R"({"id":"x\u003cy","n":-4,"big":18446744073709551615,"f":0.5,"tags":["a",null,true],)"
                    R"("empty":{},"added":[]})");
  v.Append(1);  // not an array: replaced
  EXPECT_EQ(Enc(v), "[1]");

  // A default Value is turned into an object by the first Set.
  Value o;
  o.Set("b", 1);
  o.Set("a", Array{1.5, "s"});
  o.Set("b", 2);
  EXPECT_EQ(Enc(o), R"({"b":2,"a":[1.5,"s"]})");
  EXPECT_TRUE(o.Erase("b"));
  EXPECT_EQ(Enc(o), R"({"a":[1.5,"s"]})");

  std::string out;
  Writer w(&out);
  // An empty optional drops its key here, so "none" is absent from the output, whereas "some" is
  // written as a plain 5.
  std::optional<int> none, some = 5;
  w.BeginObject()
      .Field("items", Value(Array{Object{{"k", "v"}}}))
      .Field("total", 2)
      .Field("u", 7u)
      .Field("s", std::string("<&>"))
      .Field("ok", false)
      .OptionalField("none", none)
      .OptionalField("some", some)
      .Key("list")
      .Strings({"a", "b"})
      .Key("nested")
      .BeginArray()
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .Null()
      .EndArray()
      .Key("raw")
      .Raw(R"({"x":1})")
      .EndObject();
  EXPECT_EQ(out, R"({"items":[{"k":"v"}],"total":2,"u":7,"s":"\u003c\u0026\u003e","ok":false,"some":5,)"
                 R"("list":["a","b"],"nested":[{},[],null],"raw":{"x":1}})");
  EXPECT_FALSE(w.error());
}

TEST(Json, ValuesCompareDeeply) {
  // Numbers compare by value, not by literal, so the parsed 2.0 equals the integer 2. The kind
  // still matters: 1 and "1" differ.
  EXPECT_EQ(*Parse(R"({"a":[1,2.0,"x"]})"), Value(Object{{"a", Array{1, 2, "x"}}}));
  EXPECT_NE(*Parse(R"({"a":1})"), *Parse(R"({"a":"1"})"));
  EXPECT_TRUE(Value::FromLiteral("1.50").ok());
  // The whole text must be one JSON number, so a leading zero or an exponent without digits is
  // refused.
  EXPECT_FALSE(Value::FromLiteral("01").ok());
  EXPECT_FALSE(Value::FromLiteral("1e").ok());
  EXPECT_EQ(Enc(*Value::FromLiteral("1.50")), "1.50");
}

}  // namespace
}  // namespace daze::json
