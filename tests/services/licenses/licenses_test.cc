// The licence table, its carried texts and their printing.
#include "services/licenses/licenses.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "sandbox/bwrap/bwrap.h"

namespace daze::licenses {
namespace {

// Contains no regex metacharacters, so BannerKeys can paste it into its pattern unescaped.
const std::string kBanner(80, '=');

// Hands back whatever reached the stream even when Print fails, so the tests can also check that a
// refused table wrote nothing. *err is overwritten on each call, success included.
std::string Printed(const Notices& n, Error* err) {
  std::FILE* f = std::tmpfile();
  *err = n.Print(f);
  // The same stream is written and then read. C requires a repositioning call between the two, and
  // reading has to start at the first byte.
  std::rewind(f);
  std::string out;
  char buf[65536];
  // Appending by count keeps any NUL bytes in the text; the loop ends at the first read that
  // yields nothing.
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, got);
  std::fclose(f);
  return out;
}

// The keys printed under banners, in order.
std::vector<std::string> BannerKeys(const std::string& out) {
  std::vector<std::string> keys;
  // A key is one whole line between two banner lines, with a blank line after the second.
  // "\n====\nalpha/COPYING\n====\n\n", at full banner width, yields "alpha/COPYING".
  std::regex banner("\n" + kBanner + "\n([^\n]*)\n" + kBanner + "\n\n");
  for (std::sregex_iterator it(out.begin(), out.end(), banner), end; it != end; ++it) keys.push_back((*it)[1]);
  return keys;
}

TEST(Builtin, PrintsTheIndexThenEveryTextInKeyOrder) {
  const Notices& n = Builtin();
  EXPECT_FALSE(n.Check()) << n.Check().message();
  Error err;
  std::string out = Printed(n, &err);
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(out.starts_with(n.Index())) << out.substr(0, 400);
  EXPECT_TRUE(out.starts_with("# Third-party components in daze\n\n"));
  // Nested banners inside the generated lists come after their own key.
  std::vector<std::string> keys;
  for (const std::string& k : BannerKeys(out)) {
    // The generated lists use the same banner for their own entries. A heading such as
    // "@myriaddreamin/typst-ts-node-compiler 0.7.0 -- LICENSE" has a slash but is dropped for its
    // " -- "; headings without a slash fail the first test.
    if (k.find('/') != std::string::npos && k.find(" -- ") == std::string::npos) keys.push_back(k);
  }
  // Keys sort as plain strings across all components, so bubblewrap comes first here although the
  // table lists Typst first.
  EXPECT_EQ(keys, (std::vector<std::string>{"bubblewrap/COPYING", "components/engine-packages.txt",
                                            "components/libraries.txt", "liberation-fonts/LICENSE", "sheetjs/LICENSE", "typst/LICENSE"}));
  // The index opens the output bare; it must not turn up a second time as a text under a banner.
  EXPECT_EQ(out.find(kBanner + "\nINDEX.md\n"), std::string::npos);
  EXPECT_NE(out.find("Apache License"), std::string::npos);
  EXPECT_NE(out.find("SIL OPEN FONT LICENSE"), std::string::npos);
  EXPECT_NE(out.find("GNU LIBRARY GENERAL PUBLIC LICENSE"), std::string::npos);
}

TEST(Builtin, VersionsAndIndex) {
  const Notices& n = Builtin();
  std::vector<std::string> want = {"Typst 0.14.2", "Liberation Fonts 2.1.5"};
  // The bubblewrap entry is expected only when a version is embedded. Its place in the list
  // matters, because the vectors are compared in order.
  if (!bwrap::EmbeddedVersion().empty()) want.push_back("bubblewrap " + std::string(bwrap::EmbeddedVersion()));
  want.push_back("SheetJS Community Edition 0.20.3");
  EXPECT_EQ(n.Versions(), want);
  std::string index = n.Index();
  EXPECT_NE(index.find("\n## Typst 0.14.2\n\n- license: Apache-2.0\n"), std::string::npos) << index;
  EXPECT_NE(index.find("- texts: components/libraries.txt, components/engine-packages.txt\n"), std::string::npos);
  EXPECT_EQ(index.find("modified by nuv"), std::string::npos);
}

TEST(Builtin, GeneratedListsNameEachComponentWithVersionAndLicence) {
  auto libs = Read("components/libraries.txt");
  ASSERT_TRUE(libs.ok()) << libs.error().message();
  EXPECT_TRUE(libs->starts_with("Libraries linked into daze\nGenerated when daze is built")) << *libs;
  // Each needle runs from the closing parenthesis of the licence to the line end, so it matches
  // only a row that has a licence and ends in exactly this component name.
  for (const char* line : {"), OpenSSL\n", "), libpq\n", "), libarchive\n", "), {fmt}\n"}) {
    EXPECT_NE(libs->find(line), std::string::npos) << line;
  }
  // The licence is pinned, but the version may be any run of non-space characters, so a package
  // upgrade does not fail the test.
  EXPECT_TRUE(std::regex_search(std::string(*libs), std::regex("\nlibssl3 [^ ]+ \\(Apache-2\\.0\\), OpenSSL\n")));
  EXPECT_NE(libs->find(kBanner + "\nlibarchive13 "), std::string::npos);

  auto pkgs = Read("components/engine-packages.txt");
  ASSERT_TRUE(pkgs.ok()) << pkgs.error().message();
  EXPECT_NE(pkgs->find("\n@myriaddreamin/typst-ts-node-compiler 0.7.0 (Apache-2.0)\n"), std::string::npos) << *pkgs;
  EXPECT_NE(pkgs->find(kBanner + "\n@myriaddreamin/typst-ts-node-compiler 0.7.0 -- LICENSE\n" + kBanner),
            std::string::npos);
}

TEST(Table, Grant) {
  struct Case {
    Component c;
    std::string want;
  };
  // Without an elected licence the grant is the declared expression unchanged; with one, the
  // choice comes first and the full expression follows in parentheses.
  for (const Case& c : std::vector<Case>{
           {{.license = "Apache-2.0"}, "Apache-2.0"},
           {{.license = "BSD-3-Clause OR GPL-2.0-only", .elected = "BSD-3-Clause"},
            "BSD-3-Clause (elected from BSD-3-Clause OR GPL-2.0-only)"},
       }) {
    EXPECT_EQ(c.c.Grant(), c.want);
  }
}

// A table over texts held by the test.
Notices Over(std::vector<Component> rows, std::map<std::string, std::string> texts) {
  // The read callback returns views into this map, so the callback shares ownership of it. The
  // views stay valid while any copy of the callback lives, even after Over has returned.
  auto held = std::make_shared<std::map<std::string, std::string>>(std::move(texts));
  return Notices{.components = std::move(rows), .read = [held](std::string_view p) -> Result<std::string_view> {
                   auto it = held->find(std::string(p));
                   if (it == held->end()) return Errorf("no text {}", p);
                   return std::string_view(it->second);
                 }};
}

TEST(Table, IndexTreeAndPrintOfAGoodTable) {
  // Zeta is declared before Alpha on purpose: the index and the versions keep table order, while
  // the printed texts are sorted by key.
  Notices n = Over({{.dir = "zeta", .name = "Zeta", .version = "1.0", .license = "MIT", .upstream = "https://z",
                     .source = "https://z/1.0", .modified = true, .texts = {{"LICENSE", "z/L"}, {"NOTICE", "z/N"}}},
                    {.dir = "alpha", .name = "Alpha", .license = "A OR B", .elected = "A",
                     .texts = {{"COPYING", "a/C"}}}},
                   {{"z/L", "zl\n"}, {"z/N", "zn"}, {"a/C", "ac\n"}});
  // Alpha sets no version, upstream, source or modified flag, and each of those parts disappears
  // from its section instead of being printed blank.
  EXPECT_EQ(n.Index(),
            "# Third-party components in daze\n\n"
            "One directory per component, holding the licence texts that component ships under.\n"
            "\n## Zeta 1.0\n\n- license: MIT\n- upstream: https://z\n- source: https://z/1.0\n"
            "- modified by nuv: yes\n- texts: zeta/LICENSE, zeta/NOTICE\n"
            "\n## Alpha\n\n- license: A (elected from A OR B)\n- texts: alpha/COPYING\n");
  EXPECT_EQ(n.Versions(), std::vector<std::string>{"Zeta 1.0"});
  Error err;
  std::string out = Printed(n, &err);
  ASSERT_FALSE(err) << err.message();
  // Texts are printed byte for byte. "zn" has no final newline and gets none, so the output ends
  // right there.
  EXPECT_EQ(out, n.Index() + "\n" + kBanner + "\nalpha/COPYING\n" + kBanner + "\n\nac\n" + "\n" + kBanner +
                     "\nzeta/LICENSE\n" + kBanner + "\n\nzl\n" + "\n" + kBanner + "\nzeta/NOTICE\n" + kBanner +
                     "\n\nzn");

  // Every write to /dev/full fails for lack of space. Output this short can sit in the stdio
  // buffer, so the error may not show until a flush, and Print still has to report it.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_TRUE(n.Print(full));
  std::fclose(full);
}

TEST(Table, ProblemsAreGatheredAndNothingIsPrinted) {
  struct Case {
    std::string name;
    std::vector<Component> rows;
    std::string want;
  };
  Component good{.dir = "a", .name = "A", .license = "MIT", .texts = {{"LICENSE", "a/L"}}};
  // Expected messages hold one problem per line, in table order. A row with no dir or a repeated
  // one yields just that problem: "Nameless dir" also lacks a license and names an unreadable
  // text, yet adds a single line. A row with a usable dir has its other gaps listed together.
  std::vector<Case> cases = {
      {"empty table", {}, "licenses: no components declared"},
      {"no dir and a repeated dir",
       {good, {.name = "Nameless dir", .texts = {{"X", "missing"}}}, {.dir = "a", .texts = {{"X", "missing"}}}},
       "licenses: component \"Nameless dir\" has no dir\nlicenses: duplicate component dir \"a\""},
      {"missing fields", {{.dir = "b"}},
       "licenses: component \"b\" has no name\nlicenses: component \"b\" has no license\n"
       "licenses: component \"b\" has no license text"},
      {"blank and missing texts",
       {{.dir = "c", .name = "C", .license = "MIT", .texts = {{"LICENSE", "c/blank"}, {"NOTICE", "c/none"}}}},
       "licenses: component \"c\": c/blank is empty\nlicenses: component \"c\": no text c/none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c/blank holds only whitespace, which counts as empty; c/none is left out of the map, so
    // reading it fails.
    Notices n = Over(c.rows, {{"a/L", "text"}, {"c/blank", "\n  \n\t\n"}});
    Error err = n.Check();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.want);
    // Print has to run the same check before its first write: same message, no output.
    std::string out = Printed(n, &err);
    EXPECT_EQ(err.message(), c.want);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(n.Tree().ok());
  }
}

}  // namespace
}  // namespace daze::licenses
