// The licence notices of the built executable against its version report.
#include <gtest/gtest.h>

#include <sstream>

#include "testlib/proctest.h"

namespace daze {
namespace {

// Checks the licence output of the built executable against its version report. Each library row
// between the toolchain line and the "Typst 0.14.2" row gives a name, its text up to the last
// blank, which must end a line after "), " in the licence output.
TEST(Notices, EveryReportedLibraryHasItsLicenceTextAndTheReportEndsWithTheTable) {
  proctest::Outcome v = proctest::RunProgram({proctest::BuiltDaze(), "-version"});
  ASSERT_EQ(v.status, 0) << v.err;
  proctest::Outcome l = proctest::RunProgram({proctest::BuiltDaze(), "-licenses"});
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_TRUE(l.out.starts_with("# Third-party components in daze\n\n")) << l.out.substr(0, 200);

  std::vector<std::string> lines;
  std::istringstream in(v.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  size_t first = lines.size() > 1 && lines[1].starts_with("built ") ? 3 : 2;  // after the toolchain line
  size_t table = 0;
  for (size_t i = first; i < lines.size(); ++i) {
    if (lines[i] == "Typst 0.14.2") {
      table = i;
      break;
    }
    std::string name = lines[i].substr(0, lines[i].rfind(' '));
    EXPECT_NE(l.out.find("), " + name + "\n"), std::string::npos) << name << " has no licence text";
  }
  // table stays 0 if the row is never found and equals first if no library precedes it; either
  // stops the test here.
  ASSERT_GT(table, first) << v.out;
  EXPECT_EQ(lines[table + 1], "Liberation Fonts 2.1.5");
}

}  // namespace
}  // namespace daze
