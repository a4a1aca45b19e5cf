// Tests of the JavaScript sandbox: completion values, bounded slots, time limits, the
// allocation budget, stack depth, syntax errors, fresh interpreters, natives, nested runs.
#include "sandbox/jsbox/jsbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/core/errors.h"

namespace daze::jsbox {
namespace {

using namespace std::chrono_literals;

Program MustCompile(std::string_view src, std::string_view name = "test.js") {
  auto p = Compile(name, src);
  EXPECT_TRUE(p.ok()) << p.error().message();
  return p.ok() ? *p : Program();
}

// The numbering rules' limits with time to spare: for tests of what a run
// gives, not of how long it may take, so that a loaded machine cannot fail
// them on the clock.
Options Unhurried(Options o = NumberingRuleOptions()) {
  o.timeout = std::chrono::seconds(60);
  o.queue_wait = std::chrono::seconds(60);
  return o;
}

Result<Value> RunSrc(const Box& box, std::string_view src, const Setup& setup = {}, Clock::duration timeout = {}) {
  return box.Run(Context::Background(), MustCompile(src), {}, timeout, setup);
}

// The sandbox failure of a result, with a readable failure when there is none.
Error Failure(const Result<Value>& r) {
  if (r.ok()) {
    ADD_FAILURE() << "expected a failure, got " << r->text;
    return {};
  }
  const Error* e = AsError(r.error());
  if (!e) {
    ADD_FAILURE() << "not a sandbox error: " << r.error().message();
    return {};
  }
  return *e;
}

// The interpreter is the one of the library linked (Debian's libnode108), as
// the library itself reports it.
TEST(JsboxTest, EngineVersionIsTheLinkedLibrarys) {
  EXPECT_TRUE(EngineVersion().starts_with("10.2.")) << EngineVersion();
}

TEST(JsboxTest, CompletionValues) {
  Box box = Box::New(Unhurried());
  struct Case {
    std::string src;
    Value::Type type;
    std::string text;
  } cases[] = {
      {"1 + 2", Value::Type::kNumber, "3"},
      {"'a' + 'b'", Value::Type::kString, "ab"},
      {"({b: 1, a: [true, null]})", Value::Type::kObject, R"({"b":1,"a":[true,null]})"},
      {"null", Value::Type::kNull, "null"},
      {"var x = 1", Value::Type::kUndefined, "undefined"},
      {"1.5 > 1", Value::Type::kBoolean, "true"},
  };
  for (const auto& c : cases) {
    auto r = RunSrc(box, c.src);
    ASSERT_TRUE(r.ok()) << c.src << ": " << r.error().message();
    EXPECT_EQ(r->type, c.type) << c.src;
    EXPECT_EQ(r->text, c.text) << c.src;
  }
}


TEST(JsboxTest, SlotsAreBoundedWithAQueueWait) {
  Options o = NumberingRuleOptions();
  o.slots = 2;
  o.queue_wait = 200ms;
  Box box = Box::New(o);
  auto ctx = Context::Background();
  auto a = box.Acquire(ctx, {});
  auto b = box.Acquire(ctx, {});
  ASSERT_TRUE(a.ok() && b.ok());

  auto start = Clock::now();
  auto c = box.Acquire(ctx, {});
  EXPECT_GE(Clock::now() - start, 190ms);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "busy: too many scripts are already running");
  ASSERT_NE(AsError(c.error()), nullptr);
  EXPECT_EQ(AsError(c.error())->kind, "busy");

  // A slot freed within the wait is taken (the wait only bounds a stuck test).
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    (*a)();
  });
  auto d = box.Acquire(ctx, 60s);
  t.join();
  ASSERT_TRUE(d.ok()) << d.error().message();
  (*a)();  // a second call of a release does nothing
  auto e = box.Acquire(ctx, 50ms);
  EXPECT_FALSE(e.ok());

  // A context that ends while waiting gives its own error.
  auto [cctx, cancel] = WithCancel(ctx);
  std::thread t2([&, cancel = cancel] {
    std::this_thread::sleep_for(30ms);
    cancel();
  });
  auto f = box.Acquire(cctx, 60s);
  t2.join();
  ASSERT_FALSE(f.ok());
  EXPECT_TRUE(Is(f.error(), ErrCanceled));
  EXPECT_EQ(AsError(f.error()), nullptr);
  (*b)();
  (*d)();
}

