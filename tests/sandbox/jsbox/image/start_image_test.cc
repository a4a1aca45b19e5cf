// The start image: the programs set before the interpreter is set up run
// once into it, and a run whose preloads are exactly those programs starts
// from a fresh copy of the context they built.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sandbox/jsbox/jsbox.h"

namespace daze::jsbox {
namespace {

using namespace std::chrono_literals;

// A library with state of its own, and a second program that uses it at its
// top level (second is 42 once both ran); token is drawn when they run.
constexpr std::string_view kLibrary =
    "var lib = { calls: 0, bump: function () { return ++this.calls; } };\n"
    "var token = String(Math.random());\n";
constexpr std::string_view kSecond = "var second = lib.bump() + 41;\n";

// Set before main, as the runner of import programs sets its libraries.
const bool image_set = SetStartImage({{"lib.js", kLibrary}, {"second.js", kSecond}});

Program MustCompile(std::string_view src, std::string_view name) {
  auto p = Compile(name, src);
  EXPECT_TRUE(p.ok()) << p.error().message();
  return p.ok() ? *p : Program();
}

std::vector<Program> ImagePreloads() { return {MustCompile(kLibrary, "lib.js"), MustCompile(kSecond, "second.js")}; }

Options Unhurried() {
  Options o = ImportProgramOptions();
  o.timeout = 60s;
  o.queue_wait = 60s;
  return o;
}

std::string RunText(const Box& box, std::span<const Program> preloads, std::string_view src) {
  auto r = box.Run(Context::Background(), MustCompile(src, "run.js"), preloads);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? r->text : "";
}

TEST(StartImage, IsSetOnceAndOnlyBeforeTheInterpreterIsSetUp) {
  EXPECT_TRUE(image_set);
  EXPECT_TRUE(StartImageReady());
  EXPECT_FALSE(SetStartImage({{"late.js", "var late = 1;"}}));
}

// Whatever a run changes, in the library's objects, the globals or the
// built-ins, the next run does not see: each starts from its own copy,
// whether the box made it ahead of the run or for it.
TEST(StartImage, EveryRunStartsFromAFreshCopyOfTheLibrary) {
  Box box = Box::New(Unhurried());
  const std::vector<Program> preloads = ImagePreloads();
  const std::string script =
      "const seen = [lib.calls, second, typeof leak, typeof lib.extra, typeof ''.leaked, typeof xs];\n"
      "globalThis.leak = 1; lib.extra = 1; String.prototype.leaked = 1; var xs = [1];\n"
      "lib.bump(); lib.bump = null;\n"
      "JSON.stringify(seen)";
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(RunText(box, preloads, script), R"([1,42,"undefined","undefined","undefined","undefined"])")
        << "run " << i;
  }
}

// The programs ran once, into the image (every copy holds the same token);
// the random numbers a run draws are its own all the same.
TEST(StartImage, TheProgramsRanOnceAndRunsDrawTheirOwnRandomNumbers) {
  Box box = Box::New(Unhurried());
  const std::vector<Program> preloads = ImagePreloads();
  std::set<std::string> tokens, draws;
  for (int i = 0; i < 5; ++i) {
    tokens.insert(RunText(box, preloads, "token"));
    draws.insert(RunText(box, preloads, "String(Math.random())"));
  }
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(draws.size(), 5u);
}

// Preloads that are not exactly the image's programs run as before: another
// source under the same name, the first program alone, none at all.
TEST(StartImage, OtherPreloadsRunThemselves) {
  Box box = Box::New(Unhurried());
  const std::string probe = "JSON.stringify([typeof lib, typeof second, typeof marker])";
  const std::vector<Program> changed = {MustCompile(std::string(kLibrary) + "var marker = 1;\n", "lib.js"),
                                        MustCompile(kSecond, "second.js")};
  EXPECT_EQ(RunText(box, changed, probe), R"(["object","number","number"])");
  const std::vector<Program> first = {MustCompile(kLibrary, "lib.js")};
  EXPECT_EQ(RunText(box, first, probe), R"(["object","undefined","undefined"])");
  EXPECT_EQ(RunText(box, {}, probe), R"(["undefined","undefined","undefined"])");
  // Renamed: stack traces would name the wrong file.
  const std::vector<Program> renamed = {MustCompile(kLibrary, "other.js"), MustCompile(kSecond, "second.js")};
  EXPECT_EQ(RunText(box, renamed, "lib.calls"), "1");
}

// A run from the image keeps the box's limits, and the next run works.
TEST(StartImage, TheLimitsHoldForARunFromTheImage) {
  Options o = Unhurried();
  o.heap_bytes = 64ull << 20;
  Box box = Box::New(o);
  const std::vector<Program> preloads = ImagePreloads();
  auto forever = box.Run(Context::Background(), MustCompile("for (;;) {}", "loop.js"), preloads, 200ms);
  ASSERT_FALSE(forever.ok());
  ASSERT_NE(AsError(forever.error()), nullptr) << forever.error().message();
  EXPECT_EQ(AsError(forever.error())->kind, kTimeout);
  auto hungry = box.Run(Context::Background(),
                        MustCompile("const a = []; for (;;) a.push(new Array(1e5).fill(lib.calls));", "grow.js"),
                        preloads);
  ASSERT_FALSE(hungry.ok());
  ASSERT_NE(AsError(hungry.error()), nullptr) << hungry.error().message();
  EXPECT_EQ(AsError(hungry.error())->kind, kMemory);
  EXPECT_EQ(RunText(box, preloads, "second"), "42");
}

}  // namespace
}  // namespace daze::jsbox
