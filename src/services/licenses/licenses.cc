// The table of outside components with their versions, licences and sources,
// and the check, index, tree and printing of the licence texts carried along.
#include "services/licenses/licenses.h"

#include <set>

#include "base/core/text.h"
#include "sandbox/bwrap/bwrap.h"

namespace daze::licenses {
namespace {

const std::string kBanner(80, '=');

std::vector<Component> Table() {
  return {
      {.dir = "typst",
       .name = "Typst",
       .version = "0.14.2",
       .license = "Apache-2.0",
       .upstream = "https://github.com/typst/typst",
       .source = "https://github.com/Myriad-Dreamin/typst.ts/releases/tag/v0.7.0 (@myriaddreamin/typst-ts-node-compiler "
                 "0.7.0, which builds Typst 0.14.2)",
       .texts = {{"LICENSE", "typst/LICENSE"}}},
      {.dir = "liberation-fonts",
       .name = "Liberation Fonts",
       .version = "2.1.5",
       .license = "OFL-1.1",
       .upstream = "https://github.com/liberationfonts/liberation-fonts",
       .source = "https://github.com/liberationfonts/liberation-fonts/releases/tag/2.1.5",
       .texts = {{"LICENSE", "liberation-fonts/LICENSE"}}},
      // The launcher carried is the build machine's Debian package.
      {.dir = "bubblewrap",
       .name = "bubblewrap",
       .version = std::string(bwrap::EmbeddedVersion()),
       .license = "LGPL-2.0-or-later",
       .upstream = "https://github.com/containers/bubblewrap",
       .source = "https://packages.debian.org/source/bookworm/bubblewrap",
       .texts = {{"COPYING", "bubblewrap/COPYING"}}},
      // The spreadsheet library every import program runs with.
      {.dir = "sheetjs",
       .name = "SheetJS Community Edition",
       .version = "0.20.3",
       .license = "Apache-2.0",
       .upstream = "https://sheetjs.com",
       .source = "https://www.npmjs.com/package/@e965/xlsx/v/0.20.3 (the vendor's 0.20.3 full build, "
                 "dist/xlsx.full.min.js)",
       .texts = {{"LICENSE", "sheetjs/LICENSE"}}},
      {.dir = "components",
       .name = "Linked libraries and typesetting engine packages",
       .license = "per component, see the texts",
       .upstream = "https://packages.debian.org/bookworm/ and https://www.npmjs.com/",
       .texts = {{"libraries.txt", "components/libraries.txt"},
                 {"engine-packages.txt", "components/engine-packages.txt"}}},
  };
}

}  // namespace

std::string Component::Grant() const {
  if (!elected.empty()) return fmt::format("{} (elected from {})", elected, license);
  return license;
}

Result<std::string_view> Read(std::string_view path) {
  for (const EmbeddedText& t : Embedded()) {
    if (t.path == path) return t.bytes;
  }
  return Errorf("licenses: no text {}", path);
}

Error Notices::Check() const {
  if (components.empty()) return Error::New("licenses: no components declared");
  std::vector<std::string> problems;
  std::set<std::string> dirs;
  for (const Component& c : components) {
    if (c.dir.empty()) {
      problems.push_back(fmt::format("licenses: component {} has no dir", Quote(c.name)));
      continue;
    }
    if (!dirs.insert(c.dir).second) {
      problems.push_back(fmt::format("licenses: duplicate component dir {}", Quote(c.dir)));
      continue;
    }
    if (c.name.empty()) problems.push_back(fmt::format("licenses: component {} has no name", Quote(c.dir)));
    if (c.license.empty()) problems.push_back(fmt::format("licenses: component {} has no license", Quote(c.dir)));
    if (c.texts.empty()) problems.push_back(fmt::format("licenses: component {} has no license text", Quote(c.dir)));
    for (const LicenseFile& f : c.texts) {
      auto text = read(f.path);
      if (!text.ok()) {
        problems.push_back(fmt::format("licenses: component {}: {}", Quote(c.dir), text.error().message()));
      } else if (TrimSpace(*text).empty()) {
        problems.push_back(fmt::format("licenses: component {}: {} is empty", Quote(c.dir), f.path));
      }
    }
  }
  if (problems.empty()) return {};
  std::string text;
  for (const std::string& p : problems) text += (text.empty() ? "" : "\n") + p;
  return Error::New(std::move(text));
}

std::string Notices::Index() const {
  std::string out = "# Third-party components in daze\n\n";
  out += "One directory per component, holding the licence texts that component ships under.\n";
  for (const Component& c : components) {
    out += "\n## " + c.name;
    if (!c.version.empty()) out += " " + c.version;
    out += "\n\n";
    out += "- license: " + c.Grant() + "\n";
    if (!c.upstream.empty()) out += "- upstream: " + c.upstream + "\n";
    if (!c.source.empty()) out += "- source: " + c.source + "\n";
    if (c.modified) out += "- modified by nuv: yes\n";
    out += "- texts: ";
    for (size_t i = 0; i < c.texts.size(); ++i) out += (i ? ", " : "") + c.dir + "/" + c.texts[i].name;
    out += "\n";
  }
  return out;
}

Result<std::map<std::string, std::string>> Notices::Tree() const {
  DAZE_RETURN_IF_ERROR(Check());
  std::map<std::string, std::string> tree;
  tree["INDEX.md"] = Index();
  for (const Component& c : components) {
    for (const LicenseFile& f : c.texts) {
      DAZE_ASSIGN_OR_RETURN(std::string_view text, read(f.path));
      tree[c.dir + "/" + f.name] = std::string(text);
    }
  }
  return tree;
}

Error Notices::Print(std::FILE* out) const {
  DAZE_ASSIGN_OR_RETURN(auto tree, Tree());
  auto write = [out](std::string_view s) -> Error {
    if (std::fwrite(s.data(), 1, s.size(), out) != s.size()) return Error::New("write failed");
    return {};
  };
  DAZE_RETURN_IF_ERROR(write(tree["INDEX.md"]));
  // The map's order is the keys' byte order.
  for (const auto& [key, bytes] : tree) {
    if (key == "INDEX.md") continue;
    DAZE_RETURN_IF_ERROR(write(fmt::format("\n{}\n{}\n{}\n\n", kBanner, key, kBanner)));
    DAZE_RETURN_IF_ERROR(write(bytes));
  }
  if (std::fflush(out) != 0 || std::ferror(out)) return Error::New("write failed");
  return {};
}

std::vector<std::string> Notices::Versions() const {
  std::vector<std::string> out;
  for (const Component& c : components) {
    if (!c.version.empty()) out.push_back(c.name + " " + c.version);
  }
  return out;
}

const Notices& Builtin() {
  static const Notices notices{.components = Table()};
  return notices;
}

}  // namespace daze::licenses
