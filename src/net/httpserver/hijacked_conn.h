// Internal to this package: a connection its handler took over.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::httpserver {

struct Conn;

// A connection handed over by its handler. Operations run on the
// connection's strand; the calling thread waits for them.
class HijackedConn : public http::RawConn {
 public:
  explicit HijackedConn(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
  ~HijackedConn() override { Close(); }

  Result<size_t> Read(const Context& ctx, char* buf, size_t n) override;
  Error Write(const Context& ctx, std::string_view data) override;
  void Close() override;

 private:
  std::shared_ptr<Conn> c_;
  std::atomic<bool> closed_{false};
};

}  // namespace daze::httpserver
