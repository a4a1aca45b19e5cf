// Spare workers: started ahead of their jobs in the sandbox, they give what
// one-shot workers give; a spare that died or grew old is replaced, and
// stopping them leaves no process and no work directory behind. No process
// of a worker outlives it or its owner, whenever either is killed.
#include "print/typst/spare.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "print/render/codec.h"
#include "print/typst/job.h"
#include "print/typst/sandbox.h"
#include "print/typst/worker.h"
#include "testlib/testpaths.h"
#include "testlib/typsttest.h"
#include "testlib/wait.h"

namespace daze::typst {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

render::Layout SpareLayout(const std::string& json) {
  render::Layout l;
  if (Error err = render::Unmarshal(json, &l)) throw std::runtime_error(err.message() + ": " + json);
  return l;
}

const render::Layout& Doc() {
  static const render::Layout* l = new render::Layout(SpareLayout(
      R"({"meta":{"title":"Spare","epoch":1767225600},"page":{"paper":"a6"},"body":[)"
      R"({"k":"para","spans":[{"k":"run","text":"Rechnung 17"},{"k":"run","text":" fett","style":{"weight":"bold"}}]}]})"));
  return *l;
}

// Waits until `done` holds, at most a minute (a spare's start on a loaded
// machine takes seconds, not more).
bool Eventually(const std::function<bool()>& done) { return testwait::Eventually(done, std::chrono::seconds(60)); }

std::string SelfPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The processes of this binary's spares: bubblewrap and the workers it
// started, whose command lines hold this executable, the worker marker and
// the spare argument.
std::vector<int> SpareProcesses() {
  std::vector<int> out;
  const std::string self = SelfPath();
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/cmdline", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<std::string> args;
    std::string arg;
    for (char c : ss.str()) {
      if (c == '\0') {
        args.push_back(std::move(arg));
        arg.clear();
      } else {
        arg.push_back(c);
      }
    }
    bool has_self = false;
    for (size_t i = 0; i < args.size(); ++i) {
      has_self = has_self || args[i] == self;
      if (has_self && i + 1 < args.size() && args[i] == kWorkerMarker && args[i + 1] == kSpareArg) {
        out.push_back(pid);
        break;
      }
    }
  }
  ::closedir(d);
  return out;
}

// The processes' states and command lines, for a failure's message.
std::string Describe(const std::vector<int>& pids) {
  std::string out;
  for (int pid : pids) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    out += line.substr(0, 60) + "\n";
  }
  return out;
}

// A process that has ended and waits to be reaped (or is gone).
bool Ended(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_s, comm, state;
  if (!(in >> pid_s >> comm >> state)) return true;
  return state == "Z" || state == "X";
}

