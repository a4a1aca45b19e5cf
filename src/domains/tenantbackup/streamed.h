// An archive answer whose head goes out before its body: the server then
// streams the body (chunked) whatever its size and never declares a length,
// which it would do for a body small enough to sit in its buffer.
#pragma once

#include <utility>

#include "api/apigen/runtime.h"
#include "net/http/http.h"

namespace daze::tenantbackup {

// Hands an answer on and pushes its head out as soon as the status is set.
class HeadFirstWriter final : public http::ResponseWriter {
 public:
  explicit HeadFirstWriter(http::ResponseWriter& w) : w_(w) {}
  http::Headers& header() override { return w_.header(); }
  void WriteHeader(int status) override {
    w_.WriteHeader(status);
    (void)w_.Flush();
  }
  Error Write(std::string_view data) override { return w_.Write(data); }
  Error Flush() override { return w_.Flush(); }
  void Abort() override { w_.Abort(); }

 private:
  http::ResponseWriter& w_;
};

// The generated answer `Inner`, written through a HeadFirstWriter.
template <class Inner>
class Streamed final : public apigen::Response {
 public:
  explicit Streamed(Inner inner) : inner_(std::move(inner)) {}
  Error Visit(http::ResponseWriter& w) override {
    HeadFirstWriter head_first(w);
    return inner_.Visit(head_first);
  }
  bool Serves(std::string_view operation) const override { return inner_.Serves(operation); }
  std::string_view TypeName() const override { return inner_.TypeName(); }

 private:
  Inner inner_;
};

}  // namespace daze::tenantbackup
