// Tests of the embedded bubblewrap: its copy in a sealed memory file or on disk, failures
// kept for the process, a wrong version, nothing embedded, version texts of programs.
#include "sandbox/bwrap/bwrap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/core/text.h"

namespace daze::bwrap {
namespace {

namespace fs = std::filesystem;

// A fresh TMPDIR for the test, restored and removed afterwards.
class TempDirEnv {
 public:
  TempDirEnv() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/daze-bwrap-test.XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // a change of the variable. The optional keeps "was not set" apart from "was set but empty",
    // which the destructor restores differently.
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  ~TempDirEnv() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(dir_);
  }
  const std::string& dir() const { return dir_; }
  // Lists bare names of the top level only, in no particular order. The tests mostly use it to
  // show that nothing was left behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }
  std::string Script(const std::string& name, const std::string& body) const {
    std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

 private:
  std::string dir_;
  std::optional<std::string> saved_;
};

TEST(Embedded, TheBuildCarriesBubblewrap) {
  EXPECT_GT(Embedded().size(), 1000u);
  // The literal is split because a hex escape takes in every hex digit that follows: in one piece,
  // the E would be read as part of \x7f.
  EXPECT_TRUE(Embedded().starts_with("\x7f" "ELF"));
  EXPECT_FALSE(EmbeddedVersion().empty());
}

// The process-wide copy: a sealed memory file, the same path every time,
// released for good by Cleanup. (The only test of this binary that touches it.)
TEST(Path, MemoryCopyUntilCleanup) {
  // Set up before the first call of Path(), so that a copy written to disk instead of memory would
  // show up in Entries().
  TempDirEnv tmp;
  Result<std::string> p = Path();
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_TRUE(p->starts_with("/proc/self/fd/")) << *p;
  Result<std::string> again = Path();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *p);
  Result<std::string> v = VersionAt(*p);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(*v, "bubblewrap " + std::string(EmbeddedVersion()));
  // Sealed: the content cannot change.
  std::ofstream(*p, std::ios::app) << "x";
  // The stream reports a refused write only through its state and doesn't throw, so the unchanged
  // size is the evidence that the append had no effect.
  EXPECT_EQ(fs::file_size(*p), Embedded().size());
  EXPECT_TRUE(tmp.Entries().empty());

