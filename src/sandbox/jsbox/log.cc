// The script log: bounded, scrubbed lines from a program's `log` calls.
#include "sandbox/jsbox/jsbox.h"

namespace daze::jsbox {

// Turns a `log` call into one line: the native joins the formatted arguments and hands them to
// Append, which scrubs, counts and stores lines until one would pass the limit.
Log::Log(int64_t max, std::function<std::string(std::string)> scrub)
    : max_(max < 1 ? 256 * 1024 : max), scrub_(std::move(scrub)) {}

void Log::Append(std::string line) {
  if (cut_) return;
  if (scrub_) line = scrub_(std::move(line));
  auto n = static_cast<int64_t>(line.size());
  // Counts scrubbed bytes: with max_ 10, lines of 6 and 5 make 11, so the second is dropped whole.
  if (bytes_ + n > max_) {
    lines_.push_back(fmt::format("log cut off after {} bytes", bytes_));
    cut_ = true;
    return;
  }
  bytes_ += n;
  lines_.push_back(std::move(line));
}

Native Log::Function() {
  return [this](Interp&, const Val&, std::span<const Val> args) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) line += ' ';
      line += Format(args[i]);
    }
    Append(std::move(line));
    return Val();
  };
}

}  // namespace daze::jsbox
