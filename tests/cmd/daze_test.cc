// Runs the built daze executable as a child process and checks its exit
// status and output.
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <libpq-fe.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "testlib/proctest.h"
#include "testlib/testpaths.h"

namespace daze {
namespace {

using proctest::Outcome;

class Daze : public ::testing::Test {
 protected:
  void SetUp() override {
    binary_ = proctest::BuiltDaze();
    ASSERT_EQ(::access(binary_.c_str(), X_OK), 0) << binary_;
    char tmpl[] = "/tmp/daze-cmd-test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << content;
    return path;
  }

  // Runs daze with the arguments in a bare environment plus `env`.
  Outcome Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {binary_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env_s = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    env_s.insert(env_s.end(), env.begin(), env.end());
    return proctest::RunProgram(argv, env_s);
  }

  // The messages of the log lines on standard error.
  static std::vector<std::string> Messages(const std::string& err) {
    std::vector<std::string> out;
    std::regex line(R"(time=\S+ level=(\w+) msg=("(?:[^"\\]|\\.)*"|\S+).*)");
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (std::regex_match(l, m, line)) out.push_back(m[1].str() + " " + m[2].str());
    }
    return out;
  }

  std::string binary_, dir_;
};

constexpr const char* kStray =
    "NUV_B, NUV_LISTEN set in the environment but not a declared secret; configuration belongs in the ini file\n";

TEST_F(Daze, HelpAndFlagErrors) {
  for (const char* h : {"-h", "-help", "--help"}) {
    Outcome r = Start({h});
    EXPECT_EQ(r.status, 0) << h;
    EXPECT_EQ(r.err.rfind("Usage of daze:\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("  -config string\n    \tpath to the ini configuration file; explicit flags win over it\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("  -listen string\n    \tlisten address (default \":8080\")\n"), std::string::npos);
    EXPECT_EQ(r.out, "");
    // The commands come first, one line each.
    for (const char* command : {"\n  daze seed [flags] ", "\n  daze backup -o FILE [flags] ",
                                "\n  daze restore [flags] ARCHIVE ", "\n  daze update [flags] "}) {
      EXPECT_LT(r.err.find(command), r.err.find("  -config string")) << command << "\n" << r.err;
    }
  }
  struct Case {
    std::vector<std::string> args;
    const char* first_line;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-copy=yes"}, R"(invalid boolean value "yes" for -copy: parse error)"},
      {{"-listen"}, "flag needs an argument: -listen"},
      {{"-nuv-db", "x"}, "flag provided but not defined: -nuv-db"},  // secrets have no flag
  };
  for (const auto& c : cases) {
    Outcome r = Start(c.args);
    EXPECT_EQ(r.status, 2) << c.first_line;
    EXPECT_EQ(r.err.rfind(std::string(c.first_line) + "\nUsage of daze:\n", 0), 0u) << r.err;
  }
}

// A command's help shows its own flags and says what it needs; the
// server's configuration flags, which the archive and update commands also
// take, are only named. A help request ends like a flag error: usage, then
// "<command>: flag: help requested", status 1.
TEST_F(Daze, CommandHelp) {
  struct Case {
    const char* word;
    std::vector<std::string> has;
  } cases[] = {
      {"backup",
       {"Usage of daze backup:\n  daze backup -o FILE [flags]\n", "  -o string\n    \tarchive to write\n",
        "NUV_DB_DIRECT", "NUV_SECRET_KEY", "\"daze -help\" lists them"}},
      {"restore",
       {"Usage of daze restore:\n  daze restore [flags] ARCHIVE\n", "must hold no data", "NUV_DB_DIRECT",
        "Flags come before ARCHIVE", "\"daze -help\" lists them"}},
      {"update",
       {"Usage of daze update:\n  daze update [flags]\n", "services.release_channel", "services.release_signing_key",
        "<archive>.sha256.sig", "\"daze -help\" lists them"}},
      {"seed",
       {"Usage of daze seed:\n  daze seed [flags]\n", "  -base-url string\n", "services.holiday_base_url",
        "  -force\n"}},
  };
  for (const Case& c : cases) {
    for (const char* h : {"-h", "-help"}) {
      Outcome r = Start({c.word, h});
      SCOPED_TRACE(std::string(c.word) + " " + h);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("Usage of daze ")) << r.err;
      EXPECT_TRUE(r.err.ends_with(std::string("\n") + c.word + ": flag: help requested\n")) << r.err;
      EXPECT_EQ(r.err.find("help requested"), r.err.rfind("help requested")) << r.err;
      for (const std::string& want : c.has) EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
      // The server's own flags are not listed.
      EXPECT_EQ(r.err.find("  -listen string"), std::string::npos) << r.err;
    }
  }
  // A flag error shows the error, then the same usage.
  Outcome bad = Start({"backup", "-bogus"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("flag provided but not defined: -bogus\nUsage of daze backup:\n")) << bad.err;
  EXPECT_TRUE(bad.err.ends_with("\nbackup: flag provided but not defined: -bogus\n")) << bad.err;
}

TEST_F(Daze, VersionAndLicenses) {
  // -version wins over -licenses and reads neither the environment nor a file.
  Outcome r = Start({"-licenses", "-version", "-config", dir_ + "/absent.ini"}, {"NUV_STRAY=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::regex form(R"(daze (unknown|[0-9a-f]{40}\+?)\n(built \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n)?\S+ \S+\n(.+ .+\n)*)");
  EXPECT_TRUE(std::regex_match(r.out, form)) << r.out;
  EXPECT_NE(r.out.find("\nOpenSSL 3."), std::string::npos) << r.out;

  Outcome l = Start({"-licenses"}, {"NUV_STRAY=1"});
  EXPECT_EQ(l.status, 0);
  EXPECT_NE(l.out.find("OpenSSL"), std::string::npos);
  EXPECT_EQ(l.err, "");
}

// Built from a git checkout, the executable reports a commit of that
// checkout: its stamp is linked in (the library alone answers "unknown").
TEST_F(Daze, VersionNamesTheCheckoutsCommit) {
  std::string src = testpaths::SourceDir();
  Outcome head = proctest::RunProgram({"/usr/bin/git", "-C", src, "rev-parse", "HEAD"});
  if (head.status != 0) GTEST_SKIP() << "not built from a git checkout: " << head.err;
  Outcome r = Start({"-version"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  std::string first = r.out.substr(0, r.out.find('\n'));
  ASSERT_TRUE(std::regex_match(first, m, std::regex(R"(daze ([0-9a-f]{40})\+?)"))) << r.out;
  Outcome known = proctest::RunProgram({"/usr/bin/git", "-C", src, "cat-file", "-e", m[1].str() + "^{commit}"});
  EXPECT_EQ(known.status, 0) << m[1] << " is no commit of " << src << ": " << known.err;
  EXPECT_NE(r.out.find("\nbuilt "), std::string::npos) << r.out;
}

// The report names the libraries the executable links, each with the version
// the library itself reports, and nothing it does not link.
TEST_F(Daze, VersionReportListsWhatIsLinked) {
  Outcome r = Start({"-version"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> listed;  // display name -> version
  std::istringstream lines(r.out);
  std::string line;
  for (int i = 0; std::getline(lines, line); ++i) {
    if (i == 0 || line.starts_with("built ")) continue;
    auto blank = line.rfind(' ');
    listed[line.substr(0, blank)] = line.substr(blank + 1);
  }
  // The shared libraries the executable needs, as the dynamic section says.
  std::set<std::string> needed;
  FILE* p = ::popen(("readelf -d " + binary_).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512];
  std::regex lib(R"(\(NEEDED\)\s+Shared library: \[(lib[a-z+]+)\.so)");
  while (std::fgets(buf, sizeof buf, p)) {
    std::cmatch m;
    if (std::regex_search(buf, m, lib)) needed.insert(m[1].str());
  }
  ASSERT_EQ(::pclose(p), 0);
  ASSERT_TRUE(needed.count("libc")) << "readelf found no libraries";
  struct Case {
    std::string name, library;
  } cases[] = {
      {"OpenSSL", "libcrypto"}, {"libpq", "libpq"}, {"V8", "libnode"}, {"libcurl", "libcurl"}, {"GMP", "libgmp"},
      {"libarchive", "libarchive"}, {"Expat", "libexpat"}, {"libzip", "libzip"}, {"pugixml", "libpugixml"},
      {"libjpeg-turbo", "libjpeg"}, {"libwebp", "libwebp"},
      {"ICU", "libicuuc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed.count(c.name), needed.count(c.library)) << c.name << "\n" << r.out;
  }
  int pq = PQlibVersion();
  EXPECT_EQ(listed["libpq"], std::to_string(pq / 10000) + "." + std::to_string(pq % 10000));
  EXPECT_EQ(listed["OpenSSL"], OpenSSL_version(OPENSSL_VERSION_STRING));
  EXPECT_EQ(listed["libcurl"], curl_version_info(CURLVERSION_NOW)->version);
}

TEST_F(Daze, CommandWordsOnlyFirst) {
  // Each command word parses its own flags.
  Outcome update = Start({"update", "-o", "x"});
  EXPECT_EQ(update.status, 1);
  EXPECT_TRUE(update.err.ends_with("update: flag provided but not defined: -o\n")) << update.err;
  // The seed command parses its own flags.
  Outcome seed = Start({"seed", "-o", "x"});
  EXPECT_EQ(seed.status, 1);
  EXPECT_TRUE(seed.err.ends_with("\nseed: flag provided but not defined: -o\n")) << seed.err;
  Outcome restore = Start({"restore", "-o", "x"});
  EXPECT_EQ(restore.status, 1);
  EXPECT_EQ(restore.err, "restore: restore takes one archive\n");
  // After a flag the word is a positional argument and the daemon starts.
  std::string ini = Write("daze.ini", "[server]\nlisten = 127.0.0.1:0\n");
  Outcome r = Start({"-config", ini, "backup"});
  EXPECT_EQ(r.err.find("backup:"), std::string::npos) << r.err;
  EXPECT_EQ(Messages(r.err), std::vector<std::string>{"ERROR \"database open failed\""}) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST_F(Daze, EnvironmentCheck) {
  Outcome r = Start({}, {"NUV_LISTEN=:1", "NUV_B=2", "NUV_DB_MAX_OPEN_CONNS=4", "NUV_DB=postgres://x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, kStray);
  // The check runs before the file is read.
  Outcome before = Start({"-config", dir_ + "/absent.ini"}, {"NUV_LISTEN=:1", "NUV_B=2"});
  EXPECT_EQ(before.status, 2);
  EXPECT_EQ(before.err, kStray);
}

TEST_F(Daze, ConfigurationAndLoggingErrors) {
  struct Case {
    std::string file;               // empty: no -config
    std::vector<std::string> args;  // more flags
    std::vector<std::string> env;
    std::string want;
  } cases[] = {
      {"", {"-config", dir_ + "/absent.ini"}, {}, "config: open " + dir_ + "/absent.ini: No such file or directory\n"},
      {"[nope]\n", {}, {}, "config: unknown section \"nope\"\n"},
      {"listen = :1\n", {}, {}, "config: \"listen\" is not inside any section\n"},
      {"[server]\nlisten = :1\nport = 2\n", {}, {}, "config: unknown field \"port\" in section \"server\"\n"},
      {"[server]\nread_only = maybe\n", {}, {}, "config: server.read_only: \"maybe\" is not a boolean\n"},
      {"[tunnel]\nedge_endpoint = edge:51820\n",
       {},
       {},
       "config: tunnel.private_key, tunnel.edge_public_key, tunnel.address not set; the tunnel section is all or "
       "nothing\n"},
      // Flags are laid over after validation, so they cannot complete a tunnel.
      {"[tunnel]\nedge_endpoint = edge:51820\n",
       {"-tunnel-edge-public-key", "k", "-tunnel-address", "10.0.0.2/32"},
       {"NUV_TUNNEL_KEY=pk"},
       "config: tunnel.edge_public_key, tunnel.address not set; the tunnel section is all or nothing\n"},
      {"", {"-config", dir_}, {}, "config: read config: read " + dir_ + ": Is a directory\n"},
      {"", {}, {"NUV_DB_FILE=" + dir_ + "/absent"},
       "config: read NUV_DB_FILE: open " + dir_ + "/absent: No such file or directory\n"},
      {"", {"-log-level", "verbose"}, {},
       "logging: unknown log level \"verbose\" (want debug, info, warn, or error)\n"},
      {"[server]\nlog_level = Loud\n", {}, {}, "logging: unknown log level \"Loud\" (want debug, info, warn, or error)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    if (!c.file.empty()) args = {"-config", Write("c.ini", c.file)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Start(args, c.env);
    EXPECT_EQ(r.status, 2) << c.want;
    EXPECT_EQ(r.err, c.want);
  }
}

TEST_F(Daze, ModeBanners) {
  const std::string imp = "INFO \"import mode: only the import endpoints write, background jobs off\"";
  const std::string ro = "INFO \"read-only mode: writes refused, background jobs off, nothing sent outbound\"";
  const std::string copy = "INFO \"copy mode: throwaway tenant copy, writes accepted, nothing sent outbound\"";
  const std::string stop = "ERROR \"database open failed\"";
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {"[server]\n", {}, {stop}},
      {"[server]\nread_only = true\nread_only_reason = \" import \"\n", {}, {imp, stop}},
      {"[server]\nread_only = true\nread_only_reason = import\ncopy = yes\n", {}, {ro, copy, stop}},
      {"[server]\nread_only = true\nread_only_reason = Import\n", {}, {ro, stop}},
      {"[server]\ncopy = true\n", {}, {copy, stop}},
      // An explicit flag wins over the file in both directions.
      {"[server]\nread_only = true\n", {"-read-only=false"}, {stop}},
      {"[server]\n", {"-read-only", "-read-only-reason", "import"}, {imp, stop}},
      // Below the level nothing is logged at INFO.
      {"[server]\ncopy = true\nlog_level = error\n", {}, {stop}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-config", Write("m.ini", c.file)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Start(args);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(Messages(r.err), c.want) << c.file << r.err;
  }
}

}  // namespace
}  // namespace daze
