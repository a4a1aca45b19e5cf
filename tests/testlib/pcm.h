// Audio for the voice tests: PCM16 mono frames of 20 ms.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace daze::pcm {

// `ms` of a 440 Hz tone (or silence) at `rate` samples per second, as frames
// of 20 ms.
inline std::vector<std::string> Frames(int ms, int64_t rate, bool silent = false) {
  const size_t samples = static_cast<size_t>(rate / 50);
  std::vector<std::string> out;
  int64_t n = 0;
  for (int f = 0; f < ms / 20; ++f) {
    std::string frame;
    for (size_t i = 0; i < samples; ++i, ++n) {
      const int16_t s = silent ? 0 : static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * n / rate));
      frame.push_back(static_cast<char>(s & 0xff));
      frame.push_back(static_cast<char>((s >> 8) & 0xff));
    }
    out.push_back(std::move(frame));
  }
  return out;
}

}  // namespace daze::pcm
