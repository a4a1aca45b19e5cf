// The INI reader: sections and keys found, and the parse by lines with errors
// that name the line.
#include "config/conf/ini.h"

#include "base/core/text.h"

namespace daze::conf {

// Turns INI text into ordered sections of ordered key-value pairs and looks them up again.
// ParseIni makes one pass over the text, keeps the current section as an index, and hands headers
// to SectionNamed and pairs to Put, which both merge a repeat into the earlier entry. The Find
// methods scan linearly and return pointers into the vectors, valid only until those change.
const std::string* IniSection::Find(std::string_view key) const {
  for (const auto& [k, v] : keys) {
    if (k == key) return &v;
  }
  return nullptr;
}

const IniSection* IniFile::Find(std::string_view name) const {
  for (const IniSection& s : sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

namespace {

IniSection* SectionNamed(IniFile& file, std::string_view name) {
  for (IniSection& s : file.sections) {
    if (s.name == name) return &s;
  }
  file.sections.push_back(IniSection{std::string(name), {}});
  return &file.sections.back();
}

void Put(IniSection& section, std::string_view key, std::string_view value) {
  for (auto& [k, v] : section.keys) {
    if (k == key) {
      v.assign(value);
      return;
    }
  }
  section.keys.emplace_back(std::string(key), std::string(value));
}

}  // namespace

Result<IniFile> ParseIni(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  IniFile file;
  file.sections.push_back(IniSection{std::string(kDefaultSection), {}});
  // An index rather than a pointer, because SectionNamed may add a section and the vector can then
  // move its elements.
  size_t current = 0;
  int number = 0;
  while (!text.empty()) {
    ++number;
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // A lone "[" fails here too, so the line has at least two characters when size() - 2 is
      // taken below.
      if (line.back() != ']') return Errorf("line {}: unclosed section: {}", number, Quote(line));
      std::string_view name = TrimSpace(line.substr(1, line.size() - 2));
      if (name.empty()) return Errorf("line {}: empty section name", number);
      IniSection* s = SectionNamed(file, name);
      current = static_cast<size_t>(s - file.sections.data());
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return Errorf("line {}: key-value delimiter not found: {}", number, Quote(line));
    std::string_view key = TrimSpace(line.substr(0, eq));
    if (key.empty()) return Errorf("line {}: empty key name", number);
    std::string_view value = TrimSpace(line.substr(eq + 1));
    // The size test leaves a lone quote mark as it is, while "" becomes an empty value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    Put(file.sections[current], key, value);
  }
  return file;
}

}  // namespace daze::conf