// How long the process has run: its start in /proc (clock ticks since boot)
// against the system's uptime; zero when either cannot be read.
std::chrono::milliseconds Age(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t p = line.rfind(')');
  if (p == std::string::npos) return std::chrono::milliseconds(0);
  std::istringstream rest(line.substr(p + 2));
  std::string skip;
  for (int i = 0; i < 19; ++i) rest >> skip;  // state ... itrealvalue
  unsigned long long start_ticks = 0;
  double uptime = 0;
  std::ifstream up("/proc/uptime");
  if (!(rest >> start_ticks) || !(up >> uptime)) return std::chrono::milliseconds(0);
  const double started = static_cast<double>(start_ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return std::chrono::milliseconds(static_cast<int64_t>((uptime - started) * 1000));
}

// The idle spares once there are `n` (waited for); fewer when they did not
// come.
std::vector<int> IdleSpares(size_t n) {
  std::vector<int> pids;
  Eventually([&] {
    pids = Spares().idle_pids;
    return pids.size() == n;
  });
  return pids;
}

// Waits until no process of a spare is left; a failure names them, and they
// are killed, so that the next test starts without them.
void ExpectNoSpareProcess() {
  if (Eventually([] { return SpareProcesses().empty(); })) return;
  std::vector<int> left = SpareProcesses();
  ADD_FAILURE() << "waited a minute for every process of a spare to end; left:\n" << Describe(left);
  for (int pid : left) ::kill(pid, SIGKILL);
}

class SpareTest : public ::testing::Test {
 protected:
  void TearDown() override {
    StopSpares();
    ExpectNoSpareProcess();
    EXPECT_THAT(typsttest::JobDirs(), ElementsAre());
  }
};

TEST_F(SpareTest, JobsOnSparesGiveWhatOneShotWorkersGive) {
  const std::string broken_sha = SHA256(std::string("\x89PNG\r\n\x1a\n", 8) + "not really a picture");
  const Assets broken = {{broken_sha, std::string("\x89PNG\r\n\x1a\n", 8) + "not really a picture"}};
  const render::Layout bad = SpareLayout(R"({"page":{"paper":"a6"},"body":[{"k":"picture","id":"p","sha":")" + broken_sha +
                                   R"(","width":20,"height":10}]})");
  Result<std::string> pdf = Render(Context::Background(), {}, BuiltinFonts(), false, Format::PDF, Doc());
  Result<std::string> png = Render(Context::Background(), {}, BuiltinFonts(), false, Format::PNG, Doc());
  Result<std::string> failed = Render(Context::Background(), broken, BuiltinFonts(), false, Format::PDF, bad);
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  ASSERT_TRUE(png.ok()) << png.error().message();
  ASSERT_FALSE(failed.ok());

  const SpareState before = Spares();
  KeepSpares({.count = 2});
  ASSERT_THAT(IdleSpares(2), SizeIs(2));
  Result<std::string> spare_pdf = Render(Context::Background(), {}, BuiltinFonts(), false, Format::PDF, Doc());
  ASSERT_TRUE(spare_pdf.ok()) << spare_pdf.error().message();
  EXPECT_TRUE(*spare_pdf == *pdf) << "the PDF differs";
  ASSERT_THAT(IdleSpares(2), SizeIs(2));
  Result<std::string> spare_png = Render(Context::Background(), {}, BuiltinFonts(), false, Format::PNG, Doc());
  ASSERT_TRUE(spare_png.ok()) << spare_png.error().message();
  EXPECT_TRUE(*spare_png == *png) << "the PNG differs";
  ASSERT_THAT(IdleSpares(2), SizeIs(2));
  Result<std::string> spare_failed = Render(Context::Background(), broken, BuiltinFonts(), false, Format::PDF, bad);
  ASSERT_FALSE(spare_failed.ok());
  EXPECT_EQ(spare_failed.error().message(), failed.error().message());
  EXPECT_THAT(spare_failed.error().message(), StartsWith("typst: compile failed (sandbox=bwrap): exit status 1: "));
  EXPECT_EQ(Spares().taken - before.taken, 3);

  // An ended context kills the spare's worker as it would a one-shot one.
  auto [ended, cancel] = WithCancel(Context::Background());
  cancel();
  Result<std::string> none = Render(ended, {}, BuiltinFonts(), false, Format::PDF, Doc());
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error().message(), StartsWith("typst: compile failed (sandbox=bwrap): "));
}

// The load of a spare's engine as the spare itself tells in the mark of its
// work directory: when it began and ended on the machine's monotonic clock.
struct EngineLoad {
  long long began = 0, ended = 0;
};

// The loads the marks of the work directories tell; a mark without times
// is one with began == ended == 0.
std::vector<EngineLoad> MarkedLoads() {
  std::vector<EngineLoad> out;
  for (const std::string& d : typsttest::JobDirs()) {
    std::ifstream in(std::filesystem::path(proc::TempDir()) / d / std::string(kSpareLoadedFile));
    if (!in) continue;
    EngineLoad l;
    in >> l.began >> l.ended;
    out.push_back(l);
  }
  return out;
}

// The most of the loads that ran at one instant (one that ended as another
// began did not overlap it).
int MostAtOnce(const std::vector<EngineLoad>& loads) {
  std::vector<std::pair<long long, int>> edges;
  for (const EngineLoad& l : loads) {
    edges.emplace_back(l.began, 1);
    edges.emplace_back(l.ended, -1);
  }
  std::sort(edges.begin(), edges.end());
  int now = 0, most = 0;
  for (const auto& [at, step] : edges) most = std::max(most, now += step);
  return most;
}

std::string DescribeLoads(const std::vector<EngineLoad>& loads) {
  std::vector<EngineLoad> sorted = loads;
  std::sort(sorted.begin(), sorted.end(), [](const EngineLoad& a, const EngineLoad& b) { return a.began < b.began; });
  std::string out;
  for (const EngineLoad& l : sorted) {
    out += " [" + std::to_string(l.began - sorted[0].began) + ", " + std::to_string(l.ended - sorted[0].began) + "] ns";
  }
  return out;
}

