// The encoder and the strict decoder over the standard alphabet with padding and
// the URL-safe one without.
#include "base/core/base64.h"

#include <cstdint>

namespace daze::base64 {

namespace {

const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes. A lone "M" (0x4D) gives
// indexes 19 and 16, so "TQ==" with padding and "TQ" without.
std::string Encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of four: exact with padding, up to two too many without.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    uint32_t v = d[i] << 16;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = (d[i] << 16) | (d[i + 1] << 8);
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out += "=";
  }
  return out;
}

std::optional<std::string> Decode(std::string_view text, const char* alphabet, bool pad) {
  int8_t rev[256];
  for (auto& r : rev) r = -1;
  // What stays -1 is refused later, including '=' left inside the text or given to the unpadded
  // form.
  for (int i = 0; i < 64; ++i) rev[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  if (pad) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t n = 0;
    while (n < 2 && !text.empty() && text.back() == '=') {
      text.remove_suffix(1);
      ++n;
    }
  }
  // A single leftover character holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int8_t v = rev[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Old bits shift out of the top harmlessly, since only the lowest bits not yet written are
    // read.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The leftover bits must be zero, so that each byte string has one accepted spelling: "TQ=="
  // decodes to "M", while "TR==" leaves 0001 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string EncodeStd(std::string_view data) { return Encode(data, kStd, true); }
std::string EncodeRawURL(std::string_view data) { return Encode(data, kURL, false); }
std::optional<std::string> DecodeStd(std::string_view text) { return Decode(text, kStd, true); }
std::optional<std::string> DecodeRawURL(std::string_view text) { return Decode(text, kURL, false); }

}  // namespace daze::base64
