// The seeder's API client: answers decoded with the call named in errors, query
// strings, requests expecting a status, posts under another claims view and multipart image uploads.
#include "cmd/seed/client.h"

#include <sys/random.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/core/text.h"
#include "net/http/http.h"

namespace daze::seed {
namespace {

// Every request passes through Exchange, which joins the base URL and the path and hands the call
// to the pooled HTTP client. Send adds JSON encoding and refuses cut-off answers, and Do and
// PostAs add the status check on top of Send. DoAny and PutImage call Exchange directly, one to
// keep errors unwrapped, the other to send a body that is not JSON. Decoding comes last and works
// on the finished body text, so a decode error can quote the whole answer.
std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// 30 random hexadecimal digits.
std::string RandomBoundary() {
  unsigned char raw[15] = {0};
  size_t got = 0;
  while (got < sizeof raw) {
    // getrandom may deliver fewer bytes than asked for, so each round requests only the rest,
    // behind the bytes already received.
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::string out;
  for (unsigned char b : raw) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

Error DecodeInto(std::string_view body, std::string_view type_name,
                 const std::function<Error(const json::Value&)>& read) {
  if (body.empty()) return {};
  Result<json::Value> v = json::Parse(body);
  // A syntax error and a refusal by the record's Read end in the same variable, so both are
  // reported with type name and body.
  Error err = v.ok() ? read(*v) : v.error();
  if (!err) return {};
  return Error::Wrapping(fmt::format("decode {}: {}\nbody: {}", type_name, err.message(), body), {err});
}

std::string Query(std::string path, QueryValues values) {
  if (values.empty()) return path;
  // Only keys are compared and the sort is stable, so b=2, a=1, b=1 becomes a=1&b=2&b=1: the two b
  // values keep their order.
  std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  path += path.find('?') == std::string::npos ? '?' : '&';
  bool first = true;
  for (const auto& [k, v] : values) {
    if (!first) path += '&';
    first = false;
    path += http::QueryEscape(k);
    path += '=';
    path += http::QueryEscape(v);
  }
  return path;
}

// Members are initialised in declaration order, so pool_ must stay declared before http_, which
// receives it. Both hold the same pool, which is why ConnectionsOpened can count the connections
// of http_. The connect limit is capped by the total limit, and the HTTP client may read one byte
// more than max_body_.
ApiClient::ApiClient(std::string base_url, ClientOptions opts)
    : max_body_(opts.max_body),
      pool_(std::make_shared<httpclient::ConnectionPool>(opts.max_idle)),
      http_(httpclient::Options{.timeout = opts.timeout,
                                .connect_timeout = std::min(opts.timeout, httpclient::Options{}.connect_timeout),
                                .max_body = opts.max_body + 1,
                                .pool = pool_}) {
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  base_url_ = std::move(base_url);
}

Result<httpclient::Response> ApiClient::Exchange(const Context& ctx, std::string_view method, std::string_view path,
                                                 std::string body, httpclient::Pairs headers) const {
  // curl would add "Accept: */*"; this client names no accepted type.
  headers.emplace_back("Accept", "");
  // The two parts are joined as they are. The constructor removed the trailing slashes, so a path
  // has to bring its own leading "/".
  return http_.Do(ctx, httpclient::Request{.method = std::string(method),
                                           .url = base_url_ + std::string(path),
                                           .headers = std::move(headers),
                                           .body = std::move(body)});
}

Result<ApiClient::Answer> ApiClient::Send(const Context& ctx, std::string_view method, std::string_view path,
                                          const json::Value* body, const httpclient::Pairs& headers) const {
  std::string encoded;
  httpclient::Pairs hdrs = headers;
  // A null body sends an empty request without a Content-Type; a JSON null passed as a value is
  // still encoded and sent.
  if (body) {
    Result<std::string> e = json::Encode(*body);
    if (!e.ok()) return Wrapf(e.error(), "marshal {} {}", method, path);
    encoded = std::move(*e);
    hdrs.emplace_back("Content-Type", "application/json");
  }
  Result<httpclient::Response> res = Exchange(ctx, method, path, std::move(encoded), std::move(hdrs));
  if (!res.ok()) return Wrapf(res.error(), "{} {}", method, path);
  // This comes before any status check, so a cut-off answer is never handed on as a complete one,
  // not even with the expected status.
  if (res->truncated) return Errorf("read {} {}: answer longer than {} bytes", method, path, max_body_);
  // A 404 or 500 is still a successful result here; judging the status is left to the caller.
  return Answer{res->status, std::move(res->body)};
}

Result<std::string> ApiClient::Do(const Context& ctx, std::string_view method, std::string_view path,
                                  const json::Value* body, int want) const {
  Result<Answer> a = Send(ctx, method, path, body);
  if (!a.ok()) return a.error();
  if (a->status != want) {
    return Errorf("{} {} status {}, want {}: {}", method, path, a->status, want, Trimmed(a->body));
  }
  return std::move(a->body);
}

Error ApiClient::PostAs(const Context& ctx, std::string_view claims_view, std::string_view path,
                        const json::Value& body, int want) const {
  // The view travels as a header of this one request. The client stores nothing, so parallel calls
  // under other views do not affect each other.
  Result<Answer> a = Send(ctx, "POST", path, &body, {{"X-Nuv-Claims-View", std::string(claims_view)}});
  if (!a.ok()) return a.error();
  if (a->status != want) {
    return Errorf("POST {} as {} status {}, want {}: {}", path, claims_view, a->status, want, Trimmed(a->body));
  }
  return {};
}

Result<ApiClient::Answer> ApiClient::DoAny(const Context& ctx, std::string_view path) const {
  Result<httpclient::Response> res = Exchange(ctx, "GET", path, "", {});
  if (!res.ok()) return res.error();
  if (res->truncated) return Errorf("read GET {}: answer longer than {} bytes", path, max_body_);
  return Answer{res->status, std::move(res->body)};
}

Error ApiClient::PutImage(const Context& ctx, std::string_view path, std::string_view file_name, int want,
                          std::string_view bytes) const {
  const std::string boundary = RandomBoundary();
  std::string name(file_name);
  // A quoted-string parameter: backslash and quote escaped, line breaks refused.
  if (name.find_first_of("\r\n") != std::string::npos) return Errorf("PUT {}: file name holds a line break", path);
  std::string escaped;
  // The name a"b.png becomes a\"b.png, so the quote inside it does not end the filename parameter
  // early.
  for (char c : name) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  // The blank line at the end separates the part's headers from its content; the image bytes must
  // follow it directly.
  std::string form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + escaped +
                     "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  form.append(bytes);
  // The line break before the closing boundary belongs to the delimiter, not to the image, so the
  // bytes arrive without an addition.
  form += "\r\n--" + boundary + "--\r\n";
  Result<httpclient::Response> res =
      Exchange(ctx, "PUT", path, std::move(form), {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
  if (!res.ok()) return Wrapf(res.error(), "PUT {}", path);
  if (res->truncated) return Errorf("read PUT {}: answer longer than {} bytes", path, max_body_);
  if (res->status != want) {
    return Errorf("PUT {} status {}, want {}: {}", path, res->status, want, Trimmed(res->body));
  }
  return {};
}

}  // namespace daze::seed
