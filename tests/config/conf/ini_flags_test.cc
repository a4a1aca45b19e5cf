// Tests of the INI file parser and the command-line flags: what each accepts,
// the errors it names, the usage text, and a flag defined twice stopping the program.
#include <gtest/gtest.h>

#include "config/conf/flags.h"
#include "config/conf/ini.h"

namespace daze::conf {
namespace {

// Renders a parsed file as "[name] k=v k=v [name] ..." for compact tables.
std::string Render(const IniFile& f) {
  // Sections and keys are written in the order the parser stored them, so the tables below check
  // order as well as content.
  std::string out;
  for (const auto& s : f.sections) {
    if (!out.empty()) out += ' ';
    out += "[" + s.name + "]";
    for (const auto& [k, v] : s.keys) out += " " + k + "=" + v;
  }
  return out;
}

// A DEFAULT section comes first even for empty input, and it collects keys found before any
// header. A section that appears again is merged into the first one, and a repeated key is
// replaced in place: k=1, j=2 and a later k=3 give "k=3 j=2". Only the first "=" splits a line,
// and quotes are removed only when they enclose the whole value.
TEST(Ini, Parses) {
  struct Case {
    const char *text, *want;
  } cases[] = {
      {"", "[DEFAULT]"},
      {"[server]\nlisten = :8080\n", "[DEFAULT] [server] listen=:8080"},
      {"\xEF\xBB\xBF[a]\r\nk=v\r\n", "[DEFAULT] [a] k=v"},
      {"# c\n; c\n  [ a ]  \n\tk  =  v w  \n\n", "[DEFAULT] [a] k=v w"},
      // No inline comments: "#" and ";" after a value belong to it.
      {"[a]\nk = v # not a comment\nj=x;y\n", "[DEFAULT] [a] k=v # not a comment j=x;y"},
      {"[a]\nk = \"  quoted  \"\nj = \"\nl = \"a\" b\n", "[DEFAULT] [a] k=  quoted   j=\" l=\"a\" b"},
      {"[a]\nk = x = y\nempty =\n", "[DEFAULT] [a] k=x = y empty="},
      {"top = 1\n[a]\nk=1\n[DEFAULT]\nmore=2\n", "[DEFAULT] top=1 more=2 [a] k=1"},
      {"[a]\nk=1\nj=2\n[b]\n[a]\nk=3\n", "[DEFAULT] [a] k=3 j=2 [b]"},
      {"[Server]\nListen=1\n[server]\n", "[DEFAULT] [Server] Listen=1 [server]"},
  };
  for (const auto& c : cases) {
    Result<IniFile> f = ParseIni(c.text);
    ASSERT_TRUE(f.ok()) << c.text << ": " << f.error().message();
    EXPECT_EQ(Render(*f), c.want) << c.text;
  }
}

TEST(Ini, Errors) {
  struct Case {
    const char *text, *want;
  } cases[] = {
      {"[server\n", R"(line 1: unclosed section: "[server")"},
      {"[a]\n[ ]\n", "line 2: empty section name"},
      {"[a]\n\nlisten\n", R"(line 3: key-value delimiter not found: "listen")"},
      {"[a]\n = v\n", "line 2: empty key name"},
  };
  for (const auto& c : cases) {
    Result<IniFile> f = ParseIni(c.text);
    ASSERT_FALSE(f.ok()) << c.text;
    EXPECT_EQ(f.error().message(), c.want);
  }
}

struct Parsed {
  // The starting text differs from the flag's default, so a result of ":8080" proves that defining
  // the flag wrote the default into the variable.
  std::string listen = "unset";
  bool copy = false;
  int64_t n = 0;
  std::chrono::nanoseconds d{};
  std::unique_ptr<FlagSet> fs;
  Error err;
};

// The flags write through pointers into `p`, so parsing has to finish here, before the result is
// handed back. The error is stored and not asserted, which lets the same helper serve both the
// passing and the failing tables.
Parsed ParseArgs(const std::vector<std::string>& args) {
  Parsed p;
  p.fs = std::make_unique<FlagSet>("daze");
  p.fs->String("listen", "listen address", &p.listen, ":8080");
  p.fs->Bool("copy", "serve a copy", &p.copy);
  p.fs->Int("n", "count", &p.n, 3);
  p.fs->Duration("d", "grace", &p.d);
  p.err = p.fs->Parse(args);
  return p;
}

// Parsing stops at the first argument that is not a flag and leaves it and everything after it as
// the rest. A "--" also ends the flags but is itself dropped, whereas a single "-" is kept as a
// positional argument. When a flag is repeated the last value wins, so "-copy=T" followed by
// "-copy=0" gives false.
TEST(Flags, Parses) {
  using namespace std::chrono_literals;
  struct Case {
    std::vector<std::string> args;
    std::string listen;
    bool copy;
    int64_t n;
    std::chrono::nanoseconds d;
    std::vector<std::string> set, rest;
  } cases[] = {
      {{}, ":8080", false, 3, 0s, {}, {}},
      {{"-listen", ":9000"}, ":9000", false, 3, 0s, {"listen"}, {}},
      {{"--listen=:9000", "-copy"}, ":9000", true, 3, 0s, {"listen", "copy"}, {}},
      // An explicit empty value and an explicit default are both recorded.
      {{"-listen=", "-n=3"}, "", false, 3, 0s, {"listen", "n"}, {}},
      {{"-copy=false", "-n", "-7", "-d", "1h30m"}, ":8080", false, -7, 90min, {"copy", "n", "d"}, {}},
      {{"-copy=T", "-copy=0"}, ":8080", false, 3, 0s, {"copy"}, {}},
      // A boolean takes a value only with "="; the word after it is the first
      // positional argument and ends the flags.
      {{"-copy", "false", "-n", "9"}, ":8080", true, 3, 0s, {"copy"}, {"false", "-n", "9"}},
      {{"backup", "-copy"}, ":8080", false, 3, 0s, {}, {"backup", "-copy"}},
      {{"-n", "1", "--", "-copy"}, ":8080", false, 1, 0s, {"n"}, {"-copy"}},
      {{"-", "-copy"}, ":8080", false, 3, 0s, {}, {"-", "-copy"}},
      // A non-boolean flag takes the next argument whatever it looks like.
      {{"-listen", "-copy"}, "-copy", false, 3, 0s, {"listen"}, {}},
  };
  for (const auto& c : cases) {
    Parsed p = ParseArgs(c.args);
    std::string label = ::testing::PrintToString(c.args);
    ASSERT_TRUE(p.err.nil()) << label << ": " << p.err.message();
    EXPECT_EQ(p.listen, c.listen) << label;
    EXPECT_EQ(p.copy, c.copy) << label;
    EXPECT_EQ(p.n, c.n) << label;
    EXPECT_EQ(p.d, c.d) << label;
    // All four flags are checked, not only the expected ones, so a flag wrongly marked as given by
    // its default would be caught.
    for (const char* name : {"listen", "copy", "n", "d"}) {
      bool want = std::find(c.set.begin(), c.set.end(), name) != c.set.end();
      EXPECT_EQ(p.fs->IsSet(name), want) << label << " " << name;
    }
    EXPECT_EQ(p.fs->Args(), c.rest) << label;
  }
}

// Messages show one dash even when two were typed. Values are judged more strictly than in the ini
// file: "yes" and "no" are not booleans here, and "4x" is refused instead of being cut to 4.
TEST(Flags, Errors) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-listen"}, "flag needs an argument: -listen"},
      {{"-copy=yes"}, R"(invalid boolean value "yes" for -copy: parse error)"},
      {{"-copy=no"}, R"(invalid boolean value "no" for -copy: parse error)"},
      {{"-n", "4x"}, R"(invalid value "4x" for flag -n: parse error)"},
      {{"-n=99999999999999999999"}, R"(invalid value "99999999999999999999" for flag -n: parse error)"},
      {{"-d", "5"}, R"(invalid value "5" for flag -d: parse error)"},
  };
  for (const auto& c : cases) {
    Parsed p = ParseArgs(c.args);
    ASSERT_FALSE(p.err.nil()) << c.want;
    EXPECT_EQ(p.err.message(), c.want);
  }
  // None of these names is defined as a flag, yet they give the dedicated help error and not "not
  // defined", also when a valid flag comes before them.
  for (const char* h : {"-h", "-help", "--help"}) EXPECT_EQ(ParseArgs({"-copy", h}).err, ErrHelp) << h;
}

// The flags are listed by name, not in the order `ParseArgs` defines them. A default appears only
// where one was passed to the definition: text is quoted, the number is not, and the boolean and
// the duration show none.
TEST(Flags, Usage) {
  Parsed p = ParseArgs({});
  EXPECT_EQ(p.fs->Usage(),
            "Usage of daze:\n"
            "  -copy\n    \tserve a copy\n"
            "  -d duration\n    \tgrace\n"
            "  -listen string\n    \tlisten address (default \":8080\")\n"
            "  -n int\n    \tcount (default 3)\n");
}

TEST(FlagsDeathTest, RedefinitionIsAProgrammingError) {
  FlagSet fs("daze");
  std::string a, b;
  fs.String("listen", "", &a);
  // The second definition fails even though it has its own target variable, since the name alone
  // must be unique within a set. The message begins with the name of the set.
  EXPECT_DEATH(fs.String("listen", "", &b), "daze flag redefined: listen");
}

}  // namespace
}  // namespace daze::conf
