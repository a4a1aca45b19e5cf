// The stored form of findings: printing, reading back, kinds.
#include <gtest/gtest.h>

#include "domains/reckoning/worktimelaw/finding.h"

namespace daze::worktimelaw {
namespace {

// The stored form is kind, measured value and limit, joined by colons. Zero, negative values, an
// empty kind and both ends of the int64 range must survive printing and reading back unchanged.
TEST(Finding, StoredFormRoundTrips) {
  Finding cases[] = {
      {"ruhepause", 0, 30},
      {"ruhezeit", 540, 660},
      {"gleitzeitrahmen", -15, 0},
      {"", 7, 8},
      {"x", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()},
  };
  std::vector<Finding> all(std::begin(cases), std::end(cases));
  std::vector<std::string> texts = FindingStrings(all);
  // Asserted so that the fixed indexes below stay within the list; one text per finding, in the
  // same order.
  ASSERT_EQ(texts.size(), all.size());
  EXPECT_EQ(texts[0], "ruhepause:0:30");
  EXPECT_EQ(texts[2], "gleitzeitrahmen:-15:0");
  EXPECT_EQ(texts[4], "x:-9223372036854775808:9223372036854775807");
  for (size_t i = 0; i < all.size(); i++) {
    EXPECT_EQ(all[i].String(), texts[i]);
    EXPECT_EQ(ParseFinding(texts[i]), all[i]) << texts[i];
  }
  EXPECT_EQ(ParseFindings(texts), all);
}

// Reading a single finding is strict: exactly two colons and two whole decimal numbers with
// nothing left over. A sign is accepted, so +5 reads as 5 and -0 as 0. Numbers one past either end
// of int64 are refused, not clamped.
TEST(Finding, Parse) {
  struct Case {
    const char* text;
    std::optional<Finding> want;
  } cases[] = {
      {"hoechstarbeitszeit:780:720", Finding{"hoechstarbeitszeit", 780, 720}},
      {":1:2", Finding{"", 1, 2}},
      {" ruhezeit:540:660", Finding{" ruhezeit", 540, 660}},  // the kind stays as written
      {"a:+5:-0", Finding{"a", 5, 0}},
      {"ruhezeit:540:660 ", {}},  // not trimmed
      {"ruhezeit:540", {}},
      {"ruhezeit:540:660:1", {}},
      {"ruhezeit:5x:660", {}},
      {"ruhezeit:540:", {}},
      {"ruhezeit::660", {}},
      {"ruhezeit:-:660", {}},
      {"ruhezeit:1.5:660", {}},
      {"ruhezeit:9223372036854775808:0", {}},
      {"ruhezeit:0:-9223372036854775809", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFinding(c.text), c.want) << '"' << c.text << '"';

  // The list reader trims each value and skips what does not read.
  std::vector<std::string> texts = {" ruhezeit:540:660 ", "nonsense", "\tgleitzeitwoche:3001:3000\n", "a:1"};
  // The result can be shorter than the input, so positions do not correspond: four texts give two
  // findings.
  EXPECT_EQ(ParseFindings(texts),
            (std::vector<Finding>{{"ruhezeit", 540, 660}, {"gleitzeitwoche", 3001, 3000}}));
}

// The kind is the trimmed text up to the first colon, or all of it if there is none. The rest need
// not be readable, so a damaged finding can still be sorted by its kind.
TEST(Finding, Kinds) {
  struct Case {
    const char* text;
    const char* kind;
  } cases[] = {
      {"hoechstarbeitszeit:780:720", "hoechstarbeitszeit"},
      {"  ruhezeit:540:660 ", "ruhezeit"},
      {" gleitzeitwoche ", "gleitzeitwoche"},
      {"a:b", "a"},
      {":1:2", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOf(c.text), c.kind) << '"' << c.text << '"';

  // Membership is by exact name, not by prefix: plain "gleitzeit" and a capitalised spelling are
  // both refused further down. A new flextime kind therefore has to be added to the set
  // explicitly.
  for (const char* k : {"gleitzeitrahmen", "gleitzeitrahmenoffen", "gleitzeitnormalarbeitszeit", "gleitzeitwoche",
                        "gleitzeitdurchschnitt"}) {
    EXPECT_TRUE(IsFlextimeViolation(k)) << k;
  }
  for (const char* k : {"hoechstarbeitszeit", "ruhepause", "ruhepausenlage", "ruhezeit", "wochenhoechstarbeitszeit",
                        "wochendurchschnittsarbeitszeit", "gleitzeit", "", "Gleitzeitwoche"}) {
    EXPECT_FALSE(IsFlextimeViolation(k)) << k;
  }
}

}  // namespace
}  // namespace daze::worktimelaw
