// Tests of JSON merge patches: a table of targets, patches and results, and the
// reading error of a text that does not parse.
#include <gtest/gtest.h>

#include <string>

#include "base/json/json.h"

namespace daze::json {
namespace {

TEST(MergePatch, MergesByTheRules) {
  struct Case {
    std::string target, patch, want;
  } cases[] = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", R"({})"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
      {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
      {R"({"a":"foo"})", "null", "null"},
      {R"({"a":"foo"})", R"("bar")", R"("bar")"},
      {R"({"e":null})", R"({"a":1})", R"({"a":1,"e":null})"},
      {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
      {"{}", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
      // Numbers keep their literals, nested members are kept, what follows
      // the first value is not read, members are written by key.
      {R"({"n":12.30,"o":{"x":1.0,"y":"<"}})", R"({"o":{"y":2E3}}) trailing)", R"({"n":12.30,"o":{"x":1.0,"y":2E3}})"},
      {R"({"x":1.50})", R"({"a":{"b":null,"c":2}})", R"({"a":{"c":2},"x":1.50})"},
      {R"({"z":[{"b":1,"a":2}],"y":{"d":1,"c":2}})", R"({"m":{"q":1,"p":null}})",
       R"({"m":{"q":1},"y":{"c":2,"d":1},"z":[{"a":2,"b":1}]})"},
      {R"({"n":12345678901234567890123})", R"({"k":-0.000})", R"({"k":-0.000,"n":12345678901234567890123})"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = MergePatch(c.target, c.patch);
    ASSERT_TRUE(got.ok()) << c.target << " + " << c.patch << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.target << " + " << c.patch;
  }
}

TEST(MergePatch, UnreadableTextIsTheReadingError) {
  for (auto [target, patch] : {std::pair{"{", "{}"}, std::pair{"{}", "{\"a\":}"}, std::pair{"", "{}"}}) {
    Result<std::string> got = MergePatch(target, patch);
    ASSERT_FALSE(got.ok()) << target << " + " << patch;
    EXPECT_TRUE(Is(got.error(), ErrSyntax)) << got.error().message();
  }
}

}  // namespace
}  // namespace daze::json
