// Cards as vCard 3.0 text, their entity tags and the collection's sync token.
#include <charconv>

#include "base/core/text.h"
#include "data/blob/blob.h"
#include "directory/carddav/carddav.h"

namespace daze::carddav {

namespace {

// A text value with backslash, comma, semicolon and line breaks escaped;
// bytes that are not well-formed UTF-8 become U+FFFD, so that a card is
// always valid text for the phone.
std::string escape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      uint32_t r = 0;
      const size_t n = DecodeRune(v, i, &r);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        continue;
      }
      out.append(v.substr(i, n));
      i += n - 1;
    } else if (c == '\\' || c == ',' || c == ';') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// One content line, folded after 75 octets (never inside a UTF-8 sequence);
// a continuation line starts with a blank. A sequence is at most 4 bytes
// long, so the cut moves back at most 3; a longer run of continuation bytes
// (text that is not UTF-8) is cut at the limit, so every fold makes progress.
void line(std::string& out, std::string_view text) {
  size_t limit = 75;
  while (text.size() > limit) {
    size_t cut = limit;
    while (cut > limit - 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = limit;
    out.append(text.substr(0, cut));
    out += "\r\n ";
    text.remove_prefix(cut);
    limit = 74;
  }
  out.append(text);
  out += "\r\n";
}

std::string join(std::initializer_list<std::string_view> parts, std::string_view sep) {
  std::string out;
  for (auto p : parts) {
    if (!p.empty()) out += (out.empty() ? "" : std::string(sep)) + std::string(p);
  }
  return out;
}

std::string rev(SysTime t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(secs - day);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::string_view phoneType(std::string_view kind) {
  if (kind == "mobile") return "work,cell";
  if (kind == "fax") return "work,fax";
  return "work,voice";
}

}  // namespace

std::string VCard(const contactsync::Card& c) {
  std::string out;
  line(out, "BEGIN:VCARD");
  line(out, "VERSION:3.0");
  line(out, "UID:" + escape(c.ID));
  std::string fn = c.Kind == "company" ? c.Organization : join({c.FirstName, c.LastName}, " ");
  if (TrimSpace(fn).empty()) fn = !c.Organization.empty() ? c.Organization : !c.Email.empty() ? c.Email : c.ID;
  line(out, "FN:" + escape(fn));
  if (c.Kind == "company") {
    line(out, "N:;;;;");
  } else {
    line(out, "N:" + escape(c.LastName) + ";" + escape(c.FirstName) + ";;;");
  }
  if (!c.Organization.empty()) line(out, "ORG:" + escape(c.Organization));
  if (!c.Title.empty()) line(out, "TITLE:" + escape(c.Title));
  if (!c.Email.empty()) line(out, "EMAIL;TYPE=work:" + escape(c.Email));
  for (const auto& p : c.Phones) {
    line(out, "TEL;TYPE=" + std::string(phoneType(p.Kind)) + ":" + escape(p.E164.empty() ? p.Raw : p.E164));
  }
  const auto& a = c.Address;
  if (!a.Street.empty() || !a.Line2.empty() || !a.City.empty() || !a.PostalCode.empty() || !a.Country.empty()) {
    line(out, "ADR;TYPE=work:;" + escape(a.Line2) + ";" + escape(a.Street) + ";" + escape(a.City) + ";;" +
                  escape(a.PostalCode) + ";" + escape(a.Country));
  }
  if (!c.Web.empty()) line(out, "URL:" + escape(c.Web));
  if (!c.Note.empty()) line(out, "NOTE:" + escape(c.Note));
  line(out, "REV:" + rev(c.UpdatedAt));
  line(out, "END:VCARD");
  return out;
}

std::string ETag(std::string_view vcard) { return "\"" + blob::Sha256Hex(vcard) + "\""; }

std::string Href(std::string_view id) { return std::string(kBookPath) + std::string(id) + ".vcf"; }

namespace {
constexpr std::string_view kTokenPrefix = "urn:nuv:carddav:sync:";
}

std::string SyncToken::URI() const {
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(MaxUpdatedAt.time_since_epoch()).count();
  return std::string(kTokenPrefix) + std::to_string(us) + "-" + std::to_string(RowCount);
}

std::optional<SyncToken> SyncToken::Parse(std::string_view uri) {
  if (!uri.starts_with(kTokenPrefix)) return std::nullopt;
  uri.remove_prefix(kTokenPrefix.size());
  // The time may be negative: the count follows the last "-".
  const size_t dash = uri.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  auto number = [](std::string_view s, int64_t& v) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
  };
  int64_t us = 0, count = 0;
  if (!number(uri.substr(0, dash), us) || !number(uri.substr(dash + 1), count) || count < 0) return std::nullopt;
  if (us > INT64_MAX / 1000 || us < INT64_MIN / 1000) return std::nullopt;
  return SyncToken{.MaxUpdatedAt = SysTime(std::chrono::microseconds(us)), .RowCount = count};
}

}  // namespace daze::carddav
