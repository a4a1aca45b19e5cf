// Where a test finds the project's files at run time. ctest sets
// DAZE_SOURCE_DIR and DAZE_BINARY_DIR on every test (daze_test in
// cmake/daze.cmake); a test binary started by hand finds both from the build
// tree it lives in. No path of the checkout is compiled in, so every clone
// shares the compiler cache.
#pragma once

#include <string>
#include <string_view>

namespace daze::testpaths {

// The checkout's root.
const std::string& SourceDir();
// The build tree's root.
const std::string& BinaryDir();

// A file or folder of the checkout, by its path from the root
// ("tests/print/render/testdata").
std::string Source(std::string_view rel);
// A file or folder of the build tree, by its path from the root
// ("src/cmd/daze/daze").
std::string Built(std::string_view rel);

}  // namespace daze::testpaths
