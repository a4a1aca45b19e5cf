// Which source revision the running executable was built from, and when.
//
// The revision is stamped into the daze executable only (the object library
// daze_buildinfo_stamp, generated at every build): a new commit or a first
// edit relinks daze and nothing else. Every other program (tests, tools)
// answers "unknown" and no time.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace daze::buildinfo {

using Settings = std::vector<std::pair<std::string, std::string>>;

// The revision text: the recorded commit id, with "+" when the tree was
// modified; "unknown" without version-control data.
std::string Revision();
// The recorded commit time (RFC 3339, UTC) or "".
std::string Time();
// The compiler that built the executable, or "unknown".
std::string Toolchain();

// The same answers over explicit settings ("vcs.revision", "vcs.modified",
// "vcs.time"); what the three functions above use with the recorded ones.
std::string RevisionOf(const Settings& settings);
std::string TimeOf(const Settings& settings);

// The settings recorded at build time.
const Settings& Recorded();

// What the build recorded: the commit id ("" outside a checkout), "true" or
// "false" for a modified tree, the commit time. The library's definition is
// weak and records nothing; the stamp linked into daze replaces it.
struct Stamp {
  const char* revision;
  const char* modified;
  const char* time;
};
const Stamp& RecordedStamp();

}  // namespace daze::buildinfo
