// Tests of the configuration binder: defaults, values decoded with their errors,
// secrets and files in a temporary folder, environment, flags, schema faults.
#include "config/conf/binder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace daze::conf {
namespace {

using namespace std::chrono_literals;

// The fields cover text, plain and optional booleans, a number and a duration, so one section
// exercises the decoding of each. `maybe` differs from `read_only` in that it can stay unset,
// which tells a missing or blank value from an explicit false.
struct Srv {
  std::string listen;
  std::string name;
  bool read_only = false;
  std::optional<bool> maybe;
  int64_t workers = 0;
  Duration grace{};
};
// Both fields are declared as secrets below, so they have neither a flag nor a default;
// `SchemaErrors` shows that either one next to a secret tag is refused.
struct Db {
  std::string dsn;
  std::string direct;
};
// `extra` takes its entries from an ini section with free key names, while `pool` takes them from
// environment variables that share a prefix.
struct Rec {
  Srv server;
  Db database;
  TextMap extra;
  TextMap pool;

  // Error messages and files use the ini names, which may differ from the members: `direct` is
  // read from the key `direct_dsn`. The flag is `read-only` because a flag name with an underscore
  // is refused, and `maybe` has no flag because an optional boolean cannot carry one. Defaults are
  // text and are decoded like other values, so "5s" becomes five seconds.
  static std::vector<Field> ConfFields() {
    return {
        Section(&Rec::server, "server", "server",
                {
                    Leaf(&Srv::listen, "listen", {.ini = "listen", .flag = "listen", .def = ":8080", .usage = "listen address"}),
                    Leaf(&Srv::name, "name", {.ini = "name", .flag = "name", .usage = "name"}),
                    Leaf(&Srv::read_only, "read_only", {.ini = "read_only", .flag = "read-only", .usage = "refuse writes"}),
                    Leaf(&Srv::maybe, "maybe", {.ini = "maybe"}),
                    Leaf(&Srv::workers, "workers", {.ini = "workers", .flag = "workers", .def = "4", .usage = "workers"}),
                    Leaf(&Srv::grace, "grace", {.ini = "grace", .flag = "grace", .def = "5s", .usage = "grace"}),
                }),
        Section(&Rec::database, "database", "database",
                {
                    Leaf(&Db::dsn, "dsn", {.ini = "dsn", .secret = "NUV_DB"}),
                    Leaf(&Db::direct, "direct", {.ini = "direct_dsn", .secret = "NUV_DB_DIRECT"}),
                }),
        Map(&Rec::extra, "extra", {.ini = "extra"}),
        Map(&Rec::pool, "pool", {.secret = "NUV_POOL_*"}),
    };
  }
  // Its message reaches the caller unchanged, without the "config:" prefix that binding errors
  // carry. `DecodeErrors` relies on that and also shows that `skip_validation` bypasses this
  // check.
  Error Validate() const {
    if (server.listen == "invalid") return Error::New("listen is invalid");
    return {};
  }
};

// Options over a fixed environment.
Options Env(std::map<std::string, std::string> vars) {
  Options o;
  // Both lambdas share ownership of one map, so it outlives this function and any copy of the
  // returned options.
  auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
  // An unset name yields empty text, so through this lookup it looks the same as a variable set to
  // nothing.
  o.lookup_env = [shared](std::string_view name) {
    auto it = shared->find(std::string(name));
    return it == shared->end() ? std::string() : it->second;
  };
  // Prefix maps need the full list of NAME=value entries, because a lookup by name cannot discover
  // which names exist.
  o.environ = [shared] {
    std::vector<std::string> out;
    for (const auto& [k, v] : *shared) out.push_back(k + "=" + v);
    return out;
  };
  return o;
}

class BinderFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/conf-test.XXXXXX";
    // `mkdtemp` writes the chosen name over the X characters, so `tmpl` has to be a writable array
    // and is copied into `dir_` only after the call.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out.
    std::ofstream(path) << content;
    return path;
  }
  std::string dir_;
};

// Fields with no default in the schema keep what the struct starts with, so `name` is empty and
// `maybe` has no value.
TEST(Binder, Defaults) {
  Rec r = Defaults<Rec>();
  EXPECT_EQ(r.server.listen, ":8080");
  EXPECT_EQ(r.server.name, "");
  EXPECT_EQ(r.server.workers, 4);
  EXPECT_EQ(r.server.grace, 5s);
  EXPECT_FALSE(r.server.read_only);
  EXPECT_FALSE(r.server.maybe.has_value());
  EXPECT_TRUE(r.extra.empty());
}

