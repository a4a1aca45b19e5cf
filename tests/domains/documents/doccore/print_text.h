// Print records as text for the printing tests: a totals ladder one line per
// amount, and a whole record as indented JSON compared with a reviewed file
// under testdata/ (DAZE_UPDATE_GOLDEN=1 rewrites the files after a
// deliberate change; read the diff).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "print/builtins/builtin.h"
#include "print/builtins/print_records.h"
#include "print/render/value.h"
#include "testlib/testpaths.h"

namespace daze::doccore {

// Text parts as written, percents as "<bp>bp", dates as YYYY-MM-DD, money
// in cents.
inline std::string PhraseText(const render::Phrase& p) {
  std::string out;
  for (const render::Value& v : p.Parts) {
    if (const auto* t = v.As<render::Text>()) {
      out += t->V;
    } else if (const auto* pc = v.As<render::Percent>()) {
      out += fmt::format("<{}bp>", pc->V);
    } else if (const auto* d = v.As<render::Date>()) {
      out += d->String();
    } else if (const auto* m = v.As<render::Money>()) {
      out += std::to_string(m->Cents);
    } else {
      out += "?";
    }
  }
  return out;
}

// One line per amount, "label = cents"; a step's sum as "== label = cents".
inline std::string LadderText(const builtins::Totals& t) {
  std::string out;
  for (const builtins::TotalStep& s : t.Steps) {
    for (const builtins::TotalLine& l : s.Lines) out += PhraseText(l.Label) + " = " + std::to_string(l.Amount.Cents) + "\n";
    if (s.Sum) out += "== " + PhraseText(s.Sum->Label) + " = " + std::to_string(s.Sum->Amount.Cents) + "\n";
  }
  return out;
}

// Compact JSON re-written with one member or element per line.
inline std::string IndentJSON(const std::string& in) {
  std::string out;
  int depth = 0;
  bool in_string = false, escaped = false;
  auto newline = [&] { out += "\n" + std::string(static_cast<size_t>(depth) * 2, ' '); };
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) break;
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        if (out.back() != '{' && out.back() != '[') {
          --depth;
          newline();
        }
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out + "\n";
}

inline std::string RecordJSON(const builtins::SampleRecord& r) {
  Result<render::Record> rec = builtins::ToRecord(r);
  if (!rec.ok()) return "ToRecord: " + rec.error().message();
  Result<std::string> json = render::MarshalValue(*rec);
  if (!json.ok()) return "MarshalValue: " + json.error().message();
  return IndentJSON(*json);
}

inline void ExpectGolden(const std::string& file, const std::string& got) {
  const std::filesystem::path path = std::filesystem::path(testpaths::Source("tests/domains/documents/doccore/testdata")) / file;
  if (const char* u = std::getenv("DAZE_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(path, std::ios::binary) << got;
  }
  std::ifstream f(path, std::ios::binary);
  ASSERT_TRUE(f.good()) << "missing " << path;
  std::stringstream want;
  want << f.rdbuf();
  EXPECT_EQ(got, want.str()) << file;
}

}  // namespace daze::doccore
