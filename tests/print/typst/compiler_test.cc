// The worker commands, through the process-wide sandbox: against fake engines
// (Bin set) that record their command lines, and against the real worker (this
// binary in worker mode, Bin empty).
#include "print/typst/compiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "print/render/codec.h"
#include "print/typst/job.h"
#include "print/typst/sandbox.h"
#include "testlib/typsttest.h"
#include "testlib/wait.h"

namespace daze::typst {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using typsttest::ReadFile;
using typsttest::TempFolder;

// A fake engine in its own folder (the version check is kept per path). It
// answers --version with `version` and counts those calls in version-calls
// beside it (that call runs unconfined). Any other call records its arguments
// (NUL-terminated) in <root>/argv and its environment in <root>/env, writes
// "out:<path>" to the last argument of a compile, then runs `body`.
class FakeEngine {
 public:
  explicit FakeEngine(const std::string& body, const std::string& version = "typst 0.14.2 (fake)") {
    path_ = folder_.path() + "/engine";
    std::ofstream(path_) << "#!/usr/bin/sh\n"
                            "if [ \"$1\" = --version ]; then\n"
                            "  echo x >> '" << folder_.path() << "/version-calls'\n"
                            "  printf '%s\\n' '" << version << "'\n"
                            "  exit 0\n"
                            "fi\n"
                            "root=$3\n"
                            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$root/argv\"\n"
                            "env > \"$root/env\"\n"
                            "eval \"last=\\${$#}\"\n"
                            "if [ \"$1\" = compile ]; then printf 'out:%s' \"$last\" > \"$last\"; fi\n"
                         << body << "\n";
    fs::permissions(path_, fs::perms::owner_all);
  }
  const std::string& path() const { return path_; }
  int VersionCalls() const {
    std::string calls = ReadFile(folder_.path() + "/version-calls");
    return static_cast<int>(std::count(calls.begin(), calls.end(), '\n'));
  }

 private:
  TempFolder folder_;
  std::string path_;
};

std::vector<std::string> Recorded(const std::string& file) {
  std::string all = ReadFile(file);
  std::vector<std::string> out;
  for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
    out.push_back(all.substr(start, end - start));
  }
  return out;
}

TEST(CommandLine, HeadThenTheCommandsArguments) {
  EXPECT_EQ(CommandLine("/w", "query", {"/w/layout.typ", "<x>"}),
            (std::vector<std::string>{"query", "--root", "/w", "--font-path", "/w/fonts", "--ignore-system-fonts",
                                      "--package-path", "/w/packages", "--package-cache-path", "/w/package-cache",
                                      "/w/layout.typ", "<x>"}));
}

TEST(Compiler, CommandLinesAndEnvironment) {
  // An inherited document date never reaches the engine: the call's does.
  struct Inherited {
    Inherited() {
      ::setenv("SOURCE_DATE_EPOCH", "999", 1);
      ::setenv("NUV_SECRET", "never-inside", 1);
    }
    ~Inherited() {
      ::unsetenv("SOURCE_DATE_EPOCH");
      ::unsetenv("NUV_SECRET");
    }
  } inherited;
  FakeEngine fake("echo '{\"ok\":1}'");
  const Compiler c{fake.path()};
  struct Case {
    std::string name;
    std::function<Result<std::string>(const std::string& dir)> call;
    std::vector<std::string> tail;  // after the head; "D" stands for the work directory
    std::string sub, out;
    int64_t epoch;
  };
  const Case cases[] = {
      {"pdf", [&](const std::string& d) { return c.Compile(Context::Background(), d, d + "/layout.typ", Format::PDF, 0); },
       {"--pdf-standard", "a-2b", "D/layout.typ", "D/out.pdf"}, "compile", "out.pdf", 0},
      {"png", [&](const std::string& d) { return c.Compile(Context::Background(), d, d + "/layout.typ", Format::PNG, -5); },
       {"--format", "png", "--ppi", "72", "--pages", "1", "D/layout.typ", "D/out.png"}, "compile", "out.png", -5},
      {"page", [&](const std::string& d) { return c.Page(Context::Background(), d, d + "/layout.typ", 3, 110, 1700000000); },
       {"--format", "png", "--ppi", "110", "--pages", "3", "D/layout.typ", "D/out.png"}, "compile", "out.png",
       1700000000},
      {"query", [&](const std::string& d) { return c.Query(Context::Background(), d, d + "/layout.typ", 7, "<nuv-probe>"); },
       {"D/layout.typ", "<nuv-probe>", "--field", "value", "--one", "--format", "json"}, "query", "", 7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempFolder work;
    const std::string& d = work.path();
    Result<std::string> got = k.call(d);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, k.out.empty() ? "{\"ok\":1}\n" : "out:" + d + "/" + k.out);
    std::vector<std::string> want = CommandLine(d, k.sub, {});
    for (std::string a : k.tail) want.push_back(a.starts_with("D/") ? d + a.substr(1) : a);
    EXPECT_EQ(Recorded(d + "/argv"), want);
    std::string env = ReadFile(d + "/env");
    EXPECT_THAT(env, HasSubstr("SOURCE_DATE_EPOCH=" + std::to_string(k.epoch) + "\n"));
    EXPECT_THAT(env, Not(HasSubstr("999")));
    EXPECT_THAT(env, Not(HasSubstr("never-inside")));
    for (const char* name : {"packages", "package-cache"}) {
      EXPECT_EQ(typsttest::FileMode(d + "/" + name), 0755u) << name;
      EXPECT_TRUE(fs::is_empty(d + "/" + name)) << name;
    }
  }
  EXPECT_EQ(fake.VersionCalls(), 1);
}

