// Media types (RFC 2045) and the reader of multipart bodies (RFC 2046,
// RFC 7578).
//
//   Result<http::MediaType> mt = http::ParseMediaType(req.headers.Get("Content-Type"));
//   http::MultipartReader parts(std::move(body), std::string(mt->Param("boundary")));
//   while (true) {
//     Result<http::Part*> p = parts.NextPart();   // nullptr after the last part
//     ...
//   }
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::http {

struct MediaType {
  std::string type;  // "multipart/form-data", in lower case
  // Parameters in order; names in lower case, values unquoted.
  std::vector<std::pair<std::string, std::string>> params;
  // The value of a parameter, "" when absent.
  std::string_view Param(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// Parses "type/subtype *(; name=value)" where a value is a token or a quoted
// string. Fails with "mime: no media type", "mime: expected slash after first
// token", "mime: expected token after slash", "mime: invalid media parameter"
// or "mime: duplicate parameter name".
Result<MediaType> ParseMediaType(std::string_view text);

// One parameter of a media type or a disposition as it is written after the
// "; ": `name=value` when the value is a token; `name="value"` with a
// backslash before every double quote and backslash when it holds only
// printable ASCII and tabs; else the extended form of RFC 2231,
// `name*=utf-8''` and the value's bytes, each control, blank, non-ASCII,
// separator, "*", "'" and "%" byte written as "%" and two upper-case hex
// digits.
std::string FormatMediaParam(std::string_view name, std::string_view value);
// The type (or disposition) followed by each parameter, "; " before each.
std::string FormatMediaType(std::string_view type, const std::vector<std::pair<std::string, std::string>>& params);

// One part of a multipart body. Valid until the next call of NextPart.
class Part {
 public:
  const Headers& headers() const { return headers_; }
  // The `name` and `filename` parameters of "Content-Disposition:
  // form-data"; "" when absent.
  std::string_view FormName() const { return form_name_; }
  std::string_view FileName() const { return file_name_; }
  // A text field of a form (no `filename` parameter, and no Content-Type or
  // "text/plain") must be UTF-8 without a NUL character: reading it fails
  // with "text must be valid UTF-8 (the byte at offset N is not)" or "text
  // cannot hold a NUL character" at the first byte that is not.
  // Up to n bytes of the part's content; 0 at its end.
  Result<size_t> Read(char* buf, size_t n);
  // The rest of the content; fails with ErrPartTooLarge beyond `max` bytes.
  Result<std::string> ReadAll(size_t max);

 private:
  friend class MultipartReader;
  // The check of a text field's content, one piece after the other (an
  // empty one at the end).
  Error checkText(std::string_view piece);

  class MultipartReader* reader_ = nullptr;
  Headers headers_;
  std::string form_name_;
  std::string file_name_;
  bool text_ = false;  // a text field of a form
  uint64_t text_read_ = 0;  // bytes of the content checked before `text_tail_`
  std::string text_tail_;   // a sequence the last piece cut, at most 3 bytes
};

extern const Error ErrPartTooLarge;   // "multipart: part too large"
extern const Error ErrMultipartBody;  // every malformed-body failure wraps it

// Reads the parts of a multipart body one after the other from a stream,
// holding at most one piece of the stream and one header block in memory.
// A part whose name or file name holds a NUL character or is not UTF-8 is
// refused by NextPart, naming the part: `multipart: part "file": file
// name: text cannot hold a NUL character`.
class MultipartReader {
 public:
  // Limits on what the reader holds: the header block of one part.
  static constexpr size_t kMaxHeaderBytes = 16 << 10;

  MultipartReader() = default;  // no parts
  MultipartReader(std::unique_ptr<ByteStream> body, std::string boundary);
  MultipartReader(MultipartReader&&) noexcept;
  MultipartReader& operator=(MultipartReader&&) noexcept;
  ~MultipartReader();

  // The next part (skipping what is left of the current one), or nullptr
  // after the last one.
  Result<Part*> NextPart();

 private:
  friend class Part;
  Error Fill();  // reads more of the stream; sets eof_
  Result<size_t> ReadBody(char* buf, size_t n);

  std::unique_ptr<ByteStream> body_;
  std::string dash_boundary_;  // "--" + boundary
  std::string delimiter_;      // "\r\n--" + boundary
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool started_ = false;
  bool in_part_ = false;  // reading a part's content
  bool done_ = false;
  std::unique_ptr<Part> part_;
};

// The reader over the body of a request whose Content-Type is
// "multipart/form-data" or "multipart/mixed" with a boundary; fails when the
// header is missing, malformed, of another type or has no boundary.
Result<MultipartReader> OpenMultipart(const Request& req, std::unique_ptr<ByteStream> body);

}  // namespace daze::http
