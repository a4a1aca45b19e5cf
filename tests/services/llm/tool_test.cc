// Typed tools: decoding arguments through ArgReader and holding a decoder
// against its hand-written schema.
#include <gtest/gtest.h>

#include "services/llm/llm.h"

namespace daze::llm {
namespace {

// Argument type for the tests: Schema is what a caller is told, Read is what the decoder does. The
// two std::optional members are the two keys left out of "required", and CheckSchema compares
// exactly that pairing.
struct FindArgs {
  std::string query;
  std::optional<int64_t> limit;
  std::vector<std::string> kinds;
  std::optional<bool> archived;

  static json::Value Schema() {
    return json::Parse(R"({"type":"object","properties":{
      "query":{"type":"string","description":"words to look for"},
      "limit":{"type":"integer","description":"most results"},
      "kinds":{"type":"array","items":{"type":"string"},"description":"kinds of record"},
      "archived":{"type":"boolean","description":"include archived records"}},
      "required":["query","kinds"]})")
        .value();
  }
  static FindArgs Read(ArgReader& r) {
    // A braced list is evaluated left to right, so the keys are read in field order. That is why
    // empty arguments, which lack both "query" and "kinds", are reported as missing "query".
    return {r.Text("query"), r.OptionalInt("limit"), r.Texts("kinds"), r.OptionalBool("archived")};
  }
};

TEST(Tool, ArgumentsAreDecodedOrRefused) {
  std::vector<FindArgs> got;
  // The callback holds got by reference, so got has to outlive the tool and the definition made
  // from it.
  Tool<FindArgs> find{"find", "Finds records.", [&](const Context&, const FindArgs& a) -> Result<json::Value> {
                        got.push_back(a);
                        return json::Value(static_cast<int64_t>(got.size()));
                      }};
  ToolDef def = find.Def();
  EXPECT_EQ(def.Name, "find");
  EXPECT_EQ(def.Schema, FindArgs::Schema());

  // Rows at the edges: 3.0 counts as the integer 3 while 2.5 does not, null stands for an absent
  // optional, and an empty string is read as an object without keys, so its error is a missing
  // argument and not bad JSON.
  const struct {
    std::string args;
    std::string err;  // empty: decoded
  } cases[] = {
      {R"({"query":"Ring","kinds":["site"],"limit":3.0})", ""},
      {R"({"query":"Ring","kinds":[],"limit":null,"archived":true})", ""},
      {R"({"kinds":["site"]})", "missing argument \"query\""},
      {R"({"query":7,"kinds":[]})", "argument \"query\" must be a string"},
      {R"({"query":"x","kinds":["a",1]})", "argument \"kinds\" must be a list of strings"},
      {R"({"query":"x","kinds":[],"limit":2.5})", "argument \"limit\" must be an integer"},
      {"", "missing argument \"query\""},
      {"[1]", "the arguments must be a JSON object"},
      {"{", "the arguments are not JSON"},
  };
  for (const auto& c : cases) {
    auto res = def.Run(Context::Background(), c.args);
    if (c.err.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(res.ok()) << c.args << ": " << res.error().message();
    } else {
      ASSERT_FALSE(res.ok()) << c.args;
      // Only the start is compared, which leaves room for detail after it.
      EXPECT_TRUE(res.error().message().starts_with(c.err)) << res.error().message();
    }
  }
  // Two of the nine rows decode, so a count of 2 also shows that no refused call reached the
  // callback. It must be an ASSERT because got[0] and got[1] are indexed next.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].limit, 3);
  EXPECT_EQ(got[0].kinds, std::vector<std::string>{"site"});
  EXPECT_EQ(got[1].limit, std::nullopt);
  EXPECT_EQ(got[1].archived, true);
}

TEST(Tool, CheckSchemaHoldsTheDecoderAgainstTheSchema) {
  auto uses = [] {
    // All four keys are present with the right types, so no read fails and the recorded uses cover
    // the whole decoder.
    json::Value full = json::Parse(R"({"query":"q","limit":1,"kinds":[],"archived":false})").value();
    ArgReader r(full);
    (void)FindArgs::Read(r);
    EXPECT_FALSE(r.err());
    return r.uses();
  }();
  EXPECT_FALSE(CheckSchema(FindArgs::Schema(), uses));

  // Every row edits a fresh schema, so one row's damage cannot leak into the next.
  auto edit = [](std::function<void(json::Value&)> f) {
    json::Value s = FindArgs::Schema();
    f(s);
    return s;
  };
  const struct {
    std::string name;
    json::Value schema;
    std::string err;
  } cases[] = {
      {"a key the schema lacks", edit([](json::Value& s) { s.Find("properties")->Erase("limit"); }),
       "the decoder reads \"limit\", which the schema does not describe"},
      {"required only by the schema",
       edit([](json::Value& s) { s.Find("required")->Append("limit"); }),
       "\"limit\" is optional by the decoder but required by the schema"},
      {"required only by the decoder", edit([](json::Value& s) { s.Set("required", json::Array{"query"}); }),
       "\"kinds\" is required by the decoder but optional by the schema"},
      {"a property never read",
       edit([](json::Value& s) {
         // The new property carries a description, otherwise the row could also trip the check for
         // missing descriptions.
         s.Find("properties")->Set("color", json::Object{{"type", "string"}, {"description", "c"}});
       }),
       "the schema describes \"color\", which the decoder never reads"},
      {"no description", edit([](json::Value& s) { s.Find("properties")->Find("query")->Erase("description"); }),
       "the schema gives \"query\" no description"},
      {"not an object", edit([](json::Value& s) { s.Set("type", "array"); }),
       "the schema is not of type \"object\""},
  };
  for (const auto& c : cases) {
    Error err = CheckSchema(c.schema, uses);
    // An unset Error becomes "", so a schema that wrongly passes shows up as a plain text
    // mismatch.
    EXPECT_EQ(err ? err.message() : "", c.err) << c.name;
  }
}

}  // namespace
}  // namespace daze::llm