TEST(Compiler, QueryAnswers) {
  struct Case {
    std::string name, output;
    std::string want;  // empty: the no-JSON error
  } cases[] = {
      {"warning line first", "warning: unused\n  hint: x\n{\"pages\":1}\ntrailing\n", "{\"pages\":1}\ntrailing\n"},
      {"array at the start", "[1,2]\n", "[1,2]\n"},
      {"braces only inside lines", "warning: a {b} and [c]\n  x {y\n", ""},
      {"empty", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeEngine fake("cat <<'EOF'\n" + k.output + "EOF");
    TempFolder work;
    Result<std::string> got =
        Compiler{fake.path()}.Query(Context::Background(), work.path(), work.path() + "/l.typ", 0, "<nuv-probe>");
    if (k.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(),
                "typst: query <nuv-probe> returned no JSON: " + std::string(TrimSpace(k.output)));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, k.want);
    }
  }
}

TEST(Compiler, VersionCheckedOncePerProcess) {
  FakeEngine old("exit 0", "typst 0.13.0");
  TempFolder work;
  const std::string& d = work.path();
  const Compiler c{old.path()};
  const std::string want = "typst: version \"typst 0.13.0\" does not contain required 0.14.2";
  std::vector<Error> errs = {
      c.Check(Context::Background()),
      c.Compile(Context::Background(), d, d + "/l.typ", Format::PDF, 0).error(),
      c.Page(Context::Background(), d, d + "/l.typ", 1, 72, 0).error(),
      c.Query(Context::Background(), d, d + "/l.typ", 0, "<x>").error(),
      Compiler{old.path()}.Check(Context::Background()),
  };
  for (const Error& e : errs) EXPECT_EQ(e.message(), want);
  EXPECT_EQ(old.VersionCalls(), 1);
  EXPECT_FALSE(fs::exists(d + "/argv"));  // no command ran

  // A program that cannot report a version.
  TempFolder missing;
  Error err = Compiler{missing.path() + "/none"}.Check(Context::Background());
  EXPECT_THAT(err.message(), StartsWith("typst: version check failed: start " + missing.path() + "/none: "));

  // The worker mode needs no check: nothing runs, so even an ended context
  // passes.
  auto [ended, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(Compiler{}.Check(ended));
}

TEST(Compiler, FailedWorkerPassesItsDiagnosticsOn) {
  render::Layout layout;
  Result<WorkDir> dir = Prepare({}, BuiltinFonts(), layout, false, false);
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  const std::string broken = dir->path() + "/broken.typ";
  typsttest::WriteFile(broken, "#let x = (\n");
  Result<std::string> got = Compiler{}.Compile(Context::Background(), dir->path(), broken, Format::PDF, 0);
  ASSERT_FALSE(got.ok());
  // The engine's "error: " line ends the text.
  EXPECT_EQ(got.error().message(),
            "typst: compile failed (sandbox=bwrap): exit status 1: error: broken.typ:1:10: unclosed delimiter");
  EXPECT_FALSE(fs::exists(dir->path() + "/out.pdf"));
  for (const char* name : {"packages", "package-cache"}) {
    EXPECT_EQ(typsttest::FileMode(dir->path() + "/" + name), 0755u) << name;
    EXPECT_TRUE(fs::is_empty(dir->path() + "/" + name)) << name;
  }
}

TEST(Compiler, PngIsPageOneAt72Ppi) {
  render::Layout layout;
  ASSERT_FALSE(render::Unmarshal(
      R"({"page":{"paper":"a6"},"body":[{"k":"para","spans":[{"k":"run","text":"Seite eins"}]},)"
      R"({"k":"para","place":{"breakBefore":true},"spans":[{"k":"run","text":"Seite zwei"}]}]})",
      &layout));
  Result<WorkDir> dir = Prepare({}, BuiltinFonts(), layout, false, false);
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  const Compiler c;
  Result<std::string> png = c.Compile(Context::Background(), dir->path(), dir->Program(), Format::PNG, 0);
  ASSERT_TRUE(png.ok()) << png.error().message();
  Result<std::string> page = c.Page(Context::Background(), dir->path(), dir->Program(), 1, 72, 0);
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(*png, *page);
  ASSERT_TRUE(png->starts_with("\x89PNG"));
  typsttest::WriteFile(dir->path() + "/p.png", *png);
  EXPECT_EQ(typsttest::PngSize(dir->path() + "/p.png"), std::make_pair(298, 420));  // A6 in points
}

// Whether the process is gone (a zombie counts as gone).
bool Gone(int pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

TEST(Compiler, EndedContextKillsTheWorker) {
  // Its number as we see it: the sandbox may give it a pid namespace.
  FakeEngine fake("read -r pid rest < /proc/self/stat\necho $pid > \"$root/pid\"\nexec sleep 600");
  TempFolder work;
  const std::string pid_file = work.path() + "/pid";
  auto [ctx, cancel] = WithCancel(Context::Background());
  Result<std::string> got = std::string();
  std::atomic<bool> returned = false;
  std::thread call([&, ctx = ctx] {
    got = Compiler{fake.path()}.Query(ctx, work.path(), work.path() + "/l.typ", 0, "<x>");
    returned = true;
  });
  // Wait for the worker to be running, then end the context.
  const bool running = testwait::Eventually([&] { return !ReadFile(pid_file).empty() || returned; });
  cancel();
  call.join();
  ASSERT_TRUE(running) << "waited a minute for the worker to write its pid";
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().message(), StartsWith("typst: query failed (sandbox=bwrap): "));
  EXPECT_TRUE(Is(got.error(), ErrCanceled)) << got.error().message();
  int pid = std::stoi(ReadFile(pid_file));
  // The kill is on its way once the call returns; wait for it to land.
  Context bound = WithTimeout(Context::Background(), std::chrono::seconds(60)).first;
  while (!Gone(pid) && !bound.WaitFor(std::chrono::milliseconds(10))) {
  }
  EXPECT_TRUE(Gone(pid)) << pid;
}

}  // namespace
}  // namespace daze::typst

