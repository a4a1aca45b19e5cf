// daze update as a child process: the built executable copied into a
// temporary directory updates itself from the test registry on a loopback
// port.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testlib/proctest.h"
#include "testlib/registry.h"

namespace daze {
namespace {

namespace fs = std::filesystem;
using proctest::Outcome;

// Whole files, the built executable among them (hundreds of MB): the stream
// copies them in blocks, which a character-by-character copy in the test's
// own code, built unoptimised, takes many times longer for.
std::string ReadAll(const std::string& path) {
  // A file that cannot be opened gives an empty string, so a lost executable shows up as a
  // difference in the comparisons.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// The release's executable: answers -version with `revision`, and anything
// else as the restarted update would.
std::string Script(const std::string& revision, const std::string& version, size_t padding = 0) {
  // The padding sits behind a # on the last line, so it changes the size of the script and not its
  // behaviour. The revision is placed inside single quotes and must not contain one.
  return fmt::format(
      "#!/bin/sh\n"
      "if [ \"$1\" = -version ]; then echo 'daze {}'; echo 'built now'; exit 0; fi\n"
      "echo \"daze is at {} restarted=$DAZE_UPDATE_REEXEC args=$*\"\n"
      "#{}\n",
      revision, version, std::string(padding, 'x'));
}

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/daze-update.XXXXXX";
    // mkdtemp writes the final name into its argument, which is why tmpl is an array and not a
    // pointer to a literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ + "/bin");
    exe_ = dir_ + "/bin/daze";
    // The tests run and replace this copy; the built executable stays untouched and serves as the
    // reference for "unchanged".
    fs::copy_file(proctest::BuiltDaze(), exe_);
    auto keys = registry::NewKeys();
    ASSERT_TRUE(keys.ok());
    keys_ = *keys;
    // Plain http works here because the command accepts it for a loopback address.
    auto r = registry::Registry::Start(dir_ + "/registry", registry::Tls::kOff);
    ASSERT_TRUE(r.ok()) << r.error().message();
    reg_ = std::move(*r);
    Outcome v = proctest::RunProgram({exe_, "-version"});
    ASSERT_EQ(v.status, 0) << v.err;
    // The first line reads "daze <revision>", and "daze " is five characters long. Everything up
    // to the line break is kept, including any suffix after the commit.
    revision_ = v.out.substr(5, v.out.find('\n') - 5);
    commit_ = revision_.substr(0, 7);
    // Release versions in these tests end in a commit, so a build that reports something other
    // than a hexadecimal revision cannot be tested and stops here.
    ASSERT_EQ(commit_.find_first_not_of("0123456789abcdef"), std::string::npos) << revision_;
    // A commit this build is not at.
    other_ = commit_ == "0123abc" ? "0123abd" : "0123abc";
  }
  void TearDown() override {
    // The registry's files lie below dir_, so it is shut down before the directory is deleted.
    reg_.reset();
    fs::remove_all(dir_);
  }

  std::string Config(const std::string& services) {
    std::string path = dir_ + "/daze.ini";
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the path is returned. A second call overwrites the first configuration.
    std::ofstream(path) << "[services]\n" << services;
    return path;
  }
  std::string FullConfig() {
    return Config(fmt::format("packages_base_url = {}\npackages_owner = acme\nrelease_channel = dev\n"
                              "release_signing_key = {}\n",
                              reg_->URL(), keys_.public_b64));
  }

  // Publishes a release whose executable is `script`; returns the archive's digest.
  std::string Publish(const std::string& version, const std::string& script) {
    std::string archive = dir_ + "/release.tar.gz";
    // These are EXPECT checks because gtest's ASSERT macros cannot be used in a function that
    // returns a value. The digest must be taken before the archive is removed; the store names the
    // release's directory after it.
    EXPECT_FALSE(registry::MakeArchive(archive, {"dir:bin", "exec:bin/daze=" + script}));
    EXPECT_FALSE(reg_->Publish("acme", "daze", version, archive, keys_));
    auto d = registry::FileDigest(archive);
    fs::remove(archive);
    return d.value_or("");
  }