TEST(JsboxTest, TimeoutInterruptsEndlessLoops) {
  Box box = Box::New(NumberingRuleOptions());
  // The message names the limit that ended the run: the box's own here, the
  // run's below.
  Error e = Failure(RunSrc(box, "for (;;) {}"));
  EXPECT_EQ(e.kind, "timeout");
  EXPECT_EQ(e.message, "the script ran longer than 1s");
  e = Failure(RunSrc(box, "for (;;) {}", {}, 1500ms));
  EXPECT_EQ(e.message, "the script ran longer than 1.5s");

  // A loop of allocations meets two limits, the run's timeout and the
  // allocation budget; a fast machine reaches the budget first, a slow one
  // the timeout. Either ends the run, and a timeout is the run's own.
  e = Failure(RunSrc(box, "for (;;) { new Array(100000); }", {}, 200ms));
  if (e.kind == "timeout") {
    EXPECT_EQ(e.message, "the script ran longer than 200ms");
  } else {
    EXPECT_EQ(e.kind, "memory") << e.message;
  }
  // Conversions of the outcome that never end.
  e = Failure(RunSrc(box, "throw { toString() { for (;;) {} } }", {}, 50ms));
  EXPECT_EQ(e.kind, "timeout");
  e = Failure(RunSrc(box, "({ toJSON() { for (;;) {} } })", {}, 50ms));
  EXPECT_EQ(e.kind, "timeout");

  // The box works on afterwards.
  auto r = RunSrc(box, "6 * 7");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->text, "42");
}

// Busy loops, with calls and without, and loops whose every turn allocates
// slowly end at the run's limit, and the box runs the next program. A loop
// looks at the stop only when its budget of bytecodes is used up: the turns
// it makes after the stop stay few (the engine's own budget let a loop like
// these run thousands of turns on, for seconds).
void ExpectBusyLoopsEnd(const Box& box) {
  for (std::string_view src : {
           "for (;;) {}",
           "let i = 0; for (;;) { i = (i * 7 + 1) % 1000; }",
           "let s = 0; while (true) { s += Math.max(s & 3, 1); s &= 0xffff; }",
           "function next(i) { return (i + 1) % 977; }\nlet i = 0; for (;;) i = next(i);",
           "const o = { n: 0, bump() { this.n = (this.n + 1) % 31; } }; for (;;) o.bump();",
       }) {
    Error e = Failure(RunSrc(box, src, {}, 100ms));
    EXPECT_EQ(e.kind, "timeout") << src;
    EXPECT_EQ(e.message, "the script ran longer than 100ms") << src;
    auto r = RunSrc(box, "6 * 7");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->text, "42");
  }

  // `turn` counts the turns made after the run's context ended (by its
  // timeout or its allocation budget, whichever came first).
  int after = 0;
  jsbox::Setup setup = [&](const Context&, Interp& in) {
    in.SetGlobal("turn", in.Function("turn", [&](Interp& in, const Val&, std::span<const Val>) {
      if (in.ctx().Err()) ++after;
      return Val();
    }));
  };
  for (std::string_view src : {
           "for (;;) { new Array(100000); turn(); }",
           "for (;;) { try { new ArrayBuffer(1 << 30); } catch (e) {} turn(); }",
       }) {
    after = 0;
    Error e = Failure(RunSrc(box, src, setup, 100ms));
    EXPECT_TRUE(e.kind == "timeout" || e.kind == "memory") << src << ": " << e.kind;
    EXPECT_LT(after, 500) << src;
    auto r = RunSrc(box, "[1, 2, 3].join('-')");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->text, "1-2-3");
  }
}

