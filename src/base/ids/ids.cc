// New version-7 ids from the kernel's random source, monotonic within the process,
// the canonical-text check, and UUIDs read in their usual forms and printed.
#include "base/ids/ids.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/core/text.h"

namespace daze::ids {

namespace {

void Random(unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it already has.
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "ids: random source failed: %s\n", std::strerror(errno));
      // Ends the process rather than let an id be built from bytes that were never filled.
      std::abort();
    }
    got += static_cast<size_t>(r);
  }
}

// Monotonic within the process: ids made later never sort before ids made
// earlier, even within one millisecond (a 12-bit counter in rand_a, seeded
// randomly each new millisecond).
std::mutex mu;
// Both values are guarded by mu and hold the millisecond and counter of the newest id.
uint64_t last_ms = 0;
uint16_t seq = 0;

}  // namespace

// Fills all 16 bytes at random, then overwrites the front with time and counter. Byte 8's low six
// bits and bytes 9 to 15 stay random, 62 bits in all.
std::string New() {
  unsigned char b[16];
  Random(b, sizeof b);
  uint64_t ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  uint16_t counter;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (ms > last_ms) {
      last_ms = ms;
      // Bytes 0xAB 0xCD give 0xABCD & 0x07FF = 0x03CD. The largest seed, 0x07FF, still leaves 2048
      // steps up to 0x0FFF.
      seq = static_cast<uint16_t>(((b[6] << 8) | b[7]) & 0x07FF);  // leave room to count up
    } else {
      // Reached when the clock shows the same millisecond or has gone back; staying on last_ms
      // keeps the order.
      ms = last_ms;
      if (++seq > 0x0FFF) {  // counter exhausted: borrow the next millisecond
        // last_ms may now be ahead of the clock; later calls keep counting on it until the clock
        // passes it.
        ++last_ms;
        ms = last_ms;
        seq = 0;
      }
    }
    counter = seq;
  }
  // The time goes in with its highest byte first, so comparing the printed ids as text compares
  // their times.
  b[0] = static_cast<unsigned char>(ms >> 40);
  b[1] = static_cast<unsigned char>(ms >> 32);
  b[2] = static_cast<unsigned char>(ms >> 24);
  b[3] = static_cast<unsigned char>(ms >> 16);
  b[4] = static_cast<unsigned char>(ms >> 8);
  b[5] = static_cast<unsigned char>(ms);
  // The high half of this byte is the version, 7, and the low half takes the counter's top four
  // bits: 0x03CD is stored as 0x73 0xCD.
  b[6] = static_cast<unsigned char>(0x70 | ((counter >> 8) & 0x0F));
  b[7] = static_cast<unsigned char>(counter & 0xFF);
  // The top two bits are set to 10, the UUID variant, so 0xFF becomes 0xBF.
  b[8] = static_cast<unsigned char>(0x80 | (b[8] & 0x3F));
  Uuid u;
  std::copy_n(b, 16, u.bytes.begin());
  return u.String();
}

// Accepts just the form Uuid::Chars writes; upper-case digits fail here although ParseUuid reads
// them. The version and variant digits are not looked at.
bool IsCanonical(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace daze::ids

namespace daze::ids {

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes of 32 hex digits, hyphens after digits 8, 12, 16 and 20 when
// `hyphens`.
Result<Uuid> Digits(std::string_view s, bool hyphens) {
  // s is indexed without a bounds check, so the caller must pass 36 characters with hyphens or 32
  // without.
  Uuid u;
  size_t p = 0;
  for (int i = 0; i < 16; ++i) {
    // Counted in bytes: before byte 4, eight digits have been read and p is 8, where the first
    // hyphen stands.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (s[p] != '-') return Error::New("invalid UUID format");
      ++p;
    }
    const int hi = Hex(s[p]), lo = Hex(s[p + 1]);
    if (hi < 0 || lo < 0) return Error::New("invalid UUID format");
    u.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    p += 2;
  }
  return u;
}

}  // namespace

bool Uuid::IsZero() const {
  for (uint8_t b : bytes) {
    if (b) return false;
  }
  return true;
}

// 32 digits and 4 hyphens fill the array exactly. There is no terminating zero, which is why
// String passes the size along.
std::array<char, 36> Uuid::Chars() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 36> out;
  size_t p = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[p++] = '-';
    out[p++] = kHex[bytes[i] >> 4];
    out[p++] = kHex[bytes[i] & 15];
  }
  return out;
}

std::string Uuid::String() const {
  const std::array<char, 36> c = Chars();
  return std::string(c.data(), c.size());
}

Result<Uuid> ParseUuid(std::string_view s) {
  // The length alone selects the form, and it also guarantees Digits enough characters to read.
  switch (s.size()) {
    case 36:
      return Digits(s, true);
    case 32:
      return Digits(s, false);
    case 38:
      return Digits(s.substr(1, 36), true);
    case 45: {
      static constexpr std::string_view kUrn = "urn:uuid:";
      for (size_t i = 0; i < kUrn.size(); ++i) {
        char c = s[i];
        // The prefix matches in either letter case, so "URN:UUID:" is accepted; its 9 characters
        // and the 36 after them make 45.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kUrn[i]) return Errorf("invalid urn prefix: {}", Quote(s.substr(0, 9)));
      }
      return Digits(s.substr(9), true);
    }
    default:
      return Errorf("invalid UUID length: {}", s.size());
  }
}

}  // namespace daze::ids