  Outcome Run(const std::string& config, std::vector<std::string> env = {}) {
    return proctest::RunProgram({exe_, "update", "-config", config}, env);
  }

  std::string dir_, exe_, revision_, commit_, other_;
  registry::Keys keys_;
  std::unique_ptr<registry::Registry> reg_;
};

TEST_F(Update, CurrentExecutableStaysAsItIs) {
  // The version ends in this build's own commit, which is what makes it current. The published
  // script reports a different revision, so installing it by mistake would change the executable.
  std::string version = "dev-1712345678-" + commit_;
  Publish(version, Script("ffffff", version));
  Outcome r = Run(FullConfig());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "daze is at " + version + "\n");
  EXPECT_EQ(ReadAll(exe_), ReadAll(proctest::BuiltDaze()));
  EXPECT_FALSE(fs::exists(dir_ + "/bin/releases"));
  for (const std::string& req : reg_->Requests()) EXPECT_FALSE(req.ends_with(".tar.gz")) << req;
}

TEST_F(Update, InstallsTheSignedReleaseAndRestartsOnce) {
  std::string version = "dev-1712345679-" + other_;
  // The script reports a longer revision than the version carries, such as 0123abc9f+ for 0123abc.
  // The update accepts it because it begins with the release's commit.
  std::string script = Script(other_ + "9f+", version);
  std::string digest = Publish(version, script);
  std::string releases = dir_ + "/bin/releases";
  // Two leftovers, one named like a digest and one like an unfinished unpacking. A successful
  // update must clear both, leaving the new release's directory alone in the store.
  fs::create_directories(releases + "/" + std::string(64, 'a'));
  fs::create_directories(releases + "/.tmp-aaaaaaaaaaaa-1");
  std::string config = FullConfig();

  Outcome r = Run(config, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The first line comes from the old executable, the second from the script that replaced it. It
  // shows the restart marker set to 1 and the original arguments passed on.
  EXPECT_EQ(r.out, fmt::format("daze updated to {}\ndaze is at {} restarted=1 args=update -config {}\n", version,
                               version, config));
  EXPECT_EQ(ReadAll(exe_), script);
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(exe_ + ".new"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(releases)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{digest});
}

TEST_F(Update, NothingIsReplacedWhenTheReleaseCannotBeTrusted) {
  std::string version = "dev-1712345679-" + other_;
  struct Case {
    std::string name;
    std::function<void()> publish;
    std::vector<std::string> env;
    std::string want;
  };
  // The cases share one registry and one version, and each publishes the release again before
  // altering it, so the damage done by one does not reach the next. The last release is sound: the
  // marker in the environment says that a restart has already happened, and a process still on the
  // old commit must then stop instead of looping.
  std::vector<Case> cases = {
      {"executable of another commit", [&] { Publish(version, Script("9999999", version)); }, {},
       fmt::format("update: the release's executable reports \"daze 9999999\", not commit {}\n", other_)},
      {"signed by another key",
       [&] {
         Publish(version, Script(other_, version));
         auto stranger = registry::NewKeys();
         std::string sidecar = ReadAll(reg_->root() + "/files/acme/daze/" + version + "/daze-linux-amd64.tar.gz.sha256");
         // Only the signature is exchanged. Archive and checksum still agree, so the refusal can
         // come from the key alone. An ASSERT in a lambda leaves the lambda, not the test.
         ASSERT_FALSE(reg_->PutFile("acme", "daze", version, "daze-linux-amd64.tar.gz.sha256.sig",
                                    *registry::Sign(*stranger, sidecar)));
       },
       {},
       fmt::format("update: release signature for {} does not verify\n", version)},
      {"archive changed after signing",
       [&] {
         Publish(version, Script(other_, version));
         // Here the signed checksum is left intact and the archive no longer matches it.
         ASSERT_FALSE(reg_->PutFile("acme", "daze", version, "daze-linux-amd64.tar.gz", "not the signed archive"));
       },
       {},
       ""},
      {"restarted and still not current", [&] { Publish(version, Script(other_, version)); },
       {"DAZE_UPDATE_REEXEC=1"},
       fmt::format("update: the restarted executable (revision {}) is not release {} either; not updating again\n",
                   revision_, version)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    Outcome r = Run(FullConfig(), c.env);
    EXPECT_EQ(r.status, 1);
    // An empty want marks the case whose message contains a computed digest; a fixed part of it is
    // searched for instead.
    if (c.want.empty()) {
      EXPECT_TRUE(r.err.find(" after 3 attempts: sha256 mismatch: got ") != std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, c.want);
    }
    // No success line may appear, since the executable was not replaced.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadAll(exe_), ReadAll(proctest::BuiltDaze()));
    EXPECT_FALSE(fs::exists(exe_ + ".new"));
  }
}

TEST_F(Update, AFailedCopyLeavesTheOldExecutable) {
  std::string version = "dev-1712345679-" + other_;
  // The release's directory is made here, holding an executable larger than
  // the file size limit the command runs under (the limit would stop the
  // unpacking too); the store takes it as present.
  std::string digest = Publish(version, Script(other_, version));
  // 1 << 20 is 1048576 bytes of padding, twice the limit of 524288 used below. The published
  // script is small, so its archive can still be downloaded under that limit.
  std::string script = Script(other_, version, 1 << 20);
  std::string rel = dir_ + "/bin/releases/" + digest;
  fs::create_directories(rel + "/bin");
  std::ofstream(rel + "/bin/daze") << script;
  // The update runs the release's executable to ask for its revision, so the file needs the
  // execute bit before the copy is even tried.
  fs::permissions(rel + "/bin/daze", fs::perms(0755));

  // Exceeding the size limit normally kills the process with SIGXFSZ. An ignored signal stays
  // ignored across exec, so the write fails with an error the command can report. The "sh" after
  // the script fills $0, and "$@" starts with the executable.
  Outcome r = proctest::RunProgram({"/bin/sh", "-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=524288 -- \"$@\"",
                                    "sh", exe_, "update", "-config", FullConfig()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "update: write " + exe_ + ".new: File too large\n");
  EXPECT_EQ(ReadAll(exe_), ReadAll(proctest::BuiltDaze()));
  // The partly written file must be gone as well, not merely unused.
  EXPECT_FALSE(fs::exists(exe_ + ".new"));
}

TEST_F(Update, ConfigurationIsCheckedBeforeAnyRequest) {
  // The first cases keep the test registry's address, so a request sent too early would be
  // recorded there and fail the final check.
  std::string base = "packages_base_url = " + reg_->URL() + "\n";
  struct Case {
    std::string services, want;
  };
  // The first cases lack several settings at once and so fix the order of the checks: the channel
  // comes first, then address and owner, then the key. A channel made of a blank counts as not
  // set, and a missing owner is reported together with the address even though the address is
  // given.
  for (const Case& c : std::vector<Case>{
           {base + "packages_owner = acme\nrelease_channel = \" \"\n", "services.release_channel is not set"},
           {base + "release_channel = dev\n", "services.packages_base_url and services.packages_owner are not set"},
           {base + "packages_owner = acme\nrelease_channel = dev\n",
            "services.release_signing_key is not set; an unsigned release is never installed"},
           {base + "packages_owner = acme\nrelease_channel = dev\nrelease_signing_key = c2hvcnQ=\n",
            "services.release_signing_key: release signing key is not an Ed25519 public key (base64 of 32 bytes)"},
           {"packages_base_url = http://registry.example\npackages_owner = acme\nrelease_channel = dev\n"
            "release_signing_key = " + keys_.public_b64 + "\n",
            R"(generic package registry URL "http://registry.example" must be https (plain http only to a loopback address))"},
       }) {
    SCOPED_TRACE(c.services);
    Outcome r = Run(Config(c.services));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "update: " + c.want + "\n");
  }
  EXPECT_TRUE(reg_->Requests().empty());
}

}  // namespace
}  // namespace daze
