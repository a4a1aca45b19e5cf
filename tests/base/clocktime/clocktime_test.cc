// Clock times: reading, spans across midnight and the printed form.
#include <gtest/gtest.h>

#include "base/clocktime/clocktime.h"

namespace daze::clocktime {
namespace {

// Checks the reading, subtracting and printing of clock times against tables of texts and minutes
// since midnight. Minutes trims blanks and accepts seconds and fractions without counting them, so
// 07:05:59 is 7 * 60 + 5 = 425, and malformed text yields no value. Span and String are tested on
// the same unit.
TEST(ClockTime, Minutes) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {" 7:05 ", 425},     {"07:05:59", 425},   {"\t23:59\n", 1439}, {"00:00", 0},
      {"7:05:00.5", 425},  {"7:05:00,25", 425}, {"7:5", {}},         {"24:00", {}},
      {"12:60", {}},       {"", {}},            {"   ", {}},         {"123:00", {}},
      {":30", {}},         {"7:05:60", {}},     {"7:05:0", {}},      {"7:05:00.", {}},
      {"7:05:00.5x", {}},  {"7:05x", {}},       {"7:05 pm", {}},     {"07-05", {}},
      {"+7:05", {}},       {"7:055", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Minutes(c.text), c.want) << '"' << c.text << '"';
}

// An end before the start lies on the next day: 22:00 to 06:00 is 360 - 1320 + 1440 = 480. Equal
// times span a full day, not zero.
TEST(ClockTime, SpanAndString) {
  struct Case {
    const char* start;
    const char* end;
    std::optional<int64_t> want;
  } spans[] = {
      {"08:00", "17:30", 570}, {"22:00", "06:00", 480}, {"08:00", "08:00", 1440},
      {"23:59", "00:00", 1},   {"08:00", "", {}},       {"x", "08:00", {}},
  };
  for (const auto& c : spans) EXPECT_EQ(Span(c.start, c.end), c.want) << c.start << "-" << c.end;

  struct Printed {
    int64_t minutes;
    const char* want;
  } printed[] = {{0, "00:00"}, {425, "07:05"}, {1439, "23:59"}, {1500, "25:00"}, {6000, "100:00"}};
  for (const auto& c : printed) EXPECT_EQ(String(c.minutes), c.want) << c.minutes;
}

}  // namespace
}  // namespace daze::clocktime
