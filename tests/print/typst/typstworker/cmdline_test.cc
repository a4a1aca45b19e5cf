// Tests of the typesetting worker's command line: the daemon's own command lines,
// defaults and short forms, usage errors.
#include "print/typst/typstworker/cmdline.h"

#include <gtest/gtest.h>

namespace daze::typstworker {
namespace {

using Args = std::vector<std::string>;

// The three lines differ in subcommand and tail but share the options in head. The pdf case checks
// that each shared option lands in its own field; the png and query cases check what their tails
// add.
TEST(ParseCommandLine, TheDaemonsCommandLines) {
  const Args head = {"--root", "/w", "--font-path", "/w/fonts", "--ignore-system-fonts", "--package-path",
                     "/w/packages", "--package-cache-path", "/w/package-cache"};
  // Builds subcommand, shared options, tail, in that order. For "query" that is one word, the nine
  // of head, then the tail, so the positional arguments come after options that take values and
  // must not be mistaken for them.
  auto with = [&](std::string sub, Args tail) {
    Args a = {sub};
    a.insert(a.end(), head.begin(), head.end());
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };

  Result<Command> pdf = ParseCommandLine(with("compile", {"--pdf-standard", "a-2b", "/w/layout.typ", "/w/out.pdf"}));
  // An assertion, not an expectation, because the lines below read the command through pdf.
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  EXPECT_EQ(pdf->kind, Command::Kind::kCompile);
  EXPECT_EQ(pdf->root, "/w");
  EXPECT_EQ(pdf->font_paths, Args{"/w/fonts"});
  EXPECT_TRUE(pdf->ignore_system_fonts);
  EXPECT_EQ(pdf->package_path, "/w/packages");
  EXPECT_EQ(pdf->package_cache_path, "/w/package-cache");
  EXPECT_EQ(pdf->pdf_standard, "a-2b");
  // The tail has no --format, so the parser has to fill in the format itself.
  EXPECT_EQ(pdf->format, "pdf");
  EXPECT_EQ(pdf->input, "/w/layout.typ");
  EXPECT_EQ(pdf->output, "/w/out.pdf");

  Result<Command> png = ParseCommandLine(
      with("compile", {"--format", "png", "--ppi", "72", "--pages", "2", "/w/layout.typ", "/w/out.png"}));
  ASSERT_TRUE(png.ok()) << png.error().message();
  EXPECT_EQ(png->format, "png");
  EXPECT_EQ(png->ppi, 72);
  EXPECT_EQ(png->page, 2);
  EXPECT_EQ(png->output, "/w/out.png");

  // Options may also follow the positionals. The bare --one must not swallow the next word, or
  // --format would be lost as an option.
  Result<Command> q = ParseCommandLine(
      with("query", {"/w/layout.typ", "<nuv-probe>", "--field", "value", "--one", "--format", "json"}));
  ASSERT_TRUE(q.ok()) << q.error().message();
  EXPECT_EQ(q->kind, Command::Kind::kQuery);
  EXPECT_EQ(q->selector, "<nuv-probe>");
  EXPECT_EQ(q->field, "value");
  EXPECT_TRUE(q->one);
}

TEST(ParseCommandLine, DefaultsAndShortForms) {
  // The joined form --root=/w counts like two words. With no output given, the input's extension
  // is replaced: doc.typ becomes doc.pdf.
  Result<Command> c = ParseCommandLine({"compile", "--root=/w", "doc.typ"});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->root, "/w");
  EXPECT_EQ(c->output, "doc.pdf");
  EXPECT_EQ(c->ppi, 144);
  // Zero means that no --pages was given.
  EXPECT_EQ(c->page, 0);
  // Without --format the output's extension decides: page.png makes it png.
  Result<Command> png = ParseCommandLine({"compile", "doc.typ", "page.png"});
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png->format, "png");
  EXPECT_EQ(ParseCommandLine({"--version"})->kind, Command::Kind::kVersion);
  // Help is answered before the input is demanded; "compile" alone is an error below.
  EXPECT_EQ(ParseCommandLine({"compile", "--help"})->kind, Command::Kind::kHelp);
}

TEST(ParseCommandLine, UsageErrors) {
  struct Case {
    Args args;
    // The parser takes the arguments after the marker: handed the marker itself, it reports an
    // unknown subcommand. An empty value counts as a missing one, and options are tied to their
    // subcommand, so compile refuses --one and query refuses --ppi.
    std::string message;
  } cases[] = {
      {{}, "missing subcommand"},
      {{"__nuv_typst_worker__", "--version"}, "unrecognized subcommand '__nuv_typst_worker__'"},
      {{"watch", "a.typ"}, "unrecognized subcommand 'watch'"},
      {{"--version", "x"}, "unexpected argument 'x'"},
      {{"compile"}, "the input file is required"},
      {{"compile", "a.typ", "b.pdf", "c"}, "unexpected argument 'c'"},
      {{"compile", "a.typ", "a.typ"}, "the output would overwrite the input"},
      {{"compile", "--root"}, "a value is required for '--root'"},
      {{"compile", "--root", "", "a.typ"}, "a value is required for '--root'"},
      {{"compile", "--format", "svg", "a.typ"}, "invalid value 'svg' for '--format': expected pdf or png"},
      {{"compile", "--ppi", "0", "a.typ"}, "invalid value '0' for '--ppi': expected a positive whole number"},
      {{"compile", "--pages", "1-3", "a.typ"}, "invalid value '1-3' for '--pages': expected a positive whole number"},
      {{"compile", "--one", "a.typ"}, "unexpected argument '--one'"},
      {{"compile", "--ignore-system-fonts=yes", "a.typ"}, "unexpected value for '--ignore-system-fonts'"},
      {{"query", "a.typ"}, "the selector is required"},
      {{"query", "--format", "yaml", "a.typ", "<x>"}, "invalid value 'yaml' for '--format': expected json"},
      {{"query", "--ppi", "72", "a.typ", "<x>"}, "unexpected argument '--ppi'"},
  };
  for (const Case& c : cases) {
    Result<Command> got = ParseCommandLine(c.args);
    // Stops at a line that parses, since the next check reads the error. The expected message is
    // printed to name the case.
    ASSERT_FALSE(got.ok()) << c.message;
    // The whole message is compared, so a change of wording in the parser has to be made here too.
    EXPECT_EQ(got.error().message(), c.message);
  }
}

}  // namespace
}  // namespace daze::typstworker