// Both boxes of the system: the engine's flags hold for every box.
TEST(JsboxTest, BusyLoopsEndAtTheirLimit) {
  {
    SCOPED_TRACE("numbering rules");
    ExpectBusyLoopsEnd(Box::New(NumberingRuleOptions()));
  }
  {
    SCOPED_TRACE("import programs");
    ExpectBusyLoopsEnd(Box::New(ImportProgramOptions()));
  }
}

TEST(JsboxTest, AllocationBudgetEndsHogsAndTheProcessSurvives) {
  Options o = NumberingRuleOptions();
  o.timeout = 60s;  // the budget must end these, not the clock
  Box box = Box::New(o);
  const char* hogs[] = {
      // Live arrays up to the heap limit.
      "const keep = []; for (;;) keep.push(new Array(100000).fill(1.5));",
      // Garbage: freed memory still counts.
      "for (;;) { new Array(100000).fill(1.5); }",
      // Array buffers live outside the heap and are counted on their own.
      "const keep = []; for (;;) keep.push(new ArrayBuffer(1 << 20));",
      "new Uint8Array(512 * 1024 * 1024).length",
      // Caught refusals do not save the run.
      "let n = 0; for (;;) { try { new ArrayBuffer(64 << 20); n++; } catch (e) {} }",
      // Flat strings.
      "const keep = []; for (let i = 0;; i++) keep.push(('x' + i).repeat(1000));",
  };
  for (const char* src : hogs) {
    Error e = Failure(RunSrc(box, src));
    EXPECT_EQ(e.kind, "memory") << src << ": " << e.message;
    EXPECT_EQ(e.message, "the script asked for more memory than it may use") << src;
    auto r = RunSrc(box, "[1, 2, 3].join('-')");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->text, "1-2-3");
  }
  // A budget far below the interpreter's own needs still works.
  Options tiny = NumberingRuleOptions();
  tiny.heap_bytes = 1024 * 1024;
  Box small = Box::New(tiny);
  auto ok = RunSrc(small, "[1, 2].join('+')");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(Failure(RunSrc(small, "const keep = []; for (;;) keep.push([1.5, 2.5, 3.5]);")).kind, "memory");
  // Modest work within the budget is not refused.
  auto r = RunSrc(box, "const a = new Uint8Array(1 << 20); let s = 0; for (let i = 0; i < 1000; i++) s += [i].length; s");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->text, "1000");
}

TEST(JsboxTest, ThrownValuesAndPositions) {
  Box box = Box::New(Unhurried());
  struct Case {
    std::string src;
    std::string message;
    int line, column;
  } cases[] = {
      {"const a = 1;\n  throw new Error(\"x\");\n", "Error: x", 2, 3},
      {"throw 'just text'", "just text", 1, 1},
      {"function f() {\n  null.x;\n}\nf();", "TypeError: Cannot read properties of null (reading 'x')", 2, 8},
      {"undeclared = 1", "ReferenceError: undeclared is not defined", 1, 12},  // strict mode
  };
  for (const auto& c : cases) {
    Error e = Failure(RunSrc(box, c.src));
    EXPECT_EQ(e.kind, "throw") << c.src;
    EXPECT_EQ(e.message, c.message) << c.src;
    EXPECT_EQ(e.line, c.line) << c.src;
    EXPECT_EQ(e.column, c.column) << c.src;
  }
}

TEST(JsboxTest, StackDepth) {
  Box box = Box::New(NumberingRuleOptions());  // depth 128
  Error e = Failure(RunSrc(box, "function down(n) {\n  return down(n + 1) + 1;\n}\ndown(0);"));
  EXPECT_EQ(e.kind, "throw");
  EXPECT_EQ(e.message, "error");
  EXPECT_EQ(e.line, 2);
  // Nesting up to the depth works, also with many locals per frame.
  std::string locals;
  for (int i = 0; i < 60; ++i) locals += fmt::format("let v{} = n + {};", i, i);
  auto r = RunSrc(box, "function down(n) {" + locals + " return n >= 127 ? v59 : down(n + 1); }\ndown(0);");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->text, "186");
  // The import box keeps the interpreter's own, much deeper limit.
  Box deep = Box::New(ImportProgramOptions());
  r = RunSrc(deep, "function down(n) { return n === 0 ? 0 : 1 + down(n - 1); }\ndown(5000);");
  ASSERT_TRUE(r.ok()) << r.error().message();
  e = Failure(RunSrc(deep, "function down(n) { return down(n + 1); }\ndown(0);"));
  EXPECT_EQ(e.message, "error");
}

