// The build's revision and time read from the stamp linked into the executable (a
// weak empty one elsewhere), and the toolchain the build tree was configured with.
#include "base/buildinfo/buildinfo.h"

namespace daze::buildinfo {

std::string RevisionOf(const Settings& settings) {
  std::string revision = "unknown";
  bool modified = false;
  for (const auto& [key, value] : settings) {
    if (key == "vcs.revision") revision = value;
    if (key == "vcs.modified") modified = value == "true";
  }
  if (revision == "unknown" || revision.empty() || !modified) return revision.empty() ? "unknown" : revision;
  return revision + "+";
}

std::string TimeOf(const Settings& settings) {
  for (const auto& [key, value] : settings) {
    if (key == "vcs.time") return value;
  }
  return "";
}

// Weak: a program without the stamp gets this one. Never inlined, so every
// caller asks the linked definition.
[[gnu::weak, gnu::noinline]] const Stamp& RecordedStamp() {
  static const Stamp none{"", "false", ""};
  return none;
}

const Settings& Recorded() {
  static const Settings settings = [] {
    const Stamp& stamp = RecordedStamp();
    Settings s;
    if (*stamp.revision) s.emplace_back("vcs.revision", stamp.revision);
    if (*stamp.revision) s.emplace_back("vcs.modified", stamp.modified);
    if (*stamp.time) s.emplace_back("vcs.time", stamp.time);
    return s;
  }();
  return settings;
}

std::string Revision() { return RevisionOf(Recorded()); }
std::string Time() { return TimeOf(Recorded()); }
// Fixed when the build tree is configured (a compile definition).
std::string Toolchain() { return *DAZE_TOOLCHAIN ? DAZE_TOOLCHAIN : "unknown"; }

}  // namespace daze::buildinfo