TEST(Binder, DecodeValues) {
  struct Case {
    const char* text;
    std::function<void(const Rec&)> check;
  } cases[] = {
      {"", [](const Rec& r) { EXPECT_EQ(r.server.listen, ":8080"); }},
      // A blank value keeps the default; a "#" belongs to the value.
      {"[server]\nlisten =   \nname = a # b ; c\n",
       [](const Rec& r) {
         EXPECT_EQ(r.server.listen, ":8080");
         // The ini format has no inline comments, so the text after "#" and ";" is kept along with
         // the words before it.
         EXPECT_EQ(r.server.name, "a # b ; c");
       }},
      {"[DEFAULT]\n[server]\nread_only = \" TRUE \"\nmaybe = No\n",
       [](const Rec& r) {
         // The parser strips the quotes but keeps the spaces inside them; the boolean decoder then
         // trims those and ignores case, so " TRUE " reads as true.
         EXPECT_TRUE(r.server.read_only);
         // Comparing with an engaged optional matters here: an explicit "No" must give false and
         // not an empty optional.
         EXPECT_EQ(r.server.maybe, std::optional<bool>(false));
       }},
      {"[server]\nread_only = on\nmaybe =\n",
       [](const Rec& r) {
         EXPECT_TRUE(r.server.read_only);
         EXPECT_FALSE(r.server.maybe.has_value());
       }},
      {"[server]\nworkers = 12abc\ngrace = 1h30m\n",
       [](const Rec& r) {
         // A file number is read up to the first character that does not fit, so "12abc" gives 12.
         // Text with no leading digits, such as "many", is an error, and the command-line flag is
         // stricter: it refuses "4x".
         EXPECT_EQ(r.server.workers, 12);
         EXPECT_EQ(r.server.grace, 90min);
       }},
      {"[server]\nworkers = -3\n", [](const Rec& r) { EXPECT_EQ(r.server.workers, -3); }},
      {"[extra]\nAnything = goes\nx=\n",
       [](const Rec& r) { EXPECT_EQ(r.extra, (TextMap{{"Anything", "goes"}, {"x", ""}})); }},
      {"[extra]\n", [](const Rec& r) { EXPECT_TRUE(r.extra.empty()); }},
  };
  // Every case decodes with an empty environment, so variables of the machine running the test
  // cannot change a result.
  for (const auto& c : cases) {
    Result<Rec> r = Decode<Rec>(c.text, Env({}));
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
    c.check(*r);
  }
}

// The prefix tells which stage failed: "decode config:" comes from the ini parser and includes a
// line, "config:" comes from matching names and converting values, and a message without a prefix
// comes from `Validate`. Section and key names are case-sensitive, so both "[Server]" and "Listen"
// are unknown. A key under "[DEFAULT]" counts as being outside any section.
TEST(Binder, DecodeErrors) {
  struct Case {
    const char *text, *want;
  } cases[] = {
      {"listen = :1\n[server]\n", R"(config: "listen" is not inside any section)"},
      {"[DEFAULT]\nlisten = :1\n", R"(config: "listen" is not inside any section)"},
      {"[Server]\nlisten = :1\n", R"(config: unknown section "Server")"},
      {"[server]\nlisten = :1\n[nope]\n", R"(config: unknown section "nope")"},
      {"[server]\nListen = :1\n", R"(config: unknown field "Listen" in section "server")"},
      {"[database]\nDSN = x\n", R"(config: unknown field "DSN" in section "database")"},
      {"[server]\nread_only = maybe\n", R"(config: server.read_only: "maybe" is not a boolean)"},
      {"[server]\nmaybe = 2\n", R"(config: server.maybe: "2" is not a boolean)"},
      {"[server]\nworkers = many\n", R"(config: server.workers: "many" is not a number)"},
      {"[server]\nworkers = 99999999999999999999\n", R"(config: server.workers: "99999999999999999999" is not a number)"},
      {"[server]\ngrace = 5\n", R"(config: server.grace: "5" is not a duration)"},
      {"[server\n", R"(decode config: line 1: unclosed section: "[server")"},
      {"[server]\nlisten = invalid\n", "listen is invalid"},
  };
  for (const auto& c : cases) {
    Result<Rec> r = Decode<Rec>(c.text, Env({}));
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.want);
  }
  // The same text that fails as the last case above passes here, which shows that only the
  // validation step was skipped.
  Options skip = Env({});
  skip.skip_validation = true;
  EXPECT_TRUE(Decode<Rec>("[server]\nlisten = invalid\n", skip).ok());
}