TEST(JsboxTest, SyntaxErrors) {
  struct Case {
    std::string src;
    std::string message;
    int line, column;
  } cases[] = {
      {"var = 1", "Unexpected token '='", 1, 5},
      {"let a = 1;\nlet b = (;\n", "Unexpected token ';'", 2, 10},
      {"with ({}) {}", "Strict mode code may not include a with statement", 1, 1},
  };
  for (const auto& c : cases) {
    auto p = Compile("bad.js", c.src);
    ASSERT_FALSE(p.ok()) << c.src;
    const Error* e = AsError(p.error());
    ASSERT_NE(e, nullptr) << p.error().message();
    EXPECT_EQ(e->kind, "syntax") << c.src;
    EXPECT_EQ(e->message, c.message) << c.src;
    EXPECT_EQ(e->line, c.line) << c.src;
    EXPECT_EQ(e->column, c.column) << c.src;
    EXPECT_EQ(p.error().message(), "syntax: " + c.message);
  }
}

TEST(JsboxTest, CompiledOnceRunsInFreshInterpreters) {
  Options o = NumberingRuleOptions();
  Box box = Box::New(o);
  // Whatever a run leaves behind must not be seen by the next one.
  auto prog = MustCompile(R"(
    if (typeof leaked !== 'undefined' || String.prototype.extra || Array.prototype.join.mine) throw 'state leaked';
    globalThis.leaked = 1;
    String.prototype.extra = 1;
    Array.prototype.join.mine = 1;
    JSON.parse = null;
    'ok'
  )");
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto r = box.Run(Context::Background(), prog);
        if (r.ok() && r->text == "ok") {
          ++ok;
        } else {
          ADD_FAILURE() << (r.ok() ? r->text : r.error().message());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 100);
  // Interpreters are not reused after a termination either.
  (void)RunSrc(box, "globalThis.leaked = 1; for (;;) {}", {}, 20ms);
  auto r = box.Run(Context::Background(), prog);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // WebAssembly memory would bypass the budget: it is not offered.
  r = RunSrc(box, "typeof WebAssembly");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "undefined");
}

TEST(JsboxTest, CallerCancellationAndPreloads) {
  Box box = Box::New(ImportProgramOptions());
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto r = box.Run(ctx, MustCompile("for (;;) {}"));
  t.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().message();
  EXPECT_EQ(AsError(r.error()), nullptr);

  auto [dctx, dcancel] = WithTimeout(Context::Background(), 50ms);
  r = box.Run(dctx, MustCompile("for (;;) {}"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().message();
  dcancel();

  Program lib = MustCompile("function twice(x) { return 2 * x; }", "lib.js");
  Program bad = MustCompile("throw new Error('p')", "bad.js");
  Program main = MustCompile("twice(21)");
  Program libs[] = {lib};
  r = box.Run(Context::Background(), main, libs);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->text, "42");
  Program failing[] = {lib, bad};
  r = box.Run(Context::Background(), main, failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "jsbox: preload: throw: Error: p");
  ASSERT_NE(AsError(r.error()), nullptr);
  EXPECT_EQ(AsError(r.error())->line, 1);
}

// A caller's deadline may fall on any step of a run: before the context is
// made, during the preloads, the caps, the setup or the program. Which runs
// finish depends on the machine's speed; each either finishes or ends with
// the deadline.
TEST(JsboxTest, CallerDeadlineAtAnyMoment) {
  Box box = Box::New(NumberingRuleOptions());
  Program lib = MustCompile("function work(n) { let s = 0; for (let i = 0; i < n; i++) s += i; return s; }", "lib.js");
  Program main = MustCompile("work(20000)");
  Program libs[] = {lib};
  auto setup = [](const Context&, Interp& in) { in.SetGlobal("x", in.Number(1)); };
  for (int i = 0; i < 100; ++i) {
    // Deadlines from 0 to about 200 ms, densest at the start.
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::microseconds(20 * i * i));
    auto r = box.Run(ctx, main, libs, {}, setup);
    cancel();
    if (r.ok()) {
      EXPECT_EQ(r->text, "199990000");
    } else {
      EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().message();
    }
  }
  // A deadline far enough away lets the run finish on any machine.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 60s);
  auto r = box.Run(ctx, main, libs, {}, setup);
  cancel();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->text, "199990000");
}

