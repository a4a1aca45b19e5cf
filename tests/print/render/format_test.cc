// Tests of value formats: a format's base and modifiers by kind, the published table,
// values printed as money, numbers, percentages, durations, dates and links, digit steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "print/render/format.h"

namespace daze::render {
namespace {

// Each case flattens its result into one string, so success and failure share a single expected
// column. The first comma-separated item is the base and later ones are modifiers, each trimmed of
// outer blanks, with letter case significant. That is why "blankZero" alone fails for a duration,
// standing where a base belongs, while ",blankZero" leaves the base out and passes. A gap after
// the first item is refused, as in "hours," or "hours, ,signed".
TEST(Formats, ParseBaseAndModifiers) {
  struct Case {
    ValueKind kind;
    const char* format;
    const char* want;  // base|signed|blankZero, or "error: " and the message
  } cases[] = {
      {ValueKind::kDuration, "clock , signed , blankZero", "clock|1|1"},
      {ValueKind::kDuration, " hours,signed,signed", "hours|1|0"},
      {ValueKind::kDuration, "blankZero", "error: format \"blankZero\" is not valid for duration"},
      {ValueKind::kDuration, ",blankZero", "|0|1"},
      {ValueKind::kDuration, "hours,", "error: format \"hours,\" is not valid for duration"},
      {ValueKind::kDuration, "hours, ,signed", "error: format \"hours, ,signed\" is not valid for duration"},
      {ValueKind::kDuration, "Clock", "error: format \"Clock\" is not valid for duration"},
      {ValueKind::kDuration, "clock,Signed", "error: format \"clock,Signed\" is not valid for duration"},
      {ValueKind::kDate, "clock,signed", "error: format \"clock,signed\" is not valid for date"},
      {ValueKind::kDate, "weekday", "weekday|0|0"},
      {ValueKind::kDate, "short,blankZero", "error: format \"short,blankZero\" is not valid for date"},
      {ValueKind::kMoney, "signed", "error: format \"signed\" is not valid for money"},
      {ValueKind::kMoney, " symbol ", "symbol|0|0"},
      {ValueKind::kMoney, "plain", "plain|0|0"},
      {ValueKind::kBool, "mark", "mark|0|0"},
      {ValueKind::kText, "", "|0|0"},
      {ValueKind::kText, " \t", "|0|0"},
      {ValueKind::kText, "plain", "error: format \"plain\" is not valid for text"},
      {ValueKind::kNumber, "  ", "|0|0"},
      {ValueKind::kNumber, ",", "error: format \",\" is not valid for number"},
      {ValueKind::kPercent, "hours", "error: format \"hours\" is not valid for percent"},
      {ValueKind::kTable, "\"x\"", "error: format \"\\\"x\\\"\" is not valid for table"},
  };
  for (const Case& c : cases) {
    // The kind decides which names are known: "clock,signed" is accepted for a duration but not
    // for a date. A format of blanks alone parses even for text and number.
    Result<ParsedFormat> f = parseFormat(c.kind, c.format);
    // A modifier given twice counts once, so " hours,signed,signed" becomes "hours|1|0". Messages
    // quote the format as it was passed, inner blanks included and quotes escaped.
    std::string got = f.ok() ? f->base + "|" + (f->signed_ ? "1" : "0") + "|" + (f->blankZero ? "1" : "0")
                             : "error: " + f.error().message();
    EXPECT_EQ(got, c.want) << c.format;
  }
}

// The table leaves out kinds without named bases or modifiers, such as text and number. Order
// counts, both of kinds and of names within a kind, since everything is joined into one string
// before comparing.
TEST(Formats, PublishedTable) {
  const std::vector<FormatSpec>& specs = Formats();
  ASSERT_EQ(specs.size(), 4u);
  std::string got;
  for (const FormatSpec& s : specs) {
    got += String(s.Kind) + ":";
    for (const std::string& b : s.Bases) got += b + " ";
    got += "/";
    for (const std::string& m : s.Modifiers) got += " " + m;
    got += ";";
  }
  EXPECT_EQ(got,
            "money:plain symbol /;date:short month weekday /;duration:hours clock / signed blankZero;bool:mark /;");
}

TEST(Formats, PrintsValues) {
  // The smallest value has no positive counterpart in its own type, so negating it there would
  // overflow. The cases demand the full magnitude: -9223372036854775808 cents must print as
  // 92.233.720.368.547.758,08 behind the minus sign.
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  // Percentages and durations are checked at the 32-bit limit: 2147483648 minutes are 35791394
  // hours and 8 minutes, so the hours form ends in ,13 and the clock form in :08.
  constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
  struct Case {
    // Units follow from the expectations: money counts cents, percentages hundredths of a percent,
    // durations minutes. A Number's second field counts decimal places, and below zero it appends
    // zeros, so {12, -2} prints 1.200. The result for {5, -20} is beyond the range of int64_t, so
    // scaling the value in that type would overflow.
    Value v;
    const char* format;
    // Hours are rounded to two decimals: 20 minutes give 0,33 and 1 minute 0,02. Money and numbers
    // group their thousands; percentages and durations do not, as in 1234,56 %. A percentage also
    // drops trailing zero decimals, so 1250 prints 12,5 %. The default date form pads the year to
    // four digits while the month form does not, and a month outside 1 to 12 prints as its number.
    const char* text;  // or "error: " and the message
    // A phone shows Display but links by E164, and with E164 alone that number serves as both.
    // Cases that expect an error never compare this field.
    const char* link;
  } cases[] = {
      {Text{"a\nb"}, "", "a\nb", ""},
      {Bool{true}, "", "\u00d7", ""},
      {Bool{true}, "mark", "\u00d7", ""},
      {Bool{false}, "mark", "", ""},
      // Money.
      {Money{-123456}, "", "\u22121.234,56", ""},
      {Money{-123456}, "symbol", "\u22121.234,56 \u20ac", ""},
      {Money{123456}, "plain", "1.234,56", ""},
      {Money{5}, "", "0,05", ""},
      {Money{0}, "", "0,00", ""},
      {Money{-5}, "", "\u22120,05", ""},
      {Money{100000}, "", "1.000,00", ""},
      {Money{kMin64}, "", "\u221292.233.720.368.547.758,08", ""},
      {Money{std::numeric_limits<int64_t>::max()}, "", "92.233.720.368.547.758,07", ""},
      // Numbers.
      {Number{123456, 2}, "", "1.234,56", ""},
      {Number{5, 3}, "", "0,005", ""},
      {Number{12, -2}, "", "1.200", ""},
      {Number{-1234, 0}, "", "\u22121.234", ""},
      {Number{5, -20}, "", "500.000.000.000.000.000.000", ""},
      {Number{-1, -3}, "", "\u22121.000", ""},
      {Number{kMin64, 0}, "", "\u22129.223.372.036.854.775.808", ""},
      {Number{1, 20}, "", "0,00000000000000000001", ""},
      // Percentages.
      {Percent{2000}, "", "20 %", ""},
      {Percent{1250}, "", "12,5 %", ""},
      {Percent{5}, "", "0,05 %", ""},
      {Percent{0}, "", "0 %", ""},
      {Percent{-750}, "", "\u22127,5 %", ""},
      {Percent{123456}, "", "1234,56 %", ""},
      {Percent{kMin32}, "", "\u221221474836,48 %", ""},
      // Durations.
      {Duration{-90}, "", "\u22121,50", ""},
      {Duration{-90}, "clock", "\u22121:30", ""},
      {Duration{90}, "hours,signed", "+1,50", ""},
      {Duration{0}, ",signed", "0,00", ""},
      {Duration{0}, "clock,signed", "0:00", ""},
      {Duration{0}, ",blankZero", "", ""},
      {Duration{0}, "clock,blankZero", "", ""},
      {Duration{1}, ",blankZero", "0,02", ""},
      {Duration{20}, "", "0,33", ""},
      {Duration{1}, "", "0,02", ""},
      {Duration{3}, "", "0,05", ""},
      {Duration{5}, "clock", "0:05", ""},
      {Duration{600}, "clock", "10:00", ""},
      {Duration{-5}, "clock,signed", "\u22120:05", ""},
      {Duration{6000000}, "", "100000,00", ""},
      {Duration{kMin32}, "", "\u221235791394,13", ""},
      {Duration{kMin32}, "clock", "\u221235791394:08", ""},
      // Dates and times.
      {Date{2025, 1, 6}, "", "06.01.2025", ""},
      {Date{2025, 1, 6}, "short", "06.01.2025", ""},
      {Date{2025, 1, 6}, "month", "J\u00e4nner 2025", ""},
      {Date{2025, 3, 1}, "month", "M\u00e4rz 2025", ""},
      {Date{2025, 12, 31}, "month", "Dezember 2025", ""},
      {Date{2025, 1, 6}, "weekday", "Mo 06.01.2025", ""},
      {Date{2025, 1, 5}, "weekday", "So 05.01.2025", ""},
      {Date{2024, 2, 29}, "weekday", "Do 29.02.2024", ""},
      {Date{825, 7, 4}, "", "04.07.0825", ""},
      {Date{825, 7, 4}, "month", "Juli 825", ""},
      {Date{}, "", "", ""},
      {Date{}, "month", "", ""},
      {Date{}, "weekday", "", ""},
      {Date{2025, 13, 1}, "month", "13 2025", ""},
      {Date{2025, 0, 1}, "month", "0 2025", ""},
      {Time{8, 5}, "", "08:05", ""},
      {Time{}, "", "00:00", ""},
      // Links.
      {Email{"a@b.at"}, "", "a@b.at", "mailto:a@b.at"},
      {Email{}, "", "", ""},
      {Phone{.Display = "01 234", .E164 = "+431234"}, "", "01 234", "tel:+431234"},
      {Phone{.E164 = "+431234"}, "", "+431234", "tel:+431234"},
      {Phone{.Display = "01 234"}, "", "01 234", ""},
      {URL{"https://x.at/a?b=c&d"}, "", "https://x.at/a?b=c&d", "https://x.at/a?b=c&d"},
      // Not inline.
      {Image{"ab"}, "", "error: cannot format image inline", ""},
      {Record{}, "", "error: cannot format record inline", ""},
      {List{}, "", "error: cannot format list inline", ""},
      {Table{}, "", "error: cannot format table inline", ""},
      {Phrase{}, "", "error: cannot format phrase inline", ""},
      {Content{}, "", "error: cannot format content inline", ""},
  };
  for (const Case& c : cases) {
    const std::string what = String(c.v.Kind()) + " " + c.text;
    Result<ParsedFormat> f = parseFormat(c.v.Kind(), c.format);
    // A failed ASSERT leaves the whole test, which is needed because the next call reads the
    // parsed format.
    ASSERT_TRUE(f.ok()) << what << ": " << f.error().message();
    Result<Formatted> got = formatPrimitive(c.v, f->base, f->signed_, f->blankZero);
    if (!got.ok()) {
      EXPECT_EQ("error: " + got.error().message(), c.text) << what;
      continue;
    }
    EXPECT_EQ(got->text, c.text) << what;
    EXPECT_EQ(got->link, c.link) << what;
  }
}

TEST(Formats, DigitSteps) {
  struct Case {
    int64_t v;
    int places;
    bool grouped;
    const char* want;
  } cases[] = {
      {0, 0, true, "0"},         {7, 2, false, "0,07"},        {-7, 2, false, "\u22120,07"},
      {1234567, 0, true, "1.234.567"}, {1234567, 0, false, "1234567"}, {123, 0, true, "123"},
      {1234, 3, true, "1,234"},  {123456789, 2, true, "1.234.567,89"},
  };
  // Grouping touches the integer part only: 123456789 with 2 places splits into 1234567 and 89 and
  // gives 1.234.567,89. Short values are filled up with zeros, so 7 with 2 places becomes 0,07.
  for (const Case& c : cases) EXPECT_EQ(decimal(c.v, c.places, c.grouped), c.want) << c.v;
  EXPECT_EQ(group(""), "");
  EXPECT_EQ(group("1234"), "1.234");
  // A digit count divisible by three must not produce a leading separator.
  EXPECT_EQ(group("123456"), "123.456");
}

}  // namespace
}  // namespace daze::render
