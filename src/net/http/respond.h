// The kinds of answer an API operation writes: JSON, empty, file stream and
// not-modified (problems are written by the problem package). Every writer
// sets its headers, then gives the status, then writes the body; headers a
// caller set earlier stay unless the writer sets the same one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/error.h"
#include "base/json/json.h"
#include "base/json/writer.h"
#include "net/http/http.h"

namespace daze::http {

// Adapts any value with `Result<size_t> Read(char*, size_t)` and `Close()`
// (a blob::Reader, for example).
template <class R>
class ReaderStream : public ByteStream {
 public:
  explicit ReaderStream(R r) : r_(std::move(r)) {}
  Result<size_t> Read(char* buf, size_t n) override { return r_.Read(buf, n); }
  void Close() override { r_.Close(); }
  int Descriptor() const override {
    if constexpr (requires(const R& r) { r.fd(); }) return r_.fd();
    else return -1;
  }

 private:
  R r_;
};

// JSON answer: "Content-Type: application/json", the status, then the
// document and one line feed in one write. `encoded` is a whole document.
Error WriteJSON(ResponseWriter& w, int status, std::string_view encoded);
// The same for a document built by `build` into a writer. When the writer
// reports an error (a non-finite number), nothing of the body is written and
// that error is returned; the status was already given.
// The text a JSON answer is built in: a string kept per thread whose room
// outlives the answer (up to a bound), so that an answer allocates nothing
// to grow it once the thread has written one of its size; a build inside a
// build gets a string of its own.
class JSONBuffer {
 public:
  JSONBuffer();
  ~JSONBuffer();
  JSONBuffer(const JSONBuffer&) = delete;
  JSONBuffer& operator=(const JSONBuffer&) = delete;
  std::string& text() { return *text_; }

 private:
  std::string* text_;
  std::string own_;
};

template <class F>
Error WriteJSONWith(ResponseWriter& w, int status, F&& build, json::EncodeOptions opts = {}) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  JSONBuffer buf;
  std::string& doc = buf.text();
  json::Writer jw(&doc, opts);
  build(jw);
  if (jw.error()) return jw.error();
  doc.push_back('\n');
  return w.Write(doc);
}
// A free-form value: keys in ascending byte order at every level.
Error WriteJSONValue(ResponseWriter& w, int status, const json::Value& v);

// Empty answer: status 204, no header, no body.
void WriteEmpty(ResponseWriter& w);

// File answer.
struct FileResponse {
  std::string content_type;          // "application/pdf"
  std::unique_ptr<ByteStream> body;  // owned by the answer; closed when written
  // Declared headers in their order, set unchanged (also when empty).
  std::vector<std::pair<std::string, std::string>> headers;
  int64_t content_length = 0;  // 0: unknown, no "Content-Length"
};
// Streams the body in pieces; returns the first read or write error (what
// was sent stays sent). The body is closed on every way out.
Error WriteFile(ResponseWriter& w, FileResponse& f);

// Not-modified answer: "Cache-Control" and "ETag" unchanged, status 304, no
// content type, no body.
void WriteNotModified(ResponseWriter& w, std::string_view cache_control, std::string_view etag);

}  // namespace daze::http
