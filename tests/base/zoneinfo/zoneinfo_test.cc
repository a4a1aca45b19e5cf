// The carried zone and the footer rules against glibc's own reading of the
// system zone database and of POSIX zone strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/zoneinfo/zoneinfo.h"

namespace daze::zoneinfo {
namespace {

// glibc's offset of the instant under the TZ value.
class GlibcZone {
 public:
  explicit GlibcZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~GlibcZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  int64_t OffsetAt(int64_t t) const {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&tt, &tm);
    return tm.tm_gmtoff;
  }

 private:
  std::string saved_;
  bool had_ = false;
};

constexpr int64_t k1970 = 0;
constexpr int64_t k2101 = 4133980800;  // 2101-01-01T00:00:00Z

TEST(Zone, ViennaAgreesWithGlibc1970To2100) {
  GlibcZone glibc(":Europe/Vienna");
  const Zone& vienna = Vienna();
  int64_t mismatches = 0;
  // Every quarter hour: each change at 01:00 UTC is met exactly, and the
  // seconds just before it by the second pass.
  for (int64_t t = k1970; t < k2101 && mismatches < 5; t += 900) {
    for (int64_t at : {t, t - 1}) {
      if (vienna.OffsetAt(at) != glibc.OffsetAt(at)) {
        ADD_FAILURE() << "at " << at << ": " << vienna.OffsetAt(at) << " vs " << glibc.OffsetAt(at);
        mismatches++;
      }
    }
  }
  EXPECT_EQ(vienna.OffsetAt(4120243200), 7200) << "2100-07-31 lies in summer time (footer rule)";
  EXPECT_EQ(vienna.OffsetAt(4102444800), 3600) << "2100-01-01 lies in winter time";
}

TEST(Rule, FooterFormsAgreeWithGlibc) {
  const char* rules[] = {
      "CET-1CEST,M3.5.0,M10.5.0/3",          // Central Europe
      "EST5EDT,M3.2.0,M11.1.0",              // the default time 02:00
      "AEST-10AEDT,M10.1.0,M4.1.0/3",        // southern hemisphere: summer spans the new year
      "<+0330>-3:30<+0430>,J79/24,J263/24",  // quoted names, minutes, Julian days without 29 February
      "XXX3YYY,80/1:30,300",                 // zero-based days, default summer offset
      "IST-1GMT0,M10.5.0,M3.5.0/1",          // negative summer time
      "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",    // negative change times
      "JST-9",                               // no summer time
  };
  for (const char* text : rules) {
    auto rule = Rule::Parse(text);
    ASSERT_TRUE(rule.ok()) << text << ": " << rule.error().message();
    GlibcZone glibc(text);
    int64_t mismatches = 0;
    for (int64_t t = 946684800; t < 1893456000 && mismatches < 3; t += 1800) {  // 2000 to 2030
      if (rule->OffsetAt(t) != glibc.OffsetAt(t)) {
        ADD_FAILURE() << text << " at " << t << ": " << rule->OffsetAt(t) << " vs " << glibc.OffsetAt(t);
        mismatches++;
      }
    }
  }
}

TEST(Rule, RefusesMalformedRules) {
  for (const char* text : {"", "C", "CET", "CET-1CEST", "CET-1CEST,M3.5.0", "CET-1CEST,M13.5.0,M10.5.0",
                           "CET-1CEST,M3.6.0,M10.5.0", "CET-1CEST,M3.5.7,M10.5.0", "CET-1CEST,J0,J100",
                           "CET-1CEST,M3.5.0,M10.5.0/3x", "CET-200", "<CET-1"}) {
    auto rule = Rule::Parse(text);
    EXPECT_FALSE(rule.ok()) << text;
    if (!rule.ok()) {
      EXPECT_TRUE(rule.error().message().starts_with("zone rule ")) << rule.error().message();
    }
  }
}

TEST(Zone, MalformedDataFailsAndUTCStands) {
  std::string good(ViennaTZif());
  ASSERT_TRUE(Zone::Parse(good).ok());
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  std::string bad_footer = good;
  bad_footer.replace(bad_footer.rfind("CET"), 3, "C!T");
  for (const std::string& data :
       {std::string(), std::string("TZif2"), good.substr(0, 60), good.substr(0, good.size() - 5), bad_magic,
        bad_footer}) {
    auto z = Zone::Parse(data);
    EXPECT_FALSE(z.ok()) << data.size();
  }
  EXPECT_EQ(Zone::UTC().OffsetAt(1750000000), 0);
}

}  // namespace
}  // namespace daze::zoneinfo