// Spares load their engines no more than so many at once: the missing ones
// start as those loading are done, until every one is there with its engine
// loaded, as the file in its work directory says, with when the spare's load
// began and ended; the job that takes one prints from it, and its
// replacement loads alone too.
TEST_F(SpareTest, NoMoreSparesLoadTheirEnginesAtOnceThanAllowed) {
  KeepSpares({.count = 3, .loading = 1});
  ASSERT_THAT(IdleSpares(3), SizeIs(3));
  const auto loaded = [] {
    std::vector<std::string> dirs = typsttest::JobDirs();
    return dirs.size() == 3 && std::all_of(dirs.begin(), dirs.end(), [](const std::string& d) {
             return std::filesystem::exists(std::filesystem::path(proc::TempDir()) / d / std::string(kSpareLoadedFile));
           });
  };
  const auto loneLoads = [](const char* when) {
    std::vector<EngineLoad> loads = MarkedLoads();
    ASSERT_THAT(loads, SizeIs(3)) << when;
    for (const EngineLoad& l : loads) {
      EXPECT_GT(l.began, 0) << when << ": a mark without times" << DescribeLoads(loads);
      EXPECT_LE(l.began, l.ended) << when << DescribeLoads(loads);
    }
    EXPECT_EQ(MostAtOnce(loads), 1) << when << ": the spares' loads" << DescribeLoads(loads);
  };
  ASSERT_TRUE(Eventually(loaded)) << "waited for every spare to load its engine";
  loneLoads("the first spares");
  EXPECT_EQ(Spares().most_loading, 1);
  Result<std::string> pdf = Render(Context::Background(), {}, BuiltinFonts(), false, Format::PDF, Doc());
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  ASSERT_THAT(IdleSpares(3), SizeIs(3));
  ASSERT_TRUE(Eventually(loaded)) << "waited for the replacement to load its engine";
  loneLoads("with the replacement");
  EXPECT_EQ(Spares().most_loading, 1);
}

TEST_F(SpareTest, SpareThatDiedBeforeItsJobIsReplacedAndTheJobStillPrints) {
  // Found dead by the job that would take it: the job starts its own worker.
  KeepSpares({.count = 1, .check_every = std::chrono::hours(1)});
  std::vector<int> pids = IdleSpares(1);
  ASSERT_THAT(pids, SizeIs(1));
  SpareState before = Spares();
  ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
  ASSERT_TRUE(Eventually([&] { return Ended(pids[0]); })) << "waited for the killed spare " << pids[0] << " to end";
  Result<std::string> pdf = Render(Context::Background(), {}, BuiltinFonts(), false, Format::PDF, Doc());
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  EXPECT_EQ(Spares().lost - before.lost, 1);
  EXPECT_EQ(Spares().taken, before.taken);
  std::vector<int> now = IdleSpares(1);
  ASSERT_THAT(now, SizeIs(1));
  EXPECT_NE(now[0], pids[0]);
  StopSpares();

  // Found dead by the keeper's look: replaced before any job asks.
  KeepSpares({.count = 1, .check_every = std::chrono::milliseconds(50)});
  pids = IdleSpares(1);
  ASSERT_THAT(pids, SizeIs(1));
  before = Spares();
  ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
  ASSERT_TRUE(Eventually([&] {
    SpareState s = Spares();
    return s.lost > before.lost && s.idle_pids.size() == 1 && s.idle_pids[0] != pids[0];
  })) << "waited for the keeper to replace the killed spare " << pids[0];
  pdf = Render(Context::Background(), {}, BuiltinFonts(), false, Format::PDF, Doc());
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  EXPECT_EQ(Spares().taken - before.taken, 1);
}

