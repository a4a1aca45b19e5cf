// The feed's cursor: one (update time, id) position per stream.
#include <charconv>
#include <limits>

#include "base/core/base64.h"
#include "directory/carddav/contactsync/contactsync.h"

namespace daze::contactsync {

namespace {

using std::chrono::microseconds;

// The earliest whole microsecond the clock type holds.
constexpr int64_t kZeroMicros = std::numeric_limits<int64_t>::min() / 1000 + 1;

// The cast drops what is smaller than a microsecond, truncating toward zero: 1.9 microseconds
// after the epoch becomes 1. A time that went through a cursor can therefore differ slightly from
// the one put in.
int64_t micros(SysTime t) { return std::chrono::duration_cast<microseconds>(t.time_since_epoch()).count(); }

std::string position(const Position& p) { return std::to_string(micros(p.UpdatedAt)) + ":" + p.ID; }

// The first colon is the separator, so an id may hold more of them: "5:a:b" gives time 5 and id
// "a:b". An empty id is accepted.
Result<Position> decodePosition(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return Error::New("missing separator");
  const std::string_view time = text.substr(0, colon);
  int64_t us = 0;
  auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), us, 10);
  // from_chars stops quietly at the first character that is no digit, so "12x" is caught by the
  // end test and a number too large for int64_t by ec.
  if (time.empty() || ec != std::errc() || end != time.data() + time.size()) {
    return Wrap(Errorf("invalid number {}", Quote(time)), "parse updatedAt");
  }
  // The bound leaves room for multiplying by 1000 without overflow when the time is converted.
  if (us > std::numeric_limits<int64_t>::max() / 1000) {
    return Wrap(Errorf("{} out of range", us), "parse updatedAt");
  }
  Position p{.ID = std::string(text.substr(colon + 1))};
  // A time at or below the floor is not converted, which would overflow for large negative
  // numbers; UpdatedAt then keeps the default of Position.
  if (us > kZeroMicros) p.UpdatedAt = SysTime(microseconds(us));
  return p;
}

}  // namespace

const SysTime Position::kZeroTime = SysTime(microseconds(kZeroMicros));

// DecodeCursor assigns the streams by their place between the bars, so their order here must match
// its targets.
std::string Cursor::Encode() const {
  return base64::EncodeRawURL("v2|" + position(Companies) + "|" + position(Contacts) + "|" + position(Employees));
}

Result<Cursor> DecodeCursor(std::string_view text) {
  // A blank text is no error but a cursor with its default positions.
  if (TrimSpace(text).empty()) return Cursor{};
  std::optional<std::string> raw = base64::DecodeRawURL(text);
  if (!raw) return Wrap(Error::New("illegal base64url data"), "decode cursor");
  std::vector<std::string_view> parts;
  std::string_view rest = *raw;
  for (;;) {
    const size_t bar = rest.find('|');
    // Without another bar, substr takes the whole rest, so the last part is pushed before the loop
    // ends.
    parts.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  // The older form has two streams: "v1|5:a|6:b" fills Companies and Contacts, and Employees keeps
  // its default.
  const bool v1 = parts.size() == 3 && parts[0] == "v1";
  const bool v2 = parts.size() == 4 && parts[0] == "v2";
  if (!v1 && !v2) return Error::New("decode cursor: unexpected format");
  Cursor c;
  static constexpr std::string_view kStreams[] = {"company", "contact", "employee"};
  Position* targets[] = {&c.Companies, &c.Contacts, &c.Employees};
  for (size_t i = 1; i < parts.size(); ++i) {
    Result<Position> p = decodePosition(parts[i]);
    if (!p.ok()) return Wrapf(p.error(), "decode cursor {}", kStreams[i - 1]);
    *targets[i - 1] = std::move(*p);
  }
  return c;
}

}  // namespace daze::contactsync