  Cleanup();
  // The path names a descriptor of this process, so it stops existing once that descriptor is
  // closed.
  EXPECT_FALSE(fs::exists(*p));
  Result<std::string> released = Path();
  ASSERT_FALSE(released.ok());
  EXPECT_EQ(released.error().message(), "bwrap: the embedded binary was released by Cleanup");
  // A second Cleanup is allowed and changes nothing: Path() keeps giving the same error rather
  // than making a new copy.
  Cleanup();
  EXPECT_EQ(Path().error().message(), "bwrap: the embedded binary was released by Cleanup");
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST(Launcher, DiskCopyWithoutMemoryFiles) {
  TempDirEnv tmp;
  // Turning memory files off forces the fallback to disk, on systems that support them too.
  Launcher l({.binary = Embedded(), .want = std::string(EmbeddedVersion()), .memory_files = false});
  Result<std::string> p = l.Path();
  ASSERT_TRUE(p.ok()) << p.error().message();
  fs::path path(*p);
  EXPECT_EQ(path.filename(), "bwrap");
  // The layout is TMPDIR/nuv-bwrap-<suffix>/bwrap, so two steps up from the program lead to the
  // test's directory.
  EXPECT_EQ(path.parent_path().parent_path(), tmp.dir());
  EXPECT_TRUE(path.parent_path().filename().string().starts_with("nuv-bwrap-"));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms::owner_all);
  Result<std::string> v = VersionAt(*p);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, "bubblewrap " + std::string(EmbeddedVersion()));
  l.Cleanup();
  // Cleanup has to remove the private directory as well as the program in it. The same check after
  // the next Path() shows that the refused call creates nothing.
  EXPECT_TRUE(tmp.Entries().empty());
  EXPECT_EQ(l.Path().error().message(), "bwrap: the embedded binary was released by Cleanup");
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST(Launcher, BothCopiesFailingIsOneErrorKeptForTheProcess) {
  TempDirEnv tmp;
  ::setenv("TMPDIR", "/nonexistent", 1);
  Launcher l({.binary = Embedded(), .want = std::string(EmbeddedVersion()), .memory_files = false});
  Result<std::string> p = l.Path();
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(),
            "bwrap: cannot materialise the embedded binary: memfd_create: Function not implemented\n"
            "mkdir /nonexistent/nuv-bwrap-XXXXXX: No such file or directory");
  // The causes are kept in the order of the attempts, memory first and disk second, and the
  // message joins their texts with a line break.
  ASSERT_EQ(p.error().causes().size(), 2u);
  EXPECT_EQ(p.error().causes()[0].message(), "memfd_create: Function not implemented");
  // No new attempt, even now that a copy could be made.
  ::setenv("TMPDIR", tmp.dir().c_str(), 1);
  Result<std::string> again = l.Path();
  ASSERT_FALSE(again.ok());
  // TMPDIR is usable again by now, so a fresh attempt would have succeeded; an equal error and an
  // empty directory show that the first result was kept.
  EXPECT_EQ(again.error(), p.error());
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST(Launcher, AWrongVersionFailsBothCopiesAndLeavesNothing) {
  TempDirEnv tmp;
  // memory_files is left at its default here, so the memory copy is made and rejected before the
  // disk copy is tried.
  Launcher l({.binary = Embedded(), .want = "99.0.0"});
  Result<std::string> p = l.Path();
  ASSERT_FALSE(p.ok());
  // If the embedded version were 0.8.0, this would read "bubblewrap 0.8.0", want bubblewrap
  // 99.0.0, with the first part in quotes. The descriptor number and directory suffix vary, so the
  // checks below compare only the start and end of each cause.
  const std::string got = "\"bubblewrap " + std::string(EmbeddedVersion()) + "\", want bubblewrap 99.0.0";
  ASSERT_EQ(p.error().causes().size(), 2u);
  EXPECT_TRUE(p.error().causes()[0].message().starts_with("/proc/self/fd/")) << p.error().message();
  EXPECT_TRUE(p.error().causes()[0].message().ends_with(" reports " + got)) << p.error().message();
  EXPECT_TRUE(p.error().causes()[1].message().starts_with(tmp.dir() + "/nuv-bwrap-")) << p.error().message();
  EXPECT_TRUE(p.error().causes()[1].message().ends_with("/bwrap reports " + got)) << p.error().message();
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST(Launcher, NothingEmbeddedAndCleanupWithoutPath) {
  Launcher none({.binary = "", .want = "0.8.0"});
  EXPECT_EQ(none.Path().error().message(), "bwrap: binary not embedded, run make bwrap-build");

  TempDirEnv tmp;
  Launcher l({.binary = Embedded(), .want = std::string(EmbeddedVersion()), .memory_files = false});
  // Cleanup counts even when no copy was ever made: the later Path() is refused instead of
  // creating the first one.
  l.Cleanup();
  l.Cleanup();
  EXPECT_EQ(l.Path().error().message(), "bwrap: the embedded binary was released by Cleanup");
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST(Launcher, VersionTexts) {
  struct Case {
    std::string printed;
    bool accepted;
  };
  // The first two words must be the program name and the wanted version, in that order and with
  // exact case. Surrounding blanks, a tab between them and further words don't matter.
  const Case cases[] = {
      {"bubblewrap 0.8.0", true},
      {"bubblewrap 0.8.0 extra words", true},
      {"  bubblewrap\t0.8.0\n", true},
      {"bubblewrap 0.8.1", false},
      {"bubblewrap", false},
      {"0.8.0 bubblewrap", false},
      {"Bubblewrap 0.8.0", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Each case has its own directory, so a leftover is blamed on the text that caused it.
    TempDirEnv tmp;
    // The text is an argument of printf and not its format, so a percent sign would print as it
    // is. It sits in single quotes, so a case must not contain one.
    std::string script = "if [ \"$1\" = --version ]; then printf '%s\\n' '" + c.printed + "'; fi";
    std::string bytes = "#!/bin/sh\n" + script + "\n";
    Launcher l({.binary = bytes, .want = "0.8.0", .memory_files = false});
    Result<std::string> p = l.Path();
    EXPECT_EQ(p.ok(), c.accepted) << c.printed << ": " << (p ? *p : p.error().message());
    if (!c.accepted && !p.ok()) {
      // The error quotes the output after trimming. For "bubblewrap 0.8.1" it ends with /bwrap
      // reports "bubblewrap 0.8.1", want bubblewrap 0.8.0.
      std::string trimmed(TrimSpace(c.printed));
      EXPECT_TRUE(p.error().message().ends_with("/bwrap reports " + Quote(trimmed) + ", want bubblewrap 0.8.0"))
          << p.error().message();
    }
    l.Cleanup();
    EXPECT_TRUE(tmp.Entries().empty()) << c.printed;
  }
}

TEST(VersionAt, FailingAndMissingPrograms) {
  TempDirEnv tmp;
  // A non-zero exit is reported with its status and the trimmed standard error; the "out" on
  // standard output doesn't appear in the message.
  std::string failing = tmp.Script("fails", "echo out; echo '  no version here  ' >&2; exit 2");
  Result<std::string> v = VersionAt(failing);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), failing + " --version: exit status 2 (no version here)");
  Result<std::string> missing = VersionAt(tmp.dir() + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            tmp.dir() + "/missing --version: start " + tmp.dir() + "/missing: No such file or directory");
  // On success only standard output counts, trimmed at both ends, and the noise on standard error
  // is dropped.
  std::string ok = tmp.Script("ok", "echo '  bubblewrap 1.2.3  '; echo noise >&2");
  Result<std::string> good = VersionAt(ok);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "bubblewrap 1.2.3");
}

}  // namespace
}  // namespace daze::bwrap
