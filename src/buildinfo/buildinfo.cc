/*
 * Turns version-control settings into printable strings: RevisionOf and TimeOf work on the list
 * they are given, while Revision and Time pass them the one that Recorded builds once from the
 * generated constants.
 */
#include "buildinfo/buildinfo.h"

#include "buildinfo_gen.h"

namespace daze::buildinfo {

std::string RevisionOf(const Settings& settings) {
  std::string revision = "unknown";
  bool modified = false;
  for (const auto& [key, value] : settings) {
    if (key == "vcs.revision") revision = value;
    if (key == "vcs.modified") modified = value == "true";
  }
  // A modified tree adds a plus, so "abc" becomes "abc+"; an unknown or empty revision gives plain
  // "unknown".
  if (revision == "unknown" || revision.empty() || !modified) return revision.empty() ? "unknown" : revision;
  return revision + "+";
}

std::string TimeOf(const Settings& settings) {
  for (const auto& [key, value] : settings) {
    if (key == "vcs.time") return value;
  }
  return "";
}

const Settings& Recorded() {
  static const Settings settings = [] {
    Settings s;
    // Without a revision both entries are left out.
    if (*gen::kRevision) s.emplace_back("vcs.revision", gen::kRevision);
    if (*gen::kRevision) s.emplace_back("vcs.modified", gen::kModified);
    if (*gen::kTime) s.emplace_back("vcs.time", gen::kTime);
    return s;
  }();
  return settings;
}

std::string Revision() { return RevisionOf(Recorded()); }
std::string Time() { return TimeOf(Recorded()); }
std::string Toolchain() { return *gen::kToolchain ? gen::kToolchain : "unknown"; }

}  // namespace daze::buildinfo