// The order of preference is the variable itself, then the file named by the variable with `_FILE`
// appended, then the ini value. A variable holding only blanks counts as unset, so NUV_DB=" " with
// a key file gives "from-file", and a blank file name leaves "in-file" in place.
TEST_F(BinderFiles, Secrets) {
  // The surrounding blanks and the newline are there to be trimmed: the expected secret is exactly
  // "from-file".
  std::string key = Write("key", "  from-file \n");
  std::string newline = Write("newline", "\n");
  struct Case {
    std::string text;
    std::map<std::string, std::string> env;
    const char* dsn;
  } cases[] = {
      {"", {}, ""},
      {"[database]\ndsn = in-file\n", {}, "in-file"},
      {"[database]\ndsn = in-file\n", {{"NUV_DB", "  from-env  "}}, "from-env"},
      {"[database]\ndsn = in-file\n", {{"NUV_DB", " "}, {"NUV_DB_FILE", key}}, "from-file"},
      {"[database]\ndsn = in-file\n", {{"NUV_DB", "env"}, {"NUV_DB_FILE", key}}, "env"},
      // A file holding only a newline sets the secret to empty.
      {"[database]\ndsn = in-file\n", {{"NUV_DB_FILE", newline}}, ""},
      {"[database]\ndsn = in-file\n", {{"NUV_DB_FILE", "  "}}, "in-file"},
  };
  for (const auto& c : cases) {
    Result<Rec> r = Decode<Rec>(c.text, Env(c.env));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->database.dsn, c.dsn) << c.text;
    // No case sets the second secret, so it must stay empty; this would catch a value of NUV_DB
    // leaking into the field whose variable name begins the same way.
    EXPECT_EQ(r->database.direct, "");
  }
  // A named file that cannot be read fails the whole decode instead of quietly leaving the secret
  // empty.
  Result<Rec> missing = Decode<Rec>("", Env({{"NUV_DB_FILE", dir_ + "/absent"}}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "config: read NUV_DB_FILE: open " + dir_ + "/absent: No such file or directory");

  // The process environment is the default source.
  ::setenv("NUV_DB_DIRECT", "direct-from-env", 1);
  // Called without options, so the value can only come from the process environment. The variable
  // is removed straight afterwards, before any assertion can return early and leave it set for
  // later tests.
  Result<Rec> real = Decode<Rec>("");
  ::unsetenv("NUV_DB_DIRECT");
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(real->database.direct, "direct-from-env");
}

