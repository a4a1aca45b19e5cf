// The sandbox is chosen once per process, so every case runs the small
// program sandbox_prog with its own environment and reads what it reports.
#include "print/typst/sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "print/typst/worker.h"
#include "sandbox/bwrap/bwrap.h"
#include "testlib/testpaths.h"
#include "testlib/typsttest.h"

namespace daze::typst {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The helper program built beside this binary. Looked up when a test runs:
// this binary also starts as a worker, in a sandbox without the build tree.
std::string SandboxProg() { return testpaths::Built("tests/print/typst/typst_sandbox_prog"); }

// PolicyMatrix and RequiredButUnavailableRefusesEveryRun compare whole messages, so this must
// match the tail of the probe's failure text to the letter. It opens with a semicolon because it
// follows the closing bracket around bubblewrap's own error line.
const std::string kHint =
    "; unprivileged user namespaces may be disabled or restricted, check /proc/sys/user/max_user_namespaces and the "
    "container's seccomp profile";

// A fake bubblewrap: answers --version like bubblewrap 9.9.9; any other call
// records its arguments (NUL-terminated) and environment in argv.N / env.N
// beside it and then succeeds, or with `fail` fails as a bubblewrap without
// user namespaces does.
std::string FakeBwrap(const std::string& dir, bool fail) {
  std::string path = dir + "/fake-bwrap";
  // The number n counts the argv files already beside the script, so the first recorded call
  // writes argv.0 and env.0 and the second argv.1 and env.1. A `--version` call exits earlier and
  // takes no number. Files left from an earlier run would shift the count.
  std::ofstream(path) << "#!/bin/sh\n"
                         "if [ \"$1\" = --version ]; then echo 'bubblewrap 9.9.9'; exit 0; fi\n"
                         "d=$(dirname \"$0\"); n=$(ls \"$d\" | grep -c '^argv')\n"
                         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/argv.$n\"\n"
                         "env > \"$d/env.$n\"\n"
                      << (fail ? "echo 'bwrap: setting up uid map: Permission denied' >&2; exit 1\n" : "exit 0\n");
  // A file made through ofstream has no execute bit, and without one the launcher would be turned
  // down as not executable before its version is asked. The stream was a temporary, so the script
  // is already written out and closed here.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Splits a recorded argument file back into its arguments. Each one ends with a NUL, so empty
// arguments and arguments with blanks or newlines survive: the bytes a, NUL, NUL give "a" and "".
// Bytes after the last NUL would be dropped.
std::vector<std::string> SandboxRecorded(const std::string& file) {
  std::string all = typsttest::ReadFile(file);
  std::vector<std::string> out;
  size_t start = 0, end;
  while ((end = all.find('\0', start)) != std::string::npos) {
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// What one run of the program told us, filled by Prog. Looking up a word in `lines` that was not
// reported gives an empty string, just as a word alone on its line does.
struct Report {
  int status = -1;
  std::map<std::string, std::string> lines;  // first word -> rest of the line
  std::string output;                         // what the sandboxed run wrote
  std::string err;                            // the program's standard error
};

// Gives each test a directory of its own. The program's TMPDIR and the fake launchers lie in
// separate subdirectories, so the reported "tmp" entries are what the program itself put there,
// not the test's own files.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/daze-sandbox-test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The program creates its probe directory and its disk copy of the launcher under TMPDIR, so
    // the directory has to exist before the first Prog call.
    fs::create_directories(Tmp());
    fs::create_directories(Fakes());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Tmp() const { return dir_ + "/tmp"; }
  std::string Fakes() const { return dir_ + "/fakes"; }

  // Runs the program with TMPDIR, a secret the workers must never see and
  // the given variables.
  Report Prog(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
    std::vector<std::string> argv = {SandboxProg()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The secret and LD_PRELOAD are set by name here so that the argument test can look for both
    // names in the environment the fake recorded. Dropping them would leave those checks with
    // nothing to find.
    std::vector<std::string> e = {"TMPDIR=" + Tmp(), "NUV_SECRET_KEY=never-inside", "LD_PRELOAD="};
    e.insert(e.end(), env.begin(), env.end());
    proctest::Outcome o = proctest::RunProgram(argv, e);
    Report r;
    r.status = o.status;
    r.err = o.err;
    std::istringstream in(o.out);
    std::string line;
    while (std::getline(in, line)) {
      // The program prints this word alone on a line, last of all and only after a run. From here
      // on the text belongs to the sandboxed run and is taken whole, so its lines cannot be
      // mistaken for report lines.
      if (line == "output") {
        std::stringstream rest;
        // When the run wrote nothing, inserting the empty buffer sets the fail bit on `rest`,
        // which does no harm: str() still returns an empty string.
        rest << in.rdbuf();
        r.output = rest.str();
        break;
      }
      size_t sp = line.find(' ');
      // "status bwrap true" becomes the key "status" with "bwrap true"; a bare "tmp" has no blank
      // and gets an empty value. A repeated word overwrites the earlier one, so after two status
      // commands the second answer is the one kept.
      r.lines[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return r;
  }

  std::string dir_;
};

// Crosses the configured policy with NUV_SANDBOX and a working or failing launcher. Standard error
// is compared as a whole, so an extra line, a missing line or a changed order fails the case too.
TEST_F(SandboxTest, PolicyMatrix) {
  const std::string ok = FakeBwrap(Fakes(), false);
  // The failing fake needs its own directory: both scripts have the same file name, and the
  // numbering of the recordings counts the files beside the script.
  fs::create_directories(dir_ + "/failing");
  const std::string failing = FakeBwrap(dir_ + "/failing", true);
  // The bracketed text is the line the failing fake writes to standard error, and the exit status
  // is the fake's as well. Changing the script in FakeBwrap means changing this text.
  const std::string cannot = "bwrap " + failing +
                             " cannot confine a worker: exit status 1 (bwrap: setting up uid map: Permission denied)" +
                             kHint;
  // The quoted version is what the fake answers to `--version`. The embedded version is asked from
  // the library, so a newer bundled bubblewrap does not break the comparison.
  const std::string notice_failing =
      "typst: NUV_BWRAP=" + failing + " reports \"bubblewrap 9.9.9\"; the embedded bwrap " +
      std::string(bwrap::EmbeddedVersion()) + " is unused\n";
  const std::string unconfined = "typst: WARNING: Typst sandbox unavailable (" + cannot +
                                 "); rendering UNCONFINED. Set security.sandbox = require (or NUV_SANDBOX=require) in "
                                 "production.\n";
  const std::string notice_ok = "typst: NUV_BWRAP=" + ok + " reports \"bubblewrap 9.9.9\"; the embedded bwrap " +
                                std::string(bwrap::EmbeddedVersion()) + " is unused\n";
  // `status` and `err` are the exact expected texts; `probed` says whether a call other than
  // `--version` should have reached one of the fakes.
  struct Case {
    std::string name;
    std::vector<std::string> args, env;
    std::string status, err;
    bool probed;
  };
  // The failing fake tells the policies apart: under require the status is "unavailable" and only
  // the notice appears, while the default policy gives "none" and adds the warning about
  // unconfined rendering. An unknown policy is reported first and then behaves like the default.
  const Case cases[] = {
      // Off wins over a configured require: nothing probed, no launcher copy
      // (without memory files it would show in TMPDIR), no line.
      {"off beats require", {"--no-memfd", "--policy", "require", "status"}, {"NUV_SANDBOX=off"}, "none false", "",
       false},
      {"off configured", {"--policy", " OFF ", "status"}, {"NUV_BWRAP=" + ok}, "none false", "", false},
      {"blank variable keeps the configured policy",
       {"--policy", "require", "status"},
       {"NUV_SANDBOX=  \t ", "NUV_BWRAP=" + failing},
       "unavailable false",
       notice_failing,
       true},
      {"require in any case and blanks", {"status"}, {"NUV_SANDBOX= Require ", "NUV_BWRAP=" + failing},
       "unavailable false", notice_failing, true},
      {"unknown policy", {"status"}, {"NUV_SANDBOX=strict", "NUV_BWRAP=" + failing}, "none false",
       "typst: WARNING: unknown sandbox policy \"strict\"; using default policy\n" + notice_failing + unconfined, true},
      {"empty policy, failing probe", {"status"}, {"NUV_BWRAP=" + failing}, "none false", notice_failing + unconfined,
       true},
      {"empty policy, working bwrap", {"status"}, {"NUV_BWRAP=" + ok}, "bwrap true", notice_ok, true},
      {"a policy set after the choice changes nothing", {"status", "--policy", "off", "status"}, {"NUV_BWRAP=" + ok},
       "bwrap true", notice_ok, true},
  };
  for (const Case& c : cases) {
    // Recordings of the previous case would make this one look probed and would push its first
    // call past argv.0, so everything but the scripts is removed.
    for (const std::string& d : {Fakes(), dir_ + "/failing"}) {
      for (const auto& f : fs::directory_iterator(d)) {
        if (f.path().filename() != "fake-bwrap") fs::remove(f.path());
      }
    }
    Report r = Prog(c.args, c.env);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.lines["status"], c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // The program lists TMPDIR before it calls Cleanup, so a launcher copy on disk would still
    // show up here.
    EXPECT_EQ(r.lines["tmp"], "") << c.name << ": a probe directory or launcher copy stayed";
    // A case uses at most one of the two fakes, so both directories are searched for a first
    // recording.
    bool probed = fs::exists(Fakes() + "/argv.0") || fs::exists(dir_ + "/failing/argv.0");
    EXPECT_EQ(probed, c.probed) << c.name;
  }
}

// Under require, a launcher that cannot be used must stop the run and name its cause. The run
// would touch a file, so the missing file proves that the command was not started by some other
// way.
TEST_F(SandboxTest, RequiredButUnavailableRefusesEveryRun) {
  const std::string failing = FakeBwrap(Fakes(), true);
  // A directory usually has execute bits, so this case checks that the bits alone do not make a
  // path a launcher.
  fs::create_directories(dir_ + "/notexec");
  // This script would give a proper version answer, but it has no execute bit and must be refused
  // for that reason.
  std::ofstream(dir_ + "/plain") << "#!/bin/sh\necho 'bubblewrap 0.8.0'\n";
  const std::string noversion = dir_ + "/noversion";
  // This one is executable but fails when asked for its version. Its line on standard error has to
  // come back inside the reported cause.
  std::ofstream(noversion) << "#!/bin/sh\necho 'unsupported option' >&2\nexit 1\n";
  fs::permissions(noversion, fs::perms::owner_all);
  struct Case {
    std::string bwrap, cause;
  };
  const Case cases[] = {
      {failing, "bwrap " + failing +
                    " cannot confine a worker: exit status 1 (bwrap: setting up uid map: Permission denied)" + kHint},
      {dir_ + "/notexec", "NUV_BWRAP=" + dir_ + "/notexec is not executable"},
      {dir_ + "/plain", "NUV_BWRAP=" + dir_ + "/plain is not executable"},
      {dir_ + "/missing", "NUV_BWRAP=" + dir_ + "/missing is not executable"},
      {noversion, "NUV_BWRAP=" + noversion + ": " + noversion + " --version: exit status 1 (unsupported option)"},
  };
  for (const Case& c : cases) {
    // The policy stands before `status` because the sandbox is chosen once and a later policy has
    // no effect. `run` comes last, as it takes all remaining arguments.
    Report r = Prog({"--policy", "require", "status", "run", dir_, "/usr/bin/touch", dir_ + "/started"},
                    {"NUV_BWRAP=" + c.bwrap});
    EXPECT_EQ(r.lines["status"], "unavailable false") << c.bwrap;
    EXPECT_EQ(r.lines["run"], "error sandbox required but unavailable: " + c.cause);
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(fs::exists(dir_ + "/started"));
    // The warning belongs to unconfined rendering, which require rules out.
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
  }
  // Only the probe ever reached bubblewrap.
  EXPECT_TRUE(fs::exists(Fakes() + "/argv.0"));
  // The one case that uses this fake made a status call and a run. With argv.0 taken by the probe,
  // a second recording would mean that the refused run had still been handed to bubblewrap.
  EXPECT_FALSE(fs::exists(Fakes() + "/argv.1"));
}

TEST_F(SandboxTest, BubblewrapArgumentsOfTheProbeAndOfARun) {
  const std::string fake = FakeBwrap(Fakes(), false);
  // The blank in the name shows that paths travel as single arguments and are not split by a shell
  // on the way.
  const std::string root = dir_ + "/work dir";
  fs::create_directories(root);
  Report r = Prog({"status", "run", root, "/usr/bin/worker", "compile", "--root", root}, {"NUV_BWRAP=" + fake});
  ASSERT_EQ(r.lines["status"], "bwrap true") << r.err;
  EXPECT_EQ(r.lines["run"], "ok");

  // Builds the 39 arguments that the probe and a run share, ending with the program to start. The
  // caller appends that program's own arguments: two for the probe make 41, three for the run make
  // 42.
  auto fixed = [](const std::string& bin, const std::string& root) {
    return std::vector<std::string>{
        "--ro-bind", bin, bin, "--bind", root, root,
        "--ro-bind-try", "/usr", "/usr", "--ro-bind-try", "/lib", "/lib", "--ro-bind-try", "/lib64", "/lib64",
        "--ro-bind-try", "/nix/store", "/nix/store", "--ro-bind-try", "/run/current-system", "/run/current-system",
        "--ro-bind", "/proc", "/proc", "--dev", "/dev", "--setenv", "TMPDIR", root, "--chdir", root,
        "--unshare-user", "--unshare-net", "--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try",
        "--die-with-parent", "--new-session", bin};
  };
  // The probe: the program's own executable with the marker and --version,
  // in a fresh probe directory (gone again).
  std::vector<std::string> probe = SandboxRecorded(Fakes() + "/argv.0");
  // The size must be checked first and must end the test on a mismatch, since fixed positions are
  // read from the vector below.
  ASSERT_EQ(probe.size(), 41u);
  const std::string self = probe[1];
  // The program may name itself by another spelling of the same path, so both sides are resolved
  // before they are compared.
  EXPECT_EQ(fs::canonical(self), fs::canonical(SandboxProg()));
  const std::string probe_root = probe[4];
  EXPECT_THAT(probe_root, StartsWith(Tmp() + "/nuv-sandbox-probe-"));
  EXPECT_FALSE(fs::exists(probe_root));
  // The two paths that differ between runs are taken from the recording itself; every other
  // argument is then compared with its fixed text and place.
  std::vector<std::string> want = fixed(self, probe_root);
  want.insert(want.end(), {std::string(kWorkerMarker), "--version"});
  EXPECT_EQ(probe, want);

  // A run: positions 2, 3 and 39 are Bin, 5, 6, 29 and 31 Root, then Args.
  std::vector<std::string> run = SandboxRecorded(Fakes() + "/argv.1");
  ASSERT_EQ(run.size(), 42u);
  // Positions count from 1 and indexes from 0, so position 39 is run[38].
  for (size_t pos : {2, 3, 39}) EXPECT_EQ(run[pos - 1], "/usr/bin/worker") << pos;
  for (size_t pos : {5, 6, 29, 31}) EXPECT_EQ(run[pos - 1], root) << pos;
  want = fixed("/usr/bin/worker", root);
  want.insert(want.end(), {"compile", "--root", root});
  EXPECT_EQ(run, want);

  // bubblewrap itself gets only the allow-listed environment.
  for (const char* f : {"/env.0", "/env.1"}) {
    std::string env = typsttest::ReadFile(Fakes() + f);
    EXPECT_THAT(env, HasSubstr("LANG=C.UTF-8\n"));
    EXPECT_THAT(env, HasSubstr("PATH=/usr/bin:/bin\n"));
    EXPECT_EQ(env.find("NUV_SECRET_KEY"), std::string::npos) << env;
    EXPECT_EQ(env.find("LD_PRELOAD"), std::string::npos) << env;
  }
  // The zero comes from the program, which builds the environment of a run with WorkerEnv("0").
  EXPECT_THAT(typsttest::ReadFile(Fakes() + "/env.1"), HasSubstr("SOURCE_DATE_EPOCH=0\n"));
}

// The real bubblewrap, from the launcher copy the build carries.
TEST_F(SandboxTest, RealConfinement) {
  const std::string root = dir_ + "/root";
  // This directory exists outside but is not bound into the sandbox, so the script would print it
  // as visible if the surrounding file system leaked in.
  const std::string blobs = dir_ + "/blobs";
  fs::create_directories(root);
  fs::create_directories(blobs);
  // The script's exit status is that of its last command, so "run ok" also needs the write of the
  // marker to succeed. The two heading lines of /proc/net/dev do not match the sed pattern, which
  // leaves the interface names.
  const std::string script =
      "for p in /etc /home " + blobs + "; do test -e $p && echo visible $p; done; "
      "sed -n 's/^ *\\([a-z0-9]*\\):.*/iface \\1/p' /proc/net/dev; env | sort; pwd; echo > marker";
  Report r = Prog({"status", "run", root, "/usr/bin/sh", "-c", script});
  ASSERT_EQ(r.lines["status"], "bwrap true") << r.err;
  EXPECT_EQ(r.lines["run"], "ok") << r.output;
  EXPECT_EQ(r.err, "");
  // Only loopback, only the allowed variables plus TMPDIR (and the shell's
  // own PWD), the work directory writable and current.
  EXPECT_EQ(r.output, "iface lo\nLANG=C.UTF-8\nPATH=/usr/bin:/bin\nPWD=" + root + "\nSOURCE_DATE_EPOCH=0\nTMPDIR=" +
                          root + "\n" + root + "\n");
  EXPECT_TRUE(fs::exists(root + "/marker"));
  // The memory copy leaves nothing in TMPDIR, and the probe directory went.
  EXPECT_EQ(r.lines["tmp"], "");
}

TEST_F(SandboxTest, DiskCopyOfTheLauncherIsUsedAndRemoved) {
  // `--no-memfd` has to come before `status`, because the probe behind `status` already needs a
  // launcher.
  Report r = Prog({"--no-memfd", "status", "launcher"});
  ASSERT_EQ(r.lines["status"], "bwrap true") << r.err;
  EXPECT_THAT(r.lines["launcher"], StartsWith(Tmp() + "/nuv-bwrap-"));
  EXPECT_THAT(r.lines["tmp"], StartsWith("nuv-bwrap-"));
  // The first listing was taken before Cleanup and the second after it, so together they show that
  // the copy lived until then and was removed.
  EXPECT_EQ(r.lines["tmp-after"], "");
  EXPECT_EQ(r.err, "");
}

TEST_F(SandboxTest, TheDazeWorkerPrintsInsideTheRealSandbox) {
  typsttest::WorkDir w;
  w.Input(R"({"page":{"paper":"a4"},"body":[]})");
  std::vector<std::string> args = {typsttest::Daze(), std::string(kWorkerMarker)};
  for (const std::string& a : w.Head("compile")) args.push_back(a);
  for (std::string a : {std::string("--pdf-standard"), std::string("a-2b"), w / "layout.typ", w / "out.pdf"}) {
    args.push_back(a);
  }
  // The work directory is passed as ROOT, the one place bound writable, and out.pdf lies in it;
  // that is how the result gets out of the sandbox.
  std::vector<std::string> prog = {"--policy", "require", "status", "run", w.path()};
  prog.insert(prog.end(), args.begin(), args.end());
  Report r = Prog(prog);
  ASSERT_EQ(r.lines["status"], "bwrap true") << r.err;
  EXPECT_EQ(r.lines["run"], "ok") << r.output;
  EXPECT_TRUE(typsttest::ReadFile(w / "out.pdf").starts_with("%PDF-")) << r.output;
}

TEST(SandboxHelpers, IsExecutableAndWorkerEnv) {
  char tmpl[] = "/tmp/daze-sandbox-test.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string d = tmpl;
  std::ofstream(d + "/plain") << "x";
  // This file gets mode 0601, with the execute bit for others alone, and is still expected to
  // count as executable: the owner's bit is not required.
  std::ofstream(d + "/others") << "x";
  ::chmod((d + "/others").c_str(), 0601);
  fs::create_symlink("/usr/bin/env", d + "/link");
  fs::create_symlink(d + "/missing", d + "/dangling");
  struct Case {
    std::string path;
    bool want;
  };
  // Links are judged by their target, so a link to a program passes and a dangling one does not.
  // The directory fails although its owner has the execute bit on it.
  for (const Case& c : {Case{"/usr/bin/env", true}, Case{d + "/link", true}, Case{d + "/others", true},
                        Case{d + "/plain", false}, Case{d, false}, Case{d + "/dangling", false},
                        Case{d + "/missing", false}}) {
    EXPECT_EQ(IsExecutable(c.path), c.want) << c.path;
  }
  fs::remove_all(d);
  // Without an argument there is no SOURCE_DATE_EPOCH at all; with one it is added last. The
  // vectors are compared in order.
  EXPECT_EQ(WorkerEnv(), (std::vector<std::string>{"LANG=C.UTF-8", "PATH=/usr/bin:/bin"}));
  EXPECT_EQ(WorkerEnv("1700000000"),
            (std::vector<std::string>{"LANG=C.UTF-8", "PATH=/usr/bin:/bin", "SOURCE_DATE_EPOCH=1700000000"}));
}

}  // namespace
}  // namespace daze::typst
