// The raw texts of a document's values: each exactly as it stands in the
// text (spacing, literals, escapes), refused like Parse for broken JSON and
// by kind for a value of another kind.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json/raw.h"

namespace daze::json {
namespace {

// "key=raw|key=raw", or "! <error>".
std::string Members(std::string_view text) {
  // Errors get the "! " prefix so that a refused text cannot be mistaken for an empty object,
  // which gives "".
  auto m = RawMembers(text);
  if (!m.ok()) return "! " + m.error().message();
  std::string out;
  // The key is joined in its decoded form, the value as raw text. The value is turned into a
  // std::string first because operator+ does not take a string_view.
  for (const RawMember& r : *m) out += (out.empty() ? "" : "|") + r.key + "=" + std::string(r.raw);
  return out;
}

std::string Elements(std::string_view text) {
  auto e = RawElements(text);
  if (!e.ok()) return "! " + e.error().message();
  std::string out;
  for (std::string_view r : *e) out += (out.empty() ? "" : "|") + std::string(r);
  return out;
}

TEST(JsonRaw, MembersKeepTheirValuesAsWritten) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {R"({})", ""},
      {R"( { "a" : 12.30 , "b": [1, {"x": "y"}] } )", R"(a=12.30|b=[1, {"x": "y"}])"},
      {R"({"s\u00e9": "caf\u00e9", "n": null, "t": true})", R"(sé="caf\u00e9"|n=null|t=true)"},
      {R"({"a": 1, "a": 2})", "a=1|a=2"},
      {R"({"a": 1,})", "! invalid character '}' looking for beginning of object key string"},
      {R"({"a": 1} x)", "! invalid character 'x' after top-level value"},
      {R"({"a": 1)", "! unexpected end of JSON input"},
      {R"([1])", "! cannot read array as object"},
      {R"("x")", "! cannot read string as object"},
      {"", "! unexpected end of JSON input"},
  };
  for (const Case& c : cases) EXPECT_EQ(Members(c.text), c.want) << c.text;
}

TEST(JsonRaw, ElementsKeepTheirValuesAsWritten) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {R"([])", ""},
      {R"([ "a\"b" , -1e+2,[ ],{"k": [2, 3]} ])", R"("a\"b"|-1e+2|[ ]|{"k": [2, 3]})"},
      {R"([1 2])", "! invalid character '2' after array element"},
      {R"({"a": 1})", "! cannot read object as array"},
      {R"(nul)", "! unexpected end of JSON input"},
  };
  // Spaces around an element are dropped, but those inside it stay: [ ] keeps its blank. A comma
  // within a nested array or object does not split it.
  for (const Case& c : cases) EXPECT_EQ(Elements(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace daze::json
