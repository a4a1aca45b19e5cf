// Dispatch of an upload to its reader, ZIP archives, text decoding, amounts
// and the stored form of a transaction.
#include <zip.h>

#include <array>
#include <memory>

#include "base/core/text.h"
#include "base/core/unicode.h"
#include "base/json/utf8.h"
#include "engines/bankstatement/internal.h"

namespace daze::bankstatement {

const Error ErrNotStatement = Error::New("not a camt XML, MT940 or CSV bank export");
const Error ErrNoOwnAccount = Error::New("the file names no own account");

namespace detail {
namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IbanShaped(std::string_view s) {
  if (s.size() < 15 || s.size() > 34) return false;
  if (!IsAsciiUpper(s[0]) || !IsAsciiUpper(s[1]) || !IsAsciiDigit(s[2]) || !IsAsciiDigit(s[3])) {
    return false;
  }
  for (char c : s.substr(4)) {
    if (!IsAsciiUpper(c) && !IsAsciiDigit(c)) return false;
  }
  return true;
}

constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool StartsWithZipSignature(std::string_view data) {
  return data.size() >= 4 && data.substr(0, 4) == std::string_view("PK\x03\x04", 4);
}

}  // namespace

std::string WithoutRunes(std::string_view s, bool (*drop)(uint32_t)) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t r;
    size_t n = DecodeRune(s, i, &r);
    if (n == 0) {
      out.push_back(s[i++]);
      continue;
    }
    if (!drop(r)) out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string NormalizeIban(std::string_view s) {
  return AsciiUpper(WithoutRunes(s, IsSpace));
}

std::string Clip(std::string_view s, size_t limit) {
  s = TrimUnicodeSpace(s);
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++chars) {
    if (chars == limit) return std::string(TrimUnicodeSpace(s.substr(0, i)));
    uint32_t r;
    size_t n = DecodeRune(s, i, &r);
    i += n == 0 ? 1 : n;
  }
  return std::string(s);
}

std::optional<int64_t> DecimalCents(std::string_view s, char sep) {
  s = TrimUnicodeSpace(s);
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  } else if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::string_view whole = s, fraction;
  if (size_t at = s.find(sep); at != std::string_view::npos) {
    whole = s.substr(0, at);
    fraction = s.substr(at + 1);
  }
  constexpr int64_t kMax = INT64_MAX;
  int64_t units = 0;
  for (char c : whole) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    // Refuses what would not fit once multiplied by 100 with the cents added.
    if (units > (kMax - (c - '0')) / 10) return std::nullopt;
    units = units * 10 + (c - '0');
  }
  for (char c : fraction) {
    if (!IsAsciiDigit(c)) return std::nullopt;
  }
  int64_t cents = 0;
  for (size_t i = 0; i < 2; ++i) cents = cents * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  if (units > (kMax - cents) / 100) return std::nullopt;
  int64_t v = units * 100 + cents;
  return negative ? -v : v;
}

std::string DecodeUTF16(std::string_view data, bool big_endian) {
  std::string out;
  out.reserve(data.size());
  auto unit = [&](size_t i) -> uint32_t {
    auto b0 = static_cast<unsigned char>(data[i]), b1 = static_cast<unsigned char>(data[i + 1]);
    return big_endian ? (uint32_t(b0) << 8 | b1) : (uint32_t(b1) << 8 | b0);
  };
  size_t i = 0;
  for (; i + 1 < data.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < data.size()) {
      uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        json::detail::AppendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    // An unpaired surrogate becomes the replacement character.
    json::detail::AppendUtf8(&out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  if (i < data.size()) json::detail::AppendUtf8(&out, 0xFFFD);
  return out;
}

std::string DecodeWindows1252(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 4);
  for (char ch : data) {
    auto b = static_cast<unsigned char>(ch);
    uint32_t cp = b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b;
    json::detail::AppendUtf8(&out, cp);
  }
  return out;
}

std::string DecodeText(std::string_view data) {
  if (data.starts_with("\xEF\xBB\xBF")) {
    data.remove_prefix(3);
  } else if (data.starts_with("\xFF\xFE")) {
    return DecodeUTF16(data.substr(2), false);
  } else if (data.starts_with("\xFE\xFF")) {
    return DecodeUTF16(data.substr(2), true);
  }
  if (ValidUtf8(data)) return std::string(data);
  return DecodeWindows1252(data);
}

std::optional<std::chrono::sys_days> Day(int y, unsigned m, unsigned d) {
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

Result<Statement> ParseZip(std::string_view data) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &zerr);
  if (!src) {
    zip_error_fini(&zerr);
    return ErrNotStatement;
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(src, ZIP_RDONLY, &zerr));
  zip_error_fini(&zerr);
  if (!archive) {
    zip_source_free(src);
    return ErrNotStatement;
  }
  int64_t budget = kZipBudget;
  std::optional<Statement> result;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    std::string name = raw_name ? raw_name : "";
    if (name.ends_with('/')) continue;
    if (name.size() > 8 && name.starts_with("__MACOSX/")) continue;
    auto entry_error = [&](const Error& cause) { return Wrapf(cause, "zip entry {}", Quote(name)); };
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) return entry_error(Error::New(zip_strerror(archive.get())));
    // Read through the remaining budget plus one byte, whatever the headers say.
    std::string content;
    const int64_t limit = budget + 1;
    std::array<char, 64 * 1024> buf;
    while (static_cast<int64_t>(content.size()) < limit) {
      auto want = static_cast<zip_uint64_t>(
          std::min<int64_t>(static_cast<int64_t>(buf.size()), limit - static_cast<int64_t>(content.size())));
      zip_int64_t n = zip_fread(file.get(), buf.data(), want);
      if (n < 0) return entry_error(Error::New(zip_file_strerror(file.get())));
      if (n == 0) break;
      content.append(buf.data(), static_cast<size_t>(n));
    }
    budget -= static_cast<int64_t>(content.size());
    if (budget < 0) return Error::New("the zip unpacks to more than 64 MiB");
    if (StartsWithZipSignature(content)) continue;
    Result<Statement> parsed = ParseStatement(content);
    if (!parsed.ok()) {
      if (Is(parsed.error(), ErrNotStatement)) continue;
      return entry_error(parsed.error());
    }
    if (!result) {
      result = std::move(parsed.value());
    } else {
      for (Transaction& t : parsed->transactions) result->transactions.push_back(std::move(t));
    }
  }
  if (!result) return ErrNotStatement;
  return std::move(*result);
}

}  // namespace detail

