// The licence notices of the outside components daze is built with: a fixed
// table describing each component, the licence texts the executable carries
// (gathered when it is built), and the printing of both (-licenses) and of
// their versions (the end of -version).
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::licenses {

// One licence file of a component: its name in the component's directory
// and the path of the carried text ("typst/LICENSE").
struct LicenseFile {
  std::string name;
  std::string path;
};

struct Component {
  std::string dir;       // unique directory in the printed tree
  std::string name;      // display name
  std::string version;   // may be empty
  std::string license;   // SPDX expression, or a sentence for a row of many items
  std::string elected;   // the licence chosen where `license` offers a choice
  std::string upstream;  // may be empty
  std::string source;    // where this version's source is; may be empty
  bool modified = false;
  std::vector<LicenseFile> texts;

  // `license`, or "<elected> (elected from <license>)".
  std::string Grant() const;
};

// A carried text (generated when the executable is built).
struct EmbeddedText {
  std::string_view path;
  std::string_view bytes;
};
const std::vector<EmbeddedText>& Embedded();

// The carried text at a path below "texts"; "licenses: no text %s" when
// there is none.
Result<std::string_view> Read(std::string_view path);

// A table and where its texts come from.
struct Notices {
  std::vector<Component> components;
  std::function<Result<std::string_view>(std::string_view path)> read = Read;

  // Every problem of the table and its texts, one per line.
  Error Check() const;
  // The text of INDEX.md.
  std::string Index() const;
  // INDEX.md and "<dir>/<name>" of every text; Check's error otherwise.
  Result<std::map<std::string, std::string>> Tree() const;
  // The index, then every file under its banner in byte order of the keys.
  // Nothing is written when the tree cannot be made.
  Error Print(std::FILE* out) const;
  // "<name> <version>" of every row with a version, in table order.
  std::vector<std::string> Versions() const;
};

// This build's table with its carried texts.
const Notices& Builtin();

}  // namespace daze::licenses