TEST_F(SpareTest, OldSpareIsRecycled) {
  KeepSpares({.count = 1, .max_age = std::chrono::seconds(1), .check_every = std::chrono::milliseconds(50)});
  std::vector<int> first = IdleSpares(1);
  ASSERT_THAT(first, SizeIs(1));
  const SpareState before = Spares();
  ASSERT_TRUE(Eventually([&] {
    SpareState s = Spares();
    return s.recycled > before.recycled && s.idle_pids.size() == 1 && s.idle_pids[0] != first[0];
  })) << "waited for the spare " << first[0] << " to be replaced for its age";
  // The old one is gone with its directory; one directory is left, the new
  // spare's.
  EXPECT_TRUE(Eventually([&] { return Ended(first[0]); })) << "waited for the old spare " << first[0] << " to end";
  EXPECT_LE(typsttest::JobDirs().size(), 1u);
  Result<std::string> pdf = Render(Context::Background(), {}, BuiltinFonts(), false, Format::PDF, Doc());
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  StopSpares();

  // While jobs take spares, none is replaced for its age: the spare started
  // when a job took the last one is kept well past the limit.
  KeepSpares({.count = 1, .max_age = std::chrono::seconds(1), .quiet = std::chrono::hours(1),
              .check_every = std::chrono::milliseconds(50)});
  ASSERT_THAT(IdleSpares(1), SizeIs(1));
  // (A spare already replaced for its age when the render looks is no spare
  // for it: render again.)
  const SpareState start = Spares();
  ASSERT_TRUE(Eventually([&] {
    pdf = Render(Context::Background(), {}, BuiltinFonts(), false, Format::PDF, Doc());
    return !pdf.ok() || Spares().taken > start.taken;
  }));
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  const std::vector<int> next = IdleSpares(1);
  ASSERT_THAT(next, SizeIs(1));
  const SpareState taken = Spares();
  // Once the spare is past its age (its process older than the limit; the
  // keeper counts from before it started the process), the keeper looks at it
  // twice more (the second look begins after the spare was old): it must keep it.
  ASSERT_TRUE(Eventually([&] { return Age(next[0]) > std::chrono::milliseconds(1100); }))
      << "waited for the spare " << next[0] << " to pass its age";
  const int64_t looked = Spares().looks;
  ASSERT_TRUE(Eventually([&] { return Spares().looks >= looked + 2; })) << "waited for the keeper to look again";
  EXPECT_EQ(Spares().recycled, taken.recycled);
  EXPECT_THAT(Spares().idle_pids, ElementsAre(next[0]));
}

// Whether the process is gone, ending, or has the kill signal pending.
bool Killed(int pid) {
  if (Ended(pid)) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t p = line.rfind(')');
  if (p == std::string::npos) return true;
  std::istringstream rest(line.substr(p + 2));
  std::string state, skip;
  unsigned long flags = 0;
  rest >> state;
  for (int i = 0; i < 5; ++i) rest >> skip;  // ppid pgrp session tty tpgid
  rest >> flags;
  constexpr unsigned long kExiting = 0x4;
  if ((flags & kExiting) != 0) return true;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  constexpr unsigned long kKillBit = 1ul << (SIGKILL - 1);
  for (std::string l; std::getline(status, l);) {
    if (l.starts_with("SigPnd:") || l.starts_with("ShdPnd:")) {
      if ((std::stoul(l.substr(7), nullptr, 16) & kKillBit) != 0) return true;
    }
  }
  return Ended(pid);
}

