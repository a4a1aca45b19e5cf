// The linked libraries with the versions they report at run time and their
// licences, the version report over them, and the licence texts.
#include "cmd/daze/version.h"

#include <archive.h>
#include <curl/curl.h>
#include <expat.h>
#include <fmt/core.h>
#include <gmp.h>
#include <idn2.h>
#include <libpq-fe.h>
#include <openssl/crypto.h>
#include <png.h>
#include <unicode/uversion.h>
#include <webp/decode.h>
#include <zip.h>

#include <cstdio>
#include <jpeglib.h>
#include <pugixml.hpp>

#include <boost/version.hpp>
#include <v8-initialization.h>

#include "base/buildinfo/buildinfo.h"
#include "services/licenses/licenses.h"

namespace daze::cmd {

namespace {

// libpq's own number, major * 10000 + minor since PostgreSQL 10.
std::string LibpqVersion() {
  int v = PQlibVersion();
  return fmt::format("{}.{}", v / 10000, v % 10000);
}

std::string ExpatVersion() {
  XML_Expat_Version v = XML_ExpatVersionInfo();
  return fmt::format("{}.{}.{}", v.major, v.minor, v.micro);
}

std::string IcuVersion() {
  UVersionInfo v;
  u_getVersion(v);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(v, text);
  return text;
}

std::string WebpVersion() {
  int v = WebPGetDecoderVersion();
  return fmt::format("{}.{}.{}", v >> 16, (v >> 8) & 0xff, v & 0xff);
}

#define DAZE_TEXT_OF(x) DAZE_TEXT_OF_INNER(x)
#define DAZE_TEXT_OF_INNER(x) #x

}  // namespace

// The libraries this executable links, each version as the library itself
// reports it at run time; the header-only ones (fmt's formatting templates,
// Boost's Asio and Beast, pugixml, libjpeg-turbo) by the headers compiled in.
// A library linked into the executable later gets its entry here, and its
// Debian package in src/services/licenses/CMakeLists.txt (the licence texts).
const std::vector<Component>& Components() {
  static const std::vector<Component> components = {
      {"fmt", "{fmt}", fmt::format("{}.{}.{}", FMT_VERSION / 10000, FMT_VERSION / 100 % 100, FMT_VERSION % 100),
       "MIT"},
      {"openssl", "OpenSSL", OpenSSL_version(OPENSSL_VERSION_STRING), "Apache-2.0"},
      {"libpq", "libpq", LibpqVersion(), "PostgreSQL"},
      {"boost", "Boost", fmt::format("{}.{}.{}", BOOST_VERSION / 100000, BOOST_VERSION / 100 % 1000, BOOST_VERSION % 100),
       "BSL-1.0"},
      {"v8", "V8", v8::V8::GetVersion(), "BSD-3-Clause"},
      {"curl", "libcurl", curl_version_info(CURLVERSION_NOW)->version, "curl"},
      {"gmp", "GMP", gmp_version, "LGPL-3.0-or-later OR GPL-2.0-or-later"},
      {"libarchive", "libarchive",
       fmt::format("{}.{}.{}", archive_version_number() / 1000000, archive_version_number() / 1000 % 1000,
                   archive_version_number() % 1000),
       "BSD-2-Clause"},
      {"expat", "Expat", ExpatVersion(), "MIT"},
      {"libzip", "libzip", zip_libzip_version(), "BSD-3-Clause"},
      {"pugixml", "pugixml", fmt::format("{}.{}", PUGIXML_VERSION / 1000, PUGIXML_VERSION % 1000 / 10), "MIT"},
      {"re2", "RE2", "", "BSD-3-Clause"},  // no version to ask for
      {"libidn2", "libidn2", idn2_check_version(nullptr), "LGPL-3.0-or-later OR GPL-2.0-or-later"},
      {"libphonenumber", "libphonenumber", "", "Apache-2.0"},  // no version to ask for
      {"libpng", "libpng", png_get_libpng_ver(nullptr), "libpng-2.0"},
      {"libjpeg-turbo", "libjpeg-turbo", DAZE_TEXT_OF(LIBJPEG_TURBO_VERSION), "IJG AND BSD-3-Clause AND Zlib"},
      {"libwebp", "libwebp", WebpVersion(), "BSD-3-Clause"},
      {"libexif", "libexif", "", "LGPL-2.1-or-later"},  // no version to ask for
      {"icu", "ICU", IcuVersion(), "Unicode-DFS-2016"},
  };
  return components;
}

void PrintVersion(std::FILE* out) {
  fmt::print(out, "daze {}\n", buildinfo::Revision());
  if (std::string t = buildinfo::Time(); !t.empty()) fmt::print(out, "built {}\n", t);
  std::string toolchain = buildinfo::Toolchain();
  if (toolchain.find(' ') == std::string::npos) toolchain = "c++ " + toolchain;
  fmt::print(out, "{}\n", toolchain);
  for (const Component& c : Components()) {
    if (!c.version.empty()) fmt::print(out, "{} {}\n", c.name, c.version);
  }
  for (const std::string& line : licenses::Builtin().Versions()) fmt::print(out, "{}\n", line);
}

Error PrintLicenses(std::FILE* out) { return licenses::Builtin().Print(out); }

}  // namespace daze::cmd
