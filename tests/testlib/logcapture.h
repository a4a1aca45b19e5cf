// The log lines written while a LogCapture lives, also from other threads.
//
//   testlib::LogCapture log;
//   ... run something ...
//   EXPECT_NE(log.Text().find("msg=\"document sent\""), std::string::npos);
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/logging/logging.h"

namespace daze::testlib {

class LogCapture {
 public:
  LogCapture() {
    logging::SetWriter([this](std::string_view line) {
      std::lock_guard lock(mu_);
      text_ += line;
    });
  }
  ~LogCapture() { logging::SetWriter(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace daze::testlib
