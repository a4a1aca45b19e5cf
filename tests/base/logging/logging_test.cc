// Tests of logging: level names, the values and quoted texts of a line, errors
// as groups, and captured lines filtered by level, timed and never interleaved.
#include "base/logging/logging.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "base/core/errors.h"

namespace daze::logging {
namespace {

// Checks logging at two stages. FormatRecord builds a record's text without time or line break, so
// values, quoting and error groups are tested by comparing strings. The later tests install their
// own writer through a fixture and look at complete lines as the logging calls deliver them. Level
// and writer are shared by the whole program, so tests that change them put them back for those
// that follow.
TEST(Logging, ParseLevel) {
  struct Case {
    const char* text;
    Level level;
  } ok[] = {
      {"debug", Level::kDebug}, {"info", Level::kInfo},    {"", Level::kInfo},       {" Info ", Level::kInfo},
      {"warn", Level::kWarn},   {"WARNING", Level::kWarn}, {"Error", Level::kError}, {"\tdebug\n", Level::kDebug},
  };
  // Surrounding blanks and letter case do not matter, and an empty text means info.
  for (const auto& c : ok) {
    Result<Level> got = ParseLevel(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.level) << c.text;
  }
  struct Bad {
    const char *text, *message;
  } bad[] = {
      {"verbose", R"(unknown log level "verbose" (want debug, info, warn, or error))"},
      {" trace ", R"(unknown log level " trace " (want debug, info, warn, or error))"},
      {"warnings", R"(unknown log level "warnings" (want debug, info, warn, or error))"},
  };
  for (const auto& c : bad) {
    Result<Level> got = ParseLevel(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    // The message quotes the text as it was given, with the blanks around " trace " still there.
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(Logging, ConfigureKeepsLevelOnError) {
  // Starts from a level other than the default, so a failed Configure that fell back to info would
  // show.
  SetLevel(Level::kWarn);
  EXPECT_FALSE(Configure("loud").nil());
  EXPECT_EQ(CurrentLevel(), Level::kWarn);
  EXPECT_TRUE(Configure("debug").nil());
  EXPECT_EQ(CurrentLevel(), Level::kDebug);
  SetLevel(Level::kInfo);
}

TEST(Logging, Values) {
  using namespace std::chrono_literals;
  std::string owned = "owned text";
  // This is 2024-05-01 12:00:00 UTC; the 5 ms show that the fraction is padded to three digits,
  // ".005".
  const SysTime at = SysTime(std::chrono::seconds(1714564800)) + 5ms;
  struct Case {
    std::string got, want;
  } cases[] = {
      {FormatRecord(Level::kInfo, "database ready"), R"(level=INFO msg="database ready")"},
      {FormatRecord(Level::kDebug, "x", {{"count", 3}, {"neg", -7L}, {"big", uint64_t{18446744073709551615ULL}}}),
       "level=DEBUG msg=x count=3 neg=-7 big=18446744073709551615"},
      {FormatRecord(Level::kWarn, "x", {{"ok", true}, {"ratio", 0.25}, {"took", 1500ms}, {"at", at}}),
       "level=WARN msg=x ok=true ratio=0.25 took=1.5s at=2024-05-01T12:00:00.005Z"},
      {FormatRecord(Level::kError, "x", {{"a", "plain"}, {"b", owned}, {"c", std::string_view("")}}),
       R"(level=ERROR msg=x a=plain b="owned text" c="")"},
      // One record is one line: line breaks, quotes, "=" and invisible
      // characters are escaped; a key is quoted like a value.
      {FormatRecord(Level::kInfo, "x", {{"v", "a\nb"}, {"w", "k=v"}, {"q", "say \"hi\""}, {"bad key", 1}}),
       R"(level=INFO msg=x v="a\nb" w="k=v" q="say \"hi\"" "bad key"=1)"},
      {FormatRecord(Level::kInfo, "x", {{"u", "Grüße"}, {"z", "a\u200bb"}, {"raw", "\xff"}, {"p", "/v1/x?y"}}),
       R"(level=INFO msg=x u=Grüße z="a\u200bb" raw="\xff" p=/v1/x?y)"},
  };
  // Durations are written in a readable unit, 1500 ms as 1.5s. An empty text appears as "" so that
  // the key is not left without a value. Letters such as ü stay bare, while the zero-width space
  // and the byte 0xFF force quotes and an escape.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Logging, QuotedTextsMatchQuote) {
  // Every ASCII character alone and inside a text: either written bare or
  // exactly as Quote writes it.
  for (int c = 0; c < 128; ++c) {
    for (std::string v : {std::string(1, static_cast<char>(c)), "a" + std::string(1, static_cast<char>(c)) + "b"}) {
      std::string line = FormatRecord(Level::kInfo, "m", {{"k", v}});
      // The value starts three characters after the match, past " k=", and runs to the end of the
      // line because k is the last attribute.
      std::string value = line.substr(line.find(" k=") + 3);
      // Bare characters are the printable ASCII ones without space, "=", the quote and the
      // backslash. One such character is enough to quote the whole text, which is why it is also
      // tried between "a" and "b".
      bool bare = c > ' ' && c < 0x7F && c != '=' && c != '"' && c != '\\';
      EXPECT_EQ(value, bare ? v : Quote(v)) << c;
    }
  }
}

TEST(Logging, ErrorsAreGroupsNeverRawText) {
  ::daze::Error db = Wrap(NewPgError(PgError{.sqlstate = "23505",
                                     .message = "duplicate key value violates unique constraint \"x_uq\"",
                                     .table = "company",
                                     .constraint = "x_uq"}),
                  "create company");
  // The database error is split into fields: SQLSTATE 23505 gives the class db_unique_violation
  // and the wrapping text becomes error.op. The attribute after the group keeps its plain key.
  std::string line = FormatRecord(Level::kError, "internal error", {Err(db), {"document_id", "abc"}});
  EXPECT_EQ(line,
            "level=ERROR msg=\"internal error\" error.class=db_unique_violation error.op=\"create company\" "
            "error.sqlstate=23505 error.constraint=x_uq error.table=company document_id=abc");
  // The server's message must not reach the line; only code, constraint and table do.
  EXPECT_EQ(line.find("duplicate key"), std::string::npos);

  // An error that did not come from the database does show its text, and an empty Error is written
  // as <nil> without a group.
  EXPECT_EQ(FormatRecord(Level::kWarn, "x", {Err(::daze::Error::New("disk full"))}),
            "level=WARN msg=x error.class=error error.text=\"disk full\"");
  EXPECT_EQ(FormatRecord(Level::kWarn, "x", {Err(::daze::Error())}), "level=WARN msg=x error=<nil>");
}

// Collects the lines in a member by way of a writer that captures this. The vector has no lock of
// its own, so the test with several threads relies on the logger calling the writer for one line
// at a time.
class Captured : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWriter([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    // The writer refers to this fixture, so it has to be removed before the fixture is destroyed;
    // a later log call would otherwise use a dead object.
    SetWriter(nullptr);
    SetLevel(Level::kInfo);
  }
  std::vector<std::string> lines_;
};

TEST_F(Captured, LevelsFilterAndLinesCarryTime) {
  SetLevel(Level::kInfo);
  EXPECT_FALSE(Enabled(Level::kDebug));
  Debug("hidden");
  Info("shown", {{"count", 2}});
  Warn("warned");
  SetLevel(Level::kError);
  Warn("hidden too");
  Error("failed", {Err(::daze::Error::New("boom"))});
  // Three lines remain: the Debug call and the second Warn fall below the level in force when they
  // were made.
  ASSERT_EQ(lines_.size(), 3u);
  // regex_match covers the entire line and "." does not match a line break, so this also requires
  // exactly one newline, at the end.
  std::regex form(R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z level=(INFO|WARN|ERROR) msg=\S+.*\n)");
  for (const auto& l : lines_) EXPECT_TRUE(std::regex_match(l, form)) << l;
  EXPECT_NE(lines_[0].find(" level=INFO msg=shown count=2\n"), std::string::npos);
  EXPECT_NE(lines_[2].find(" level=ERROR msg=failed error.class=error error.text=boom\n"), std::string::npos);
}

TEST_F(Captured, ConcurrentWritersNeverInterleave) {
  // Keep the thread count at ten or below: the check reads the thread number as a single digit.
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::string pad(200, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; ++i) Info("tick", {{"thread", t}, {"i", i}, {"pad", pad}});
    });
  }
  // The lines are read without a lock, so all writers must have finished first.
  for (auto& th : threads) th.join();
  ASSERT_EQ(lines_.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& l : lines_) {
    ASSERT_EQ(l.back(), '\n');
    ASSERT_EQ(std::count(l.begin(), l.end(), '\n'), 1);
    auto t = l.find(" thread=");
    ASSERT_NE(t, std::string::npos);
    // " thread=" is eight characters long, so the digit follows at t + 8. For thread 3 this gives
    // 'd', and the line must hold an unbroken run of 200 of them; a mixed line would break the
    // run.
    char c = static_cast<char>('a' + (l[t + 8] - '0'));
    ASSERT_NE(l.find(std::string(200, c)), std::string::npos) << l;
  }
}

}  // namespace
}  // namespace daze::logging
