// Reading TZif data and the POSIX rule of its footer (offsets and change days), the
// offset at an instant, and the carried Vienna zone with UTC as its fallback.
#include "base/zoneinfo/zoneinfo.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/core/text.h"

namespace daze::zoneinfo {

namespace {

using namespace std::chrono;

// Parses TZif bytes into a Zone, which holds ascending transition instants with an offset each and
// perhaps a rule for later times, and finds the offset at an instant. Zone::Parse takes the blocks
// in file order through byteReader, then hands the footer text to Rule::Parse. Zone::OffsetAt
// picks the initial offset, a table entry or the rule, which works out its two change instants for
// the year concerned. Vienna parses its carried data on first use and keeps the result.
constexpr int64_t kDay = 86400;

// Plain division truncates toward zero: -1 / 86400 is 0, but the second before the epoch lies in
// day -1, which the correction gives.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// A reader over the rule text.
struct ruleReader {
  std::string_view s;
  size_t i = 0;

  bool done() const { return i >= s.size(); }
  char peek() const { return done() ? '\0' : s[i]; }
  bool eat(char c) {
    if (peek() != c) return false;
    i++;
    return true;
  }
  std::optional<int64_t> number(int max_digits) {
    size_t start = i;
    int64_t v = 0;
    while (!done() && s[i] >= '0' && s[i] <= '9' && static_cast<int>(i - start) < max_digits) v = v * 10 + (s[i++] - '0');
    if (i == start) return std::nullopt;
    return v;
  }
  bool name() {
    // The quoted form, as in <+03>, may hold digits and signs; the bare form takes letters only,
    // at least three. The name is checked and passed over, not kept.
    if (eat('<')) {
      size_t end = s.find('>', i);
      if (end == std::string_view::npos || end == i) return false;
      i = end + 1;
      return true;
    }
    size_t start = i;
    while (!done() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) i++;
    return i - start >= 3;
  }
  // [+-]hh[:mm[:ss]] as signed seconds; hours up to 167.
  std::optional<int64_t> clock() {
    // The sign is kept apart until the end, or "-0:30" would lose it with its zero hours; it gives
    // -1800.
    int64_t sign = 1;
    if (eat('-')) {
      sign = -1;
    } else {
      eat('+');
    }
    auto h = number(3);
    if (!h || *h > 167) return std::nullopt;
    int64_t v = *h * 3600;
    if (eat(':')) {
      auto m = number(2);
      if (!m || *m > 59) return std::nullopt;
      v += *m * 60;
      if (eat(':')) {
        auto sec = number(2);
        if (!sec || *sec > 59) return std::nullopt;
        v += *sec;
      }
    }
    return sign * v;
  }
  std::optional<Rule::Change> change() {
    Rule::Change c;
    // M is month, week, weekday with 0 for Sunday: "M3.5.0/2" is the last Sunday of March at
    // 02:00.
    if (eat('M')) {
      auto m = number(2);
      if (!m || *m < 1 || *m > 12 || !eat('.')) return std::nullopt;
      auto w = number(1);
      if (!w || *w < 1 || *w > 5 || !eat('.')) return std::nullopt;
      auto d = number(1);
      if (!d || *d > 6) return std::nullopt;
      c.form = Rule::Change::Form::kMonthWeekDay;
      c.month = static_cast<int>(*m), c.week = static_cast<int>(*w), c.day = static_cast<int>(*d);
    } else if (eat('J')) {
      auto n = number(3);
      if (!n || *n < 1 || *n > 365) return std::nullopt;
      c.form = Rule::Change::Form::kJulianNoLeap, c.day = static_cast<int>(*n);
    } else {
      auto n = number(3);
      if (!n || *n > 365) return std::nullopt;
      c.form = Rule::Change::Form::kZeroBased, c.day = static_cast<int>(*n);
    }
    // Since clock reads the time, it may be negative or beyond 24 hours and move the change to
    // another day.
    if (eat('/')) {
      auto t = clock();
      if (!t) return std::nullopt;
      c.time = *t;
    }
    return c;
  }
};

// The day of a change in the given year.
sys_days changeDay(const Rule::Change& c, int y) {
  year yy{y};
  sys_days jan1 = sys_days(yy / January / 1);
  switch (c.form) {
    case Rule::Change::Form::kJulianNoLeap:
      // This form never counts 29 February, so day 60 is 1 March in every year; a leap year needs
      // one day more from there on.
      return jan1 + days(c.day - 1 + (yy.is_leap() && c.day >= 60 ? 1 : 0));
    case Rule::Change::Form::kZeroBased:
      return jan1 + days(c.day);
    case Rule::Change::Form::kMonthWeekDay: {
      sys_days first = sys_days(yy / month(static_cast<unsigned>(c.month)) / 1);
      unsigned wd = weekday(first).c_encoding();
      // The first such weekday, then whole weeks. Week 5 means the last one, so the loop below
      // steps back: in a 31-day month starting on Tuesday (2), Sunday (0) gives 6 + 28 = 34, drawn
      // back to 27.
      int d = 1 + static_cast<int>((static_cast<unsigned>(c.day) + 7 - wd) % 7) + (c.week - 1) * 7;
      int month_days = static_cast<int>(static_cast<unsigned>((yy / month(static_cast<unsigned>(c.month)) / std::chrono::last).day()));
      while (d > month_days) d -= 7;
      return first + days(d - 1);
    }
  }
  return jan1;
}

// The instant of a change in the year, given the offset in force before it.
int64_t changeAt(const Rule::Change& c, int y, int64_t offset_before) {
  // c.time is wall-clock time, so the offset comes off to reach UTC: 02:00 at +3600 is 01:00.
  return changeDay(c, y).time_since_epoch().count() * kDay + c.time - offset_before;
}

struct byteReader {
  std::string_view s;
  size_t i = 0;
  bool take(size_t n, std::string_view* out) {
    // Comparing with what is left avoids a sum that could wrap for a huge n. On failure neither
    // the position nor *out changes.
    if (s.size() - i < n) return false;
    *out = s.substr(i, n);
    i += n;
    return true;
  }
  static int64_t be(std::string_view b) {
    uint64_t v = 0;
    for (char ch : b) v = (v << 8) | static_cast<unsigned char>(ch);
    // Four bytes are sign-extended through int32_t: ff ff f1 f0 is -3600.
    if (b.size() == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
    return static_cast<int64_t>(v);
  }
};

struct header {
  char version = 0;
  int64_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;
};

Error tzifError(std::string_view what) { return Error::New("tzif: " + std::string(what)); }

Result<header> readHeader(byteReader& r) {
  std::string_view b;
  if (!r.take(44, &b)) return tzifError("short header");
  if (b.substr(0, 4) != "TZif") return tzifError("not TZif data");
  header h;
  h.version = b[4];
  int64_t* counts[] = {&h.isutcnt, &h.isstdcnt, &h.leapcnt, &h.timecnt, &h.typecnt, &h.charcnt};
  // The counts are unsigned, so the mask undoes the sign extension of be.
  for (int k = 0; k < 6; k++) *counts[k] = byteReader::be(b.substr(20 + 4 * k, 4)) & 0xffffffffLL;
  // Checked before any size is computed from the counts. At least one type must exist, because
  // Zone::Parse reads type 0 unconditionally.
  if (h.typecnt == 0 || h.typecnt > 256 || h.timecnt > 100000 || h.charcnt > 100000 || h.leapcnt > 100000 ||
      (h.isutcnt != 0 && h.isutcnt != h.typecnt) || (h.isstdcnt != 0 && h.isstdcnt != h.typecnt)) {
    return tzifError("bad counts");
  }
  return h;
}

}  // namespace

Result<Rule> Rule::Parse(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return Error::New("zone rule " + Quote(text) + ": " + std::string(why));
  };
  ruleReader r{text};
  Rule rule;
  if (!r.name()) return fail("bad standard name");
  auto std_off = r.clock();
  if (!std_off) return fail("bad standard offset");
  // POSIX counts offsets west of Greenwich as positive, hence the minus: "CET-1" gives +3600.
  rule.std_offset = -*std_off;
  if (r.done()) return rule;
  if (!r.name()) return fail("bad summer name");
  // Summer time is one hour ahead unless the text gives its own offset.
  rule.dst_offset = rule.std_offset + 3600;
  if (r.peek() != ',') {
    auto dst_off = r.clock();
    if (!dst_off) return fail("bad summer offset");
    rule.dst_offset = -*dst_off;
  }
  if (!r.eat(',')) return fail("no change rules");
  auto start = r.change();
  if (!start || !r.eat(',')) return fail("bad start rule");
  auto end = r.change();
  if (!end || !r.done()) return fail("bad end rule");
  rule.start = *start, rule.end = *end;
  return rule;
}

int64_t Rule::OffsetAt(int64_t t) const {
  if (!dst_offset) return std_offset;
  // The year is taken in local standard time: at +3600, 23:30 UTC on 31 December already belongs
  // to the next year.
  int64_t local_day = floorDiv(t + std_offset, kDay);
  int y = static_cast<int>(year_month_day(sys_days(days(local_day))).year());
  int64_t s = changeAt(start, y, std_offset);
  // The end is given in summer wall-clock time, so the summer offset is the one in force before
  // it.
  int64_t e = changeAt(end, y, *dst_offset);
  // With the start after the end, as in the southern hemisphere, summer spans the turn of the year
  // and standard time is the stretch from e to s.
  bool dst = s < e ? (s <= t && t < e) : !(e <= t && t < s);
  return dst ? *dst_offset : std_offset;
}

Result<Zone> Zone::Parse(std::string_view tzif) {
  byteReader r{tzif};
  auto h1 = readHeader(r);
  if (!h1.ok()) return h1.error();
  int time_size = 4;
  header h = *h1;
  if (h1->version >= '2') {
    // Skip the 32-bit block; the 64-bit one follows with its own header.
    size_t skip = h.timecnt * 5 + h.typecnt * 6 + h.charcnt + h.leapcnt * 8 + h.isstdcnt + h.isutcnt;
    std::string_view b;
    if (!r.take(skip, &b)) return tzifError("short data");
    auto h2 = readHeader(r);
    if (!h2.ok()) return h2.error();
    h = *h2;
    time_size = 8;
  }
  std::string_view times, idx, types, chars, rest;
  // The order of the calls is the layout of the block, as each take moves the position on. Times
  // and leap-second instants have time_size bytes, a type index one, a type six.
  if (!r.take(h.timecnt * time_size, &times) || !r.take(h.timecnt, &idx) || !r.take(h.typecnt * 6, &types) ||
      !r.take(h.charcnt, &chars) || !r.take(h.leapcnt * (time_size + 4) + h.isstdcnt + h.isutcnt, &rest)) {
    return tzifError("short data");
  }
  std::vector<int64_t> type_offsets;
  for (int64_t k = 0; k < h.typecnt; k++) {
    int64_t off = byteReader::be(types.substr(k * 6, 4));
    if (off < -89999 || off > 93599) return tzifError("bad offset");
    type_offsets.push_back(off);
  }
  Zone z;
  z.initial_ = type_offsets[0];
  for (int64_t k = 0; k < h.timecnt; k++) {
    int64_t at = byteReader::be(times.substr(k * time_size, time_size));
    auto ti = static_cast<unsigned char>(idx[k]);
    if (ti >= type_offsets.size()) return tzifError("bad type index");
    // Equal instants are refused too; the binary search in OffsetAt needs ascending order.
    if (!z.transitions_.empty() && at <= z.transitions_.back()) return tzifError("transitions out of order");
    z.transitions_.push_back(at);
    z.offsets_.push_back(type_offsets[ti]);
  }
  if (h1->version >= '2') {
    std::string_view nl;
    // The footer stands between two newlines; an empty one leaves the zone without a rule.
    if (!r.take(1, &nl) || nl != "\n") return tzifError("no footer");
    size_t end = tzif.find('\n', r.i);
    if (end == std::string_view::npos) return tzifError("footer not ended");
    std::string_view footer = tzif.substr(r.i, end - r.i);
    if (!footer.empty()) {
      auto rule = Rule::Parse(footer);
      if (!rule.ok()) return rule.error();
      z.rule_ = *rule;
    }
  }
  return z;
}

const Zone& Zone::UTC() {
  static const Zone utc;
  return utc;
}

int64_t Zone::OffsetAt(int64_t t) const {
  if (transitions_.empty() || t < transitions_.front()) {
    if (transitions_.empty() && rule_) return rule_->OffsetAt(t);
    return initial_;
  }
  // From the last transition on the rule takes over; without one, the last offset simply
  // continues.
  if (t >= transitions_.back() && rule_) return rule_->OffsetAt(t);
  auto it = std::upper_bound(transitions_.begin(), transitions_.end(), t);
  // upper_bound finds the first transition after t, so the one before it is in force: with 100 and
  // 200, t = 100 gives entry 0. The index cannot fall below 0, as earlier instants have returned
  // above.
  return offsets_[static_cast<size_t>(it - transitions_.begin()) - 1];
}

const Zone& Vienna() {
  static const Zone zone = [] {
    auto z = Zone::Parse(ViennaTZif());
    return z.ok() ? *z : Zone::UTC();
  }();
  return zone;
}

}  // namespace daze::zoneinfo
