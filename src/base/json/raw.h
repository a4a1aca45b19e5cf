// The raw texts of a document's values as they stand in it, for callers that
// must pass on a value exactly as another writer wrote it (spacing, number
// literals and escapes kept), read by the kernel's parser.
//
//   Result<std::vector<json::RawMember>> m = json::RawMembers(R"({"a": [1, "x"]})");
//   // m->at(0).key == "a", m->at(0).raw == R"([1, "x"])"
//   Result<std::vector<std::string_view>> e = json::RawElements(m->at(0).raw);  // "1", R"("x")"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::json {

// One member of an object: its decoded key and the raw text of its value
// (a view into the text read).
struct RawMember {
  std::string key;
  std::string_view raw;
};

// The members of the object `text` (white space around it allowed), in
// input order, duplicates included. Parse's errors for a text that is no
// JSON; a value of another kind is refused with "cannot read <kind> as object".
Result<std::vector<RawMember>> RawMembers(std::string_view text);
// The elements of the array `text`, likewise ("cannot read <kind> as array").
Result<std::vector<std::string_view>> RawElements(std::string_view text);

}  // namespace daze::json