TEST(JsboxTest, NativesThrowAndParse) {
  Box box = Box::New(NumberingRuleOptions());
  Context seen = Context::Background();
  jsbox::Setup setup = [&](const Context& ctx, Interp& in) {
    seen = ctx;
    in.SetGlobal("fail", in.Function("fail", [](Interp& in, const Val&, std::span<const Val> args) {
      std::pair<std::string, Val> extra[] = {{"code", in.String("E1")}, {"count", in.Number(3)}};
      return Throw(in, "bad " + (args.empty() ? std::string() : args[0].ToText()), extra);
    }));
    in.SetGlobal("failf", in.Function("failf", [](Interp& in, const Val&, std::span<const Val> args) {
      return Throwf(in, "n={}", args.size());
    }));
    in.SetGlobal("parse", in.Function("parse", [](Interp& in, const Val&, std::span<const Val> args) {
      auto v = Parse(in, args.empty() ? "" : args[0].ToText());
      if (!v.ok()) return in.String("ERR " + v.error().message());
      return *v;
    }));
    auto data = in.Object();
    data.Set("year", in.Number(2026));
    in.SetGlobal("data", data);
  };
  struct Case {
    std::string src, want;
  } cases[] = {
      {"try { fail('x') } catch (e) { [e instanceof Error, e.message, e.code, e.count].join('/') }", "true/bad x/E1/3"},
      {"parse('{\"a\": [1, 2]}').a[1] + data.year", "2028"},
      {"const r = parse('{nope'); r.startsWith('ERR SyntaxError: ') + ' ' + typeof r", "true string"},
      {"Error = 5; try { fail() } catch (e) { typeof e + ':' + e }", "string:bad "},
      {"JSON.parse = 1; parse('1')", "ERR jsbox: JSON.parse is not a function"},
      {"JSON = 1; parse('1')", "ERR jsbox: JSON is not an object"},
  };
  for (const auto& c : cases) {
    auto r = RunSrc(box, c.src, setup);
    ASSERT_TRUE(r.ok()) << c.src << ": " << r.error().message();
    EXPECT_EQ(r->text, c.want) << c.src;
  }
  EXPECT_TRUE(seen.Deadline().has_value());
  Error e = Failure(RunSrc(box, "\n failf(1, 2, 3)", setup));
  EXPECT_EQ(e.kind, "throw");
  EXPECT_EQ(e.message, "Error: n=3");
  EXPECT_EQ(e.line, 2);
  EXPECT_EQ(e.column, 2);
}

TEST(JsboxTest, NativesHandOverBytesAndHaltTheRun) {
  Box box = Box::New(NumberingRuleOptions());
  std::function<void(daze::Error)> stop;
  int marks = 0;
  jsbox::Setup setup = [&](const Context&, Interp& in) {
    in.SetGlobal("bytes", in.Function("bytes", [](Interp& in, const Val&, std::span<const Val> args) {
      return in.Bytes(args.empty() ? std::string_view() : std::string_view("\x00\x01\xff", 3));
    }));
    in.SetGlobal("halt", in.Function("halt", [&](Interp& in, const Val&, std::span<const Val>) {
      stop(daze::Error::New("halted by a native"));
      return Halt(in);
    }));
    in.SetGlobal("mark", in.Function("mark", [&](Interp&, const Val&, std::span<const Val>) {
      ++marks;
      return Val();
    }));
  };
  auto r = RunSrc(box, "const a = bytes(1), b = bytes(1); a[0] = 9; "
                       "[a instanceof Uint8Array, Array.from(b).join(','), bytes().length].join('/')", setup);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->text, "true/0,1,255/0");

  // The native ends the run's context and halts: no handler of the program
  // runs, nor any later statement.
  for (std::string_view src : {
           "halt(); mark(); for (;;) {}",
           "try { halt(); mark() } catch (e) { mark() }\nmark(); for (;;) {}",
           "try { try { halt() } finally { mark() } } catch (e) { mark(); for (;;) {} }",
           "function f() { halt() }\n[1].forEach(() => { try { f() } catch (e) { mark() } }); mark()",
       }) {
    marks = 0;
    auto [ctx, cancel] = WithCancelCause(Context::Background());
    stop = cancel;
    auto halted = box.Run(ctx, MustCompile(src), {}, {}, setup);
    ASSERT_FALSE(halted.ok()) << src;
    EXPECT_EQ(halted.error().message(), "halted by a native") << src;
    EXPECT_EQ(marks, 0) << src;
  }
}