namespace daze::typst {
namespace {

TEST(Compiler, FurtherCommandsWaitForAWorkerUnderTheirContext) {
  // Each worker runs until a file "go" appears in its work directory.
  FakeEngine fake("while [ ! -e \"$root/go\" ]; do sleep 0.02; done\necho '{}'");
  const Compiler c{fake.path()};
  const int n = MaxWorkers();
  ASSERT_GE(n, 1);
  ASSERT_LE(n, 4);
  std::vector<std::unique_ptr<TempFolder>> works;
  std::vector<std::thread> running;
  std::vector<Result<std::string>> results(static_cast<size_t>(n) + 1, std::string());
  auto start = [&](size_t i, const Context& ctx) {
    works.push_back(std::make_unique<TempFolder>());
    const std::string dir = works.back()->path();
    running.emplace_back([&, i, dir, ctx] { results[i] = c.Query(ctx, dir, dir + "/l.typ", 0, "<x>"); });
  };
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) start(i, Context::Background());
  // Every turn is taken once each worker has recorded its arguments.
  bool all_running = true;
  for (const auto& w : works) {
    all_running = all_running && testwait::Eventually([&] { return fs::exists(w->path() + "/argv"); });
  }
  if (!all_running) {
    for (const auto& w : works) typsttest::WriteFile(w->path() + "/go", "");
    for (std::thread& t : running) t.join();
    FAIL() << "waited a minute for " << n << " workers to start";
  }
  // One more waits; its context ends before a turn comes free.
  auto [ctx, cancel] = WithCancel(Context::Background());
  start(static_cast<size_t>(n), ctx);
  cancel();
  running.back().join();
  const Result<std::string>& waited = results.back();
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(), "typst: query waits for a worker: context canceled");
  EXPECT_FALSE(fs::exists(works.back()->path() + "/argv"));  // never started