// The prefix before "*" is cut off to form the key: NUV_POOL_SIZE becomes "SIZE" and NUV_POOL_
// becomes the empty key. NUV_POOLX does not match, because the underscore is part of the prefix.
TEST(Binder, EnvironmentMaps) {
  Result<Rec> r = Decode<Rec>("", Env({{"NUV_POOL_SIZE", "4"}, {"NUV_POOL_", "x"}, {"NUV_POOLX", "no"}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->pool, (TextMap{{"", "x"}, {"SIZE", "4"}}));
  Options lookup_only = Env({{"NUV_POOL_SIZE", "4"}});
  // With no way to list the environment the map stays empty, even though the lookup could still
  // answer for NUV_POOL_SIZE.
  lookup_only.environ = nullptr;
  EXPECT_TRUE(Decode<Rec>("", lookup_only)->pool.empty());
}

TEST_F(BinderFiles, LoadWith) {
  std::string path = Write("daze.ini", "[server]\nname = x\n");
  Result<Rec> r = LoadWith<Rec>(path, Env({}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->server.name, "x");
  Result<Rec> absent = LoadWith<Rec>(dir_ + "/absent.ini");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().message(), "open " + dir_ + "/absent.ini: No such file or directory");
  // A directory can be opened but not read, so this reaches the later failure, whose message has
  // the "read config:" prefix that the failed open above lacks.
  Result<Rec> dir = LoadWith<Rec>(dir_);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message(), "read config: read " + dir_ + ": Is a directory");
}

// Flags are bound first, then parsed, then the file is decoded on its own, and `Resolve` lays the
// given flags over the result. What counts is whether a flag was given, not whether its value
// differs from the default.
TEST(Binder, FlagsWinWhenGivenExplicitly) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const Rec&)> check;
  } cases[] = {
      {{},
       [](const Rec& r) {
         EXPECT_EQ(r.server.listen, ":1");
         EXPECT_EQ(r.server.name, "file");
         EXPECT_TRUE(r.server.read_only);
         // The default of the unused flag is 4, yet the file's 7 survives, so defaults held by the
         // flags must not be laid over the file.
         EXPECT_EQ(r.server.workers, 7);
       }},
      // Explicit empty text, explicit false and an explicit default all win.
      {{"-name=", "-read-only=false", "-listen", ":8080"},
       [](const Rec& r) {
         EXPECT_EQ(r.server.name, "");
         EXPECT_FALSE(r.server.read_only);
         // The value equals the default, but it was typed on the command line and so beats the
         // file's ":1".
         EXPECT_EQ(r.server.listen, ":8080");
         EXPECT_EQ(r.server.workers, 7);
       }},
      {{"-workers", "2", "-grace", "1m"},
       [](const Rec& r) {
         EXPECT_EQ(r.server.workers, 2);
         EXPECT_EQ(r.server.grace, 1min);
         // Flags that were not given leave their fields as the file set them, even when other
         // flags in the same section were given.
         EXPECT_EQ(r.server.name, "file");
       }},
  };
  for (const auto& c : cases) {
    // Each case needs its own set, because a set remembers which flags were given.
    FlagSet fs("daze");
    // Binding has to come before parsing; until then the set knows none of these flags and would
    // refuse them as not defined.
    auto binder = Binder<Rec>::Bind(fs);
    ASSERT_TRUE(fs.Parse(c.args).nil());
    Result<Rec> loaded =
        Decode<Rec>("[server]\nlisten = :1\nname = file\nread_only = yes\nworkers = 7\n", Env({}));
    ASSERT_TRUE(loaded.ok());
    c.check(binder.Resolve(*loaded));
  }
}

TEST(Binder, BindRegistersFlaggedLeavesWithDefaults) {
  FlagSet fs("daze");
  auto binder = Binder<Rec>::Bind(fs);
  // Flags are registered under their flag tag, not the ini key, hence "read-only" with a hyphen.
  for (const char* f : {"listen", "name", "read-only", "workers", "grace"}) EXPECT_TRUE(fs.IsDefined(f)) << f;
  EXPECT_FALSE(fs.IsDefined("maybe"));
  // The bound record already holds the defaults before anything is parsed.
  EXPECT_EQ(binder.flags().server.listen, ":8080");
  EXPECT_NE(fs.Defaults().find("  -listen string\n    \tlisten address (default \":8080\")\n"), std::string::npos);
  EXPECT_NE(fs.Defaults().find("  -grace duration\n    \tgrace (default 5s)\n"), std::string::npos);
  // Validation sees the file, not the flags laid over afterwards.
  ASSERT_TRUE(fs.Parse({"-listen", ":2"}).nil());
  EXPECT_FALSE(Decode<Rec>("[server]\nlisten = invalid\n", Env({})).ok());
}