// A time limit that strikes inside the program's own code called by a native
// (its Error constructor, JSON.parse or a getter) ends the run: the program
// cannot catch the end and loop on.
TEST(JsboxTest, ATimeLimitInsideANativesCallIntoTheProgramEndsTheRun) {
  Box box = Box::New(NumberingRuleOptions());
  jsbox::Setup setup = [](const Context&, Interp& in) {
    in.SetGlobal("fail", in.Function("fail", [](Interp& in, const Val&, std::span<const Val>) {
      return Throw(in, "failed");
    }));
    in.SetGlobal("parse", in.Function("parse", [](Interp& in, const Val&, std::span<const Val>) {
      auto v = Parse(in, "1");
      return v.ok() ? *v : in.Undefined();
    }));
    in.SetGlobal("format", in.Function("format", [](Interp& in, const Val&, std::span<const Val> args) {
      return in.String(Log::Format(args.empty() ? Val() : args[0]));
    }));
  };
  for (std::string_view src : {
           "globalThis.Error = function () { for (;;) {} };\ntry { fail() } catch (e) {}\nfor (;;) {}",
           "JSON.parse = function () { for (;;) {} };\ntry { parse() } catch (e) {}\nfor (;;) {}",
           "const o = { get x() { for (;;) {} } };\ntry { format(o) } catch (e) {}\nfor (;;) {}",
       }) {
    Error e = Failure(RunSrc(box, src, setup, 300ms));
    EXPECT_EQ(e.kind, "timeout") << src;
  }
}

TEST(JsboxTest, GrowthCaps) {
  Box box = Box::New(Unhurried());  // 1 MiB
  struct Case {
    std::string src, want;
  } cases[] = {
      {"'ab'.repeat(524288).length", "1048576"},
      {"'ab'.repeat(524289)", "!Error: repeat would build more than 1048576 bytes"},
      {"'é'.repeat(600000)", "!Error: repeat would build more than 1048576 bytes"},  // UTF-8 bytes
      {"'x'.padStart(2000000)", "!Error: padStart would build more than 1048576 bytes"},
      {"'x'.padEnd(2000000)", "!Error: padEnd would build more than 1048576 bytes"},
      {"'x'.padStart(10)", "         x"},
      {"'abcd'.replace('b', 'y'.repeat(300000))", "!Error: replace would build more than 1048576 bytes"},
      {"'abcd'.replaceAll('b', 'y'.repeat(300000))", "!Error: replaceAll would build more than 1048576 bytes"},
      {"'abcd'.replace('b', () => 'y'.repeat(300000)).length", "300003"},
      {"new Array(2000000).fill(0)", "!Error: fill would build more than 1048576 bytes"},
      {"new Array(1000).fill(7).length", "1000"},
      {"new Array(1000).fill(7).join().length", "1999"},
      {"new Array(2000000).join()", "!Error: join would build more than 1048576 bytes"},
      {"['x'.repeat(600000), 'y'.repeat(600000)].join('')", "!Error: join would build more than 1048576 bytes"},
      {"try { 'ab'.repeat(1e9) } catch (e) { 'caught ' + e.message }", "caught repeat would build more than 1048576 bytes"},
      {"String.prototype.repeat = function (n) { return 'own' + n }; 'ab'.repeat(1e9)", "own1000000000"},
      {"'ab'.repeat(-1)", "!RangeError: Invalid count value"},
      {"String.prototype.repeat.call(null, 2)", "!TypeError: String.prototype.repeat called on null or undefined"},
      {"new String.prototype.repeat(2)", "!TypeError: repeat is not a constructor"},
      {"[1, 2].join.name + ' ' + String.prototype.padEnd.name", "join padEnd"},
  };
  for (const auto& c : cases) {
    auto r = RunSrc(box, c.src);
    if (c.want[0] == '!') {
      Error e = Failure(r);
      EXPECT_EQ(e.kind, "throw") << c.src;
      EXPECT_EQ(e.message, c.want.substr(1)) << c.src;
    } else {
      ASSERT_TRUE(r.ok()) << c.src << ": " << r.error().message();
      EXPECT_EQ(r->text, c.want) << c.src;
    }
  }
}

