// Runs a scenario of tests/js/collabclient.mjs (browsers' clients of the
// collaboration server) against 127.0.0.1:port and returns its JSON
// answer; a failed run fails the calling test. The test target
// links daze::json, daze::proc and daze::testpaths.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/json/json.h"
#include "sandbox/proc/proc.h"
#include "testlib/testpaths.h"

namespace daze::collabtest {

inline json::Value RunClient(int port, const std::string& scenario, const json::Value& args) {
  const std::string dir = testpaths::Source("tests/js");
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(120));
  const char* path = std::getenv("PATH");
  proc::Outcome out = proc::Run(
      ctx, {.path = "/usr/bin/env",
            .args = {"node", dir + "/collabclient.mjs", scenario},
            .env = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                    "COLLAB_URL=ws://127.0.0.1:" + std::to_string(port) + "/collab",
                    "COLLAB=" + json::Encode(args).value()},
            .dir = dir,
            .separate_errors = true});
  cancel();
  EXPECT_FALSE(out.err) << out.err.message() << "\n" << out.output << out.errors;
  const std::string text = out.output.substr(0, out.output.find_last_not_of('\n') + 1);
  const size_t nl = text.rfind('\n');
  auto v = json::Parse(text.substr(nl == std::string::npos ? 0 : nl + 1));
  EXPECT_TRUE(v.ok()) << out.output << out.errors;
  return v.ok() ? *v : json::Value();
}

inline std::string Str(const json::Value& v) { return v.is_string() ? *v.as_string() : ""; }

}  // namespace daze::collabtest
