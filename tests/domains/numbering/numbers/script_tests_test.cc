// Tests of a numbering script's own test cases run in the sandbox: generate and
// assert with their failures and time limit, the report, its cap and malformed cases.
#include <gtest/gtest.h>

#include <vector>

#include "domains/numbering/numbers/numbers.h"

namespace daze::numbers {
namespace {

// One service for the tests here, created on first use and left to the process to clean up.
Numbering& TestsShared() {
  static Numbering* n = new Numbering(Numbering::New());
  return *n;
}

// A test result as a line: "pass" or "kind | line | error text".
std::string TestsShow(const NumberScriptTestResult& r) {
  // A result that contradicts itself gets its own text, which no expected line equals, so it fails
  // the comparison.
  if (r.Passed) return r.Err ? "pass with an error" : "pass";
  if (!r.Err) return "failed without an error";
  return r.Err->Kind + " | " + std::to_string(r.Err->Line) + " | " + r.Err->Text();
}

// Runs one case alone and also checks the report: there must be one result, and the overall Passed
// must agree with it.
std::string RunOne(std::string_view script, std::string_view code, std::string_view kind = "invoice") {
  NumberScriptTestCase t{.Name = "t", .Code = std::string(code)};
  auto report = TestsShared().RunTests(Context::Background(), script, kind, std::span(&t, 1));
  if (report.Results.size() != 1) return "no result";
  if (report.Passed != report.Results[0].Passed) return "report and result disagree";
  return TestsShow(report.Results[0]);
}

constexpr std::string_view kThrown = "runtime | 1 | The script stopped with an error while it ran. (line 1): Error: ";

// generate runs the rule from the test code and hands back name, rank and state. Nothing carries
// over between calls: two calls without state both give 2000-0001, and the second number,
// 2025-0002, appears only because r.state is passed on. Without an issue date the year is 2000.
TEST(NumberingTestsTest, GenerateAndAssert) {
  const std::string year(kYearRule);
  // script is the rule and code the test that calls it. The test code does not see the rule's
  // globals: kind and state are undefined there. Bad input and failures of the rule reach it as
  // errors starting with generate:, which it can catch. Dates run from 0001-01-01 to 9999-12-31,
  // and the year is not padded, hence 1-0001. A syntax error in the test code has its own line, 3
  // after two line breaks, while a timeout has none and shows 0.
  struct Case {
    std::string script, code, want;
  } cases[] = {
      {year,
       "var r = generate({issue_date: '2025-01-01'});\n"
       "assert(r.name === '2025-0001' && r.rank === '2025000001', r.name);\n"
       "var s = generate({issue_date: '2025-01-01', state: r.state});\n"
       "assert(s.name === '2025-0002', s.name);\n"
       "assert(JSON.stringify(s.state) === '{\"counters\":{\"2025\":2}}');",
       "pass"},
      {year, "assert(generate().name === '2000-0001')", "pass"},
      {year, "assert(generate(null).name === '2000-0001' && generate({kind: 'project'}).name === '2000-0001')", "pass"},
      {"'A-7'", "assert(generate().rank === '')", "pass"},
      {"context.a + '/' + scope + '/' + kind",
       "assert(generate({context: {a: 1.5}, scope: 's', kind: 'project'}).name === '1.5/s/project')", "pass"},
      {year, "typeof kind + typeof state + typeof year + typeof Date + typeof Math.random + typeof pad",
       "pass"},
      {year, "assert(typeof kind === 'undefined' && typeof state === 'undefined' && typeof Date === 'undefined')", "pass"},
      {year, "assert(false)", std::string(kThrown) + "assertion failed"},
      {year, "assert(0, 'no')", std::string(kThrown) + "no"},
      {year, "assert(1 === 2, 42)", std::string(kThrown) + "42"},
      {year,
       "try { generate([]) } catch (e) { assert(e.message === 'generate: input must be an object', e.message) }",
       "pass"},
      {year, "generate({issue_date: '2025-13-01'})",
       std::string(kThrown) + "generate: issue_date must be a valid YYYY-MM-DD date"},
      {year, "generate({issue_date: '0000-12-31'})",
       std::string(kThrown) + "generate: issue_date must be a valid YYYY-MM-DD date"},
      {year, "assert(generate({issue_date: '2262-04-10'}).name === '2262-0001')", "pass"},
      {year, "assert(generate({issue_date: '9999-12-31'}).name === '9999-0001')", "pass"},
      {year, "assert(generate({issue_date: '0001-01-01'}).name === '1-0001')", "pass"},
      {year, "generate({issue_date: null})", std::string(kThrown) + "generate: issue_date must be a YYYY-MM-DD string"},
      {year, "generate({issue_date: 20250101})",
       std::string(kThrown) + "generate: issue_date must be a YYYY-MM-DD string"},
      {year, "generate([])", std::string(kThrown) + "generate: input must be an object"},
      {year, "generate('x')", std::string(kThrown) + "generate: input must be an object"},
      {year, "generate({kind: ' '})", std::string(kThrown) + "generate: kind must be non-empty text"},
      {year, "generate({scope: 1})", std::string(kThrown) + "generate: scope must be text"},
      {year, "generate({context: []})", std::string(kThrown) + "generate: context must be an object"},
      {year, "generate({context: {f() {}}})",
       std::string(kThrown) +
           "generate: context cannot be saved: The state the script left behind holds a value that cannot be "
           "saved.: cannot save a function"},
      {year, "generate({state: null})", std::string(kThrown) + "generate: state must be an object"},
      {year, "var s = {}; s.s = s; generate({state: s})",
       std::string(kThrown) + "generate: state cannot be saved: The state the script left behind refers to itself."},
      {year, "generate({state: {s: 'x'.repeat(70000)}})", std::string(kThrown) + "generate: state is larger than 64 KB"},
      {"'A-7'", "generate({kind: 'protocol_item'})",
       std::string(kThrown) +
           "generate: A protocol point is read in rank order, so its rule must return {name: ..., rank: ...}."},
      {"var a = 1;\nvar = 2;", "generate()",
       std::string(kThrown) + "generate: The script has a syntax error. (line 2): Unexpected token '='"},
      {year, "generate({state: {counters: 5}}).name === '2000-0001' || assert(false)", "pass"},
      {year, "\n\nvar = 1;", "syntax | 3 | The script has a syntax error. (line 3): Unexpected token '='"},
      {year, "\nfor (;;) {}", "timeout | 0 | The script took longer than a second, so it was stopped."},
  };
  // The code is printed on a mismatch, since many rows share the same rule.
  for (const auto& c : cases) EXPECT_EQ(RunOne(c.script, c.code), c.want) << c.code;
}

TEST(NumberingTestsTest, Reports) {
  const std::string year(kYearRule);
  auto ctx = Context::Background();
  // No tests pass; more than fifty are refused before anything runs.
  auto report = TestsShared().RunTests(ctx, year, "invoice", {});
  EXPECT_TRUE(report.Passed);
  EXPECT_TRUE(report.Results.empty());
  // 51 is one over the limit. A refused report has no results, as an empty one has, so only Passed
  // tells the two apart.
  std::vector<NumberScriptTestCase> many(51, {.Name = "t", .Code = "assert(true)"});
  report = TestsShared().RunTests(ctx, year, "invoice", many);
  EXPECT_FALSE(report.Passed);
  EXPECT_TRUE(report.Results.empty());
  // Leaves 50, the largest number accepted.
  many.pop_back();
  report = TestsShared().RunTests(ctx, year, "invoice", many);
  EXPECT_TRUE(report.Passed);
  EXPECT_EQ(report.Results.size(), 50u);

  // Malformed cases fail on their own; the others still run, in order.
  const NumberScriptTestCase tests[] = {
      {.Name = "first", .Code = "assert(generate().name === '2000-0001')"},
      {.Name = " \t", .Code = "assert(true)"},
      {.Name = "no code", .Code = "\n "},
      {.Name = "huge", .Code = "//" + std::string(16383, 'x')},
      {.Name = " last ", .Code = "assert(true)"},
  };
  // Blank names and blank code are refused, but a name is reported as given: " last " keeps its
  // blanks. The two slashes and 16383 letters make 16385 bytes, one more than 16 KB. One failed
  // case makes the whole report fail.
  report = TestsShared().RunTests(ctx, year, "invoice", tests);
  EXPECT_FALSE(report.Passed);
  ASSERT_EQ(report.Results.size(), 5u);
  std::vector<std::string> got;
  // Name and outcome are joined so that one comparison checks order, names and errors together.
  for (const auto& r : report.Results) got.push_back(r.Name + " = " + TestsShow(r));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "first = pass",
                     " \t = state | 0 | This test needs a name.",
                     "no code = empty | 0 | This test has no JavaScript code.",
                     "huge = too_large | 0 | This test is larger than 16 KB.",
                     " last  = pass",
                 }));
}

}  // namespace
}  // namespace daze::numbers
