// Tests of the process configuration: defaults, the schema's shape, file, secrets
// and flags, modes, the tunnel, the environment check and the auth broker seed.
#include "config/processconfig/processconfig.h"

#include <gtest/gtest.h>

#include <map>

#include "base/core/text.h"

namespace daze::processconfig {
namespace {

// Decodes with a fixed environment instead of the process's.
Result<Config> DecodeWith(std::string_view text, std::map<std::string, std::string> env = {}) {
  conf::Options o;
  // The lambda owns a copy of the map, so the options do not depend on the argument's lifetime. An
  // unknown name gives "", which means the decoder cannot tell an unset variable from an empty
  // one.
  o.lookup_env = [env](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
  return conf::Decode<Config>(text, o);
}

// In schema order.
const char* const kSecrets[] = {
    "NUV_DB",
    "NUV_DB_DIRECT",
    "NUV_FEEDBACK_TOKEN",
    "NUV_CONTROL_TOKEN",
    "NUV_SECRET_KEY",
    "OPENAI_API_KEY",
    "ANTHROPIC_API_KEY",
    "NUV_MAIL_GOOGLE_CLIENT_SECRET",
    "NUV_MAIL_MICROSOFT_CLIENT_SECRET",
    "NUV_ACCESS_SIGNING_KEY",
    "NUV_TUNNEL_KEY",
};

TEST(AppConfig, DefaultsWithoutFileOrFlags) {
  Result<Config> r = DecodeWith("");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Lists just the keys whose default is neither empty nor false; a changed default has to be
  // changed here too.
  Config want;
  want.server.listen = ":8080";
  want.server.metrics_listen = ":9095";
  want.server.auth = "off";
  want.server.log_level = "info";
  want.ai.template_model = "claude-haiku-5-5";
  want.ai.template_effort = "medium";
  want.org.config_cache = true;
  want.print.queue_wait = std::chrono::seconds(10);
  want.print.worker_memory_mib = 1536;
  want.print.max_blocks = 25000;
  want.print.max_text_bytes = 1048576;
  // Every other key is empty or false: compare field by field through the
  // schema so that a new key cannot slip by.
  Config got = *r;
  Result<conf::Schema> schema = conf::DeriveSchema(Config::ConfFields());
  ASSERT_TRUE(schema.ok());
  for (const auto& leaf : schema->leaves) {
    // A slot is a variant of typed pointers into the config it is given. Both come from the same
    // leaf and so hold the same alternative: the kind found in g is the one std::get may take from
    // w.
    conf::Slot g = leaf.slot(&got), w = leaf.slot(&want);
    if (auto* s = std::get_if<std::string*>(&g)) {
      EXPECT_EQ(**s, *std::get<std::string*>(w)) << leaf.Name();
    } else if (auto* b = std::get_if<bool*>(&g)) {
      EXPECT_EQ(**b, *std::get<bool*>(w)) << leaf.Name();
    } else if (auto* i = std::get_if<int64_t*>(&g)) {
      EXPECT_EQ(**i, *std::get<int64_t*>(w)) << leaf.Name();
    } else if (auto* d = std::get_if<conf::Duration*>(&g)) {
      EXPECT_EQ(**d, *std::get<conf::Duration*>(w)) << leaf.Name();
    } else {
      // A key of a new kind lands here and fails until it gets a branch of its own, instead of
      // passing uncompared.
      ADD_FAILURE() << leaf.Name() << " has an unexpected kind";
    }
  }
}

TEST(AppConfig, SchemaShape) {
  Result<conf::Schema> schema = conf::DeriveSchema(Config::ConfFields());
  ASSERT_TRUE(schema.ok()) << schema.error().message();
  std::vector<std::string> secrets, sections;
  size_t flags = 0;
  for (const auto& l : schema->leaves) {
    // Collected in the order of the leaves, so the comparison below pins the order of the secrets
    // as well as their names.
    if (!l.secret.empty()) secrets.push_back(l.secret);
    if (!l.flag.empty()) {
      ++flags;
      EXPECT_FALSE(l.usage.empty()) << l.Name();
    }
    // Comparing the two empty() results with NE is an exclusive or: a flag without a secret gives
    // false and true and passes, while a key with both, or with neither, fails.
    EXPECT_NE(l.flag.empty(), l.secret.empty()) << l.Name() << ": every key has a flag or is a secret";
    // Adds a section only when it differs from the last one. Keys of one section therefore have to
    // stand together: server, database, server would yield three entries and break the comparison.
    if (sections.empty() || sections.back() != l.section) sections.push_back(l.section);
  }
  EXPECT_EQ(secrets, std::vector<std::string>(std::begin(kSecrets), std::end(kSecrets)));
  // An exact count, so adding or dropping a flag means changing this number.
  EXPECT_EQ(flags, 56u);
  EXPECT_EQ(sections, (std::vector<std::string>{"server", "database", "storage", "services", "security", "print",
                                                "ai", "voice", "mail", "mail_oauth", "org", "profile_sign",
                                                "auth_broker", "restore", "tunnel"}));
  conf::FlagSet fs("daze");
  auto binder = Binder::Bind(fs);
  for (const char* f : {"listen", "orgconfig-cache", "ai-openai-base-url", "mail-google-client-id", "restore-digest",
                        "tunnel-address", "auth-broker-signup-admin-email", "read-only", "copy", "release-signing-key"}) {
    EXPECT_TRUE(fs.IsDefined(f)) << f;
  }
  // A boolean flag is printed without a value type and shows its default when that is true; the
  // mail mode below is a string with an empty default, and no default is printed for it.
  EXPECT_NE(fs.Defaults().find("  -orgconfig-cache\n    \tcache the global org config row in-process (default true)\n"),
            std::string::npos);
  EXPECT_NE(fs.Defaults().find("  -mail-mode string\n    \toutgoing mail mode: \"send\" delivers for real, anything "
                               "else (including empty) sinks mail\n"),
            std::string::npos);
}

TEST(AppConfig, FileSecretsAndFlags) {
  const char* file =
      "[server]\nread_only = true\nlisten = :7000\nlog_level =\n"
      "[database]\ndsn = postgres://file\n"
      "[org]\nconfig_cache = Off\n";
  // The database address stands in both the file and the environment to show which one wins, and
  // the key has blanks around it to show that they are trimmed.
  Result<Config> loaded = DecodeWith(file, {{"NUV_DB", "postgres://env"}, {"OPENAI_API_KEY", " sk-1 "}});
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->database.dsn, "postgres://env");
  EXPECT_EQ(loaded->ai.openai_api_key, "sk-1");
  // An empty value in the file counts as not given, so the default survives. An empty flag does
  // the opposite further down.
  EXPECT_EQ(loaded->server.log_level, "info");
  EXPECT_FALSE(loaded->org.config_cache);

  conf::FlagSet fs("daze");
  auto binder = Binder::Bind(fs);
  // Covers three ways to write a flag: a value joined with "=", an empty value as its own
  // argument, and a bare boolean, which means true.
  ASSERT_TRUE(fs.Parse({"-read-only=false", "-log-level", "", "-orgconfig-cache"}).nil());
  // Only flags that were given override the loaded config. So read_only turns from true to false
  // and config_cache from false to true, while listen keeps the file's ":7000".
  Config c = binder.Resolve(*loaded);
  EXPECT_FALSE(c.server.read_only);
  EXPECT_EQ(c.server.log_level, "");
  EXPECT_TRUE(c.org.config_cache);
  EXPECT_EQ(c.server.listen, ":7000");

  Result<Config> bad = DecodeWith("[server]\nread_only = sometimes\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), R"(config: server.read_only: "sometimes" is not a boolean)");
}

TEST(AppConfig, Modes) {
  // Frozen needs read_only, no copy and the reason "import", compared after trimming but with its
  // case: " import " counts, "Import" does not. Outbound traffic stops for a copy and for a
  // read-only server with another reason. With both switches set the copy wins: not frozen,
  // nothing sent.
  struct Case {
    bool read_only, copy;
    const char* reason;
    bool frozen, no_outbound;
  } cases[] = {
      {false, false, "import", false, false}, {true, false, "import", true, false},
      {true, false, " import ", true, false}, {true, false, "Import", false, true},
      {true, false, "", false, true},         {false, true, "import", false, true},
      {true, true, "import", false, true},
  };
  for (const auto& c : cases) {
    Server s;
    s.read_only = c.read_only;
    s.copy = c.copy;
    s.read_only_reason = c.reason;
    EXPECT_EQ(s.FrozenForImport(), c.frozen) << c.read_only << c.copy << c.reason;
    EXPECT_EQ(s.NoOutbound(), c.no_outbound) << c.read_only << c.copy << c.reason;
  }
  Restore r;
  EXPECT_FALSE(r.Pending());
  // A digest of blanks is no digest, so a key left blank in the file does not put the server into
  // restore mode.
  r.digest = " \t";
  EXPECT_FALSE(r.Pending());
  r.digest = "abc";
  EXPECT_TRUE(r.Pending());
}

TEST(AppConfig, TunnelIsAllOrNothing) {
  // The missing keys are named in a fixed order: private_key, edge_public_key, edge_endpoint,
  // address. With only the endpoint given, the other three are listed. A blank value counts as
  // missing, and the key from the environment alone is enough to demand the rest.
  struct Case {
    const char* file;
    std::map<std::string, std::string> env;
    const char* want;  // nullptr: valid
  } cases[] = {
      {"", {}, nullptr},
      {"[tunnel]\nedge_public_key =  \n", {}, nullptr},
      {"[tunnel]\nedge_endpoint = edge:51820\n",
       {},
       "tunnel.private_key, tunnel.edge_public_key, tunnel.address not set; the tunnel section is all or nothing"},
      {"[tunnel]\nedge_endpoint = e:1\nedge_public_key = k\naddress = 10.0.0.2/32\n",
       {{"NUV_TUNNEL_KEY", " "}},
       "tunnel.private_key not set; the tunnel section is all or nothing"},
      {"[tunnel]\nedge_endpoint = e:1\nedge_public_key = k\naddress = 10.0.0.2/32\n", {{"NUV_TUNNEL_KEY", "pk"}},
       nullptr},
      {"", {{"NUV_TUNNEL_KEY", "pk"}},
       "tunnel.edge_public_key, tunnel.edge_endpoint, tunnel.address not set; the tunnel section is all or nothing"},
  };
  for (const auto& c : cases) {
    Result<Config> r = DecodeWith(c.file, c.env);
    if (!c.want) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // valid config.
      EXPECT_TRUE(r.ok()) << c.file << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.file;
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
}

TEST(AppConfig, EnvironmentCheck) {
  // These names share a prefix with the secrets or the program's own variables without being
  // declared secrets, and still have to pass.
  std::vector<std::string> fine = {"PATH=/usr/bin", "NUV_DB_MAX_OPEN_CONNS=8", "NUV_DB_CONN_MAX_LIFETIME=1h",
                                   "NUV_SANDBOX=off", "NUV_BWRAP=/usr/bin/bwrap", "NUV_XMLLINT=xmllint",
                                   "NUV_TEST_ALLOW_NO_DB=1", "ANTHROPIC_BASE_URL=x", "NUV_GOLDEN_UPDATE=1"};
  // Every secret is accepted under its own name and with _FILE appended.
  for (const char* s : kSecrets) {
    fine.push_back(std::string(s) + "=v");
    fine.push_back(std::string(s) + "_FILE=/run/secret");
  }
  EXPECT_TRUE(CheckEnvironment(fine).nil()) << CheckEnvironment(fine).message();
  // The names come back sorted, not in the order given: OPENAI_ORG stands second in the input and
  // last in the message. NUV_SANDBOX_X is refused although NUV_SANDBOX passes, so a known name
  // does not cover longer ones.
  EXPECT_EQ(CheckEnvironment({"NUV_LISTEN=:1", "OPENAI_ORG=o", "NUV_SANDBOX_X=1", "PATH=/bin"}).message(),
            "NUV_LISTEN, NUV_SANDBOX_X, OPENAI_ORG set in the environment but not a declared secret; configuration "
            "belongs in the ini file");
}

TEST(AppConfig, AuthBrokerSeed) {
  AuthBroker b;
  EXPECT_TRUE(AuthBrokerSeed(b).empty());
  // The signing key is set here and yet absent from both results: a secret does not become a
  // seeded setting. The issuer is trimmed, and the blank audience yields no pair.
  b.access_signing_key = "abcd";
  b.issuer = "  https://id.example  ";
  b.audience = "   ";
  EXPECT_EQ(AuthBrokerSeed(b), (std::vector<std::pair<std::string, std::string>>{
                                   {"auth.broker.issuer", "https://id.example"}}));
  // A value that is no boolean still becomes a pair here; it is refused later, when the settings
  // are written, and the daemon then ends its start with a failed seeding.
  b.enabled = "maybe";
  b.providers = "[\"google\"]";
  b.signup_admin_email = "a@b.c";
  auto seed = AuthBrokerSeed(b);
  // Four pairs: issuer, enabled, providers and the sign-up address. The blank audience and the
  // signing key still stay out.
  ASSERT_EQ(seed.size(), 4u);
  EXPECT_EQ(seed.front().first, "auth.broker.enabled");
  EXPECT_EQ(seed.back().first, "auth.broker.signupAdminEmail");
}

// Every key whose value is JSON text, in the file and as its flag: a value
// its consumer cannot read is refused at load (or at the flag's parse),
// naming the key or the flag and what it expects, so that it never reaches
// the settings the start seeds.
TEST(AppConfig, JSONValuedKeysAreReadAtLoadAndTheirFlagsAtParse) {
  struct Key {
    std::string name, flag;
  };
  const Key keys[] = {{"auth_broker.providers", "auth-broker-providers"}};
  // The table holds every checked key of the schema.
  Result<conf::Schema> schema = conf::DeriveSchema(Config::ConfFields());
  ASSERT_TRUE(schema.ok());
  std::vector<std::string> checked;
  for (const auto& l : schema->leaves) {
    if (l.check) checked.push_back(l.Name());
  }
  // A newly checked key breaks this comparison until it is added here and to the keys above, which
  // brings it under the cases below.
  ASSERT_EQ(checked, std::vector<std::string>{"auth_broker.providers"});

  constexpr std::string_view kWant = R"(want a JSON array of provider names, such as ["google","microsoft"])";
  // Text the parser rejects, such as [google], carries the parser's words after the expected
  // message. Valid JSON of the wrong shape, such as 42 or [1], carries none.
  struct Case {
    std::string value;
    bool not_json;  // the parser's words follow
  } bad[] = {
      {"google", true}, {"[google]", true}, {"[\"google\"", true}, {"42", false},
      {"{\"google\":true}", false}, {"[1]", false}, {"[[\"google\"]]", false}, {"null", false},
  };
  for (const Key& k : keys) {
    // Splits at the first dot: "auth_broker.providers" gives the section "auth_broker" and the key
    // "providers".
    const std::string section = k.name.substr(0, k.name.find('.')), key = k.name.substr(k.name.find('.') + 1);
    for (const Case& c : bad) {
      Result<Config> file = DecodeWith("[" + section + "]\n" + key + " = " + c.value + "\n");
      ASSERT_FALSE(file.ok()) << k.name << " = " << c.value;
      const std::string file_want = "config: " + k.name + ": " + std::string(kWant);
      // Compares only the beginning, because the parser's own words may follow and are not pinned
      // here.
      EXPECT_EQ(file.error().message().substr(0, file_want.size()), file_want) << c.value;
      EXPECT_EQ(file.error().message().find(" (not JSON: ") != std::string::npos, c.not_json)
          << file.error().message();

      conf::FlagSet fs("daze");
      auto binder = Binder::Bind(fs);
      Error err = fs.Parse({"-" + k.flag, c.value});
      ASSERT_TRUE(err) << k.flag << " " << c.value;
      const std::string flag_want =
          "invalid value " + Quote(c.value) + " for flag -" + k.flag + ": " + std::string(kWant);
      EXPECT_EQ(err.message().substr(0, flag_want.size()), flag_want) << err.message();
      EXPECT_EQ(err.message().find(" (not JSON: ") != std::string::npos, c.not_json) << err.message();
      // A refused value must not leave the flag marked as given.
      EXPECT_FALSE(fs.IsSet(k.flag));
    }
  }
  // What the broker reads passes, and a blank value seeds nothing.
  for (const char* good : {R"(["google"])", R"( ["google", "microsoft"] )", "[]", "", "   "}) {
    Result<Config> file = DecodeWith(std::string("[auth_broker]\nproviders = ") + good + "\n");
    ASSERT_TRUE(file.ok()) << good << ": " << file.error().message();
    conf::FlagSet fs("daze");
    auto binder = Binder::Bind(fs);
    Error err = fs.Parse({std::string("-auth-broker-providers=") + good});
    ASSERT_FALSE(err) << good << ": " << err.message();
    // The flag's text comes through exactly as typed, surrounding blanks included: the check reads
    // the JSON but does not rewrite it.
    EXPECT_EQ(binder.Resolve(*file).auth_broker.providers, good);
  }
}

TEST(AppConfig, LoadReadsTheProcessEnvironment) {
  ::setenv("NUV_SECRET_KEY", "key-from-env", 1);
  // The variable exists only during the call, and the first assertion comes after it is removed,
  // so a failure that returns early cannot leak it into later tests.
  Result<Config> r = Load("");
  ::unsetenv("NUV_SECRET_KEY");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->security.secret_key, "key-from-env");
  // An empty path means no file and is fine; a named file that cannot be opened is an error with
  // the system's reason.
  Result<Config> missing = Load("/nonexistent/daze.ini");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "config: open /nonexistent/daze.ini: No such file or directory");
}

}  // namespace
}  // namespace daze::processconfig
