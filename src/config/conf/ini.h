// A small INI reader for the configuration file.
//
// Dialect:
// - Lines end in "\n" (a "\r" before it is dropped); a UTF-8 byte order mark
//   at the start is skipped. Surrounding white space of every line is ignored.
// - Blank lines are skipped; a line whose first character is "#" or ";" is a
//   comment. There are no inline comments: a "#" or ";" after a value
//   belongs to the value.
// - "[name]" opens a section; names are case-sensitive and trimmed. Keys
//   written before the first header belong to the section "DEFAULT", which is
//   always the first section; an explicit "[DEFAULT]" header continues it.
//   A header repeated later continues the earlier section.
// - "key = value": the first "=" separates the key from the value; both are
//   trimmed; keys are case-sensitive. A value wholly enclosed in one pair of
//   double quotes loses them (nothing inside is unescaped). A key repeated
//   within a section keeps its first position and its last value.
// - Errors name the line: `line 3: key-value delimiter not found: "listen"`,
//   `line 1: unclosed section: "[server"`, `line 2: empty section name`,
//   `line 4: empty key name`.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/error.h"

namespace daze::conf {

struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;  // file order

  // The value of key, or nullptr.
  const std::string* Find(std::string_view key) const;
};

struct IniFile {
  std::vector<IniSection> sections;  // file order; "DEFAULT" first

  const IniSection* Find(std::string_view name) const;
};

inline constexpr std::string_view kDefaultSection = "DEFAULT";

Result<IniFile> ParseIni(std::string_view text);

}  // namespace daze::conf