TEST(JsboxTest, Log) {
  Log small(10);
  for (const char* l : {"12345", "67890", "x"}) small.Append(l);
  EXPECT_EQ(small.Lines(), (std::vector<std::string>{"12345", "67890", "log cut off after 10 bytes"}));
  Log first(10);
  first.Append("12345678901");
  first.Append("1");
  EXPECT_EQ(first.Lines(), (std::vector<std::string>{"log cut off after 0 bytes"}));
  Log scrubbed(0, [](std::string s) { return s.substr(0, 3); });
  scrubbed.Append("secret-token");
  EXPECT_EQ(scrubbed.Lines(), (std::vector<std::string>{"sec"}));

  Box box = Box::New(ImportProgramOptions());
  Log log;
  auto r = RunSrc(box, R"(
    log('a', 1, {b: 2, a: [1, '<']});
    log();
    log(undefined, null, true, 1.5, 'q"uote', [{z: 1, y: undefined}], {f() {}}, [1, NaN], '<&>');
    const cyc = {}; cyc.self = cyc;
    log(cyc, {s: 'é\u2028\n'});
  )", [&](const Context&, Interp& in) { in.SetGlobal("log", in.Function("log", log.Function())); });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             R"(a 1 {"a":[1,"\u003c"],"b":2})",
                             "",
                             R"(undefined null true 1.5 q"uote [{"y":null,"z":1}] [object Object] 1,NaN <&>)",
                             R"([object Object] {"s":"é\u2028\n"})",
                         }));
}


