// The formats each value kind accepts with their modifiers, and the printing of
// numbers, percentages, money, dates and durations with decimal comma and U+2212.
#include "print/render/format.h"

#include <array>

#include "base/core/text.h"

namespace daze::render {

namespace {

constexpr std::string_view kMinus = "\u2212";

struct BaseList {
  ValueKind kind;
  std::vector<std::string> bases;  // the empty default first
};

// Kinds not listed here accept the empty base alone. Each list must begin with the empty default,
// because Formats drops the first entry while parseFormat searches the whole list.
const std::vector<BaseList>& formatBases() {
  static const std::vector<BaseList> t = {
      {ValueKind::kMoney, {"", "plain", "symbol"}},
      {ValueKind::kDate, {"", "short", "month", "weekday"}},
      {ValueKind::kDuration, {"", "hours", "clock"}},
      {ValueKind::kBool, {"", "mark"}},
  };
  return t;
}

// Only published through Formats: parseFormat compares against these names itself, so a new
// modifier has to be added there as well.
const std::vector<std::string>& DurationModifiers() {
  static const std::vector<std::string> m = {"signed", "blankZero"};
  return m;
}

// The decimal digits of `magnitude` followed by `zeros` zeros, split before
// the last `places` digits (padded so that one digit stands before the comma).
std::string Digits(uint64_t magnitude, bool negative, int places, size_t zeros, bool grouped) {
  std::string digits = std::to_string(magnitude);
  // Appended before the split, so the zeros count as digits and get grouped: 12 with three zeros
  // becomes 12.000.
  digits.append(zeros, '0');
  size_t p = places > 0 ? static_cast<size_t>(places) : 0;
  // With 5 and two places, two zeros go in front to give 005, which splits into 0,05.
  if (digits.size() <= p) digits.insert(0, p + 1 - digits.size(), '0');
  std::string_view whole = std::string_view(digits).substr(0, digits.size() - p);
  std::string out;
  if (negative) out = kMinus;
  out += grouped ? group(whole) : std::string(whole);
  if (p > 0) {
    out += ',';
    out += std::string_view(digits).substr(digits.size() - p);
  }
  return out;
}

// Subtracts in unsigned arithmetic, where wrapping is defined, so the smallest int64_t yields
// 2^63; negating it as a signed value would overflow.
uint64_t Magnitude(int64_t v) { return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

constexpr std::array<std::string_view, 12> kMonths = {"Jänner", "Februar", "März",     "April",   "Mai",      "Juni",
                                                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
// Starts with Sunday because FormatDate indexes it with the weekday's c_encoding.
constexpr std::array<std::string_view, 7> kWeekdays = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};

}  // namespace

const std::vector<FormatSpec>& Formats() {
  static const std::vector<FormatSpec> specs = [] {
    std::vector<FormatSpec> out;
    for (const BaseList& b : formatBases()) {
      out.push_back(FormatSpec{
          .Kind = b.kind,
          .Bases = std::vector<std::string>(b.bases.begin() + 1, b.bases.end()),
          .Modifiers = b.kind == ValueKind::kDuration ? DurationModifiers() : std::vector<std::string>{},
      });
    }
    return out;
  }();
  return specs;
}

// Splits at commas and trims each part: "clock, signed" for a duration gives base clock with
// signed_ set. An empty base passes for every kind, so ", signed" keeps a duration's default base.
Result<ParsedFormat> parseFormat(ValueKind kind, std::string_view format) {
  auto invalid = [&] { return Errorf("format {} is not valid for {}", Quote(format), String(kind)); };
  ParsedFormat out;
  size_t comma = format.find(',');
  out.base = std::string(TrimSpace(format.substr(0, comma)));
  const std::vector<std::string>* bases = nullptr;
  for (const BaseList& b : formatBases()) {
    if (b.kind == kind) bases = &b.bases;
  }
  bool known = out.base.empty();
  if (bases) {
    for (const std::string& b : *bases) known = known || b == out.base;
  }
  if (!known) return invalid();
  // comma is the position of the separator before the current modifier. A trailing comma leaves an
  // empty modifier, which fails like an unknown one.
  while (comma != std::string_view::npos) {
    size_t start = comma + 1;
    comma = format.find(',', start);
    std::string_view mod = TrimSpace(format.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (kind != ValueKind::kDuration) return invalid();
    if (mod == "signed") {
      out.signed_ = true;
    } else if (mod == "blankZero") {
      out.blankZero = true;
    } else {
      return invalid();
    }
  }
  return out;
}

// A stop goes in wherever the number of digits left is a multiple of three, except at the start:
// 1234567 has six left at index 1 and three at index 4, giving 1.234.567.
std::string group(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

std::string decimal(int64_t v, int places, bool grouped) { return Digits(Magnitude(v), v < 0, places, 0, grouped); }

std::string FormatNumber(int64_t units, int scale) {
  // A negative scale appends its zeros as text: multiplying could overflow.
  if (scale < 0) return Digits(Magnitude(units), units < 0, 0, static_cast<size_t>(-scale), true);
  return decimal(units, scale, true);
}

// bp counts hundredths of a percent: 2050 prints as 20,5 % and 2000 as 20 %. Two decimals are
// there at first, so the stripping stops at the comma and spares the zeros of the whole part.
std::string FormatPercent(int32_t bp) {
  std::string s = decimal(bp, 2, false);
  while (s.back() == '0') s.pop_back();
  if (s.back() == ',') s.pop_back();
  return s + " %";
}

// A zero date prints as nothing. The short base has no branch of its own and prints like the
// default.
std::string FormatDate(const Date& d, std::string_view base) {
  if (d.IsZero()) return "";
  if (base == "month") {
    std::string name = d.Month >= 1 && d.Month <= 12 ? std::string(kMonths[d.Month - 1]) : std::to_string(d.Month);
    return fmt::format("{} {}", name, d.Year);
  }
  std::string plain = fmt::format("{:02}.{:02}.{:04}", d.Day, d.Month, d.Year);
  if (base == "weekday") {
    unsigned wd = std::chrono::weekday(d.Time()).c_encoding();  // 0 is Sunday
    return fmt::format("{} {}", kWeekdays[wd], plain);
  }
  return plain;
}

std::string FormatDuration(int32_t minutes, std::string_view base, bool signed_, bool blankZero) {
  if (minutes == 0 && blankZero) return "";
  int64_t m = minutes;
  // Widened to 64 bits first, so the smallest int32_t can be negated and the multiplication by 100
  // below cannot overflow.
  int64_t a = m < 0 ? -m : m;
  std::string body;
  if (base == "clock") {
    body = fmt::format("{}:{:02}", a / 60, a % 60);
  } else {
    // Computes hundredths of an hour, with 30 as half the divisor: 50 minutes give 5030 / 60 = 83,
    // printed as 0,83.
    body = decimal((a * 100 + 30) / 60, 2, false);  // hours, rounded half up
  }
  if (m < 0) return std::string(kMinus) + body;
  if (m > 0 && signed_) return "+" + body;
  return body;
}

// A base the kind does not know is not reported here but prints like the default; rejecting it is
// parseFormat's job.
Result<Formatted> formatPrimitive(const Value& v, std::string_view base, bool signed_, bool blankZero) {
  switch (v.Kind()) {
    case ValueKind::kText: return Formatted{v.As<Text>()->V, {}};
    case ValueKind::kBool: return Formatted{v.As<Bool>()->V ? "\u00d7" : "", {}};
    case ValueKind::kNumber: return Formatted{FormatNumber(v.As<Number>()->Units, v.As<Number>()->Scale), {}};
    case ValueKind::kMoney: {
      std::string s = decimal(v.As<Money>()->Cents, 2, true);
      if (base == "symbol") s += " \u20ac";
      return Formatted{std::move(s), {}};
    }
    case ValueKind::kPercent: return Formatted{FormatPercent(v.As<Percent>()->V), {}};
    case ValueKind::kDate: return Formatted{FormatDate(*v.As<Date>(), base), {}};
    case ValueKind::kTime: return Formatted{v.As<Time>()->String(), {}};
    case ValueKind::kDuration: return Formatted{FormatDuration(v.As<Duration>()->V, base, signed_, blankZero), {}};
    case ValueKind::kEmail: {
      const std::string& a = v.As<Email>()->V;
      return Formatted{a, a.empty() ? std::string() : "mailto:" + a};
    }
    case ValueKind::kPhone: {
      const Phone& p = *v.As<Phone>();
      // Text and link can differ: Display is shown where there is one, while the link takes only
      // E164 and is left out without it.
      return Formatted{p.Display.empty() ? p.E164 : p.Display, p.E164.empty() ? std::string() : "tel:" + p.E164};
    }
    case ValueKind::kURL: return Formatted{v.As<URL>()->V, v.As<URL>()->V};
    default: return Errorf("cannot format {} inline", String(v.Kind()));
  }
}

}  // namespace daze::render
