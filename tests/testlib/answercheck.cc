// The contract's validator built once from the embedded document, and the check of an
// answer, parsed or as raw HTTP bytes, against the response its operation declares.
#include "testlib/answercheck.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "api/apigen/swagger.h"
#include "api/openapi/openapi.h"

namespace daze::answercheck {

namespace {

const Result<std::unique_ptr<openapi::Validator>>& validator() {
  // The Result is kept whether it holds a validator or an error, so a contract that fails to load
  // gives the same error on every call.
  static const Result<std::unique_ptr<openapi::Validator>> v = []() -> Result<std::unique_ptr<openapi::Validator>> {
    auto doc = apigen::GetSwagger();
    if (!doc) return doc.error();
    return openapi::Validator::New(*doc);
  }();
  return v;
}

}  // namespace

std::string Mismatch(const http::Request& req, int status, std::string_view content_type, std::string_view body) {
  const auto& v = validator();
  // Returned as a mismatch, since an empty string would let the tests pass with nothing checked.
  if (!v) return "the contract does not compile: " + v.error().message();
  Error err = (*v)->ValidateResponse(req, status, content_type, body);
  // The exact message text is compared here, so this line must follow the validator's wording.
  if (!err || err.message() == "no matching operation was found") return "";
  return req.method + " " + req.target + ": " + err.message();
}

std::string MismatchOfRaw(const std::string& method, const std::string& target, std::string_view raw) {
  const size_t head_end = raw.find("\r\n\r\n");
  if (!raw.starts_with("HTTP/1.") || head_end == std::string_view::npos) return "";  // no answer: the test sees that
  std::string_view head = raw.substr(0, head_end);
  std::string_view body = raw.substr(head_end + 4);
  const size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  const size_t sp = status_line.find(' ');
  // Three characters must follow the space: in "HTTP/1.1 200" it is at 8, so 12 are needed.
  if (sp == std::string_view::npos || status_line.size() < sp + 4) return "";
  const int status = std::atoi(std::string(status_line.substr(sp + 1, 3)).c_str());
  std::string content_type;
  bool chunked = false;
  // Here at stands on the CRLF before a header line. With "HTTP/1.1 200 OK" it starts at 15 and
  // the first header at 17. A head without headers gives npos and skips the loop.
  for (size_t at = line_end; at != std::string_view::npos && at < head.size();) {
    const size_t next = head.find("\r\n", at + 2);
    std::string_view line = head.substr(at + 2, next == std::string_view::npos ? std::string_view::npos : next - at - 2);
    at = next;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    // Header names are case-insensitive, so they are lowered before the comparisons below.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (name == "content-encoding") return "";
    if (name == "content-type") content_type = std::string(value);
    if (name == "transfer-encoding" && value.find("chunked") != std::string_view::npos) chunked = true;
  }
  std::string joined;
  if (chunked) {
    while (true) {
      const size_t eol = body.find("\r\n");
      if (eol == std::string_view::npos) return "";
      // Chunk sizes are hexadecimal, and strtoul stops at the first other character, so "1a;x"
      // gives 26.
      const size_t n = std::strtoul(std::string(body.substr(0, eol)).c_str(), nullptr, 16);
      if (n == 0 || body.size() < eol + 2 + n) break;
      joined.append(body.substr(eol + 2, n));
      // Drops the size line, the data and both CRLFs: for "5\r\nhello\r\n" that is 1 + 2 + 5 + 2 =
      // 10. The min keeps remove_prefix within the view when the last CRLF is absent.
      body.remove_prefix(std::min(body.size(), eol + 2 + n + 2));
    }
    // The view now points into joined, which is declared outside this block so that it outlives
    // the check below.
    body = joined;
  }
  auto req = http::Request::Make(method, target);
  if (!req) return "";
  return Mismatch(*req, status, content_type, body);
}

}  // namespace daze::answercheck