  // The running ones finish, and the next command gets a turn.
  for (int i = 0; i < n; ++i) typsttest::WriteFile(works[static_cast<size_t>(i)]->path() + "/go", "");
  for (int i = 0; i < n; ++i) running[static_cast<size_t>(i)].join();
  for (int i = 0; i < n; ++i) EXPECT_TRUE(results[static_cast<size_t>(i)].ok());
  TempFolder next;
  typsttest::WriteFile(next.path() + "/go", "");
  EXPECT_TRUE(c.Query(Context::Background(), next.path(), next.path() + "/l.typ", 0, "<x>").ok());
}

}  // namespace
}  // namespace daze::typst

namespace daze::typst {
namespace {

TEST(Compiler, CommandsBeyondTheWorkersWaitTheirTurnThenAreBusy) {
  FakeEngine fake("while [ ! -e \"$root/go\" ]; do sleep 0.02; done\necho '{}'");
  const Compiler c{fake.path()};
  auto query = [&](const std::string& dir, Result<std::string>* into) {
    *into = c.Query(Context::Background(), dir, dir + "/l.typ", 0, "<x>");
  };
  // Two workers at once; every turn taken by a worker that waits for "go".
  typsttest::Limited limited([](Limits& l) {
    l.workers = 2;
    l.wait = std::chrono::milliseconds(50);
  });
  ASSERT_EQ(MaxWorkers(), 2);
  TempFolder a, b, third;
  Result<std::string> ra = std::string(), rb = std::string();
  std::thread ta(query, a.path(), &ra), tb(query, b.path(), &rb);
  const bool both = testwait::Eventually([&] { return fs::exists(a.path() + "/argv") && fs::exists(b.path() + "/argv"); });
  // A third finds no turn within the wait: refused as busy, never started.
  Result<std::string> rc = std::string();
  std::atomic<bool> refused = false;
  std::thread tc([&] {
    query(third.path(), &rc);
    refused = true;
  });
  const bool returned = testwait::Eventually([&] { return refused.load(); });
  typsttest::WriteFile(a.path() + "/go", "");
  typsttest::WriteFile(b.path() + "/go", "");
  typsttest::WriteFile(third.path() + "/go", "");
  ta.join();
  tb.join();
  tc.join();
  EXPECT_TRUE(returned) << "the third command waited on while both workers ran";
  ASSERT_TRUE(both) << "waited a minute for two workers to start";
  EXPECT_TRUE(ra.ok() && rb.ok());
  ASSERT_FALSE(rc.ok());
  EXPECT_EQ(rc.error().message(),
            "typst: query waits for a worker: every print worker is busy (2 at once, print.workers); try again "
            "shortly");
  EXPECT_TRUE(Is(rc.error(), ErrBusy));
  EXPECT_FALSE(fs::exists(third.path() + "/argv"));

  // With a wait long enough, a further command gets the turn a finished one
  // gives back.
  typsttest::Limited patient([](Limits& l) { l.wait = std::chrono::minutes(5); });
  TempFolder d, e, f;
  Result<std::string> rd = std::string(), re = std::string(), rf = std::string();
  std::thread td(query, d.path(), &rd), te(query, e.path(), &re);
  const bool running = testwait::Eventually([&] { return fs::exists(d.path() + "/argv") && fs::exists(e.path() + "/argv"); });
  typsttest::WriteFile(f.path() + "/go", "");
  std::thread tf(query, f.path(), &rf);
  typsttest::WriteFile(d.path() + "/go", "");
  td.join();
  tf.join();
  typsttest::WriteFile(e.path() + "/go", "");
  te.join();
  ASSERT_TRUE(running);
  EXPECT_TRUE(rd.ok() && re.ok());
  EXPECT_TRUE(rf.ok()) << rf.error().message();
}

}  // namespace
}  // namespace daze::typst