// The after step reads the completion value inside the interpreter: by
// class, member and identity.
TEST(JsboxTest, AfterStepReadsTheCompletionValue) {
  Box box = Box::New(NumberingRuleOptions());
  struct Case {
    std::string src, klass;
  } cases[] = {
      {"({a: 1})", "Object"},      {"[1, 2]", "Array"},         {"new Error('x')", "Error"},
      {"new Map()", "Map"},        {"(function () {})", "Function"}, {"Object.create(null)", "Object"},
      {"7", "Number"},             {"'t'", "String"},            {"true", "Boolean"},
      {"null", "Null"},            {"undefined", "Undefined"},   {"Symbol('s')", "Symbol"},
      {"({[Symbol.toStringTag]: 'Own'})", "Own"},
  };
  for (const auto& c : cases) {
    std::string seen;
    auto r = box.Run(Context::Background(), MustCompile(c.src), {}, {}, {},
                     [&](const Context&, Interp&, const Val& v) {
                       seen = v.ClassName();
                       return daze::Error();
                     });
    ASSERT_TRUE(r.ok()) << c.src << ": " << r.error().message();
    EXPECT_EQ(seen, c.klass) << c.src;
  }

  // Members, identity and the global state as the program left them; the
  // step's own error is the run's.
  std::string text;
  bool self = false, other = false;
  auto r = box.Run(Context::Background(), MustCompile("globalThis.s = {k: 'v'}; s.me = s; s.twin = {}; ({name: 'A-7'})"),
                   {}, {}, {}, [&](const Context&, Interp& in, const Val& v) {
                     text = v.Get("name").ToText();
                     Val s = in.Global().Get("s");
                     self = s.SameObject(s.Get("me"));
                     other = s.SameObject(s.Get("twin")) || s.Get("k").SameObject(s.Get("k"));
                     return daze::Error::New("seen");
                   });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "seen");
  EXPECT_EQ(text, "A-7");
  EXPECT_TRUE(self);
  EXPECT_FALSE(other);

  // A getter that throws while the step reads fails the run with its
  // position; one that never ends meets the run's time limit.
  auto read = [](const Context&, Interp&, const Val& v) -> daze::Error {
    if (v.Get("name").empty()) return daze::Error::New("read failed");
    return daze::Error();
  };
  Error e = Failure(box.Run(Context::Background(), MustCompile("({\n get name() { throw new Error('no') } })"), {}, {},
                            {}, read));
  EXPECT_EQ(e.kind, "throw");
  EXPECT_EQ(e.message, "Error: no");
  EXPECT_EQ(e.line, 2);
  e = Failure(box.Run(Context::Background(), MustCompile("({ get name() { for (;;) {} } })"), {}, 100ms, {}, read));
  EXPECT_EQ(e.kind, "timeout");
  // A step that stops on the ended context is a timeout too.
  e = Failure(box.Run(Context::Background(), MustCompile("1"), {}, 50ms, {},
                      [](const Context& ctx, Interp&, const Val&) -> daze::Error {
                        while (!ctx.Err()) std::this_thread::sleep_for(1ms);
                        return ctx.Err();
                      }));
  EXPECT_EQ(e.kind, "timeout");
}

// A native function may run another program: it gets an interpreter of its
// own and ends with the outer run.
TEST(JsboxTest, NestedRunsFromNatives) {
  Box box = Box::New(NumberingRuleOptions());
  Program inner = MustCompile("typeof outer + ':' + (globalThis.arg || 0) * 2");
  Program spin = MustCompile("for (;;) {}");
  jsbox::Setup setup = [&](const Context&, Interp& in) {
    in.SetGlobal("outer", in.Number(1));
    in.SetGlobal("nested", in.Function("nested", [&](Interp& in, const Val&, std::span<const Val> args) {
      bool endless = !args.empty() && args[0].ToBool();
      auto r = box.Run(in.ctx(), endless ? spin : inner, {}, endless ? 60s : Clock::duration{}, [&](const Context&, Interp& inner_in) {
        inner_in.SetGlobal("arg", inner_in.Number(21));
      });
      if (!r.ok()) return Throw(in, r.error().message());
      return in.String(r->text);
    }));
  };
  auto r = RunSrc(box, "nested() + '/' + nested() + '/' + typeof arg", setup);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->text, "undefined:42/undefined:42/undefined");

  // The outer run's limit stops the nested one too.
  Error e = Failure(RunSrc(box, "nested(true); 'done'", setup, 200ms));
  EXPECT_EQ(e.kind, "timeout");
  r = RunSrc(box, "nested()", setup);
  ASSERT_TRUE(r.ok()) << r.error().message();
}

// The allocation budget is counted per interpreter: another run allocating
// heavily at the same time does not fail a modest one.
TEST(JsboxTest, BudgetIsPerInterpreter) {
  Options o = NumberingRuleOptions();
  o.heap_bytes = 16 * 1024 * 1024;
  Box box = Box::New(o);
  Options big = ImportProgramOptions();
  big.timeout = 60s;
  Box hog = Box::New(big);
  std::atomic<bool> stop{false};
  std::thread t([&] {
    while (!stop) {
      (void)hog.Run(Context::Background(), MustCompile("for (let i = 0; i < 2000; i++) new Array(100000).fill(1.5);"));
    }
  });
  Program prog = MustCompile("let a = []; for (let i = 0; i < 1000; i++) a.push({i}); a.length");
  for (int i = 0; i < 50; ++i) {
    auto r = box.Run(Context::Background(), prog);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->text, "1000");
  }
  stop = true;
  t.join();
}
}  // namespace
}  // namespace daze::jsbox
