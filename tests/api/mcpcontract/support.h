// Helpers of the connector-contract tests: the small valid test document and
// edits of it by JSON pointer.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "testlib/testpaths.h"

namespace daze::mcpcontract::test {

// A document that fails to parse is recorded as a test failure and a default Value comes back, so
// the calling test goes on and may report follow-up mismatches. Binary mode hands the parser the
// file's bytes unchanged.
inline json::Value Fixture() {
  std::ifstream in(testpaths::Source("tests/api/mcpcontract/testdata/contract.json"), std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  Result<json::Value> doc = json::Parse(buf.str());
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  return doc.ok() ? std::move(*doc) : json::Value();
}

inline std::string Unescape(std::string_view t) { return json::PointerUnescape(t); }

// The value at a pointer ("/a/b/0"), created as an object member when
// missing; list elements must exist.
inline json::Value& At(json::Value& doc, std::string_view pointer) {
  json::Value* cur = &doc;
  // Starting at 1 skips the leading slash, so "/a/b" gives "a" and then "b"; the empty pointer
  // never enters the loop and names the document itself.
  size_t pos = 1;
  while (pos <= pointer.size() && !pointer.empty()) {
    size_t next = pointer.find('/', pos);
    // Splitting comes before unescaping, since an escaped "~1" inside a token becomes a slash that
    // must not split it.
    std::string token = Unescape(pointer.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (json::Array* list = cur->as_array()) {
      cur = &(*list)[std::stoul(token)];
    } else if (json::Value* member = cur->Find(token)) {
      cur = member;
    } else {
      cur = &cur->Set(token, nullptr);
    }
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return *cur;
}

inline void Set(json::Value& doc, std::string_view pointer, json::Value v) { At(doc, pointer) = std::move(v); }

inline void Erase(json::Value& doc, std::string_view pointer) {
  // Cutting at the last slash turns "/a/b/0" into the parent "/a/b" and the name "0". The parent
  // is looked up with At, so a missing one is created on the way.
  size_t slash = pointer.rfind('/');
  json::Value& parent = At(doc, pointer.substr(0, slash));
  std::string name = Unescape(pointer.substr(slash + 1));
  if (json::Array* list = parent.as_array()) list->erase(list->begin() + static_cast<long>(std::stoul(name)));
  else parent.Erase(name);
}

inline json::Value J(std::string_view text) {
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : json::Value();
}

inline std::string Text(const json::Value& v) { return json::Encode(v).value(); }

}  // namespace daze::mcpcontract::test