bool IsIban(std::string_view s) { return detail::IbanShaped(detail::NormalizeIban(s)); }

namespace {

// The text after its leading white space.
std::string_view AfterSpace(std::string_view text) {
  std::string_view rest = text;
  for (size_t i = 0; i < rest.size();) {
    uint32_t r;
    size_t n = DecodeRune(rest, i, &r);
    if (n == 0 || !IsSpace(r)) {
      rest.remove_prefix(i);
      break;
    }
    i += n;
    if (i == rest.size()) rest = {};
  }
  return rest;
}

bool LooksMT940(std::string_view text) { return text.starts_with(":61:") || text.find("\n:61:") != std::string::npos; }

}  // namespace

Result<Statement> ParseStatement(std::string_view data) {
  if (detail::StartsWithZipSignature(data)) return detail::ParseZip(data);
  std::string text = detail::DecodeText(data);
  std::string_view rest = AfterSpace(text);
  if (rest.starts_with('<')) return detail::ParseCamt(rest);
  if (LooksMT940(text)) return detail::ParseMT940(text);
  return detail::ParseCSV(text);
}

Result<Format> ReadStatement(std::string_view data, const TransactionSink& sink) {
  Result<Statement> st = ErrNotStatement;
  if (detail::StartsWithZipSignature(data)) {
    st = detail::ParseZip(data);
  } else {
    std::string text = detail::DecodeText(data);
    std::string_view rest = AfterSpace(text);
    if (rest.starts_with('<')) {
      st = detail::ParseCamt(rest);
    } else if (LooksMT940(text)) {
      DAZE_RETURN_IF_ERROR(detail::ReadMT940(text, sink));
      return Format("mt940");
    } else {
      st = detail::ParseCSV(text);
    }
  }
  if (!st.ok()) return st.error();
  for (Transaction& t : st->transactions) DAZE_RETURN_IF_ERROR(sink(std::move(t)));
  return st->format;
}

Error Normalize(Transaction& t) {
  t.Iban = detail::NormalizeIban(t.Iban);
  if (!detail::IbanShaped(t.Iban)) return ErrNoOwnAccount;
  if (t.AmountCents == 0) return Error::New("amount is zero");
  if (t.BookedOn == std::chrono::sys_days{}) return Error::New("booking date is missing");
  t.Currency = detail::AsciiUpper(TrimUnicodeSpace(t.Currency));
  if (t.Currency.empty()) t.Currency = "EUR";
  if (t.Currency.size() != 3 || !std::all_of(t.Currency.begin(), t.Currency.end(), detail::IsAsciiUpper)) {
    return Errorf("currency {} is not an ISO code", Quote(t.Currency));
  }
  t.CounterpartIban = detail::NormalizeIban(t.CounterpartIban);
  if (!detail::IbanShaped(t.CounterpartIban)) t.CounterpartIban.clear();
  t.CounterpartName = detail::Clip(t.CounterpartName, 200);
  t.Reference = detail::Clip(t.Reference, 500);
  t.RemittanceText = detail::Clip(t.RemittanceText, 2000);
  t.BankTxID = detail::Clip(t.BankTxID, 200);
  return {};
}

}  // namespace daze::bankstatement
