/*
 * Applies JSON merge patches from a table and checks that unparsable input gives a syntax error.
 * Results are compared as exact text, so member order and the spelling of numbers matter as well
 * as the values.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace daze::json {
namespace {

// A null in the patch removes the member, but a null already in the target stays. Arrays are
// replaced whole, and a patch that is no object replaces the target. A target that is no object
// counts as empty: [1,2] patched with {"a":"b","c":null} gives {"a":"b"}.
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
      {R"({"e":null})", R"({"a":1})", R"({"e":null,"a":1})"},
      {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
      {"{}", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
      // Numbers keep their literals, nested members are kept, what follows
      // the first value is not read.
      {R"({"n":12.30,"o":{"x":1.0,"y":"<"}})", R"({"o":{"y":2E3}}) trailing)", R"({"n":12.30,"o":{"x":1.0,"y":2E3}})"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = MergePatch(c.target, c.patch);
    ASSERT_TRUE(got.ok()) << c.target << " + " << c.patch << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.target << " + " << c.patch;
  }
}

TEST(MergePatch, UnreadableTextIsTheReadingError) {
  // The fault lies in the target, then in the patch, then in an empty target, which is not taken
  // for an empty object.
  for (auto [target, patch] : {std::pair{"{", "{}"}, std::pair{"{}", "{\"a\":}"}, std::pair{"", "{}"}}) {
    Result<std::string> got = MergePatch(target, patch);
    ASSERT_FALSE(got.ok()) << target << " + " << patch;
    EXPECT_TRUE(Is(got.error(), ErrSyntax)) << got.error().message();
  }
}

}  // namespace
}  // namespace daze::json