// Every process of a spare is gone or on its way.
void ExpectEverySpareProcessKilled() {
  for (int pid : SpareProcesses()) {
    // Seen between taking its kill signal and ending: look once more.
    if (!Killed(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Killed(pid)) << Describe({pid});
  }
}

TEST_F(SpareTest, WorkerKilledWhileItStartsLeavesNoProcess) {
  // Killed at points all through its start: bubblewrap setting the sandbox
  // up, the worker loading its engine. Once the kill returns every process
  // of the worker is gone or on its way.
  using std::chrono::microseconds;
  Result<WorkerCommand> self = Invocation({std::string(kSpareArg)});
  ASSERT_TRUE(self.ok()) << self.error().message();
  for (int round = 0; round < 3; ++round) {
    for (microseconds after : {microseconds(0), microseconds(500), microseconds(1000), microseconds(2000),
                               microseconds(3000), microseconds(5000), microseconds(20000), microseconds(100000)}) {
      SCOPED_TRACE("killed after " + std::to_string(after.count()) + " us");
      Result<std::string> dir = proc::MakeTempDir("nuv-layout-");
      ASSERT_TRUE(dir.ok()) << dir.error().message();
      Result<proc::Process> p =
          DefaultSandbox().Start({.Bin = self->path, .Args = self->args, .Root = *dir, .Env = WorkerEnv()});
      ASSERT_TRUE(p.ok()) << p.error().message();
      std::this_thread::sleep_for(after);
      p->Kill();
      ExpectEverySpareProcessKilled();
      ExpectNoSpareProcess();
      std::error_code ec;
      std::filesystem::remove_all(*dir, ec);
      if (HasFailure()) return;
    }
  }
}

TEST_F(SpareTest, WorkersKilledAtRandomMomentsOfTheirStartLeaveNoProcess) {
  // Many starts, each killed after a random pause within the length of a
  // start, so that kills meet every moment of it: bubblewrap forking its
  // inner process (the child of a fork under way is not yet among its
  // children), setting that one up, the worker loading its engine. Every
  // other kill is our whole-tree kill, the others a plain SIGKILL of the
  // sandbox process, as when a spare dies or anyone else kills it (where the
  // sandbox process is the first of a pid namespace of its own, which takes
  // every process of the worker with it). An inner process that outlives its
  // launcher waits for ever, or runs its worker unowned until its input ends.
  // Once the kill has returned and the sandbox process is reaped, every
  // process of the worker is gone or on its way.
  Result<WorkerCommand> self = Invocation({std::string(kSpareArg)});
  ASSERT_TRUE(self.ok()) << self.error().message();
  const bool plain_kills = proc::PidNamespaces();
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pause_us(0, 30000);
  for (int i = 0; i < 100; ++i) {
    Result<std::string> dir = proc::MakeTempDir("nuv-layout-");
    ASSERT_TRUE(dir.ok()) << dir.error().message();
    Result<proc::Process> p =
        DefaultSandbox().Start({.Bin = self->path, .Args = self->args, .Root = *dir, .Env = WorkerEnv()});
    ASSERT_TRUE(p.ok()) << p.error().message();
    const int pause = pause_us(rng);
    const bool plain = plain_kills && i % 2 == 1;
    SCOPED_TRACE(std::string(plain ? "SIGKILL" : "whole-tree kill") + " after " + std::to_string(pause) + " us");
    std::this_thread::sleep_for(std::chrono::microseconds(pause));
    if (plain) ::kill(p->pid(), SIGKILL);
    p->Kill();
    ExpectEverySpareProcessKilled();
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    if (HasFailure()) break;
  }
  ExpectNoSpareProcess();
}

TEST_F(SpareTest, StopEndsEverySpare) {
  KeepSpares({.count = 3});
  ASSERT_THAT(IdleSpares(3), SizeIs(3));
  EXPECT_FALSE(SpareProcesses().empty());
  EXPECT_THAT(typsttest::JobDirs(), SizeIs(3));
  StopSpares();
  EXPECT_THAT(Spares().idle_pids, ElementsAre());
  ExpectNoSpareProcess();
  EXPECT_THAT(typsttest::JobDirs(), ElementsAre());
  // Without spares a render starts its own worker.
  const SpareState before = Spares();
  Result<std::string> pdf = Render(Context::Background(), {}, BuiltinFonts(), false, Format::PDF, Doc());
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  EXPECT_EQ(Spares().taken, before.taken);
}

TEST(SpareOwner, ProcessesOfAKilledOwnerEndWithIt) {
  // The stand-in owner (sandbox_prog own) starts spares and one-shot workers
  // without pause and is killed with SIGKILL at random moments of that; its
  // watcher receives whatever it leaves and names what does not end. A
  // launcher that dies with its owner while its inner process sets up would
  // leave that one behind, waiting for ever or running its worker unowned.
  const std::string prog = testpaths::Built("tests/print/typst/typst_sandbox_prog");
  typsttest::TempFolder tmp;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pause_us(0, 60000);
  for (int i = 0; i < 40; ++i) {
    const std::string pause = std::to_string(pause_us(rng));
    // The watcher bounds its own waits (30 s for the owner's start, 20 s
    // for what it left); this bound only ends a stuck watcher.
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(120));
    proc::Outcome o =
        proc::Run(ctx, {.path = prog, .args = {"watch", pause, prog, "own"}, .env = {"TMPDIR=" + tmp.path()}});
    cancel();
    ASSERT_FALSE(o.err) << o.err.message() << "\n" << o.output;
    if (o.output.starts_with("owner owning none") || o.output.starts_with("owner owning unavailable")) {
      GTEST_SKIP() << "no bubblewrap sandbox here";
    }
    ASSERT_THAT(o.output, StartsWith("owner owning bwrap\n"));
    ASSERT_THAT(o.output, HasSubstr("\nleft none\n")) << "owner killed " << pause << " us after it began";
  }
}

}  // namespace
}  // namespace daze::typst
