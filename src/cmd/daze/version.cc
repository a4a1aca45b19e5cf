#include "cmd/daze/version.h"

#include <fmt/core.h>

#include "buildinfo/buildinfo.h"

// Versions are taken from the headers the executable is built against.
#include <openssl/opensslv.h>
#if __has_include(<postgresql/pg_config.h>)
#include <postgresql/pg_config.h>
#endif
#if __has_include(<boost/version.hpp>)
#include <boost/version.hpp>
#endif
#if __has_include(<node/v8-version.h>)
#include <node/v8-version.h>
#endif
#if __has_include(<gmp.h>)
#include <gmp.h>
#endif
#if __has_include(<curl/curlver.h>)
#include <curl/curlver.h>
#endif

namespace daze::cmd {

namespace {

// The text up to the first blank ("15.20 (Debian ...)" gives "15.20").
std::string FirstWord(const char* s) {
  std::string v(s);
  return v.substr(0, v.find(' '));
}

}  // namespace

const std::vector<Component>& Components() {
  static const std::vector<Component> components = {
      {"fmt", "{fmt}", fmt::format("{}.{}.{}", FMT_VERSION / 10000, FMT_VERSION / 100 % 100, FMT_VERSION % 100),
       "MIT"},
      {"openssl", "OpenSSL", OPENSSL_VERSION_STR, "Apache-2.0"},
#ifdef PG_VERSION
      {"libpq", "libpq", FirstWord(PG_VERSION), "PostgreSQL"},
#else
      {"libpq", "libpq", "", "PostgreSQL"},
#endif
#ifdef BOOST_VERSION
      {"boost", "Boost", fmt::format("{}.{}.{}", BOOST_VERSION / 100000, BOOST_VERSION / 100 % 1000, BOOST_VERSION % 100),
       "BSL-1.0"},
#else
      {"boost", "Boost", "", "BSL-1.0"},
#endif
#ifdef V8_MAJOR_VERSION
      {"v8", "V8", fmt::format("{}.{}.{}.{}", V8_MAJOR_VERSION, V8_MINOR_VERSION, V8_BUILD_NUMBER, V8_PATCH_LEVEL),
       "BSD-3-Clause"},
#else
      {"v8", "V8", "", "BSD-3-Clause"},
#endif
#ifdef __GNU_MP_VERSION
      {"gmp", "GMP", fmt::format("{}.{}.{}", __GNU_MP_VERSION, __GNU_MP_VERSION_MINOR, __GNU_MP_VERSION_PATCHLEVEL),
       "LGPL-3.0-or-later"},
#else
      {"gmp", "GMP", "", "LGPL-3.0-or-later"},
#endif
#ifdef LIBCURL_VERSION
      {"curl", "libcurl", LIBCURL_VERSION, "curl"},
#else
      {"curl", "libcurl", "", "curl"},
#endif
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
}

Error PrintLicenses(std::FILE* out) {
  fmt::print(out, "daze is built from these third-party components:\n\n");
  for (const Component& c : Components()) {
    fmt::print(out, "{}{}{}: {}\n", c.name, c.version.empty() ? "" : " ", c.version, c.license);
  }
  fmt::print(out, "\nThe full licence texts are not bundled with this build.\n");
  if (std::fflush(out) != 0 || std::ferror(out)) return Error::New("write failed");
  return {};
}

}  // namespace daze::cmd