// A variable passes if it is a declared secret of `Rec`, matches the prefix of its secret map, or
// is on the allow list. An entry without "=" is ignored, and NUVX passes because the watched
// prefix includes the underscore. A variable with an empty value is still reported, and the names
// are listed in sorted order, not in the order given.
TEST(Binder, StrayEnvironment) {
  // An entry without "*" matches only the exact name, so NUV_SANDBOX passes while NUV_SANDBOX_X is
  // reported. The second entry lets NUV_DB_MAX_OPEN_CONNS through, which is no secret of `Rec`.
  const std::vector<std::string> allow = {"NUV_SANDBOX", "NUV_DB_*"};
  struct Case {
    std::vector<std::string> env;
    const char* want;  // nullptr: passes
  } cases[] = {
      {{"PATH=/bin", "HOME=/root", "NUV_DB=x", "NUV_DB_FILE=/f", "NUV_SANDBOX=off", "NUV_DB_MAX_OPEN_CONNS=3",
        "NUV_POOL_X=1", "NUVX=1", "ANTHROPIC_OTHER=1", "NUV_NOEQUALS"},
       nullptr},
      {{"NUV_LISTEN=:1"}, "NUV_LISTEN set in the environment but not a declared secret; configuration belongs in the ini file"},
      {{"OPENAI_ORG=x", "NUV_B=1", "KEELD_A=", "NUV_SANDBOX_X=1"},
       "KEELD_A, NUV_B, NUV_SANDBOX_X, OPENAI_ORG set in the environment but not a declared secret; configuration "
       "belongs in the ini file"},
      {{"NUV_DB_DIRECT_FILE=/x", "NUV_DIRECT=1"}, "NUV_DIRECT set in the environment but not a declared secret; "
                                                  "configuration belongs in the ini file"},
  };
  for (const auto& c : cases) {
    Error err = CheckStrayEnv<Rec>(c.env, allow);
    if (!c.want) {
      EXPECT_TRUE(err.nil()) << err.message();
    } else {
      EXPECT_EQ(err.message(), c.want);
    }
  }
}

struct Plain {
  std::string v;
};
struct Other {
  std::optional<bool> o;
};
// It has no `ConfFields` because it only supplies member pointers; the tests build the faulty
// field lists by hand and pass them to `DeriveSchema`.
struct Bad {
  Plain a;
  Plain b;
  Other c;
  TextMap m;
};

// A check that refuses a value holding "x".
Error NoX(std::string_view v) {
  if (v.find('x') != std::string_view::npos) return Error::New("want a value without x");
  return {};
}

// The check is attached to a leaf that has both an ini key and a flag, so one declaration covers
// both ways a value can arrive.
struct Checked {
  Plain a;
  static std::vector<Field> ConfFields() {
    return {Section(&Checked::a, "A", "a", {Leaf(&Plain::v, "V", {.ini = "v", .flag = "v", .usage = "v", .check = NoX})})};
  }
};

TEST(Binder, ACheckedLeafRefusesWhatItsCheckFailsFromTheFileAndTheFlag) {
  Result<Checked> file = Decode<Checked>("[a]\nv =  box \n", Env({}));
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message(), "config: a.v: want a value without x");
  // A value without "x", a blank value and a missing section must all pass, so the check does not
  // make the field required.
  for (const char* fine : {"[a]\nv = bag\n", "[a]\nv =   \n", ""}) {
    EXPECT_TRUE(Decode<Checked>(fine, Env({})).ok()) << fine;
  }
  FlagSet fs("t");
  auto binder = Binder<Checked>::Bind(fs);
  EXPECT_EQ(fs.Parse({"-v", "box"}).message(), R"(invalid value "box" for flag -v: want a value without x)");
  // A refused value must not mark the flag as given, or `Resolve` would treat it as an explicit
  // choice.
  EXPECT_FALSE(fs.IsSet("v"));
  FlagSet blank("t");
  auto blank_binder = Binder<Checked>::Bind(blank);
  ASSERT_TRUE(blank.Parse({"-v", " "}).nil());
  // A flag value is taken as typed, so a single space survives, whereas a blank value in a file
  // keeps the default.
  EXPECT_EQ(blank_binder.Resolve(Checked{}).a.v, " ");
}

