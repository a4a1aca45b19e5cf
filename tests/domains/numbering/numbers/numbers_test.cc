// Tests of numbering scripts in the sandbox: names and ranks, script checks and
// failures, globals, padding, state left behind, a memory hog stopped, a busy fifth run.
#include "domains/numbering/numbers/numbers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/core/errors.h"
#include "base/json/json.h"

namespace daze::numbers {
namespace {

using namespace std::chrono_literals;

Date NumberingDay(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

// One outcome as a line: "name | rank | state" or "kind | error text".
std::string Show(const Result<NumberOutcome>& r) {
  if (r.ok()) return r->Number + " | " + r->Rank + " | " + r->StateJSON;
  // A failure must be a ScriptError and also match ErrInvalidScript. If either is missing, the
  // text returned here equals none of the expected lines, so each table row with a failure checks
  // both.
  const ScriptError* e = AsScriptError(r.error());
  if (!e) return "not a script error: " + r.error().message();
  if (!Is(r.error(), ErrInvalidScript)) return "does not wrap the sentinel: " + r.error().message();
  return e->Kind + " | " + r.error().message();
}

// The process's service as the server makes it, shared by these tests.
Numbering& Shared() {
  // Built on first use, which the language makes thread-safe, and never deleted, so no destructor
  // runs at exit. Saved state travels with each run's input, so tests do not see each other's
  // counters.
  static Numbering* n = new Numbering(Numbering::New());
  return *n;
}

// The fixed issue date makes year 2025 in each script run through here, which the expected lines
// rely on. The state is taken by value and moved into the run.
std::string RunRule(std::string_view script, std::string_view kind = "invoice", std::string state = "{}") {
  return Show(Shared().Run(Context::Background(), script, true,
                           {.Kind = std::string(kind), .IssueDate = NumberingDay(2025, 3, 14), .StateJSON = std::move(state)}));
}

constexpr std::string_view kRuntime = "runtime | The script stopped with an error while it ran. (line 1): ";

struct Case {
  std::string script;
  std::string want;
};

void RunTable(std::span<const Case> cases, std::string_view kind = "invoice", std::string state = "{}") {
  for (const Case& c : cases) {
    EXPECT_EQ(RunRule(c.script, kind, state), c.want) << c.script;
  }
}

// A script without the word return is taken as one expression and its value becomes the name. The
// word is found in the text, even inside a comment: 'x' followed by a comment that mentions return
// yields nothing, so it fails as a script that returned no number. A statement such as var n = 1;
// has no value to return either.
TEST(NumberingTest, NamesAndRanks) {
  // One character over the limit; dropping one with substr(1) gives the longest accepted name,
  // 256.
  const std::string long_name(257, 'x');
  // Ranks are plain decimals. Text is trimmed and otherwise kept, so ' 12.50 ' becomes 12.50 with
  // its last zero, while '1e3' and '.5' are refused; a number is written out in digits, so 1e21
  // has 22 of them. Names are not trimmed. In an object the name is checked before the rank: with
  // name true and rank 'x' the name is reported. For the first row, bump(2025) counts from nothing
  // to 1, pad makes 0001 of it, and the new counter shows in the state.
  const Case cases[] = {
      {"year + \"-\" + pad(bump(year), 4)", R"(2025-0001 |  | {"counters":{"2025":1}})"},
      {"\"A-\" + 7 // seven", "A-7 |  | {}"},
      {"'x' // return in a comment only", "return | The script did not return a number."},
      {"var n = 1;", "return | The script did not return a number."},
      {"return {name: 'A-7', rank: 7}", "A-7 | 7 | {}"},
      {"return {name: 'A-7'}", "rank | The script returned an object without a rank. Every name needs a rank to sort by."},
      {"return {name: 'A-7', rank: null}",
       "rank | The script returned an object without a rank. Every name needs a rank to sort by."},
      {"return {name: 'x', rank: '1e3'}", "rank | The rank the script returned is not a plain decimal number.: 1e3"},
      {"return {name: 'x', rank: ' 12.50 '}", "x | 12.50 | {}"},
      {"return {name: 'x', rank: -3.25}", "x | -3.25 | {}"},
      {"return {name: 'x', rank: 1e21}", "x | 1000000000000000000000 | {}"},
      {"return {name: 'x', rank: 1 / 0}", "rank | The rank the script returned is not a plain decimal number."},
      {"return {name: 'x', rank: '1'.repeat(65)}", "rank | The rank the script returned has too many digits."},
      {"return {name: 'x', rank: true}", "rank | The rank the script returned is not a number.: returned a bool"},
      {"return {name: 'x', rank: '.5'}", "rank | The rank the script returned is not a plain decimal number.: .5"},
      {"return {name: true, rank: 'x'}",
       "return | The script returned something that is not text or a number.: returned a bool"},
      {"return 'A-7'", "A-7 |  | {}"},
      {"return 12.5", "12.5 |  | {}"},
      {"return 1e-7", "0.0000001 |  | {}"},
      {"return -0", "0 |  | {}"},
      {"return 1 / 0", "+Inf |  | {}"},
      {"return 0 / 0", "NaN |  | {}"},
      {"return true", "return | The script returned something that is not text or a number.: returned a bool"},
      {"return [1]", "return | The script returned something that is not text or a number.: returned an array"},
      {"return null", "return | The script returned something that is not text or a number.: returned null"},
      {"return function () {}",
       "return | The script returned something that is not text or a number.: returned a function"},
      {"return new Error('x')",
       "return | The script returned something that is not text or a number.: returned an error"},
      {"return Symbol('s')", "return | The script returned something that is not text or a number.: returned a symbol"},
      {"return ''", "return | The script returned an empty number."},
      {"return 'a\\nb'", "return | The number the script returned contains a character that is not allowed."},
      {"return 'a\\x7fb'", "return | The number the script returned contains a character that is not allowed."},
      {"return 'a\\ud800b'", "return | The number the script returned contains a character that is not allowed."},
      {"return ' Ä-1 '", " Ä-1  |  | {}"},
      {"return '" + long_name + "'", "return | The number the script returned is too long."},
      {"return '" + long_name.substr(1) + "'", long_name.substr(1) + " |  | {}"},
  };
  RunTable(cases);
  // A bare name is enough for every kind but protocol items.
  EXPECT_EQ(RunRule("'A-7'", "protocol_item"),
            "rank | A protocol point is read in rank order, so its rule must return {name: ..., rank: ...}.");
  // The parentheses make this an object expression; a brace at the start of a statement would open
  // a block. A missing rank in an object fails for invoices as well, and only the bare name above
  // has a message of its own.
  EXPECT_EQ(RunRule("({name: 'A-7'})", "protocol_item"),
            "rank | The script returned an object without a rank. Every name needs a rank to sort by.");
  EXPECT_EQ(RunRule("'A-7'", "project"), "A-7 |  | {}");
}

TEST(NumberingTest, ScriptChecksAndFailures) {
  // The limit is 16384 bytes and blanks count: 16385 spaces and a digit are too large, not empty.
  // Positions count lines of the user's script, so the faulty third line is reported as 3.
  // Assigning to an undeclared name throws, as in strict mode. A getter that throws while the
  // result is read counts as a failure of the script. The endless loop makes this table take at
  // least about a second.
  const Case cases[] = {
      {" \n\t", "empty | The script is empty."},
      {std::string(16385, ' ') + "1", "too_large | The script is larger than 16 KB."},
      {"var a = 1;\nvar b = 2;\nvar = 3;", "syntax | The script has a syntax error. (line 3): Unexpected token '='"},
      {"return new Date()", std::string(kRuntime) + "ReferenceError: Date is not defined"},
      {"return Math.random()", std::string(kRuntime) + "TypeError: Math.random is not a function"},
      // A bare expression fails at the position of its wrapper's statement.
      {"new Date()", "runtime | The script stopped with an error while it ran.: ReferenceError: Date is not defined"},
      {"var x = 1;\nthrow new Error('boom')",
       "runtime | The script stopped with an error while it ran. (line 2): Error: boom"},
      {"undeclared = 1; return 1", std::string(kRuntime) + "ReferenceError: undeclared is not defined"},
      {"for (;;) {}", "timeout | The script took longer than a second, so it was stopped."},
      {"function f() { return f() }\nreturn f()",
       "runtime | The script stopped with an error while it ran. (line 1): error"},
      {"return {get name() { throw new Error('getter') }}", std::string(kRuntime) + "Error: getter"},
  };
  RunTable(cases);
  // The saved state must be one JSON object.
  const struct {
    // Blank text counts as an empty object. Accepted state is written anew: keys sorted, 1.50 as
    // 1.5. Anything after the first JSON value is refused, even if that value is an object by
    // itself.
    std::string state, want;
  } states[] = {
      {"", "1 |  | {}"},
      {"  ", "1 |  | {}"},
      {R"({"n": 1.50, "m": [1, {"k": null}]})", R"(1 |  | {"m":[1,{"k":null}],"n":1.5})"},
      {"[]", "state | The saved state is not a JSON object."},
      {"7", "state | The saved state is not a JSON object."},
      {"{}{}", "state | The saved state is not a JSON object.: multiple JSON values"},
      {"{} x", "state | The saved state is not a JSON object.: multiple JSON values"},
      {"{nope", "state | The saved state is not a JSON object.: invalid character 'n' looking for beginning of object key string"},
  };
  for (const auto& s : states) EXPECT_EQ(RunRule("1", "invoice", s.state), s.want) << s.state;
}

TEST(NumberingTest, Globals) {
  json::Object fields{{"category_code", "A"}, {"n", json::Value::FromLiteral("1.50").value()},
                      {"list", json::Array{1, "x"}}};
  auto r = Shared().Run(
      Context::Background(),
      "[kind, scope, context.category_code, context.n, context.list[1], issue_date, year, month, day].join('/')", true,
      {.Kind = "protocol_item", .Scope = "p1", .IssueDate = NumberingDay(2025, 3, 14), .Fields = fields});
  EXPECT_EQ(Show(r), "rank | A protocol point is read in rank order, so its rule must return {name: ..., rank: ...}.");
  r = Shared().Run(Context::Background(),
                      "return {name: [kind, scope, context.category_code, context.n, context.list[1], issue_date, year, "
                      "month, day].join('/'), rank: 1}",
                      true,
                      {.Kind = "protocol_item", .Scope = "p1", .IssueDate = NumberingDay(2025, 3, 14),
                       .Fields = fields});
  // issue_date is padded text, while year, month and day are numbers, hence 2025-03-14 next to
  // 2025/3/14.
  EXPECT_EQ(Show(r), "protocol_item/p1/A/1.5/x/2025-03-14/2025/3/14 | 1 | {}");
  // The current instant, consistent in all its forms.
  EXPECT_EQ(RunRule("var t = now; var keys = Object.keys(t).sort().join();\n"
                "return [keys, t.iso.slice(0, 10) === t.date, t.iso.endsWith('Z'), t.iso.length,\n"
                "  t.date === [t.year, String(t.month).padStart(2, '0'), String(t.day).padStart(2, '0')].join('-'),\n"
                "  t.iso.slice(11, 19) === [t.hour, t.minute, t.second].map(n => String(n).padStart(2, '0')).join(':'),\n"
                "  t.unix > 1.7e9 && t.unix % 1 === 0, typeof context, JSON.stringify(context)].join(' ')"),
            "date,day,hour,iso,minute,month,second,unix,year true true 20 true true true object {} |  | {}");
}

TEST(NumberingTest, PadAndBump) {
  // The helpers throw ordinary JavaScript errors, so a script may catch them, as the last row
  // does; uncaught, they end the run as a runtime failure.
  auto thrown = [](std::string_view message) { return std::string(kRuntime) + "Error: " + std::string(message); };
  // pad fills up and never cuts: '0042' at width 2 stays as it is. The width is read as a number
  // and cut to a whole one, so '3' is 3 and 2.9 is 2. bump returns the new count. Without a key it
  // uses default, and 7 and '7' share one counter, so bump(2.5) + bump(7) + bump('7') is 1 + 1 + 2
  // = 4. Counters that are no object are replaced, and an entry that is no number restarts at 1;
  // 0.5 goes on to 1.5.
  const Case cases[] = {
      {"pad(7, 3)", "007 |  | {}"},
      {"pad('0042', 2)", "0042 |  | {}"},
      {"pad(7, '3')", "007 |  | {}"},
      {"pad(7, 2.9)", "07 |  | {}"},
      {"pad(1e21, 1)", "1000000000000000000000 |  | {}"},
      {"pad(-5, 3)", thrown("pad: value must contain digits only")},
      {"pad('', 3)", thrown("pad: value must contain digits only")},
      {"pad('1a', 3)", thrown("pad: value must contain digits only")},
      {"pad(1.5, 3)", thrown("pad: value must be a whole number or digit string")},
      {"pad(null, 3)", thrown("pad: value must be a whole number or digit string")},
      {"pad(1 / 0, 3)", thrown("pad: value must be a whole number or digit string")},
      {"pad(7)", thrown("pad: width must be between 1 and 64")},
      {"pad(7, 65)", thrown("pad: width must be between 1 and 64")},
      {"pad(7, 0)", thrown("pad: width must be between 1 and 64")},
      {"pad(7, 'x')", thrown("pad: width must be between 1 and 64")},
      {"bump()", R"(1 |  | {"counters":{"default":1}})"},
      {"bump(null) + bump(undefined)", R"(3 |  | {"counters":{"default":2}})"},
      {"bump(2.5) + bump(7) + bump('7')", R"(4 |  | {"counters":{"2.5":1,"7":2}})"},
      {"bump(true)", thrown("bump: the key must be a string or a number")},
      {"state.counters = 5; return bump('a')", R"(1 |  | {"counters":{"a":1}})"},
      {"state.counters = {a: 0.5, b: 'x'}; return bump('a') + bump('b')", R"(2.5 |  | {"counters":{"a":1.5,"b":1}})"},
      {"state = 5; return bump()", thrown("bump: state is not an object")},
      {"try { pad(1.5, 2) } catch (e) { return 'caught ' + e.message }",
       "caught pad: value must be a whole number or digit string |  | {}"},
  };
  RunTable(cases);
  // Counters continue from the saved state.
  EXPECT_EQ(RunRule("year + '-' + pad(bump(year), 4)", "invoice", R"({"counters": {"2025": 9999, "2024": 3}})"),
            R"(2025-10000 |  | {"counters":{"2024":3,"2025":10000}})");
}

TEST(NumberingTest, StateLeftBehind) {
  auto unsavable = [](std::string_view detail) {
    return "state | The state the script left behind holds a value that cannot be saved.: " + std::string(detail);
  };
  const Case cases[] = {
      {"state.b = [1, , undefined, null, 'é<'], state.a = {y: true, x: -2.5}; return 1",
       R"(1 |  | {"a":{"x":-2.5,"y":true},"b":[1,null,null,null,"é\u003c"]})"},
      {"var o = {k: 1}; state.a = o; state.b = [o, o]; return 1", R"(1 |  | {"a":{"k":1},"b":[{"k":1},{"k":1}]})"},
      {"state.self = state; return 1", "state | The state the script left behind refers to itself."},
      {"state.a = [1]; state.a.push(state.a); return 1", "state | The state the script left behind refers to itself."},
      {"state.f = function () {}; return 1", unsavable("cannot save a function")},
      {"state.n = 1 / 0; return 1", unsavable("a number is infinite or not a number")},
      {"state.m = new Map(); return 1", unsavable("cannot save a map")},
      {"state.s = Symbol('s'); return 1", unsavable("cannot save a symbol")},
      {"state.b = 10n; return 1", unsavable("cannot save a bigint")},
      {"state = [1]; return 1", "state | The script replaced state with something that is not an object."},
      {"state = undefined; return 1", "state | The script replaced state with something that is not an object."},
      {"state = new Map(); return 1", "state | The script replaced state with something that is not an object."},
      {"state.s = 'x'.repeat(65536); return 1", "state | The state the script left behind is larger than 64 KB."},
      {"state.s = 'x'.repeat(65520); return 1", R"(1 |  | {"s":")" + std::string(65520, 'x') + "\"}"},
      // Sixteen levels below the root are fine, seventeen are not.
      {"var o = state; for (var i = 0; i < 16; i++) o = o.a = {}; return 1",
       "1 |  | " + [] {
         // Sixteen openings around an empty object, then as many closing braces: the root and the
         // fifteen objects below it each hold an a, and the sixteenth is empty.
         std::string s;
         for (int i = 0; i < 16; i++) s += "{\"a\":";
         s += "{}";
         for (int i = 0; i < 16; i++) s += "}";
         return s;
       }()},
      {"var o = state; for (var i = 0; i < 16; i++) o = o.a = {}; o.a = 1; return 1",
       "state | The state the script left behind is nested too deeply."},
      {"for (var i = 0; i < 4097; i++) state['k' + i] = 0; return 1",
       "state | The state the script left behind has too many entries."},
      {"state.a = new Array(4097); return 1", "state | The state the script left behind has too many entries."},
      {"state.a = new Array(4096); return 1", "1 |  | {\"a\":[null" + [] {
         // Starts at 1 because the first null stands in the text before it, giving 4096 in total.
         std::string s;
         for (int i = 1; i < 4096; i++) s += ",null";
         return s;
       }() + "]}"},
      // Fan-out over shared objects is bounded by the run's time.
      {"var o = state; for (var d = 0; d < 15; d++) { var n = {}; for (var i = 0; i < 64; i++) o['k' + i] = n; o = n; }"
       " return 1",
       "timeout | The script took longer than a second, so it was stopped."},
  };
  // In the last row the nesting of 15 and the 64 entries per object both stay within their limits.
  // As each reference is walked anew, the work multiplies by 64 per level, so the entry limit,
  // which holds per object or array, cannot stop it and the time limit does.
  RunTable(cases);
}

// With the clock out of the way the allocation budget ends a hog.
TEST(NumberingTest, MemoryHogIsStopped) {
  jsbox::Options o = jsbox::NumberingRuleOptions();
  o.timeout = 120s;
  Numbering n(jsbox::Box::New(o));
  EXPECT_EQ(Show(n.Run(Context::Background(), "var a = []; for (;;) a.push(new Array(100000).fill(1.5))", true,
                       {.Kind = "invoice"})),
            "memory | The script used too much memory, so it was stopped.");
}

// Five long runs at once: four take the slots, the fifth finds none.
TEST(NumberingTest, FifthRunIsBusy) {
  jsbox::Options o = jsbox::NumberingRuleOptions();
  o.timeout = 120s;  // the long runs end when this test cancels them
  Numbering n(jsbox::Box::New(o));
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Sized before the threads start; each thread writes only its own element, and the main thread
  // reads after join, so no lock is needed.
  std::vector<std::string> outcomes(4);
  std::vector<std::thread> long_runs;
  for (int i = 0; i < 4; i++) {
    long_runs.emplace_back([&, i, ctx = ctx] {
      outcomes[i] = Show(n.Run(ctx, "for (;;) {}", true, {.Kind = "invoice"}));
    });
  }
  // Wait until all four hold their slots (a minute bounds a fault).
  bool full = false;
  for (int i = 0; i < 6000 && !full; i++) {
    auto probe = n.box().Acquire(Context::Background(), 1ms);
    full = !probe.ok();
    // A probe that gets a slot must give it back at once, or the test itself would take one of the
    // four and the wait would end too early.
    if (!full) {
      (*probe)();
      std::this_thread::sleep_for(10ms);
    }
  }
  // Not an ASSERT: leaving here would skip cancel and join, and destroying a joinable std::thread
  // ends the process.
  EXPECT_TRUE(full);
  EXPECT_EQ(Show(n.Run(Context::Background(), "1", true, {.Kind = "invoice"})),
            "busy | Too many scripts were already running, so this one was not started.");
  // Must precede join, since the loops otherwise run until the 120 second limit.
  cancel();
  for (auto& t : long_runs) t.join();
  for (const auto& out : outcomes) EXPECT_EQ(out, "runtime | The script stopped with an error while it ran.: context canceled");
  // Slots free again.
  EXPECT_EQ(Show(n.Run(Context::Background(), "1", true, {.Kind = "invoice"})), "1 |  | {}");
}

}  // namespace
}  // namespace daze::numbers