// Messages name a leaf by its ini path, such as "a.v", once it has an ini tag, and by its member
// names, "A.V", while it lacks one. An ini tag of "-" counts as missing, and an env tag is refused
// even when it is empty. Two leaves may not claim the same variable, even from different sections.
TEST(Binder, SchemaErrors) {
  auto leaf = [](Tags t) { return Leaf(&Plain::v, "V", t); };
  // Wraps the leaves in a single section, so that most cases differ only in the tag under test.
  auto one = [](std::vector<LeafDecl> leaves, std::string_view ini = "a") {
    return std::vector<Field>{Section(&Bad::a, "A", ini, std::move(leaves))};
  };
  struct Case {
    std::vector<Field> fields;
    const char* want;
  } cases[] = {
      {one({}, ""), "conf: section A needs an ini tag"},
      {one({}, "-"), "conf: section A needs an ini tag"},
      {one({leaf({})}), "conf: A.V needs an ini tag"},
      {one({leaf({.ini = "v", .env = ""})}),
       "conf: a.v carries a retired env tag; configuration comes from the ini file, secrets from a secret tag"},
      {one({leaf({.ini = "v", .flag = "v", .secret = "NUV_V"})}), "conf: a.v is a secret and cannot have a flag"},
      {one({leaf({.ini = "v", .def = "x", .secret = "NUV_V"})}), "conf: a.v is a secret and cannot have a default"},
      {{Section(&Bad::c, "C", "c", {Leaf(&Other::o, "O", {.ini = "o", .secret = "NUV_O"})})},
       "conf: secret c.o must be a string"},
      {one({leaf({.ini = "v", .secret = "nuv_v"})}), R"(conf: a.v names an invalid environment variable "nuv_v")"},
      {one({leaf({.ini = "v", .secret = "9NUV"})}), R"(conf: a.v names an invalid environment variable "9NUV")"},
      {{Section(&Bad::a, "A", "a", {leaf({.ini = "v", .secret = "NUV_V"})}),
        Section(&Bad::b, "B", "b", {Leaf(&Plain::v, "V", {.ini = "w", .secret = "NUV_V"})})},
       "conf: a.v and b.w both claim NUV_V"},
      {one({leaf({.ini = "v", .flag = "Listen"})}), R"(conf: a.v names an invalid flag "Listen")"},
      {one({leaf({.ini = "v", .flag = "-v"})}), R"(conf: a.v names an invalid flag "-v")"},
      {one({leaf({.ini = "v", .flag = "v-"})}), R"(conf: a.v names an invalid flag "v-")"},
      {one({leaf({.ini = "v", .flag = "a_b"})}), R"(conf: a.v names an invalid flag "a_b")"},
      {{Map(&Bad::m, "M", {.ini = "m", .secret = "X_*"})}, "conf: map M carries both ini and secret tags"},
      {{Map(&Bad::m, "M", {.secret = "X_"})}, "conf: map M needs a secret prefix ending in *"},
      {{Map(&Bad::m, "M", {.ini = "-"})}, "conf: map M needs an ini or secret tag"},
      {{Section(&Bad::c, "C", "c", {Leaf(&Other::o, "O", {.ini = "o", .check = NoX})})},
       "conf: c.o has a check but is not text"},
  };
  for (const auto& c : cases) {
    Result<Schema> s = DeriveSchema(c.fields);
    ASSERT_FALSE(s.ok()) << c.want;
    EXPECT_EQ(s.error().message(), c.want);
  }
  // `DeriveSchema` accepts a flag on an optional boolean; the type is refused only by the separate
  // `CheckFlaggable` step.
  Result<Schema> opt = DeriveSchema({Section(&Bad::c, "C", "c", {Leaf(&Other::o, "O", {.ini = "o", .flag = "o"})})});
  ASSERT_TRUE(opt.ok());
  EXPECT_EQ(detail::CheckFlaggable(opt->leaves[0]).message(),
            "conf: c.o has a flag tag but type std::optional<bool> carries no flag");
  // A bad default also gets past `DeriveSchema`, because its text is decoded only when
  // `DefaultsInto` writes it to a record.
  Result<Schema> def = DeriveSchema({Section(&Bad::c, "C", "c", {Leaf(&Other::o, "O", {.ini = "o", .def = "perhaps"})})});
  ASSERT_TRUE(def.ok());
  Bad bad;
  EXPECT_EQ(detail::DefaultsInto(*def, &bad).message(),
            R"(conf: c.o has an unusable default: "perhaps" is not a boolean)");
}

struct Faulty {
  Plain a;
  static std::vector<Field> ConfFields() {
    return {Section(&Faulty::a, "A", "a", {Leaf(&Plain::v, "V", {.ini = "v", .flag = "v", .secret = "NUV_V"})})};
  }
};

TEST(BinderDeathTest, FaultySchemaStopsTheProcess) {
  // `Defaults` returns a plain record and has no way to report an error, so a faulty schema ends
  // the process. The death test runs the call in a child process and matches the message on its
  // error output.
  EXPECT_DEATH(Defaults<Faulty>(), "conf: a.v is a secret and cannot have a flag");
}

}  // namespace
}  // namespace daze::conf
